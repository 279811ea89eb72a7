// ThreadProcessDelayQ: hands delayed messages to the live queue when their
// minute has come, by moving the files, never replacing a queued file.
// See delay_queue.h.
#include "gateway/core/delay_queue.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "gateway/core/bulk_queue.h"
#include "shared/queue/directory_entries.h"
#include "gateway/core/gateway_threads.h"
#include "platform/file_claim.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/queue/counter_file.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/process_frame.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/queue/skipped_entries.h"

namespace {

constexpr const char* kTag = "ThreadProcessDelayQ";

// Digits at the start of name, as a number; -1 when fewer than count.
long long LeadingDigits(const std::string& name, size_t count) {
  if (name.size() < count) return -1;
  long long value = 0;
  for (size_t i = 0; i < count; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    value = value * 10 + (name[i] - '0');
  }
  return value;
}

// Files still being written under a temporary name stay until they are published.
bool IsTemporaryName(const std::string& name) {
  return name.rfind(".tmp-", 0) == 0 || (name.size() >= 4 && name.compare(name.size() - 4, 4, ".~wr") == 0);
}

int MoveFilesOf(const std::string& from, const std::string& to) {
  int moved = 0;
  for (const DirectoryEntry& e : ListDirectory(from, nullptr, false)) {
    if (StopRequested.load()) break;
    if (!e.isRegularFile && !e.isDirectory) ReportSkippedEntry(kTag, from + e.name, e.type, e.inode);
    if (!e.isRegularFile || IsTemporaryName(e.name)) continue;
    if (MoveQueueFileNoReplace(from + e.name, to + e.name)) {
      AddStatisticsCounter(kCounterSMSQSize, 1);
      ++moved;
    }
  }
  return moved;
}

// The second name goes again when the first cannot: a file left behind in
// DELAYQ would be handed over once more at every pass.
bool DropFirstName(const std::string& from, const std::string& to) {
  if (::unlink(from.c_str()) == 0) return true;
  int error = errno;
  ::unlink(to.c_str());
  errno = error;
  return false;
}

bool CopyThenDelete(const std::string& from, const std::string& to) {
  std::string data;
  FlushTicket ticket = kNothingToFlush;
  if (!ReadRegularFile(from, data) || !PublishNewFile(to, data, &ticket)) return false;
  // The first file goes only once its copy is durable; a copy that is not
  // goes again (unless a link thread took it already), and the move is tried later.
  if (!WaitForFlush(ticket)) {
    int error = errno;
    DeleteIfUnheld(to);
    errno = error;
    return false;
  }
  return DropFirstName(from, to);
}

}  // namespace

bool MoveQueueFileNoReplace(const std::string& from, const std::string& to) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == ENOENT && attempt == 0 && ::access(from.c_str(), F_OK) == 0 && CreateDirectoryPath(to)) {
      continue;  // the target's directory was missing
    }
    if (error == EXDEV) return CopyThenDelete(from, to);
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
      // No atomic no-replace rename here: a second name, then the first one goes.
      if (::link(from.c_str(), to.c_str()) == 0) return DropFirstName(from, to);
      if (errno == EXDEV || errno == EPERM) return CopyThenDelete(from, to);
      return false;
    }
    errno = error;
    return false;
  }
  return false;
}

int ProcessDelayQueueOnce(time_t now) {
  const std::string root = GetQDirectory("", 0, nullptr);
  const std::string delayRoot = root + "DELAYQ/";
  bool readable = false;
  std::vector<DirectoryEntry> days = ListDirectory(delayRoot, &readable, false);
  if (!readable) return 0;

  const long long nowMinute = LocalMinuteStamp(now);  // yyyymmddhhmm
  const long long today = nowMinute / 10000;
  int moved = 0;
  for (const DirectoryEntry& day : days) {
    if (StopRequested.load()) break;
    long long date = LeadingDigits(day.name, 8);
    if (!day.isDirectory || day.name.size() != 8 || date < 0 || date > today) continue;
    const std::string dayDir = delayRoot + day.name + "/";
    for (const DirectoryEntry& minute : ListDirectory(dayDir, nullptr, false)) {
      if (StopRequested.load()) break;
      long long hhmm = LeadingDigits(minute.name, 4);
      if (!minute.isDirectory || minute.name.size() <= 3 || hhmm < 0 || date * 10000 + hhmm > nowMinute) continue;
      const std::string minuteDir = dayDir + minute.name + "/";
      moved += MoveFilesOf(minuteDir, root);
      for (const DirectoryEntry& account : ListDirectory(minuteDir, nullptr, false)) {
        if (StopRequested.load()) break;
        if (!account.isDirectory) continue;
        // The account's queue must be a folder of the queue, not a link out of it.
        struct stat target {};
        EntryKind kind = EntryKindAt(AT_FDCWD, root + account.name, &target);
        if (kind == EntryKind::Link || kind == EntryKind::Special) {
          ReportSkippedEntry(kTag, root + account.name, target.st_mode & S_IFMT, target.st_ino);
          continue;
        }
        moved += MoveFilesOf(minuteDir + account.name + "/", root + account.name + "/");
        ::rmdir((minuteDir + account.name).c_str());  // only when emptied
      }
      ::rmdir(minuteDir.c_str());
    }
    ::rmdir(dayDir.c_str());
  }
  return moved;
}

void ThreadProcessDelayQ() {
  ThreadFrame frame(kTag);
  while (!StopRequested.load()) {
    ProcessDelayQueueOnce(::time(nullptr));
    SleepUnlessStopped(1000);
  }
}
