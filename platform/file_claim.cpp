// Exclusive creation, flock claims and guarded deletion. See file_claim.h.
#include "platform/file_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/deferred_close.h"
#include "platform/safe_open.h"

namespace {

// The descriptor whose status is `opened` is still the file the path names.
bool SameFile(const struct stat& opened, const std::string& path) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && opened.st_dev == now.st_dev && opened.st_ino == now.st_ino;
}

}  // namespace

UniqueFd CreateExclusive(const std::string& path, bool claim, int mode) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd && claim) ::flock(fd.get(), LOCK_EX | LOCK_NB);
  return fd;
}

namespace {
void (*g_claimOpenedHook)(const std::string& path) = nullptr;  // read and written atomically
}  // namespace

void SetClaimOpenedHookForTests(void (*hook)(const std::string& path)) {
  __atomic_store_n(&g_claimOpenedHook, hook, __ATOMIC_SEQ_CST);
}

bool FolderHold::Take(const std::string& folder) {
  fd_.reset();
  UniqueFd fd = OpenDirectory(folder);
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

bool FileClaim::Claim(const std::string& path, int openFlags, const FolderHold* folder) {
  Release();
  if (openFlags == 0) openFlags = O_RDWR;
  struct stat opened {};
  // Never through a link, never a FIFO or device. A claimed file is read
  // once and then changed or deleted: updating its access time would only
  // queue another inode write behind the syncs that other files wait for.
  UniqueFd fd = OpenRegularFileNonBlocking(path, openFlags | O_NOATIME, &opened);
  if (!fd) return false;
  if (auto hook = __atomic_load_n(&g_claimOpenedHook, __ATOMIC_RELAXED)) hook(path);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // In a held folder nobody else deletes or replaces the name meanwhile.
  if ((folder == nullptr || !folder->held()) && !SameFile(opened, path)) {
    errno = ENOENT;
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  size_ = opened.st_size;
  return true;
}

bool FileClaim::DeleteAndRelease() {
  if (!held()) return false;
  bool ok = ::unlink(path_.c_str()) == 0;
  Release();
  return ok;
}

namespace {
void CloseSpent(UniqueFd fd, ClosesAfterPass* pass) {
  if (pass != nullptr) pass->Add(std::move(fd));
  else CloseLater(std::move(fd));
}
}  // namespace

SpentFile FileClaim::DeleteSpentAndRelease(ClosesAfterPass* pass) {
  if (!held()) return SpentFile::Kept;
  if (::unlink(path_.c_str()) == 0) {
    CloseSpent(std::move(fd_), pass);
    return SpentFile::Deleted;
  }
  const bool emptied = ::ftruncate(fd_.get(), 0) == 0;
  Release();
  return emptied ? SpentFile::Emptied : SpentFile::Kept;
}

void FileClaim::ReleaseReplaced(ClosesAfterPass* pass) { CloseSpent(std::move(fd_), pass); }

bool IsFileHeld(const std::string& path) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd) return false;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

DeleteResult DeleteIfUnheld(const std::string& path) {
  // A link, FIFO or device holds nothing: its name goes, unopened (the claim
  // would open a device before refusing it).
  EntryKind kind = EntryKindAt(AT_FDCWD, path);
  if (kind == EntryKind::Missing) return errno == ENOENT ? DeleteResult::Missing : DeleteResult::Failed;
  if (kind == EntryKind::Link || kind == EntryKind::Special) {
    return ::unlink(path.c_str()) == 0 ? DeleteResult::Deleted : DeleteResult::Failed;
  }
  FileClaim claim;
  if (!claim.Claim(path, O_RDONLY)) {
    if (errno == ENOENT) return DeleteResult::Missing;
    if (errno == EWOULDBLOCK) return DeleteResult::Held;
    // Swapped for a link, FIFO or device since the look: the name goes.
    if ((errno == ELOOP || errno == EINVAL) && ::unlink(path.c_str()) == 0) return DeleteResult::Deleted;
    return DeleteResult::Failed;
  }
  return claim.DeleteAndRelease() ? DeleteResult::Deleted : DeleteResult::Failed;
}

std::time_t FileCreationTime(const std::string& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  if (sx.stx_mask & STATX_BTIME) return static_cast<std::time_t>(sx.stx_btime.tv_sec);
  return static_cast<std::time_t>(sx.stx_mtime.tv_sec);
}
