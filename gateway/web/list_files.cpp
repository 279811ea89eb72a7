// The list files and the address book as /DLists and /AddrBook change them
// (see list_files.h).
#include "gateway/web/list_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/deadline.h"
#include "platform/file_lock.h"
#include "platform/safe_open.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/phone_number.h"
#include "shared/text/text_util.h"

namespace list_files {

namespace {

constexpr const char* kTag = "ListFiles";
// The cap for an imported member and name. Characters past it are consumed but not kept.
constexpr size_t kImportField = 100;
// A change holds the lock for one small rewrite; ten seconds means a stuck peer.
constexpr auto kLockWait = std::chrono::seconds(10);
// The read limit handed to ReadRegularFile. When that read fails, ReadLines returns no lines.
constexpr size_t kMaxListFile = 64u * 1024u * 1024u;

// Bytes below 0x20 and 0x7F count as control. Bytes from 0x80 up, such as UTF-8 sequences, do not.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The lock of a file beside it: a leading "." keeps it out of the "*.TXT"
// index and out of every list name, and the lower case makes "Friends" and
// "friends" one lock, as they are one list.
std::string LockPath(const std::string& folder, std::string_view file) {
  std::string name(file);
  for (char& c : name) c = CharToLower(c);
  return folder + "." + name + ".lock";
}

class FileLock {
 public:
  // The lock file is opened or created. locked_ stays false when it cannot be opened or the
  // exclusive lock is not had within kLockWait. StopRequested is passed as the stop flag.
  explicit FileLock(const std::string& path) : fd_(OpenOrCreateRegularFile(path, 0644)) {
    if (fd_) locked_ = LockWithin(fd_.get(), LOCK_EX, Deadline::After(kLockWait), &StopRequested);
  }
  bool locked() const { return locked_; }  // released when the descriptor closes

 private:
  UniqueFd fd_;
  bool locked_ = false;
};

// A CR LF follows every line, the last one included. No lines give an empty text, so an empty list
// is written as an empty file.
std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace

// The member stops at the first byte at or below 0x20. "0612 - Ann" gives "0612", and a line
// starting with a blank gives an empty member.
std::string_view MemberOf(std::string_view line) {
  size_t end = 0;
  while (end < line.size() && static_cast<unsigned char>(line[end]) > 0x20) ++end;
  return line.substr(0, end);
}

// "Ann\r\nx" gives "Ann".
std::string_view NameOf(std::string_view text) {
  const auto at = std::find_if(text.begin(), text.end(), IsControl);
  return text.substr(0, static_cast<size_t>(at - text.begin()));
}

bool HasMember(const std::vector<std::string>& lines, std::string_view member) {
  return std::any_of(lines.begin(), lines.end(),
                     [member](const std::string& l) { return TextEqualsNoCase(MemberOf(l), member); });
}

bool RemoveMember(std::vector<std::string>& lines, std::string_view member) {
  // erase_if returns how many lines went. Duplicates that differ only in case are all removed.
  return std::erase_if(lines, [member](const std::string& l) { return TextEqualsNoCase(MemberOf(l), member); }) != 0;
}

std::string Line(std::string_view member, std::string_view name) {
  std::string line(member);
  // An empty name gives the bare member, with no trailing " - ".
  if (!name.empty()) line += " - " + std::string(name);
  return line;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text;
  // A missing, non-regular or failed read gives no lines.
  if (!ReadRegularFile(path, text, kMaxListFile)) return lines;
  std::string_view rest(text);
  // A byte-order mark is skipped only at the very start of the file.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  while (!rest.empty()) {
    // CR or LF alone ends a line. The empty piece between CR and LF is dropped below, so CR LF, LF
    // and CR files all read alike.
    const size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    while (!line.empty() && line.front() == '\x1A') line.remove_prefix(1);
    if (!line.empty()) lines.emplace_back(line);
    // The last line may have no line break.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::string ListFolder(std::string_view account, bool create) {
  // An empty account means the shared root folder. Any other account must pass IsSafePathPart.
  if (!account.empty() && !IsSafePathPart(account)) return {};
  const std::string root = DistributionListFolder({});
  const std::string folder = DistributionListFolder(account);
  if (create) {
    (void)::mkdir(root.c_str(), 0755);  // there already, or the file write below says why
    if (!account.empty()) (void)::mkdir(folder.c_str(), 0755);
  }
  if (account.empty()) return folder;
  // The folder path ends in a separator. Dropping it makes EntryKindAt look at the folder's own
  // entry.
  const EntryKind kind = EntryKindAt(AT_FDCWD, folder.substr(0, folder.size() - 1));
  if (kind == EntryKind::Missing) return folder;  // nothing to read there yet
  // Anything but a directory, or a folder resolving outside the root, is refused.
  if (kind != EntryKind::Directory || !ResolvesInside(root, folder, true)) {
    WriteDebugLogF(kTag, "The lists folder %s is no folder of its own: refused", folder.c_str());
    return {};
  }
  return folder;
}

bool ChangeFile(const std::string& folder, const std::string& file, const std::function<Outcome(Change&)>& edit,
                FlushTicket* ticket) {
  // The lock covers the whole read, edit and write, so two requests never both edit the same old
  // lines. It is released when lock goes out of scope.
  const FileLock lock(LockPath(folder, file));
  if (!lock.locked()) {
    WriteDebugLogF(kTag, "No lock on %s%s", folder.c_str(), file.c_str());
    return false;
  }
  // An existing file whose name differs in case is changed in place. Otherwise the name as given
  // is created.
  const std::string found = FindListFileNoCase(folder, file);
  const std::string path = folder + (found.empty() ? file : found);
  Change change;
  // Only a regular file counts as existing. Otherwise edit starts from no lines.
  change.existed = EntryKindAt(AT_FDCWD, path) == EntryKind::File;
  if (change.existed) change.lines = ReadLines(path);
  switch (edit(change)) {
    case Outcome::Keep:
      return true;
    case Outcome::Remove:
      // A file that was never there, or has already gone, counts as removed.
      return !change.existed || ::unlink(path.c_str()) == 0 || errno == ENOENT;
    case Outcome::Write:
      // The whole text replaces the file. ticket is passed on for a later wait on the flush.
      if (PublishFile(path, Text(change.lines), ticket)) return true;
      WriteDebugLogF(kTag, "%s could not be written", path.c_str());
      return false;
  }
  // Reached only for a value outside the three outcomes.
  return false;
}

std::string PathOf(const std::string& folder, std::string_view file) {
  const std::string found = FindListFileNoCase(folder, file);
  // This is the same case-insensitive lookup ChangeFile uses.
  return folder + (found.empty() ? std::string(file) : found);
}

bool ReadExisting(const std::string& folder, std::string_view file, std::vector<std::string>& lines) {
  lines.clear();
  const std::string path = PathOf(folder, file);
  // When the entry is missing or not a regular file, the result is false and lines stay empty.
  if (EntryKindAt(AT_FDCWD, path) != EntryKind::File) return false;
  lines = ReadLines(path);
  return true;
}

std::string ListFile(std::string_view name) { return std::string(name) + ".TXT"; }

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  UniqueFd dir = OpenDirectory(folder, false);
  if (!dir) return names;
  DirectoryReader reader(dir.get());
  DirectoryItem item;
  // Only names actually listed count toward kMaxShown.
  while (names.size() < kMaxShown && reader.Next(item)) {
    // A file named only ".TXT" would give an empty list name, so it is skipped.
    if (item.kind != EntryKind::File || item.name.size() <= 4) continue;
    const std::string_view extension = std::string_view(item.name).substr(item.name.size() - 4);
    const std::string name = item.name.substr(0, item.name.size() - 4);
    // The extension is matched without case, so "a.txt" lists as "a". Names that fail
    // IsSafePathPart are not listed.
    if (TextEqualsNoCase(extension, ".TXT") && IsSafePathPart(name)) names.push_back(name);
  }
  return names;
}

void SortByName(std::vector<std::string>& entries) {
  // stable_sort keeps entries that compare equal in their given order.
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    const char* pa = a.c_str();
    const char* pb = b.c_str();
    return CompareStringPtrAfterFirstWord(&pa, &pb) < 0;
  });
}

std::vector<Entry> ParseImport(std::string_view text, std::string_view consolePrefix) {
  std::vector<Entry> entries;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
    if (i == text.size()) break;
    std::string member;
    while (i < text.size() && static_cast<unsigned char>(text[i]) > 0x20 && text[i] != ',' && text[i] != ';') {
      if (member.size() < kImportField) member.push_back(text[i]);
      ++i;
    }
    while (i < text.size() && blank(text[i])) ++i;
    // At most one separator is consumed, so "0612 - Ann" and "0612,Ann" give the same entry.
    if (i < text.size() && (text[i] == '-' || text[i] == ',' || text[i] == ';')) ++i;
    while (i < text.size() && blank(text[i])) ++i;
    std::string name;
    // The name runs to the end of the line and keeps its inner blanks.
    while (i < text.size() && !IsControl(text[i])) {
      if (name.size() < kImportField) name.push_back(text[i]);
      ++i;
    }
    // The member is cleaned as a phone number. If cleaning leaves it empty, the entry is printed
    // but dropped below.
    Entry e{CleanPhoneNumber(member), std::move(name)};
    std::printf("%.*sMember = %s\n%.*sMemberName = %s\n", static_cast<int>(consolePrefix.size()),
                consolePrefix.data(), e.member.c_str(), static_cast<int>(consolePrefix.size()), consolePrefix.data(),
                e.name.c_str());
    if (!e.member.empty()) entries.push_back(std::move(e));
  }
  // The console lines are flushed once after the whole import.
  std::fflush(stdout);
  return entries;
}

}  // namespace list_files
