// Starting the gateway's worker threads. Used by main and by the listeners
// (one thread per accepted connection).
#include "gateway/core/gateway_threads.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace {
std::atomic<int> g_LaunchedThreads{0};
}

bool StartGatewayThread(std::function<void()> body) {
  // Counted before the thread exists and uncounted only after its procedure
  // returned: the shutdown wait may then rely on the count alone.
  g_LaunchedThreads.fetch_add(1);
  try {
    std::thread([body = std::move(body)]() mutable {
      body();
      body = nullptr;  // drop captured state before we are uncounted
      g_LaunchedThreads.fetch_sub(1);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    g_LaunchedThreads.fetch_sub(1);
    return false;
  }
}

int LaunchedThreadCount() { return g_LaunchedThreads.load(); }

WakeEvent InboundWakeEvents[2];

void WakeEvent::Signal() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    signalled_ = true;
  }
  cv_.notify_one();
}

bool WakeEvent::Wait(unsigned timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  bool got = cv_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; });
  signalled_ = false;
  return got;
}
