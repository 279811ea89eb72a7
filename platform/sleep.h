// Sleeping until a deadline unless a stop turns up: the one pause of the
// gateway, the centre and their libraries that a stop can cut short (the
// process frame's, the link threads' and the modems' pauses use it).
#pragma once

#include <chrono>
#include <functional>

#include "platform/deadline.h"
#include "platform/net.h"

// Sleeps until deadline, unless the stop flag turns non-zero or alsoStop()
// says so; both are looked at every slice, and at once after WakeSleepers().
// True when stopped (looked at once more at the end); without either it is
// a plain sleep.
bool SleepUntil(const Deadline& deadline, net::StopFlag stop = nullptr, const std::function<bool()>& alsoStop = {},
                std::chrono::milliseconds slice = std::chrono::milliseconds(100));
// Ends every slice now being slept, so a stop just set is seen at once (not
// from a signal handler).
void WakeSleepers();
