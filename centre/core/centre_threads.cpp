// Starting the centre's threads (see centre_threads.h).
#include "centre/core/centre_threads.h"

#include <utility>

#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_launcher.h"
#include "shared/frame/trace_log.h"

bool StartCentreThread(const char* name, std::function<void()> body) {
  // name is captured as a pointer, so it must outlive the thread; a literal does. body is moved
  // into the thread.
  const bool started = StartServiceThread([name, body = std::move(body)] {
    ThreadFrame frame(name);
    WriteDebugLog(name, "Thread started");
    body();
    WriteDebugLog(name, "Thread ended");
  });
  if (!started) WriteDebugLog("main", "Error starting thread");
  return started;
}

// This blocks with no deadline until StopRequested is set and the sleepers are woken.
void WaitForStop() { (void)SleepUntil(Deadline::Never(), &StopRequested); }
