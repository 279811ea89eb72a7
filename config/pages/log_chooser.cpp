// The log chooser (see log_chooser.h).
#include "config/pages/log_chooser.h"

#include <algorithm>

#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

struct LogFilter {
  const char* name;
  const char* pattern;
};
// Each entry shows in the combo as "name (pattern)"; List uses the combo index to pick the
// pattern.
constexpr LogFilter kFilters[] = {
    {"QivSMS Log Files", "*.log"},       {"SMS Out Log Files", "smsout*.log"}, {"SMS In Files", "smsin*.log"},
    {"SMS Submit Log Files", "smsweb*.log"}, {"PAVO Log Files", "pavo*.log"}, {"Debug Logs", "*debug.log"},
    {"All Files", "*.*"},
};
// The dialog's bound on a file name.
constexpr size_t kMaxNameChars = 261;

}  // namespace

LogChooser::LogChooser() : FormModel("View Log Files") {
  std::vector<std::string> filters;
  for (const LogFilter& f : kFilters) filters.push_back(std::string(f.name) + " (" + f.pattern + ")");
  Control filter = ComboBoxControl("filter", "Files of type:", std::move(filters));
  filter.marksChange = false;
  Add(std::move(filter));
  Control files;
  files.id = "files";
  files.kind = ControlKind::kList;
  files.columns = {ListColumn{"Name", 0}};
  files.marksChange = false;
  Add(std::move(files));
  Control ok = ButtonControl("ok", "Open");
  ok.defaultButton = true;
  Add(std::move(ok));
  Add(ButtonControl("cancel", "Cancel"));
}

// The first listing uses the combo's initial selection.
void LogChooser::OnInit() { List(); }

void LogChooser::List() {
  // The index is clamped, so no selection (-1) lists with the first filter.
  const int f = std::clamp(At("filter").selected, 0, static_cast<int>(std::size(kFilters)) - 1);
  names_.clear();
  UniqueFd dir = OpenDirectory(GetLogDirectory());
  // A log directory that cannot be opened empties the list instead of keeping old names.
  if (!dir) return ShowNames();
  DirectoryReader reader(dir.get());
  DirectoryItem item;
  while (reader.valid() && reader.Next(item)) {
    // Only regular files are listed, and only those with names of at most kMaxNameChars that match
    // the chosen pattern.
    if (item.kind == EntryKind::File && item.name.size() <= kMaxNameChars &&
        MatchFilePattern(kFilters[f].pattern, item.name)) {
      names_.push_back(item.name);
    }
  }
  std::sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
    return CompareTextNoCase(a.c_str(), b.c_str()) < 0;
  });
  ShowNames();
}

// Selection and scroll are reset so that an old index cannot point at a different name after
// relisting.
void LogChooser::ShowNames() {
  Control& files = At("files");
  files.rows.clear();
  for (const std::string& n : names_) files.rows.push_back({n});
  files.selected = -1;
  files.firstRow = 0;
}

void LogChooser::OnCommand(const std::string& id, CommandKind kind) {
  // Any command from the filter relists; activating a row opens it like the Open button.
  if (id == "filter") {
    List();
  } else if (id == "files" && kind == CommandKind::kActivate) {
    OnOk();
  } else if (id == "ok") {
    OnOk();
  } else if (id == "cancel") {
    OnCancel();
  }
}

void LogChooser::OnOk() {
  const int row = At("files").selected;
  // With no valid row selected, the dialog stays open.
  if (row < 0 || static_cast<size_t>(row) >= names_.size()) return;
  chosen_ = GetLogDirectory() + names_[static_cast<size_t>(row)];
  EndDialog(kIdOk);
}

void ChooseAndShowLog(UiPort& port) {
  LogChooser chooser;
  // The file is shown as plain text only when OK ended the chooser with a path.
  if (port.Modal(chooser) == kIdOk && !chooser.chosen().empty()) port.ShowFile(chooser.chosen(), "text/plain");
}
