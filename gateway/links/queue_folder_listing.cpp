// A link thread's kept listings of the account queue folders (queue_folder_listing.h).
#include "gateway/links/queue_folder_listing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "platform/net.h"
#include "shared/queue/queue_order.h"
#include "shared/text/file_util.h"

namespace {

bool IsQueueName(std::string_view name) { return MatchFilePattern("*.REQ", name); }

}  // namespace

bool QueueFolderListing::ItemLess::operator()(const DirectoryItem& a, const DirectoryItem& b) const {
  return QueueNameLess(a.name, b.name);
}
bool QueueFolderListing::ItemLess::operator()(const DirectoryItem& a, std::string_view b) const {
  return QueueNameLess(a.name, b);
}
bool QueueFolderListing::ItemLess::operator()(std::string_view a, const DirectoryItem& b) const {
  return QueueNameLess(a, b.name);
}

const QueueFolderListing::Items& QueueFolderListing::List(const std::string& directory, int dirFd) {
  scratch_.clear();
  struct stat st {};
  if (::fstat(dirFd, &st) != 0) return scratch_;
  CatchUp();
  auto kept = folders_.find(directory);
  if (kept != folders_.end()) {
    if (kept->second.device == st.st_dev && kept->second.inode == st.st_ino) {
      kept->second.used = ++clock_;
      return kept->second.items;
    }
    Forget(kept);  // another folder stands there now
  }
  if (folders_.size() >= kMaxFolders) {
    auto oldest = folders_.begin();
    for (auto f = folders_.begin(); f != folders_.end(); ++f) {
      if (f->second.used < oldest->second.used) oldest = f;
    }
    Forget(oldest);
  }
  // The watch comes first, so that what changes while the folder is read is
  // reported and applied at the next call.
  // No descriptor is kept per folder (a link thread may keep many): a new
  // name is looked at by its path, as the claim then opens it.
  const int wd = watch_.Add(dirFd);
  Items* into = &scratch_;
  if (wd >= 0 && byWatch_.find(wd) == byWatch_.end()) {
    Folder& f = folders_[directory];
    f.wd = wd;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.used = ++clock_;
    byWatch_[wd] = directory;
    into = &f.items;
  }
  for (DirectoryItem& e : ListDirectoryInNameOrder(dirFd, IsQueueName)) into->insert(std::move(e));
  return *into;
}

std::optional<bool> QueueFolderListing::HasQueueFile(const std::string& directory) {
  auto kept = folders_.find(directory);
  if (kept == folders_.end()) return std::nullopt;
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0 || st.st_dev != kept->second.device || st.st_ino != kept->second.inode) {
    return std::nullopt;
  }
  CatchUp();
  kept = folders_.find(directory);
  if (kept == folders_.end()) return std::nullopt;
  return !kept->second.items.empty();
}

void QueueFolderListing::CatchUp() {
  if (folders_.empty()) return;
  const bool whole = watch_.Drain([this](int wd, FolderWatch::Change change, std::string_view name) {
    auto w = byWatch_.find(wd);
    if (w == byWatch_.end()) return;
    auto f = folders_.find(w->second);
    if (f == folders_.end()) return;
    switch (change) {
      case FolderWatch::Change::FolderGone:
        Forget(f);
        break;
      case FolderWatch::Change::Added:
        if (IsQueueName(name)) {
          Added(f->second, f->first, name);
          added_ = true;
        }
        break;
      case FolderWatch::Change::Removed:
        if (auto i = f->second.items.find(name); i != f->second.items.end()) f->second.items.erase(i);
        break;
    }
  });
  if (!whole) {
    while (!folders_.empty()) Forget(folders_.begin());
    added_ = true;  // what was lost may be new files
  }
}

void QueueFolderListing::WatchRoot(const std::string& directory, int dirFd) {
  if (rootWd_ >= 0 && directory == rootPath_) return;  // a root replaced is reported and watched again
  rootWatch_.Remove(rootWd_);
  rootPath_ = directory;
  rootWd_ = rootWatch_.Add(dirFd, true);
}

bool QueueFolderListing::TakeAdded() {
  CatchUp();
  if (rootWd_ >= 0) {
    const bool whole = rootWatch_.Drain([this](int wd, FolderWatch::Change change, std::string_view name) {
      if (wd != rootWd_) return;
      if (change == FolderWatch::Change::FolderGone) {
        rootWd_ = -1;
        added_ = true;  // another root may stand there, with files of its own
      } else if (change == FolderWatch::Change::Added && !added_) {
        struct stat st {};
        added_ = IsQueueName(name) ||
                 (::fstatat(AT_FDCWD, (rootPath_ + std::string(name)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISDIR(st.st_mode));
      }
    });
    if (!whole) added_ = true;
  }
  return std::exchange(added_, false);
}

QueueFolderListing::WaitEnd QueueFolderListing::AwaitNewFile(int peerFd, Deadline until) {
  for (;;) {
    if (TakeAdded()) return WaitEnd::NewFile;
    const int watches[] = {watch_.fd(), rootWd_ >= 0 ? rootWatch_.fd() : -1};
    bool changed = false;
    switch (net::WaitReadableOrOthers(peerFd, watches, until, &changed)) {
      case net::Status::kOk:
        if (!changed) return WaitEnd::Peer;
        break;  // applied at the top; a change that adds nothing waits on
      case net::Status::kTimedOut:
        return WaitEnd::TimedOut;
      default:
        return WaitEnd::Failed;
    }
  }
}

void QueueFolderListing::Added(Folder& f, const std::string& directory, std::string_view name) {
  DirectoryItem e;
  e.name = std::string(name);
  if (auto i = f.items.find(name); i != f.items.end()) f.items.erase(i);  // replaced: looked at again
  struct stat st {};
  if (::fstatat(AT_FDCWD, (directory + e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;  // gone meanwhile
  e.type = st.st_mode & S_IFMT;
  e.kind = EntryKindOfMode(e.type);
  e.inode = st.st_ino;
  f.items.insert(std::move(e));
}

void QueueFolderListing::Forget(std::map<std::string, Folder>::iterator f) {
  watch_.Remove(f->second.wd);
  byWatch_.erase(f->second.wd);
  folders_.erase(f);
}
