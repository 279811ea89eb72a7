// The control block a link thread hands to each auxiliary thread it starts
// (receiver connection, receive-queue drain, receive listener) and the stop
// handshake that ends one. Used by the protocol branches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

// The link thread owns the block and keeps it alive until `ended` is set or
// its wait gives up; the auxiliary thread calls MarkEnded as its very last act.
struct LinkThreadControl {
  std::string linkName;
  std::atomic<int> stopRequest{0};
  std::atomic<int> ended{1};
  std::mutex endedLock;
  std::condition_variable endedSignal;

  // Sets ended and wakes the waiting link thread; the block may be gone after.
  void MarkEnded() {
    std::lock_guard lock(endedLock);
    ended.store(1);
    endedSignal.notify_all();
  }
};
// Sets stopRequest, then waits up to 15 seconds for ended.
// True when the thread ended in time.
[[nodiscard]] bool StopLinkAuxiliaryThread(LinkThreadControl& control);
