// The skip queue of a link thread: queue files it found it may not carry, so
// later passes skip them unopened. Used by the queue pass only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Entries added during a pass become searchable after Sort (the end of the
// pass); an entry whose file was not met in a completed pass is dropped by
// Clean. Private to one thread.
class SkipQueue {
 public:
  static constexpr size_t kMaxPath = 80;   // longer paths are never skipped
  static constexpr size_t kStep = 1000;    // growth and shrinkage

  void ResetSeen();
  // Appends path (seen). Nothing for a path longer than kMaxPath, or when
  // [TARSK] OldRoutingLogic is on (oldRoutingLogic).
  void Add(std::string_view path, bool oldRoutingLogic = false);
  // Binary search among the sorted entries; a hit is marked seen.
  bool Find(std::string_view path);
  void Clean();
  void Sort();
  void Free();

  size_t count() const { return entries_.size(); }
  size_t sortedCount() const { return sorted_; }
  size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    bool seen;
    std::string name;
  };
  std::vector<Entry> entries_;
  size_t sorted_ = 0;
  size_t capacity_ = 0;
};
