// How the centre starts its threads: each in its thread frame (counted live
// from before it exists, numbered, with the exception filter), tracing
// "Thread started" and "Thread ended" under its name. Used by the centre's
// main and by its listeners and route starter for the threads they start.
#pragma once

#include <functional>

// Runs body on a new thread named name (a literal); false, with "Error
// starting thread" traced under main, when the system refuses the thread.
[[nodiscard]] bool StartCentreThread(const char* name, std::function<void()> body);

// The body of a worker whose work is not built yet: it waits for the stop.
void WaitForStop();
