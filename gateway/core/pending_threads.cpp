// Placeholder workers for the thread procedures whose real code is not written
// yet: each runs in the thread frame under its own name and idles until the
// stop. Whoever writes a procedure deletes it here and defines it in its own file.
#include "gateway/core/gateway_threads.h"
#include "shared/frame/process_frame.h"

namespace {

void IdleUntilStopped(const char* description) {
  ThreadFrame frame(description);
  while (!StopRequested.load()) SleepUnlessStopped(1000);
}

}  // namespace

void ThreadProcessInboundMMS() { IdleUntilStopped("ThreadProcessInboundMMS"); }
