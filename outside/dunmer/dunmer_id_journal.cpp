// Journals of local message ids (see dunmer_id_journal.h): their lines, the
// files and the search of all of them.
#include "outside/dunmer/dunmer_id_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/safe_open.h"

namespace dunmer {
namespace {

constexpr std::string_view kPrefix = "MMSIDMAP-";
constexpr std::string_view kSuffix = ".LOG";

bool IsJournalName(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool Plain(std::string_view field) { return field.find_first_of("\t\r\n") == std::string_view::npos; }

// The journals' names in folder: regular files only.
std::vector<std::string> JournalNames(const std::string& folder) {
  std::vector<std::string> names;
  const UniqueFd dir = OpenDirectory(folder);
  if (!dir) return names;
  DirectoryReader reader(dir.get());
  for (DirectoryItem item; reader.Next(item);)
    if (item.type == S_IFREG && IsJournalName(item.name)) names.push_back(std::move(item.name));
  return names;
}

}  // namespace

std::string JournalLine(std::string_view id, std::string_view sender, std::string_view route, int64_t storedAt) {
  if (!Plain(id) || !Plain(sender) || !Plain(route)) return {};
  std::string line;
  line.reserve(id.size() + sender.size() + route.size() + 24);
  line.append(id).append(1, '\t').append(sender).append(1, '\t').append(route).append(1, '\t');
  line.append(std::to_string(storedAt)).append(1, '\n');
  return line;
}

std::vector<LocalIdRecord> ParseJournal(std::string_view text) {
  std::vector<LocalIdRecord> records;
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    std::string_view line = text.substr(0, end), fields[4];
    size_t n = 0;
    for (; n < 4; ++n) {
      const size_t tab = line.find('\t');
      fields[n] = line.substr(0, tab);
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    if (n != 3 || fields[0].empty()) continue;  // not four fields
    LocalIdRecord r{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), 0};
    const auto [at, error] = std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), r.storedAt);
    if (error != std::errc() || at != fields[3].data() + fields[3].size()) continue;
    records.push_back(std::move(r));
  }
  return records;
}

bool FindInJournal(std::string_view text, std::string_view id, LocalIdRecord& found, bool any) {
  const std::string start = std::string(id) + '\t';
  // Only the lines of id are read whole: a journal holds up to a fold's worth.
  for (size_t at = 0; (at = text.find(start, at)) != std::string_view::npos; at += start.size()) {
    if (at != 0 && text[at - 1] != '\n') continue;
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // cut short
    // An id holding a tab would match the start of another id's line.
    for (LocalIdRecord& r : ParseJournal(text.substr(at, end + 1 - at)))
      if (r.id == id && (!any || r.storedAt >= found.storedAt)) {
        found = std::move(r);
        any = true;
      }
  }
  return any;
}

bool FindInJournals(const std::string& folder, const std::string& skip, std::string_view id, LocalIdRecord& found,
                    bool any) {
  std::string text;
  for (const std::string& name : JournalNames(folder)) {
    if (folder + name == skip) continue;
    UniqueFd fd(::open((folder + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !ReadOpenFile(fd.get(), text, kAnyJournalSize)) continue;  // folded and removed meanwhile
    any = FindInJournal(text, id, found, any);
  }
  return any;
}

UniqueFd CreateJournal(const std::string& folder, std::string& path) {
  // Locked before it has a name: no other process ever takes a live journal for an ended one's.
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char name[64];
  std::snprintf(name, sizeof name, "MMSIDMAP-%ld-%llx.LOG", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(now.tv_nsec));
  path = folder + name;
  if (::linkat(fd.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0) return UniqueFd();
  // Appended by one writer at a time, and emptied after a fold: writes go to the end it has then.
  if (::fcntl(fd.get(), F_SETFL, O_APPEND) != 0) {
    (void)::unlink(path.c_str());
    return UniqueFd();
  }
  return fd;
}

void FoldEndedJournals(const std::string& folder, const std::string& own,
                       const std::function<bool(const std::vector<LocalIdRecord>&)>& fold) {
  std::string text;
  for (const std::string& name : JournalNames(folder)) {
    const std::string path = folder + name;
    if (path == own) continue;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its process lives, or it is gone
    if (ReadOpenFile(fd.get(), text, kAnyJournalSize) && fold(ParseJournal(text)))
      (void)::unlink(path.c_str());
  }
}

}  // namespace dunmer
