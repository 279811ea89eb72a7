// The unhandled-exception path: EXCEPT.LOG and the exception exit code.
#pragma once

constexpr int kExceptionExitCode = 45233;  // seen by a Linux parent as 177
// Installs the fatal-signal handlers and the std::terminate handler that write
// EXCEPT.LOG and end the process with kExceptionExitCode. Each thread frame
// calls it again (it refreshes what the handlers need).
void InstallExceptionHandlers();
// The centre's form, installed once by its main before the first thread: the
// first exception only traces "Exception occurred in thread #%u" (tag
// "UnhandledExceptionFilter"), no EXCEPT.LOG is written, and the process
// ends with kExceptionExitCode as well.
void InstallTraceOnlyExceptionHandlers();
[[noreturn]] void UnhandledException();
