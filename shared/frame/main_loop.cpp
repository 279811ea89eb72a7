// The services' once-a-second loop. See main_loop.h.
#include "shared/frame/main_loop.h"

#include <time.h>

#include "shared/frame/process_frame.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"

void RunMainLoop(const MainLoopJobs& jobs, std::atomic<unsigned>* passes) {
  // -1 matches no tm_hour or tm_min, so the hourly and per-minute jobs both run on the first pass.
  int lastHour = -1;
  int lastMinute = -1;
  while (!StopRequested.load() && (!jobs.stopByte || jobs.stopByte() == 0)) {
    const time_t now = WallClockSeconds();
    tm local{};
    ::localtime_r(&now, &local);
    if (local.tm_hour != lastHour) {
      lastHour = local.tm_hour;
      if (jobs.hourly) jobs.hourly(now);
    }
    if (local.tm_min != lastMinute) {
      lastMinute = local.tm_min;
      if (jobs.minutely) jobs.minutely(now);
    }
    const bool restart = jobs.restartRequested && jobs.restartRequested();
    if (restart) {
      StopRequested.store(1);
      if (jobs.setStopByte) jobs.setStopByte();
      WriteDebugLog("main", "Restarting for configuration update");
    }
    if (jobs.everyPass) jobs.everyPass();
    // everyPass still runs on the restarting pass; the loop then leaves before counting the pass
    // or sleeping.
    if (restart) break;
    // Counted before the sleep, so a test waiting for a count sees that pass's jobs already
    // finished.
    if (passes != nullptr) passes->fetch_add(1);
    SleepUnlessStopped(1000);
  }
}
