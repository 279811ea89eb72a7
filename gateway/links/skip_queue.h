// The skip queue of a link thread: queue files it found it may not carry, so
// later passes skip them unopened. Used by the queue pass only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Entries added during a pass become searchable after Sort (the end of the
// pass); an entry whose file was not met in a completed pass is dropped by
// Clean. An entry remembers which file it skipped: a file replaced under the
// same name (mended and moved back) is looked at again. Private to one thread.
class SkipQueue {
 public:
  static constexpr size_t kMaxPath = 80;   // longer paths are never skipped
  static constexpr size_t kStep = 1000;    // growth and shrinkage

  void ResetSeen();
  // Appends path (seen). Nothing for a path longer than kMaxPath, or when
  // [TARSK] OldRoutingLogic is on (oldRoutingLogic).
  void Add(std::string_view path, bool oldRoutingLogic = false);
  // Binary search among the sorted entries; a hit is marked seen. A name
  // whose file is no longer the one skipped is dropped and not found.
  bool Find(std::string_view path);
  void Clean();
  void Sort();
  void Free();

  size_t count() const { return entries_.size(); }
  size_t sortedCount() const { return sorted_; }
  size_t capacity() const { return capacity_; }

 private:
  // What tells one file from the next under the same name.
  struct Identity {
    uint64_t inode = 0;
    int64_t changedNs = 0;
    bool operator==(const Identity&) const = default;
  };
  static Identity IdentityOf(const std::string& path);
  struct Entry {
    bool seen;
    std::string name;
    Identity identity;
  };
  std::vector<Entry> entries_;
  size_t sorted_ = 0;
  size_t capacity_ = 0;
};
