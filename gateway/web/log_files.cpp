// Listing and opening the log files for the log file page.
#include "gateway/web/log_files.h"


#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "shared/text/text_util.h"

namespace {

bool MatchesNoCase(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The length check first keeps prefix and suffix from overlapping. With an empty prefix,
  // "DEBUG.LOG" itself matches.
  return name.size() >= prefix.size() + suffix.size() && TextStartsWithNoCase(name, prefix) &&
         TextStartsWithNoCase(name.substr(name.size() - suffix.size()), suffix);
}

void AddLogs(std::vector<std::string>& names, const std::string& folder, std::string_view prefix,
             std::string_view suffix, std::string_view except) {
  // A folder that cannot be opened adds nothing.
  UniqueFd dir = OpenDirectory(folder);
  if (!dir) return;
  DirectoryReader reader(dir.get());
  DirectoryItem item;
  while (reader.valid() && reader.Next(item)) {
    if (item.kind != EntryKind::File || !MatchesNoCase(item.name, prefix, suffix)) continue;
    // except removes the folder's own debug log from the list.
    if (!except.empty() && TextEqualsNoCase(item.name, except)) continue;
    names.push_back(item.name);
  }
}

}  // namespace

std::vector<std::string> LogFileNames() {
  std::vector<std::string> names;
  // The three folders are read in this order, and their names are appended in turn.
  AddLogs(names, GetDebugLogDirectory(), "", "DEBUG.LOG", "");
  AddLogs(names, GetLogDirectory(), "SMS", ".LOG", "SMSDEBUG.LOG");
  AddLogs(names, GetPavoLogDirectory(), "PAVO", ".LOG", "PAVODEBUG.LOG");
  return names;
}

FileToSend OpenRequestedLog(std::string_view value) {
  // The value is cut at its first slash or backslash, so "a.LOG/../x" becomes "a.LOG".
  const std::string_view name = value.substr(0, value.find_first_of("\\/"));
  // ".LOG" may appear anywhere, case ignored, so "x.log.1" passes.
  if (name.empty() || FindStringNoCase(name, ".LOG") == std::string_view::npos) return {};
  // "." and ".." hold no ".LOG", and the name holds no "/": it is the folder's own entry.
  for (const std::string& folder : {GetPrivateDataDirectory(), GetLogDirectory()}) {
    // The first folder with an openable file wins: the private data folder, then the log folder.
    if (FileToSend log = OpenFileToSend(folder + std::string(name)); log.fd) return log;
  }
  return {};
}
