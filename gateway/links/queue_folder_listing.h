// A link thread's listings of the account queue folders, kept between passes
// and brought up to date from the folders' reported changes, so that a pass
// which stops at the account's threshold does not read and sort a backlog of
// thousands again. The order and the entries are those a fresh listing gives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/deadline.h"
#include "platform/folder_watch.h"
#include "platform/safe_open.h"

class QueueFolderListing {
 public:
  struct ItemLess {
    using is_transparent = void;
    bool operator()(const DirectoryItem& a, const DirectoryItem& b) const;
    bool operator()(const DirectoryItem& a, std::string_view b) const;
    bool operator()(std::string_view a, const DirectoryItem& b) const;
  };
  using Items = std::set<DirectoryItem, ItemLess>;

  // The "*.REQ" entries of the open folder dirFd (path directory) in queue
  // order, as they are now. Valid until the next call for any folder.
  const Items& List(const std::string& directory, int dirFd);
  // Whether the folder holds a "*.REQ" entry now, when it is kept; nullopt
  // when it is not (the caller reads the folder).
  [[nodiscard]] std::optional<bool> HasQueueFile(const std::string& directory);

  // Folders kept at once; beyond, the least recently listed is let go.
  static constexpr size_t kMaxFolders = 64;

  // Also watches the queue root (path directory, open as dirFd) for what
  // AwaitNewFile waits for: queue files and account folders added there.
  // Called before each read of the root, so a name added meanwhile is seen.
  void WatchRoot(const std::string& directory, int dirFd);

  enum class WaitEnd { NewFile, Peer, TimedOut, Failed };
  // An idle link's wait: until a kept folder or the root gains a queue file
  // (or the root a folder) since the last call, peerFd is readable, or
  // until. Other changes (deletions, other names) are applied and the wait
  // goes on. Failed: peerFd cannot be waited on.
  WaitEnd AwaitNewFile(int peerFd, Deadline until);

 private:
  struct Folder {
    int wd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t used = 0;
    Items items;
  };
  // Applies the reported changes to every kept folder; lets all go when some were lost.
  void CatchUp();
  // Whether a queue file or account folder was added since the last call.
  bool TakeAdded();
  void Forget(std::map<std::string, Folder>::iterator f);
  static void Added(Folder& f, const std::string& directory, std::string_view name);

  FolderWatch watch_;
  std::map<std::string, Folder> folders_;
  std::map<int, std::string> byWatch_;
  Items scratch_;
  uint64_t clock_ = 0;
  // The root has a watch of its own: its changes, many while it is busy,
  // never cost the kept listings theirs when the kernel drops some.
  FolderWatch rootWatch_;
  std::string rootPath_;
  int rootWd_ = -1;
  bool added_ = false;
};
