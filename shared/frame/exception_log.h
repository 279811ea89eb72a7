// The unhandled-exception path: EXCEPT.LOG and the exception exit code.
#pragma once

constexpr int kExceptionExitCode = 45233;  // seen by a Linux parent as 177
// Installs the fatal-signal handlers and the std::terminate handler that write
// EXCEPT.LOG and end the process with kExceptionExitCode.
void InstallExceptionHandlers();
[[noreturn]] void UnhandledException();
