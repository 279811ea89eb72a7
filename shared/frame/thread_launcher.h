// Starting a service's worker threads and waiting for them at its end: the
// launcher counts a thread from before it exists until its procedure has
// returned, and the stop waits on that count with a bound. Used by the main
// routines of the gateway and the centre and by everything that starts a
// thread there (listeners, link sessions, retrieval threads).
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Starts body on a detached thread. Counted before the thread exists and
// uncounted only after its procedure returned, so a waiter never sees zero
// in the gap before the thread has entered its frame. Returns false when the
// system refuses the thread (nothing runs then).
[[nodiscard]] bool StartServiceThread(std::function<void()> body);
// Threads started through StartServiceThread whose procedure has not returned.
int LaunchedThreadCount();

// Waits until every launched thread has returned and no thread frame is
// live, at most limit; true when they did. A thread stuck in a call that
// never returns must not keep the service from stopping (and its host from
// starting it again).
[[nodiscard]] bool WaitForServiceThreads(std::chrono::milliseconds limit);
// The descriptions of the threads still registered, ", " between them: what
// the trace names when the wait above gives up.
std::string RegisteredThreads();
