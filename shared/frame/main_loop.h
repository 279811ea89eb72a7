// The once-a-second loop a service's main routine runs between start-up and
// shutdown: its hourly and per-minute jobs, the work of every pass, and the
// watch for a stop (the stop flag, byte 0 of its status area, a newer
// restart trigger). The gateway and the centre each pass their own jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>

struct MainLoopJobs {
  // On the first pass and whenever the local hour (minute) differs from the
  // last pass's; now is the pass's time. Empty: nothing.
  std::function<void(time_t now)> hourly;
  std::function<void(time_t now)> minutely;
  // True when the configuration changed so that the service must restart.
  std::function<bool()> restartRequested;
  // Every pass, after the restart check (the last pass too).
  std::function<void()> everyPass;
  // Byte 0 of the program's status area, and setting it.
  std::function<uint8_t()> stopByte;
  std::function<void()> setStopByte;
};

// Runs until StopRequested is set, the stop byte is non-zero, or
// restartRequested says so: then StopRequested and the stop byte are set and
// "Restarting for configuration update" is traced under "main". passes, when
// given, counts the passes made (tests wait for passes, not for time).
void RunMainLoop(const MainLoopJobs& jobs, std::atomic<unsigned>* passes = nullptr);
