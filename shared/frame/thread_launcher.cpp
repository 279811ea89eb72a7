// The launcher of the services' threads and the bounded wait for them.
#include "shared/frame/thread_launcher.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/deadline.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_registry.h"

namespace {
std::atomic<int> g_launchedThreads{0};
}

bool StartServiceThread(std::function<void()> body) {
  // Counted before the thread exists and uncounted only after its procedure
  // returned: the shutdown wait may then rely on the count alone.
  g_launchedThreads.fetch_add(1);
  try {
    std::thread([body = std::move(body)]() mutable {
      body();
      body = nullptr;  // drop captured state before we are uncounted
      g_launchedThreads.fetch_sub(1);
      SignalThreadEnded();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    g_launchedThreads.fetch_sub(1);
    return false;
  }
}

int LaunchedThreadCount() { return g_launchedThreads.load(); }

bool WaitForServiceThreads(std::chrono::milliseconds limit) {
  return WaitForThreadsToEnd(Deadline::After(limit), [] { return LaunchedThreadCount() > 0; });
}

std::string RegisteredThreads() {
  std::string names;
  for (unsigned n = 1; n <= static_cast<unsigned>(kThreadSlots); ++n) {
    std::string d = ThreadDescription(n);
    if (d.empty()) continue;
    if (!names.empty()) names += ", ";
    names += d;
  }
  return names;
}
