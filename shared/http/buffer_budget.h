// One budget of the bytes a process's servers hold in memory for requests
// being read: however many clients post at once, their buffers together stay
// under it. The request reader of the HTTP server frame takes its share as a
// request grows; a request that finds no room waits a bounded time, then is
// answered 503.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/deadline.h"

namespace buffer_budget {

// Room for one request of the largest size and the small ones beside it.
constexpr size_t kDefaultBytes = 80u * 1024 * 1024;
// How long a request waits for room before it is answered 503.
constexpr std::chrono::seconds kMostWait{10};

// A request's share, given back when it ends.
class Hold {
 public:
  Hold() = default;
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
  size_t bytes_ = 0;
};

// Bytes taken now, in all.
size_t InUse();
// The budget (kDefaultBytes unless a test set another).
size_t Limit();
void SetLimitForTests(size_t bytes);

}  // namespace buffer_budget
