// The user store's maintenance threads (see user_store_threads.h).
#include "centre/core/user_store_threads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "outside/pavodll/pavodll.h"
#include "platform/safe_open.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/file_util.h"

namespace {

constexpr unsigned kOpenRetryMs = 30000;  // for the centre's own threads using the same files
constexpr const char* kMoveTag = "MovePavoUsersFiles";

using Counters = std::array<uint32_t, kCounterSlots>;

// Reads up to kCounterFileBytes from offset 0, retrying on EINTR and stopping at end of file. A
// short file is decoded from only the bytes got. The result is false only on a read error.
bool ReadCounters(int fd, Counters& counters) {
  std::array<unsigned char, kCounterFileBytes> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  DecodeCounterBlock(std::span<const unsigned char>(bytes.data(), got), counters);
  return true;
}

// Never replaces: false (EEXIST) when the target appeared meanwhile.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  // link() fails with EEXIST when the target exists, so nothing is overwritten. The caller reads
  // errno afterwards. The source is unlinked only once the link exists, so the file always has at
  // least one of its names.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Merges the quota file source into target, the larger count of each day,
// both held under their lock; then deletes the source.
bool MergeQuotaFiles(const std::string& source, const std::string& target) {
  // The target is locked before the source, both exclusively and retried for up to kOpenRetryMs.
  // Any failure returns false and leaves the source in place. The source is deleted only after the
  // merged block is fully written back from offset 0.
  LockedFile into = LockFileWithRetry(target, O_RDWR, 0666, LOCK_EX, kOpenRetryMs);
  if (!into) return false;
  LockedFile from = LockFileWithRetry(source, O_RDWR, 0666, LOCK_EX, kOpenRetryMs);
  if (!from) return false;
  Counters a{}, b{};
  if (!ReadCounters(into.get(), a) || !ReadCounters(from.get(), b)) return false;
  // Slot by slot, target 5 and source 7 give 7, so a day is never counted lower than either file
  // had it.
  for (size_t i = 0; i < kCounterSlots; ++i) a[i] = std::max(a[i], b[i]);
  std::array<unsigned char, kCounterFileBytes> bytes{};
  EncodeCounterBlock(a, bytes);
  if (::lseek(into.get(), 0, SEEK_SET) != 0 ||
      WriteFileWithRetry(into.get(), bytes.data(), bytes.size()) != static_cast<long>(bytes.size()))
    return false;
  return ::unlink(source.c_str()) == 0;
}

// The flat folder's regular files of the pattern with a "-" in their name.
std::vector<std::string> FlatUserFiles(const std::string& folder, const char* pattern) {
  std::vector<std::string> names;
  UniqueFd dir = OpenDirectory(folder);
  if (!dir) return names;
  // Keeps names that hold a '-' and match the pattern, in name order. Only regular files are
  // returned.
  for (const DirectoryItem& item : ListDirectoryInNameOrder(dir.get(), [pattern](std::string_view name) {
         return name.find('-') != std::string_view::npos && MatchFilePattern(pattern, name);
       })) {
    if (item.kind == EntryKind::File) names.push_back(item.name);
  }
  return names;
}

// The text before the first '-': "alice-2.QTA" gives "alice". FlatUserFiles guarantees the '-'.
std::string UserOf(const std::string& name) { return name.substr(0, name.find('-')); }

bool Exists(const std::string& path) { return EntryKindAt(AT_FDCWD, path) != EntryKind::Missing; }

}  // namespace

void MovePavoUsersFiles() {
  const std::string folder = GetPavoUsersDirectory();
  for (const std::string& name : FlatUserFiles(folder, "*.QTA")) {
    // The stop is checked before each file, so files not yet reached simply wait for the next
    // start.
    if (StopRequested.load()) return;
    const std::string source = folder + name;
    const std::string target = GetMMSUserDirectory(UserOf(name)) + name;
    if (MoveWithoutReplacing(source, target)) continue;
    // Only an existing target leads to a merge. Any other link failure, such as a missing user
    // folder, leaves the file.
    if (errno == EEXIST && MergeQuotaFiles(source, target)) continue;
    WriteDebugLogF(kMoveTag, "%s left for the next start", source.c_str());
  }
  for (const std::string& name : FlatUserFiles(folder, "*.ERR")) {
    if (StopRequested.load()) return;
    const std::string source = folder + name;
    const std::string target = GetMMSUserDirectory(UserOf(name)) + name;
    // An error file is never merged: with a counterpart present the flat copy is deleted. A target
    // appearing between the check and the link makes the move fail, and the file stays.
    if (Exists(target) ? ::unlink(source.c_str()) == 0 : MoveWithoutReplacing(source, target)) continue;
    WriteDebugLogF(kMoveTag, "%s left for the next start", source.c_str());
  }
}

void PavoMigrateUserDBThread() { (void)PavoMigrateUserDB(); }  // relied on only to return
