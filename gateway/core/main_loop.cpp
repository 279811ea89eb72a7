// The gateway's once-a-second loop. See main_loop.h.
#include "gateway/core/main_loop.h"

#include <time.h>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/housekeeping.h"
#include "gateway/core/status_area.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/settings/tarsk_settings.h"

void RunMainLoop(const std::string& triggerAtStart, std::atomic<unsigned>* passes) {
  // Starting at -1 makes the hourly jobs run on the first pass, then whenever the local hour
  // differs, a clock moved back included; the flush and trigger check run on every pass.
  int lastHour = -1;
  while (!StopRequested.load() && GetGatewayStatus(kStatusStopRequest) == 0) {
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    if (local.tm_hour != lastHour) {
      lastHour = local.tm_hour;
      DeleteOldLogFiles(now);
      RetainDataFiles(now);
    }
    FlushStatisticsCounters();
    if (tarsk::RestartTriggerNewer(tarsk::ConfigurationUpdateTriggerRestart(), triggerAtStart)) {
      StopRequested.store(1);
      SetGatewayStatus(kStatusStopRequest);
      WriteDebugLog("main", "Restarting for configuration update");
      // The loop breaks at once, so this pass is not counted in passes.
      break;
    }
    if (passes != nullptr) passes->fetch_add(1);
    SleepUnlessStopped(1000);
  }
}
