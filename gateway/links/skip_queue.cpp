// The skip queue of a link thread: a sorted array searched by binary search,
// grown and shrunk in steps of 1000 entries.
#include "gateway/links/skip_queue.h"

#include <sys/stat.h>

#include <algorithm>

#include "shared/frame/trace_log.h"

// Clears every mark before a pass. Find and Add set the mark again, and Clean then drops what the
// pass did not meet.
void SkipQueue::ResetSeen() {
  for (Entry& e : entries_) e.seen = false;
}

void SkipQueue::Add(std::string_view path, bool oldRoutingLogic) {
  // Paths that are not recorded can never be found, so those files are opened on every pass.
  if (oldRoutingLogic || path.size() > kMaxPath) return;
  // capacity_ is counted apart from the vector and rises by kStep only when an entry would not
  // fit. For example, the 1001st entry raises it from 1000 to 2000.
  if (capacity_ == 0 || entries_.size() + 1 > capacity_) {
    capacity_ += kStep;
    entries_.reserve(capacity_);
    WriteDebugLogF("SkipQAdd", "Debug:  SkipQSize = %zu, SkipQCount = %zu", capacity_, entries_.size());
  }
  std::string name(path);
  const Identity identity = IdentityOf(name);
  entries_.push_back({true, std::move(name), identity});
}

// Inode plus change time in nanoseconds. A path that lstat cannot read gets a default Identity.
SkipQueue::Identity SkipQueue::IdentityOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  // The change time moves with every write and every rename into place.
  return {static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

bool SkipQueue::Find(std::string_view path) {
  if (path.size() > kMaxPath) return false;
  // Only the sorted prefix is searched, so entries appended since the last Sort are not found yet.
  auto end = entries_.begin() + static_cast<long>(sorted_);
  auto it = std::lower_bound(entries_.begin(), end, path,
                             [](const Entry& e, std::string_view p) { return e.name < p; });
  if (it == end || it->name != path) return false;
  // The erased entry lay inside the sorted prefix, so sorted_ shrinks by one and the prefix stays
  // in order.
  if (IdentityOf(it->name) != it->identity) {
    entries_.erase(it);
    --sorted_;
    return false;
  }
  it->seen = true;
  return true;
}

void SkipQueue::Clean() {
  std::erase_if(entries_, [](const Entry& e) { return !e.seen; });
  if (sorted_ > entries_.size()) sorted_ = entries_.size();
  // Shrinks once more than kStep places are spare. For example, 1500 entries left of a capacity of
  // 3000 gives a capacity of 2500.
  if (entries_.size() + kStep < capacity_) {
    capacity_ = entries_.size() + kStep;
    entries_.shrink_to_fit();
    entries_.reserve(capacity_);
    WriteDebugLogF("SkipQClean", "Debug:  SkipQSize = %zu, SkipQCount = %zu", capacity_, entries_.size());
  }
}

void SkipQueue::Sort() {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  sorted_ = entries_.size();
}

void SkipQueue::Free() {
  WriteDebugLog("SkipQFree", "Enter");
  entries_.clear();
  entries_.shrink_to_fit();
  sorted_ = 0;
  capacity_ = 0;
  WriteDebugLog("SkipQFree", "Exit");
}
