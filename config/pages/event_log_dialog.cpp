// The event log viewer (see event_log_dialog.h).
#include "config/pages/event_log_dialog.h"

#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "shared/frame/product_title.h"
#include "shared/text/text_util.h"

namespace {
// Timer id that OnInit starts and OnDestroy kills; OnTimer refreshes only for this id.
constexpr unsigned kRefreshTimer = 1;

// The word put between an event's time and its text; any type other than error or warning reads as
// "Info: ".
const char* TypeWord(int type) {
  if (type == kEventError) return "Error: ";
  if (type == kEventWarning) return "Warning: ";
  return "Info: ";
}

void UnableToOpen(FormModel& dialog) {
  (void)dialog.port().Box(
      BoxRequest{"Unable to open event log", kProductTitle, BoxButtons::kOk, BoxIcon::kError, 0});
}
}  // namespace

EventLogDialog::EventLogDialog() : FormModel("Event Log") {
  Control events;
  events.id = "events";
  events.kind = ControlKind::kList;
  events.columns = {ListColumn{"Event", 0}};
  events.marksChange = false;
  Add(std::move(events));
  Add(ButtonControl("clear", "Clear Event Log"));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  Add(std::move(ok));
  Add(ButtonControl("cancel", "Cancel"));
}

// Resetting both positions makes the first Refresh read the whole log from its start, before the
// 5-second refresh begins.
void EventLogDialog::OnInit() {
  nextRecord_ = 0;
  offset_ = 0;
  Refresh();
  port().SetTimer(*this, kRefreshTimer, std::chrono::seconds(5));
}

void EventLogDialog::OnTimer(unsigned id) {
  if (id == kRefreshTimer) Refresh();
}

void EventLogDialog::OnDestroy() { port().KillTimer(*this, kRefreshTimer); }

// Reads kReadBytes at a time from offset_ until a read neither yields records nor moves the
// offset, so one call catches up with everything written since the last. A read that moves the
// offset without records goes on to the next chunk. Lines from earlier reads in the same call are
// already in the list when a later read fails.
void EventLogDialog::Refresh() {
  std::vector<std::vector<std::string>>& rows = At("events").rows;
  const std::string directory = GetProgramDataDirectory();
  std::vector<std::vector<std::string>> added;
  for (;;) {
    std::vector<EventRecord> records;
    const uint64_t before = offset_;
    if (!EventLogReadFrom(directory, offset_, kReadBytes, records)) return UnableToOpen(*this);
    if (records.empty()) {
      if (offset_ == before) return;
      continue;  // a line passed over
    }
    // A log cleared elsewhere numbers from 1 again: everything in it is new.
    if (nextRecord_ != 0 && records.front().number < nextRecord_ && before != 0) {
      offset_ = 0;
      nextRecord_ = 0;
      continue;
    }
    for (const EventRecord& r : records) {
      // nextRecord_ advances past records of every source, so records of other sources are not
      // looked at again either.
      if (r.number < nextRecord_) continue;
      nextRecord_ = r.number + 1;
      if (!TextEqualsNoCase(r.source, kEventLogSource)) continue;
      if (rows.size() + added.size() >= kMaxLines) {
        (void)port().Box(BoxRequest{"Too many events.  Please use Windows Event Log viewer to view all events.",
                                    "Warning", BoxButtons::kOk, BoxIcon::kNone, 0});
        // The rest of this read is passed over.
        nextRecord_ = records.back().number + 1;
        break;
      }
      // Each line reads, for example, "<time> - Warning: <text>".
      added.push_back({r.time + " - " + TypeWord(r.type) + r.text});
    }
    // Newest first: the read's lines go on top in reverse.
    rows.insert(rows.begin(), std::make_move_iterator(added.rbegin()), std::make_move_iterator(added.rend()));
    added.clear();
  }
}

// Only a Yes answer clears. After a successful clear the list, its scroll and the read position
// all restart, and a refresh reads whatever the cleared log holds.
void EventLogDialog::Clear() {
  const int answer = port().Box(BoxRequest{
      "This will clear all events from the application event log for this system, which includes events from "
      "applications other than QivSMS.\r\n\r\nContinue?",
      kProductTitle, BoxButtons::kYesNo, BoxIcon::kQuestion, 0});
  if (answer != kIdYes) return;
  if (!EventLogClear(GetProgramDataDirectory())) return UnableToOpen(*this);
  At("events").rows.clear();
  At("events").firstRow = 0;
  nextRecord_ = 0;
  offset_ = 0;
  Refresh();
}

void EventLogDialog::OnCommand(const std::string& id, CommandKind kind) {
  // Only clicks are handled; other command kinds on these buttons are ignored.
  if (kind != CommandKind::kClick) return;
  if (id == "clear") {
    Clear();
  } else if (id == "ok") {
    OnOk();
  } else if (id == "cancel") {
    OnCancel();
  }
}
