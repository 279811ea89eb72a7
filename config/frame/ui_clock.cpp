// The real UI clock (see ui_clock.h).
#include "config/frame/ui_clock.h"

#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/system_time.h"

uint64_t RealUiClock::NowMs() { return SteadyMilliseconds(); }

void RealUiClock::Sleep(std::chrono::milliseconds pause) {
  (void)SleepUntil(Deadline::After(pause), &StopRequested);  // a stop ends the wait; the caller's loop sees it
}
