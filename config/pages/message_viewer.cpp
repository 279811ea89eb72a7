// The queue and inbox viewers (see message_viewer.h).
#include "config/pages/message_viewer.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/deadline.h"
#include "platform/file_claim.h"
#include "platform/safe_open.h"
#include "platform/sleep.h"
#include "shared/frame/product_title.h"
#include "shared/queue/queue_directory.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// Timer id for the periodic rebuild, set in OnInit and killed in OnDestroy.
constexpr unsigned kRebuildTimer = 1;
// Longest part type kept from a Content-Location line.
constexpr size_t kTypeChars = 149;

Control ListOf(MessageListKind kind) {
  Control list;
  list.id = "messages";
  list.kind = ControlKind::kList;
  // One list column per title from MessageListColumns, each with width 0.
  for (const std::string& title : MessageListColumns(kind)) list.columns.push_back(ListColumn{title, 0});
  list.sortable = true;
  list.multiSelect = true;
  list.marksChange = false;
  return list;
}

// Deletes the file as a side effect when nothing holds it; true means the file is still there
// (held, or the delete failed), false covers every other result, including a removed file.
bool Held(const std::string& path) {
  const DeleteResult r = DeleteIfUnheld(path);
  return r == DeleteResult::Held || r == DeleteResult::Failed;
}

}  // namespace

// ---- The list dialog ------------------------------------------------------------------------

MessageViewer::MessageViewer(MessageListKind kind) : FormModel(MessageListTitle(kind)), kind_(kind) {
  Add(LabelControl("status", ""));
  Add(ListOf(kind));
  Add(ButtonControl("view", "View"));
  Add(ButtonControl("delete", "Delete"));
  Control close = ButtonControl("close", "Close");
  close.defaultButton = true;
  Add(std::move(close));
  // Runs after every Add, so it covers all five controls.
  for (Control& c : controls()) c.marksChange = false;
}

void MessageViewer::OnInit() {
  root_ = MessageListRoot(kind_);
  ListMessages(kind_, entries_, seen_);
  // Opening order: the queue oldest first, what was received newest first.
  SortMessageEntries(entries_, kind_ == MessageListKind::kOutbound ? 4 : -4);
  // sort_ goes back to 0 after the opening sort, so the first header click sorts ascending and
  // Rebuild keeps the walk's order until the user sorts.
  sort_ = 0;
  Show({});
  // Every 60 s OnTimer rebuilds the list from disk.
  port().SetTimer(*this, kRebuildTimer, std::chrono::seconds(60));
}

void MessageViewer::OnDestroy() { port().KillTimer(*this, kRebuildTimer); }

void MessageViewer::Show(const std::string& keep) {
  Control& list = At("messages");
  std::vector<std::vector<std::string>> rows;
  rows.reserve(entries_.size());
  // Rows drop field 0, the relative path, which stays only in entries_.
  for (const MessageEntry& e : entries_) rows.emplace_back(e.fields.begin() + 1, e.fields.end());
  ReplaceRows(list, std::move(rows));
  list.sortColumn = -1;  // the model keeps the order itself
  list.selected = -1;
  list.selection.clear();
  list.firstRow = 0;
  // keep is matched to field 0 without regard to case; no match leaves nothing selected and the
  // first page shown.
  if (!keep.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (TextEqualsNoCase(entries_[i].fields[0], keep)) {
        list.selected = static_cast<int>(i);
        // Rounds down to the page holding the row: with 25 rows a page, row 60 gives firstRow 50.
        list.firstRow = i - i % kListPageRows;
        break;
      }
    }
  }
  SetText("status", MessageListStatus(kind_, seen_));
}

std::string MessageViewer::SelectedPath() const {
  // Uses the list's single selected row, not the multi-selection; an out-of-range row gives an
  // empty path.
  const int row = Find("messages")->selected;
  return row >= 0 && static_cast<size_t>(row) < entries_.size() ? entries_[static_cast<size_t>(row)].fields[0]
                                                                 : std::string();
}

void MessageViewer::Sort(int column) {
  if (entries_.empty()) return;
  // The list's columns exclude field 0, hence the +1: column 3 is field 4.
  const int field = column + 1;
  // Clicking the same column again flips the direction: 0 then 4, then -4, then 4 again.
  sort_ = sort_ == field ? -field : field;
  // Taken before sorting so the same message stays selected at its new row.
  const std::string keep = SelectedPath();
  SortMessageEntries(entries_, sort_);
  Show(keep);
}

void MessageViewer::Rebuild() {
  std::vector<MessageEntry> fresh;
  uint32_t seen = 0;
  ListMessages(kind_, fresh, seen);
  if (sort_ != 0) SortMessageEntries(fresh, sort_);
  // Read before entries_ is replaced, since SelectedPath indexes entries_.
  const std::string keep = SelectedPath();
  entries_ = std::move(fresh);
  seen_ = seen;
  Show(keep);
}

void MessageViewer::OnTimer(unsigned id) {
  // A choice of several rows is not taken away under the user.
  if (id == kRebuildTimer && ChosenRows(At("messages")).size() < 2) Rebuild();
}

void MessageViewer::View() {
  const std::string relative = SelectedPath();
  if (relative.empty()) return;
  const std::string path = root_ + relative;
  if (kind_ == MessageListKind::kReceivedMMS) {
    MMSViewDialog details(path);
    (void)port().Modal(details);
  } else {
    port().ShowFile(path, "text/plain");
  }
}

void MessageViewer::Delete() {
  const std::vector<int> rows = ChosenRows(At("messages"));
  // Nothing chosen, or a chosen row past the end of the list, returns without asking.
  if (rows.empty() || static_cast<size_t>(rows.back()) >= entries_.size()) return;
  const std::string question =
      rows.size() == 1 ? std::string("Delete Message?") : "Delete " + std::to_string(rows.size()) + " messages?";
  if (port().Box(BoxRequest{question, kProductTitle, BoxButtons::kYesNo, BoxIcon::kQuestion, 0}) != kIdYes) return;
  bool waited = false;
  // Walking from the last chosen row back means each erase leaves the rows still to be handled at
  // their indices.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    const std::string path = root_ + entries_[static_cast<size_t>(*row)].fields[0];
    if (kind_ == MessageListKind::kReceivedMMS) {
      // Held also deletes the header; its part folder is removed only once the header is gone.
      if (!Held(path)) {
        // The part folder is the header's name without its extension, inside the inbound folder only.
        const std::string folder = path.substr(0, path.rfind('.'));
        // Root + "sub/A1.HDR" gives root + "sub/A1"; ResolvesInside must place it under root_
        // before the tree is removed.
        if (ResolvesInside(root_, folder, true)) (void)DeleteDirectoryTree(folder.c_str());
      }
    } else if (Held(path)) {
      StartDeleteQueueFileThread(path);
      // Only the first held file waits 2 s, however many are deleted.
      if (!waited) port().Sleep(std::chrono::milliseconds(2000));
      waited = true;
    }
    // The row leaves the list whether or not its file is gone yet; the next rebuild lists it again
    // if it remains.
    entries_.erase(entries_.begin() + *row);
  }
  // The page shown stays, or the last one when it is gone.
  size_t first = At("messages").firstRow;
  // Past the end, for example 51 entries left with 25 rows a page: (51 - 1) / 25 * 25 = 50.
  if (first >= entries_.size()) first = entries_.empty() ? 0 : (entries_.size() - 1) / kListPageRows * kListPageRows;
  Show({});
  // Set after Show because Show resets firstRow to 0.
  At("messages").firstRow = first;
}

void MessageViewer::OnCommand(const std::string& id, CommandKind kind) {
  if (id == "messages") {
    // sortColumn holds the clicked column here; Sort turns it into a field number.
    if (kind == CommandKind::kSort) Sort(At("messages").sortColumn);
    if (kind == CommandKind::kActivate) View();
  } else if (id == "view") {
    View();
  } else if (id == "delete") {
    Delete();
  } else if (id == "close") {
    EndDialog(kIdOk);
  }
}

// ---- The deletion thread ------------------------------------------------------------------

void StartDeleteQueueFileThread(const std::string& path) {
  // Captures the path by value and detaches, so the thread outlives both the caller's string and
  // the dialog.
  std::thread([path] {
    const Deadline end = Deadline::After(std::chrono::seconds(120));
    // Each Held call retries the delete; the loop ends when the file is gone or 120 s have passed.
    while (Held(path) && !end.Expired()) {
      // Returns at once when the process stop flag is raised during a 5 s wait.
      if (SleepUntil(Deadline::After(std::chrono::seconds(5)), ProcessStopFlag())) return;
    }
  }).detach();
}

// ---- The multimedia message's details --------------------------------------------------------

MMSViewDialog::MMSViewDialog(std::string headerPath)
    : FormModel("MMS Message Details"), headerPath_(std::move(headerPath)) {
  Add(LabelControl("headerCaption", "Message Header:"));
  Control header = LabelControl("header", "");
  header.kind = ControlKind::kMultiline;
  // The header text is shown read-only.
  header.enabled = false;
  Add(std::move(header));
  Add(LabelControl("partsCaption", "Content Objects:"));
  Control list;
  list.id = "parts";
  list.kind = ControlKind::kList;
  list.columns = {ListColumn{"Content", 0}};
  Add(std::move(list));
  Add(ButtonControl("view", "View"));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  Add(std::move(ok));
  Add(ButtonControl("cancel", "Cancel"));
  for (Control& c : controls()) c.marksChange = false;
}

void MMSViewDialog::OnInit() {
  std::string text;
  const std::string inbound = GetMMSInDirectory();
  // An unreadable header leaves text empty, so no parts are listed.
  if (UniqueFd fd = OpenRegularFile(headerPath_, O_RDONLY); fd && ReadMMSHeaderText(fd.get(), text)) {
    SetText("header", text);
  }
  Control& list = At("parts");
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    // Advanced before any continue, so every line is visited exactly once.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kName = "X-QivMMS-Content-Location:";
    if (!TextStartsWithNoCase(line, kName)) continue;
    std::string_view value = HeaderValue(line, kName.size());
    std::string_view type;
    // "dir\\pic.jpg;image/jpeg;name=a" gives value "dir\\pic.jpg" and type "image/jpeg"; with no
    // ';' the type stays empty.
    if (const size_t semi = value.find(';'); semi != std::string_view::npos) {
      type = value.substr(semi + 1);
      // find returns npos when there is no further ';', so min keeps at most kTypeChars
      // characters.
      type = type.substr(0, std::min(type.find(';'), kTypeChars));
      value = value.substr(0, semi);
    }
    std::string relative(value);
    // Backslash separators become '/', giving "dir/pic.jpg".
    std::replace(relative.begin(), relative.end(), '\\', '/');
    Part part;
    part.type = std::string(type);
    part.line = GetFileNamePart(relative) + (type.empty() ? "" : " (" + part.type + ")");
    // A received message names the file: only one inside the inbound folder is shown.
    const std::string full = inbound + relative;
    // An absolute name, or one resolving outside the inbound folder, keeps an empty path: the part
    // is still listed but ViewPart does nothing for it.
    if (!relative.empty() && relative.front() != '/' && ResolvesInside(inbound, full, true)) part.path = full;
    list.rows.push_back({part.line});
    parts_.push_back(std::move(part));
  }
  // The first part is selected when any exist.
  if (!parts_.empty()) list.selected = 0;
}

PartShown HowToShowPart(const std::string& listLine, const std::string& path, const std::string& type) {
  // SMIL presentations are shown as plain text, judged from the listed line.
  if (FindStringNoCase(listLine, "application/smil") != std::string::npos) return PartShown::kText;
  // A part whose listed line names a text/ type and whose file name has no extension is also shown
  // as plain text.
  if (GetFileNamePart(path).find('.') == std::string::npos &&
      FindStringNoCase(listLine, "text/") != std::string::npos) {
    return PartShown::kText;
  }
  // Types a browser shows without running anything; SVG is an image that runs script.
  const bool plainType = !type.empty() && std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '+' || c == '-';
  });
  for (const char* shown : {"image/", "audio/", "video/"}) {
    if (!plainType) break;
    // "image/png" is shown inline; "image/svg+xml" holds svg and goes to download.
    if (TextStartsWithNoCase(type, shown) && FindStringNoCase(type, "svg") == std::string::npos &&
        FindStringNoCase(type, "xml") == std::string::npos) {
      return PartShown::kInline;
    }
  }
  return PartShown::kDownload;
}

void MMSViewDialog::ViewPart() {
  const int row = At("parts").selected;
  if (row < 0 || static_cast<size_t>(row) >= parts_.size()) return;
  const Part& part = parts_[static_cast<size_t>(row)];
  // A refused part, with an empty path, cannot be opened.
  if (part.path.empty()) return;
  switch (HowToShowPart(part.line, part.path, part.type)) {
    case PartShown::kText: return port().ShowFile(part.path, "text/plain");
    case PartShown::kInline: return port().ShowFile(part.path, part.type);
    case PartShown::kDownload: return port().DownloadFile(part.path);
  }
}

void MMSViewDialog::OnCommand(const std::string& id, CommandKind kind) {
  if ((id == "parts" && kind == CommandKind::kActivate) || id == "view") {
    ViewPart();
  } else if (id == "ok") {
    EndDialog(kIdOk);
  } else if (id == "cancel") {
    EndDialog(kIdCancel);
  }
}
