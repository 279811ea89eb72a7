// The group flush seam for tests: counts syncs, holds the first ones back
// until released, and can fail them, so a test can show that nothing is
// acknowledged before its sync and that one sync covers many files. Used by
// the platform, queue and inbound tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/file_publish.h"

namespace test_support {

// While it lives, the first `hold` syncs wait until Release() and every sync
// returns `error` (0: succeeds).
class FlushSeam {
 public:
  explicit FlushSeam(int hold = 0, int error = 0) : hold_(hold), error_(error) {
    SetFlushHookForTests([this] {
      std::unique_lock<std::mutex> lock(m_);
      int index = entered_++;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ || index >= hold_; });
      return error_;
    });
  }
  ~FlushSeam() {
    Release();
    SetFlushHookForTests(nullptr);
  }
  FlushSeam(const FlushSeam&) = delete;
  FlushSeam& operator=(const FlushSeam&) = delete;

  // True once `count` syncs have begun (waits up to 20 s).
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
  const int hold_;
  const int error_;
};

// True once `count` publications beyond `base` tickets were entered (waits up to 20 s).
inline bool WaitFlushTickets(uint64_t base, uint64_t count) {
  for (int i = 0; i < 20000; ++i) {
    if (GetFlushCounts().tickets >= base + count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace test_support
