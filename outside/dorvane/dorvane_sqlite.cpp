// The pause between retries of a busy SQLite file (see dorvane_sqlite.h),
// out of line so that the stores above Dorvane need not see the platform.
#include "outside/dorvane/dorvane_sqlite.h"

#include <chrono>

#include "platform/sleep.h"

namespace dorvane {

void BusyPause() { (void)SleepUntil(Deadline::After(std::chrono::microseconds(kBusyPauseMicros))); }

}  // namespace dorvane
