// Signals standing in for console control events and for the unhandled
// exception filter. Used by the process frame (HandlerRoutine, EXCEPT.LOG)
// and by the service host.
#pragma once

#include <atomic>

// SIGINT, SIGTERM, SIGQUIT and SIGHUP ask for the orderly stop: the handler
// sets *stopFlag to 1 at once and hands the signal number to callback on a
// watcher thread, where tracing and locks are allowed. SIGHUP is the closed
// terminal, a service left running behind it would hold its ports. SIGPIPE
// is ignored. May be called again to change the flag or the callback.
using StopSignalCallback = void (*)(int signalNumber);
void InstallStopSignalHandlers(std::atomic<int>* stopFlag, StopSignalCallback callback);

// SIGPIPE ignored for the whole process (sends use MSG_NOSIGNAL as well).
void IgnoreBrokenPipe();

// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT call handler(signal) on an
// alternate stack where one is set. The handler must only use
// async-signal-safe calls and must end the process.
using FatalSignalHandler = void (*)(int signalNumber);
void InstallFatalSignalHandlers(FatalSignalHandler handler);

// Gives the calling thread an alternate signal stack (once), so that a stack
// overflow still reaches the fatal handler. Leaves an existing one alone.
void EnsureAltSignalStack();
