// The gateway's once-a-second loop, which main runs between start-up and
// shutdown: the hourly clean-up, the counter flush and the watch on the
// restart trigger.
#pragma once

#include <atomic>
#include <string>

// Runs until StopRequested is set, status byte 0 asks for a stop, or [TARSK]
// ConfigurationUpdateTriggerRestart compares greater than triggerAtStart: then
// StopRequested and status byte 0 are set and "Restarting for configuration
// update" is traced. passes, when given, counts the passes made (tests wait
// for passes, not for time).
void RunMainLoop(const std::string& triggerAtStart, std::atomic<unsigned>* passes = nullptr);
