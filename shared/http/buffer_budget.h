// The budgets of the bytes a process's servers hold for requests being read,
// one for memory and one for bodies kept on disk: however many clients post
// at once, their buffers together stay under them. The request reader of the
// HTTP server frame takes its share as a request grows; a request that finds
// no room waits a bounded time, then is answered 503.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/deadline.h"

namespace buffer_budget {

// Heads, small bodies and chunked ones in memory; large bodies on disk.
enum class Pool { kMemory, kDisk };
constexpr size_t kDefaultBytes = 32u * 1024 * 1024;
constexpr size_t kDefaultDiskBytes = 256u * 1024 * 1024;
// How long a request waits for room before it is answered 503.
constexpr std::chrono::seconds kMostWait{10};

// A request's share, given back when it ends.
class Hold {
 public:
  explicit Hold(Pool pool = Pool::kMemory) : pool_(pool) {}
  ~Hold() { Reset(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // Makes the share `bytes` in all (never less than it is), waiting for room
  // until the deadline or a stop. False when none came; the share is then
  // unchanged. A share larger than the whole budget never comes.
  [[nodiscard]] bool GrowTo(size_t bytes, const Deadline& until);
  size_t bytes() const { return bytes_; }
  void Reset();

 private:
  Pool pool_;
  size_t bytes_ = 0;
};

// Bytes taken now, in all.
size_t InUse(Pool pool = Pool::kMemory);
// The budget (kDefaultBytes, kDefaultDiskBytes unless a test set another).
size_t Limit(Pool pool = Pool::kMemory);
void SetLimitForTests(size_t bytes, Pool pool = Pool::kMemory);

}  // namespace buffer_budget
