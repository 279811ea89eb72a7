// The restart-trigger watch (see restart_watch.h).
#include "config/shell/restart_watch.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "config/frame/program_state.h"
#include "platform/sleep.h"
#include "shared/settings/tarsk_settings.h"

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(500);
constexpr size_t kTriggerRead = 499;  // a 500-character buffer

std::string Trigger() {
  std::string value = RawSetting(tarsk::Place(), tarsk::row::ConfigurationUpdateTriggerRestart);
  if (value.size() > kTriggerRead) value.resize(kTriggerRead);
  return value;
}

}  // namespace

void ThreadWatchRestartTrigger(const RestartWatch& watch) {
  ProgramState& program = Program();
  program.watchThreadEnded = 0;
  program.SetRestartTriggerValue(Trigger());
  const time_t queuePeriod = tarsk::CacheQSize() ? 3 : 10;
  time_t lastCount = 0;  // the first count runs at once
  while (program.stopWatchThread.load() == 0) {
    const std::string now = Trigger();
    if (tarsk::RestartTriggerNewer(now, program.RestartTriggerValue())) {
      // A new image reads the value at its start; one that could not start
      // takes it as seen all the same, so one failure is not tried again
      // twice a second.
      if (!watch.relaunch()) std::fprintf(stderr, "Tarsk: could not start again for the configuration update\n");
      program.SetRestartTriggerValue(now);
    }
    const time_t seconds = std::time(nullptr);
    if (seconds - lastCount >= queuePeriod) {
      program.outboundQueueSize = watch.countQueue ? watch.countQueue() : 0;
      lastCount = seconds;
    }
    if (watch.looked) watch.looked();
    (void)SleepUntil(Deadline::After(kPeriod), &program.stopWatchThread);  // a stop ends the pause
  }
  program.watchThreadEnded = 1;
}
