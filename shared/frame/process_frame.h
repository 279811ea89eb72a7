// The frame every routine and thread of a service stands in: the stop flag
// and the live-thread count, counted memory, the thread frame object and
// the console control handler. The gateway, the centre, the configuration
// program and the SMPP library each carry one copy (the library's is hidden
// inside it).
#pragma once

#include <functional>

#include <atomic>
#include <chrono>
#include <cstddef>

#include "platform/deadline.h"

extern std::atomic<int> StopRequested;    // 0 while running, 1 once a stop is asked; never reset
extern std::atomic<int> LiveThreadCount;  // worker threads started and not yet ended

// ---- Memory ------------------------------------------------------------------
void* GWmalloc(size_t size);              // zero-filled, size + 64 bytes, counted
void* GWrealloc(void* block, size_t size);
int GWfree(void* block);
long GWLiveBlockCount();

// The thread frame as an object: counts the thread live, registers it and
// installs the exception handling; undone in reverse when it goes out of scope.
class ThreadFrame {
 public:
  explicit ThreadFrame(const char* description);
  ~ThreadFrame();
  ThreadFrame(const ThreadFrame&) = delete;
  ThreadFrame& operator=(const ThreadFrame&) = delete;
  unsigned number() const { return number_; }
 private:
  unsigned number_;
};

// Work the calling thread leaves for its end: run when its ThreadFrame ends,
// before the thread stops counting as live (so main's stop wait covers it).
void AtThreadFrameEnd(std::function<void()> work);

// Waits until no thread frame is live and busy() (when given) says no more,
// at most until deadline (and never longer than kLongestThreadEndWait); true
// when so. Every thread frame that ends wakes
// it; a count of the caller's own that busy() reads wakes it through
// SignalThreadEnded() after each change.
constexpr std::chrono::minutes kLongestThreadEndWait{10};
bool WaitForThreadsToEnd(const Deadline& deadline, const std::function<bool()>& busy = {});
void SignalThreadEnded();

// Sleeps up to ms milliseconds, returning early (true) once StopRequested is set.
bool SleepUnlessStopped(unsigned ms);

// ---- Console control -----------------------------------------------------------
// SIGINT/SIGTERM/SIGQUIT/SIGHUP set StopRequested (tracing "Initiating
// shutdown..."); SIGHUP stands for the console's close event. SIGPIPE is ignored.
void InstallConsoleHandler();
int HandlerRoutine(int event);
