// Changes to watched folders as the kernel reports them (inotify): names
// created, moved in, deleted or moved out. Lets a link thread keep a queue
// folder's listing between passes instead of reading the folder again.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/unique_fd.h"

class FolderWatch {
 public:
  enum class Change { Added, Removed, FolderGone };

  // One watch descriptor set per owner; not shared between threads.
  FolderWatch() = default;

  // Watches the open folder dirFd; the watch descriptor, or -1 (no inotify,
  // or the per-user limit of watches reached). addedOnly: names removed are
  // not reported (a busy folder's deletions then cost no report each).
  [[nodiscard]] int Add(int dirFd, bool addedOnly = false);
  void Remove(int wd);

  // Reports every change queued so far, in order, without waiting. False
  // when some were lost (the kernel's queue overflowed, a read failed, or
  // more were queued than one call reads): the caller must list again.
  [[nodiscard]] bool Drain(const std::function<void(int wd, Change, std::string_view name)>& report);

  // Readable while changes wait to be drained; -1 before the first Add.
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};
