// Named status areas over POSIX shared memory, with the owner's flock as the
// "already active" rule. See status_area.h.
#include "platform/status_area.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/sleep.h"

namespace {

std::string WithSlash(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + "/";
}

std::string LockPath(const std::string& name, const std::string& dir) { return WithSlash(dir) + name + ".LCK"; }

// The area and its lock: the service's user and group only, whatever the
// umask. Byte 0 stops the service, so no other local user may write it; the
// configuration program runs in the service's group.
constexpr mode_t kAreaMode = 0660;

// The lock file, never through a link and only a regular file: a name planted
// in the data folder must not lead the chmod below (the service often runs as
// root) to another file, nor a FIFO block the start (hence O_NONBLOCK).
UniqueFd OpenLockFile(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kAreaMode));
  struct stat st {};
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

// 64-bit FNV-1a: a stable short tag for the directory that names the
// installation, which a user can compute by hand (the README shows how).
uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void SetError(int* error, int value) {
  if (error) *error = value;
}

}  // namespace

std::string StatusArea::ObjectName(const std::string& name, const std::string& lockDirectory) {
  std::string dir = WithSlash(lockDirectory);
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real)) dir = real;
  char tag[32];
  std::snprintf(tag, sizeof tag, ".%016llx", static_cast<unsigned long long>(Fnv1a(dir)));
  return "/" + name + tag;
}

StatusArea::~StatusArea() { Close(); }

StatusArea::StatusArea(StatusArea&& other) noexcept { *this = std::move(other); }

StatusArea& StatusArea::operator=(StatusArea&& other) noexcept {
  if (this != &other) {
    Close();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    owner_ = std::exchange(other.owner_, false);
    objectName_ = std::move(other.objectName_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

StatusAreaResult StatusArea::Create(const std::string& name, size_t size, const std::string& lockDirectory,
                                    int* error) {
  Close();
  UniqueFd lock = OpenLockFile(LockPath(name, lockDirectory), O_RDWR | O_CREAT);
  if (!lock) {
    SetError(error, errno);
    return StatusAreaResult::Failed;
  }
  // IsActive() takes the lock shared for a moment; a few short retries keep
  // such a probe from being mistaken for a running owner.
  for (int attempt = 0;; ++attempt) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK) {
      SetError(error, errno);
      return StatusAreaResult::Failed;
    }
    if (attempt == 4) return StatusAreaResult::AlreadyActive;
    (void)SleepUntil(Deadline::After(std::chrono::milliseconds(20)));
  }
  // A lock file left by an older run may carry wider rights; one owned by
  // another user keeps its own (fchmod then fails harmlessly).
  ::fchmod(lock.get(), kAreaMode);
  std::string object = ObjectName(name, lockDirectory);
  // A crashed owner's object is dropped, not re-used: nobody opening the name
  // from now on may see its bytes, even for the moment before they are zeroed.
  ::shm_unlink(object.c_str());
  UniqueFd fd(::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kAreaMode));
  if (!fd) {
    SetError(error, errno);
    return StatusAreaResult::Failed;
  }
  // A failure from here on must not leave the half-made object behind. The
  // umask may have taken the group's rights away: they are given back.
  if (::fchmod(fd.get(), kAreaMode) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    SetError(error, errno);
    ::shm_unlink(object.c_str());
    return StatusAreaResult::Failed;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) {
    SetError(error, errno);
    ::shm_unlink(object.c_str());
    return StatusAreaResult::MapFailed;
  }
  base_ = static_cast<uint8_t*>(p);
  std::memset(base_, 0, size);  // new objects are zero already; this states it
  size_ = size;
  owner_ = true;
  objectName_ = object;
  lock_ = std::move(lock);
  return StatusAreaResult::Created;
}

bool StatusArea::Open(const std::string& name, size_t size, const std::string& lockDirectory, int* error) {
  Close();
  // As a named area vanishes with its last owner, the area of an owner that
  // died (and left its object behind) cannot be opened.
  if (!IsActive(name, lockDirectory)) {
    SetError(error, ENOENT);
    return false;
  }
  std::string object = ObjectName(name, lockDirectory);
  UniqueFd fd(::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0));
  if (!fd) {
    SetError(error, errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || static_cast<size_t>(st.st_size) < size) {
    SetError(error, errno ? errno : EINVAL);
    return false;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (p == MAP_FAILED) {
    SetError(error, errno);
    return false;
  }
  base_ = static_cast<uint8_t*>(p);
  size_ = size;
  owner_ = false;
  objectName_ = object;
  return true;
}

void StatusArea::Close() {
  if (base_) ::munmap(base_, size_);
  // Only the lock holder removes the object, and before it lets the lock go,
  // so a successor never loses a freshly created area.
  if (owner_ && !objectName_.empty()) ::shm_unlink(objectName_.c_str());
  base_ = nullptr;
  size_ = 0;
  owner_ = false;
  objectName_.clear();
  lock_.reset();
}

uint8_t StatusArea::Get(size_t index) const {
  if (!base_ || index >= size_) return 0;
  return __atomic_load_n(base_ + index, __ATOMIC_SEQ_CST);
}

void StatusArea::Set(size_t index, uint8_t value) {
  if (!base_ || index >= size_) return;
  __atomic_store_n(base_ + index, value, __ATOMIC_SEQ_CST);
}

bool StatusArea::IsActive(const std::string& name, const std::string& lockDirectory) {
  UniqueFd lock = OpenLockFile(LockPath(name, lockDirectory), O_RDONLY);
  if (!lock) return false;
  if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return false;  // released again on close
  return errno == EWOULDBLOCK;
}

void StatusArea::Remove(const std::string& name, const std::string& lockDirectory) {
  ::shm_unlink(ObjectName(name, lockDirectory).c_str());
}
