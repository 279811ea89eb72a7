// Changes to watched folders (folder_watch.h), read from inotify.
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The name changes Add watches for by default. A rename inside one watched folder comes as a move
// out and then a move in, so Drain reports it as Removed followed by Added.
constexpr uint32_t kNameEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
// Changes to the watched folder itself. The kernel sends IN_IGNORED and IN_UNMOUNT without being
// asked, which is why they are tested here although Add never requests them.
constexpr uint32_t kFolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// A bound on one drain: a writer faster than the reader makes the caller list.
constexpr int kMaxReads = 256;

}  // namespace

int FolderWatch::Add(int dirFd, bool addedOnly) {
  // The inotify instance is made on the first Add. If it cannot be made, fd_ stays empty and the
  // next Add tries again.
  if (!fd_) fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_ || dirFd < 0) return -1;
  // Through the descriptor: the folder opened, never what a name now points at.
  const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
  const uint32_t names = addedOnly ? (IN_CREATE | IN_MOVED_TO) : kNameEvents;
  // IN_ONLYDIR makes the watch fail unless the descriptor's target is a folder.
  return ::inotify_add_watch(fd_.get(), self.c_str(), names | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

void FolderWatch::Remove(int wd) {
  if (fd_ && wd >= 0) (void)::inotify_rm_watch(fd_.get(), wd);
}

bool FolderWatch::Drain(const std::function<void(int, Change, std::string_view)>& report) {
  if (!fd_) return false;
  alignas(struct inotify_event) char buffer[16 * 1024];
  for (int reads = 0; reads < kMaxReads; ++reads) {
    const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
    // EAGAIN means the kernel's queue is empty, so every change was reported. Any other read error
    // means changes may be lost.
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return false;
    // Stops once less than one event header is left in the bytes read.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
      struct inotify_event e;
      std::memcpy(&e, buffer + at, sizeof e);
      const char* name = buffer + at + sizeof e;
      at += static_cast<ssize_t>(sizeof e + e.len);
      // An event whose name runs past the bytes read cannot be trusted, so the result is treated
      // as lost changes.
      if (at > got) return false;
      // The kernel dropped events, so the folder must be listed again.
      if (e.mask & IN_Q_OVERFLOW) return false;
      // The kernel pads names with NULs up to e.len; strnlen cuts off the padding.
      const std::string_view n = e.len > 0 ? std::string_view(name, ::strnlen(name, e.len)) : std::string_view();
      if (e.mask & kFolderEvents) {
        report(e.wd, Change::FolderGone, n);
      } else if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        report(e.wd, Change::Added, n);
      } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
        report(e.wd, Change::Removed, n);
      }
    }
  }
  // Every read came back with data and none found the queue empty, so more changes may still be
  // waiting.
  return false;
}
