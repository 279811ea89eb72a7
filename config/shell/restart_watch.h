// ThreadWatchRestartTrigger: the configuration program's second thread.
// Every 500 ms it reads [TARSK] ConfigurationUpdateTriggerRestart; a value
// greater (compared as text without regard to case) than the one this
// program last saw or wrote means another program asked for a restart, and
// this one starts again (relaunch, which keeps the browser's address). It
// also recounts the outbound queue for the status page. It shares only
// atomics and the trigger text (under its lock) with the UI thread.
#pragma once

#include <cstdint>
#include <functional>

struct RestartWatch {
  // Starts the program again in place: never returns when it does; false
  // when it could not (a test's stand-in returns true: started again).
  std::function<bool()> relaunch;
  std::function<uint32_t()> countQueue;
  // Called at the end of every pass (tests count the looks).
  std::function<void()> looked;
};

void ThreadWatchRestartTrigger(const RestartWatch& watch);
