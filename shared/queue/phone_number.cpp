// Phone number normalisation and distribution-list expansion (see
// phone_number.h). List files are only read, never written; a list name
// comes from a request, so it is checked before it becomes a path.
#include "shared/queue/phone_number.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "platform/unique_fd.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kMaxNameLength = 100;
constexpr size_t kListLineSize = 250;  // lines are read up to 249 characters

bool IsSeparator(char c) { return c == ',' || c == ';' || static_cast<unsigned char>(c) <= 0x20; }

UniqueFd OpenListFile(const std::string& folder, std::string_view name) {
  const std::string file = FindListFileNoCase(folder, std::string(name) + ".TXT");
  if (file.empty()) return UniqueFd();
  return OpenRegularFile(folder + file, O_RDONLY);
}

// One member: a dotted address as it is, anything else cleaned as a number;
// a member without digits adds nothing.
void AddMember(std::string_view member, std::vector<std::string>& out, std::string& suffix) {
  std::string m(member.substr(0, member.find(' ')));
  if (IsDottedIPAddress(m)) {
    TrimTrailingBlanks(m);
    out.push_back(m);
    return;
  }
  std::string number = CleanPhoneNumber(m, &suffix);
  if (number.find_first_of("0123456789") != std::string::npos) out.push_back(number);
}

// A letter or a path character before the ":" suffix: the name is no phone
// number, and cleaning it to its digits would make one up.
bool NamesNoNumber(std::string_view name) {
  const std::string_view number = name.substr(0, name.rfind(':'));
  for (char c : number) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '\\' || u >= 0x80) return true;
  }
  return false;
}

// Calls visit(line) for each line of an open list file from its position:
// a line ends at CR, LF or both; only its first 249 characters count, and the
// rest of a longer line is dropped (read as a line of its own it could name a
// recipient nobody listed); Ctrl-Z characters at the start of a line go.
template <typename Visit>
void ForEachListLine(int fd, Visit&& visit) {
  std::string line;
  bool atStart = true;  // nothing of the current line seen yet
  char chunk[4096];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      char c = chunk[i];
      if (c == '\r' || c == '\n') {
        if (!atStart) visit(line);
        line.clear();
        atStart = true;
        continue;
      }
      if (atStart && c == 0x1A) continue;
      atStart = false;
      if (line.size() < kListLineSize - 1) line.push_back(c);
    }
  }
  if (!atStart) visit(line);
}

}  // namespace

bool IsSafePathPart(std::string_view s) {
  if (s.empty() || s[0] == '.' || s.find("..") != std::string_view::npos || !IsValidFileName(s)) return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string DistributionListFolder(std::string_view account) {
  std::string folder = GetProgramDataDirectory() + "DLists/";
  if (!account.empty()) folder += std::string(account) + "/";
  return folder;
}

std::string FindListFileNoCase(const std::string& folder, std::string_view file) {
  if (EntryKindAt(AT_FDCWD, folder + std::string(file)) != EntryKind::Missing) return std::string(file);
  UniqueFd dir = OpenDirectory(folder, false);
  if (!dir) return {};
  DirectoryReader reader(dir.get());
  DirectoryItem item;
  while (reader.Next(item)) {
    if (TextEqualsNoCase(item.name, file)) return item.name;
  }
  return {};
}

std::string CleanPhoneNumber(std::string_view number, std::string* suffix) {
  bool plus = !number.empty() && number[0] == '+';
  std::string_view rest = plus ? number.substr(1) : number;
  size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    if (suffix && suffix->empty()) suffix->assign(rest.substr(colon + 1));
    rest = rest.substr(0, colon);
  }
  std::string clean = plus ? "+" : "";
  for (char c : rest)
    if (c >= '0' && c <= '9') clean.push_back(c);
  return clean;
}

void CleanPhoneNumber(char* number, char* suffix, size_t suffixSize) {
  if (!number) return;
  std::string s;
  std::string clean = CleanPhoneNumber(number, (suffix && suffixSize && !*suffix) ? &s : nullptr);
  std::memcpy(number, clean.c_str(), clean.size() + 1);  // never longer than the input
  if (!s.empty()) CopyBounded(suffix, s, suffixSize);
}

void ExpandDistributionLists(std::string_view account, std::string_view recipients, std::vector<std::string>& out,
                             std::string& suffix, std::vector<std::string>* strays) {
  const std::string folder = DistributionListFolder(account);
  const bool accountUsable = account.empty() || IsSafePathPart(account);
  size_t i = 0;
  while (i < recipients.size()) {
    while (i < recipients.size() && IsSeparator(recipients[i])) ++i;
    size_t start = i;
    while (i < recipients.size() && !IsSeparator(recipients[i])) ++i;
    if (i == start) continue;
    std::string_view name = recipients.substr(start, std::min(i - start, kMaxNameLength));
    UniqueFd list;
    if (accountUsable && IsSafePathPart(name)) list = OpenListFile(folder, name);
    if (!list) {
      if (strays != nullptr && !IsDottedIPAddress(name) && NamesNoNumber(name)) {
        strays->emplace_back(name);
        continue;
      }
      AddMember(name, out, suffix);
      continue;
    }
    SkipUTF8BOM(list.get());
    ForEachListLine(list.get(), [&](const std::string& line) { AddMember(line, out, suffix); });
  }
}

void ExpandDistributionLists(const char* account, const char* recipients, StringList** list, char* suffix,
                             size_t suffixSize) {
  if (!recipients || !list) return;
  std::vector<std::string> members;
  std::string s = (suffix && suffixSize) ? std::string(suffix, strnlen(suffix, suffixSize)) : std::string();
  bool suffixWasEmpty = s.empty();
  ExpandDistributionLists(account ? account : "", recipients, members, s);
  if (suffixWasEmpty && !s.empty()) CopyBounded(suffix, s, suffixSize);
  for (const std::string& m : members)
    if (!StringListAdd(list, m.c_str())) return;
}
