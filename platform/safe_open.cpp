// Link-proof opening, creation and directory reading. See safe_open.h.
#include "platform/safe_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

// Maps only the S_IFMT bits: FIFOs, sockets and both kinds of device all become Special. Missing
// never comes from here; only a failed fstatat in EntryKindAt gives it.
EntryKind EntryKindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Special;
}

// AT_SYMLINK_NOFOLLOW makes a link report Link rather than its target's kind. Any fstatat failure
// reads as Missing, not just ENOENT, and st is left untouched then.
EntryKind EntryKindAt(int dirFd, const std::string& name, struct stat* st) {
  struct stat own {};
  if (::fstatat(dirFd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
  if (st != nullptr) *st = own;
  return EntryKindOfMode(own.st_mode);
}

const char* EntryKindText(mode_t mode) {
  if (S_ISREG(mode)) return "file";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
  return "special file";
}

namespace {

// Supplies errno for OpenRegular's refusal. When fstat itself failed, st is still zeroed, so mode
// 0 gives EINVAL and replaces fstat's own errno.
int NotAFileError(mode_t mode) {
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISDIR(mode)) return EISDIR;
  return EINVAL;
}

// kept keeps only the access mode and a few status flags, so O_CREAT, O_TRUNC or O_EXCL from a
// caller are dropped and nothing is created or truncated. restoreFlags sets the status flags back
// to kept, which clears O_NONBLOCK after the checks.
UniqueFd OpenRegular(int dirFd, const std::string& name, int flags, struct stat* opened, bool restoreFlags) {
  // No look before the open: O_NOFOLLOW refuses a link, O_NONBLOCK keeps a
  // FIFO from holding the open, and the descriptor's own status decides.
  int kept = flags & (O_ACCMODE | O_APPEND | O_SYNC | O_DSYNC | O_NOATIME);
  // The lambda reads kept by reference, so the retry below opens with the narrowed flags and the
  // same fixed extra flags.
  const auto open = [&] {
    return UniqueFd(::openat(dirFd, name.c_str(), kept | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  };
  UniqueFd fd = open();
  // The retry happens only for EPERM with O_NOATIME asked for. Any other failure goes straight to
  // the errno mapping below.
  if (!fd && errno == EPERM && (kept & O_NOATIME) != 0) {
    // Only the file's owner may skip the access time: others read it as usual.
    kept &= ~O_NOATIME;
    fd = open();
  }
  if (!fd) {
    // This gives callers the same EINVAL that the check after the open gives other entries that
    // are not regular files.
    if (errno == ENXIO || errno == ENODEV) errno = EINVAL;  // a socket, or a FIFO with no reader
    return fd;
  }
  struct stat st {};
  // The decision rests on the opened descriptor's status, so an entry swapped in after any earlier
  // lookup is still judged by what was actually opened. Returning an empty UniqueFd closes fd.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = NotAFileError(st.st_mode);
    return UniqueFd();
  }
  // The status flags are the ones asked for: set back without O_NONBLOCK.
  if (restoreFlags) ::fcntl(fd.get(), F_SETFL, kept);
  if (opened != nullptr) *opened = st;
  return fd;
}

}  // namespace

UniqueFd OpenRegularFileAt(int dirFd, const std::string& name, int flags) {
  // One entry of the folder: a longer path could lead through a link on the way.
  if (name.find('/') != std::string::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  return OpenRegular(dirFd, name, flags, nullptr, true);
}

UniqueFd OpenRegularFile(const std::string& path, int flags, struct stat* opened) {
  return OpenRegular(AT_FDCWD, path, flags, opened, true);
}

// This differs from OpenRegularFile only in passing restoreFlags false.
UniqueFd OpenRegularFileNonBlocking(const std::string& path, int flags, struct stat* opened) {
  return OpenRegular(AT_FDCWD, path, flags, opened, false);
}

// length comes from the fstat of the descriptor itself, so later growth of the file does not
// change it. On failure fd is empty, length stays 0 and errno comes from OpenRegular.
FileToSend OpenFileToSend(const std::string& path) {
  FileToSend file;
  struct stat st {};
  file.fd = OpenRegularFile(path, O_RDONLY, &st);
  if (file.fd) file.length = static_cast<uint64_t>(st.st_size);
  return file;
}

// There are three rounds of create-or-unlink. For example, round 0 gets EEXIST and unlinks the old
// entry, and round 1 creates the file. If another process keeps putting the name back, the loop
// ends with EEXIST. A directory makes unlink fail, and that errno is returned.
UniqueFd CreateFileAfresh(const std::string& path, int mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // O_EXCL with O_NOFOLLOW gives EEXIST for any entry already there, a link included, and never
    // opens through it.
    if (fd || errno != EEXIST) return fd;
    // The old name goes, never what it may point to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return UniqueFd();
  }
  errno = EEXIST;
  return UniqueFd();
}

// Each round opens an existing regular file, or creates a missing one with O_EXCL. If a racing
// creator wins that create (EEXIST), the next round opens its file. A link (ELOOP) or other
// non-regular entry (EINVAL) is unlinked and the round repeats. Any other error, EISDIR among
// them, is returned at once.
UniqueFd OpenOrCreateRegularFile(const std::string& path, int mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd = OpenRegularFile(path, O_RDWR);
    if (fd) return fd;
    if (errno == ENOENT) {
      fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (fd || errno != EEXIST) return fd;
      continue;  // another thread made it meanwhile
    }
    if (errno != ELOOP && errno != EINVAL) return fd;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return UniqueFd();
  }
  errno = EEXIST;
  return UniqueFd();
}

// O_TMPFILE is tried first. Only the errors listed fall back to named files, and any other error
// is returned as is.
UniqueFd OpenScratchFile(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  static std::atomic<unsigned> counter{0};
  // The pid keeps names apart across processes, and the atomic counter keeps them apart across
  // threads. If all 8 names exist, fd is empty and errno is EEXIST.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = folder + (folder.ends_with('/') ? "" : "/") + std::string(kScratchFilePrefix) + std::to_string(::getpid()) +
                             "-" + std::to_string(counter.fetch_add(1));
    fd.reset(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) {
      (void)::unlink(name.c_str());  // the descriptor is all that is wanted
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return fd;
}

// out is cleared even when the open fails, so a caller never sees stale content after false.
bool ReadRegularFile(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  return fd && ReadOpenFile(fd.get(), out, limit);
}

// The size from fstat rejects large files before any read. pread from offset 0 leaves the
// descriptor's offset alone. The limit is checked again for each chunk because the file may grow:
// with a limit of 100000 and 90000 bytes at fstat, growth past 100000 ends with EFBIG and out
// partly filled. Success comes at the first zero-length read.
bool ReadOpenFile(int fd, std::string& out, size_t limit) {
  out.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (static_cast<uint64_t>(st.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > limit) {
      errno = EFBIG;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// ---- Directories ------------------------------------------------------------------------

UniqueFd OpenDirectory(const std::string& path, bool followLink) {
  // The size check keeps "/" itself as it is when the trailing slashes are stripped.
  std::string p = path;
  // A trailing "/" would make the kernel follow a link at the last component.
  while (!followLink && p.size() > 1 && p.back() == '/') p.pop_back();
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  return UniqueFd(::open(p.c_str(), flags));
}

// This always refuses a link at the last component. Trailing slashes are stripped for the same
// reason as in OpenDirectory. A name holding an inner "/" is not refused here.
UniqueFd OpenDirectoryAt(int dirFd, const std::string& name) {
  std::string n = name;
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return UniqueFd(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

DirectoryReader::DirectoryReader(int dirFd) {
  // The reader works on a duplicate, so closedir closes the copy and not the caller's descriptor.
  // A negative dirFd or a failed dup leaves dir_ null, so valid() is false and Next returns false
  // at once.
  int copy = dirFd >= 0 ? ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0) : -1;
  if (copy < 0) return;
  dir_ = ::fdopendir(copy);
  // No DIR owns copy yet, so it must be closed here.
  if (dir_ == nullptr) {
    ::close(copy);
    return;
  }
  ::rewinddir(dir_);  // the duplicate shares the original's position
}

DirectoryReader::~DirectoryReader() {
  if (dir_ != nullptr) ::closedir(dir_);
}

// When the file system reports d_type, DTTOIF turns it into S_IFMT bits. Otherwise fstatat without
// following finds the kind. An entry removed between readdir and fstatat is skipped rather than
// ending the listing.
bool DirectoryReader::Next(DirectoryItem& item) {
  if (dir_ == nullptr) return false;
  while (struct dirent* e = ::readdir(dir_)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    item.name = e->d_name;
    item.inode = e->d_ino;
    if (e->d_type != DT_UNKNOWN) {
      item.type = DTTOIF(e->d_type);
    } else {
      struct stat st {};
      if (::fstatat(::dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      item.type = st.st_mode & S_IFMT;
    }
    item.kind = EntryKindOfMode(item.type);
    return true;
  }
  return false;
}

// If the reader could not open, the result is empty, just as for an empty directory. std::string's
// operator< compares bytes, which gives the name order. The moved-from e is safe to reuse because
// Next assigns every field it returns.
std::vector<DirectoryItem> ListDirectoryInNameOrder(int dirFd, const std::function<bool(std::string_view)>& keep) {
  std::vector<DirectoryItem> items;
  DirectoryReader reader(dirFd);
  for (DirectoryItem e; reader.Next(e);) {
    if (keep(e.name)) items.push_back(std::move(e));
  }
  std::sort(items.begin(), items.end(), [](const DirectoryItem& a, const DirectoryItem& b) { return a.name < b.name; });
  return items;
}

// Both paths are fully resolved first. The prefix test also needs a "/" right after root. For
// example, with root "/data/q", the path "/data/queue" matches the prefix, but its next character
// is 'u', so the result is false. With root "/", every resolved path is inside it, and only "/"
// itself depends on strictly.
bool ResolvesInside(const std::string& root, const std::string& path, bool strictly) {
  char rootBuffer[PATH_MAX];
  char pathBuffer[PATH_MAX];
  if (::realpath(root.c_str(), rootBuffer) == nullptr || ::realpath(path.c_str(), pathBuffer) == nullptr) return false;
  std::string_view base(rootBuffer);
  const std::string_view resolved(pathBuffer);
  if (resolved == base) return !strictly;
  if (base != "/") {
    if (resolved.size() <= base.size() || resolved.compare(0, base.size(), base) != 0) return false;
    return resolved[base.size()] == '/';
  }
  return true;
}
