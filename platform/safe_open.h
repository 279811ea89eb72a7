// Opening what others can put into the gateway's folders (queue files and
// their sub-directories, lock files, failed-message copies, bulk lists):
// never through a symbolic link, never a device, FIFO or socket, and never
// writing through a name that was already there. Used by the queue walkers,
// file claims and lock files of the gateway and the helper library.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

// What a directory entry is in itself (a link is not followed).
enum class EntryKind { Missing, File, Directory, Link, Special };  // Special: device, FIFO, socket

EntryKind EntryKindOfMode(mode_t mode);
// The entry name in dirFd (AT_FDCWD: name is a path); st, when given, gets
// the entry's own status.
EntryKind EntryKindAt(int dirFd, const std::string& name, struct stat* st = nullptr);
// "file", "directory", "symbolic link", "FIFO", "device", "socket", for trace lines.
const char* EntryKindText(mode_t mode);

// Opens an existing regular file. flags: O_RDONLY, O_WRONLY or O_RDWR, with
// O_APPEND when wanted; nothing is created or truncated. The open refuses a
// link at the last component and does not wait on a FIFO; the descriptor's
// status is checked after it. errno: ELOOP for a link, EISDIR for a
// directory, EINVAL for anything else that is not a regular file. opened,
// when given, gets the descriptor's status as checked.
[[nodiscard]] UniqueFd OpenRegularFile(const std::string& path, int flags, struct stat* opened = nullptr);
// The same, leaving O_NONBLOCK set (one call fewer; it changes nothing for a
// regular file's reads and writes). For the queue's per-file claims.
[[nodiscard]] UniqueFd OpenRegularFileNonBlocking(const std::string& path, int flags, struct stat* opened = nullptr);
// The same for one entry of dirFd (a name with "/" is refused, EINVAL).
[[nodiscard]] UniqueFd OpenRegularFileAt(int dirFd, const std::string& name, int flags);

// A regular file opened for reading to be sent whole (never through a link,
// never a FIFO), with its size as opened: what an answer announces and sends,
// however the file grows. fd is empty when it cannot be opened.
struct FileToSend {
  UniqueFd fd;
  uint64_t length = 0;
};
[[nodiscard]] FileToSend OpenFileToSend(const std::string& path);

// A new file at path, read and write: whatever stands there first (an old
// copy, a link, a FIFO) is removed as a name, then the file is created with
// O_EXCL. A directory there makes it fail.
[[nodiscard]] UniqueFd CreateFileAfresh(const std::string& path, int mode = 0666);
// The regular file at path for reading and writing, created when missing
// (O_EXCL). An entry there that is no regular file is removed, never opened.
// For files several threads share by name, such as lock files.
[[nodiscard]] UniqueFd OpenOrCreateRegularFile(const std::string& path, int mode = 0666);
// A scratch file in folder, read and write, mode 0600, that no name leads to:
// unnamed where the file system has such files, else made under a new name
// (O_EXCL, never through a link) and unlinked at once. It goes with its last
// descriptor, also when the process is killed. For request bodies on disk.
[[nodiscard]] UniqueFd OpenScratchFile(const std::string& folder);
// How the named form begins, for a clean-up after a kill.
inline constexpr std::string_view kScratchFilePrefix = ".scratch-";

// The whole of a regular file; false (errno EFBIG) when it is larger than limit.
[[nodiscard]] bool ReadRegularFile(const std::string& path, std::string& out, size_t limit = 64u * 1024u * 1024u);
// The whole of an open file from its start, whatever its offset; false
// (errno EFBIG) when it is larger than limit.
[[nodiscard]] bool ReadOpenFile(int fd, std::string& out, size_t limit = 64u * 1024u * 1024u);

// ---- Directories ------------------------------------------------------------------------
// A directory to read and to open names in. A configured folder may be a link
// its administrator made (followLink); a folder found inside one never is.
[[nodiscard]] UniqueFd OpenDirectory(const std::string& path, bool followLink = true);
// The sub-directory name of dirFd, never through a link (ELOOP or ENOTDIR).
[[nodiscard]] UniqueFd OpenDirectoryAt(int dirFd, const std::string& name);

struct DirectoryItem {
  std::string name;
  EntryKind kind = EntryKind::Missing;
  mode_t type = 0;  // S_IFREG, S_IFLNK ... of the entry itself
  ino_t inode = 0;
};

// The entries of an open directory, "." and ".." left out, each with what it
// is in itself: the type the directory gives, else fstatat without following.
class DirectoryReader {
 public:
  explicit DirectoryReader(int dirFd);  // reads a duplicate; dirFd stays the caller's
  ~DirectoryReader();
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  bool valid() const { return dir_ != nullptr; }
  // False at the end.
  bool Next(DirectoryItem& item);

 private:
  DIR* dir_ = nullptr;
};

// The entries of an open directory whose names keep accepts, in name order
// (byte order): the order queue files are taken in, since the names the
// system gives them follow a counter.
std::vector<DirectoryItem> ListDirectoryInNameOrder(int dirFd, const std::function<bool(std::string_view)>& keep);

// Whether path, with every link resolved, names something inside root (also
// resolved); strictly: not root itself. False when either cannot be resolved.
// For names that come from requests: a file served, a folder deleted.
[[nodiscard]] bool ResolvesInside(const std::string& root, const std::string& path, bool strictly = false);
