// The centre's orderly stop, once its main loop has ended: the stop flag,
// the listeners woken, a bounded wait for every thread, the stop report,
// the logs, kept-alive connections, WebPortDynamic, the counters and the
// status area, in that order. Called by the centre's main (and by tests).
#pragma once

#include <chrono>
#include <span>

#include "centre/core/centre_listeners.h"

// Every thread looks at the stop flag within seconds; the wait stays inside
// the service host's stop timeout (120 s).
constexpr std::chrono::seconds kCentreThreadWaitLimit{90};

// Runs the stop and prints "Shutdown complete!" on standard error. Returns
// true when every thread ended within waitLimit; false when some would not
// (they were traced by name): the caller must then leave the process
// without running destructors.
[[nodiscard]] bool StopCentre(std::span<ListenerSlot* const> listeners,
                              std::chrono::milliseconds waitLimit = kCentreThreadWaitLimit);
