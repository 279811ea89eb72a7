// Long-message lock files. The lock content is "Pending:<link>" while a link
// has only claimed the group, "<link>" once it sent a segment; each is
// followed by a NUL and the file is never truncated.
#include "gateway/links/segment_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/file_lock.h"
#include "platform/safe_open.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string SARGroupName(std::string_view fileName) {
  if (!TextStartsWithNoCase(fileName, "SAR-")) return {};
  // The group is everything before "-<total>-<seq>.<ext>": cutting from the
  // end keeps a sender or prefix that holds "-" inside one group.
  size_t dot = fileName.rfind('.');
  std::string_view stem = fileName.substr(0, dot == std::string_view::npos ? fileName.size() : dot);
  size_t seqDash = stem.rfind('-');
  if (seqDash != std::string_view::npos && seqDash > 4) {
    size_t totalDash = stem.rfind('-', seqDash - 1);
    if (totalDash != std::string_view::npos && totalDash > 4 && AllDigits(stem.substr(seqDash + 1)) &&
        AllDigits(stem.substr(totalDash + 1, seqDash - totalDash - 1))) {
      size_t refDash = stem.rfind('-', totalDash - 1);
      if (refDash != std::string_view::npos && refDash >= 4) return std::string(stem.substr(0, totalDash));
    }
  }
  // Any other shape: cut before the second "-" after "SAR-".
  size_t first = fileName.find('-', 4);
  if (first == std::string_view::npos) return {};
  size_t second = fileName.find('-', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(fileName.substr(0, second));
}

std::string QueueDirectoryOf(std::string_view account) {
  std::string root = GetQDirectory("", 0, nullptr);
  if (account.empty()) return root;
  return root + std::string(account) + "/";
}

namespace {

std::string ReadLockContent(int fd) {
  char buf[500] = {};
  ssize_t n = pread(fd, buf, 499, 0);
  if (n <= 0) return {};
  return std::string(buf, strnlen(buf, static_cast<size_t>(n)));
}

bool WriteLockContent(int fd, const std::string& text) {
  std::string bytes = text;
  bytes.push_back('\0');
  return pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// The descriptor still names the file at path (a releaser may have deleted
// the lock file between our open and our lock).
bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && lstat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// A link or FIFO planted under the lock's name is removed, never opened.
UniqueFd OpenLock(const std::string& path) { return OpenOrCreateRegularFile(path); }

}  // namespace

bool AcquireSARLock(std::string_view fileName, std::string_view account, std::string_view link, UniqueFd& lock) {
  lock.reset();
  if (!TextStartsWithNoCase(fileName, "SAR-")) return true;
  if (tarsk::DisableLongMessageSMSCCheck()) return true;
  std::string group = SARGroupName(fileName);
  if (group.empty()) return true;
  std::string path = QueueDirectoryOf(account) + group + ".LCK";
  std::string linkName(link);
  std::string pending = "Pending:" + linkName;

  // Claim: an exclusive lock serialises claims; it cannot be had while any
  // thread holds its shared lock to send a segment (then go straight on).
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd = OpenLock(path);
    if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) break;
    if (!SameFile(fd.get(), path)) continue;
    std::string content = ReadLockContent(fd.get());
    if (!content.empty() && (TextEqualsNoCase(content, linkName) || TextEqualsNoCase(content, pending))) break;
    if (!content.empty() && !TextStartsWithNoCase(content, "Pending:")) return false;  // another link's group
    WriteLockContent(fd.get(), pending);
    break;
  }

  // Hold: a shared lock kept while the segment is being sent.
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd = OpenLock(path);
    if (!fd) return false;
    // A claim holds the exclusive lock for microseconds.
    if (!LockWithin(fd.get(), LOCK_SH, Deadline::After(std::chrono::seconds(1)))) return false;
    if (!SameFile(fd.get(), path)) continue;
    std::string content = ReadLockContent(fd.get());
    if (content.empty() || TextEqualsNoCase(content, linkName) || TextEqualsNoCase(content, pending)) {
      lock = std::move(fd);
      return true;
    }
    return false;
  }
  return false;
}

void ReleaseSARLock(std::string_view fileName, std::string_view account, std::string_view link, bool failed,
                    UniqueFd& lock) {
  if (!lock) return;
  if (!failed) {
    std::string content = ReadLockContent(lock.get());
    if (content.empty() || TextStartsWithNoCase(content, "Pending:")) WriteLockContent(lock.get(), std::string(link));
  }
  lock.reset();
  RemoveSARLockIfDone(fileName, account);
}

void RemoveSARLockIfDone(std::string_view fileName, std::string_view account) {
  std::string group = SARGroupName(fileName);
  if (group.empty()) return;
  std::string directory = QueueDirectoryOf(account);
  std::string pattern = group + "-*.REQ";
  bool any = false;
  if (DIR* d = opendir(directory.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (MatchFilePattern(pattern, e->d_name)) {
        any = true;
        break;
      }
    }
    closedir(d);
  }
  // A thread holding its shared lock keeps the file.
  if (!any) DeleteIfUnheld(directory + group + ".LCK");
}
