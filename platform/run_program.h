// Starting outside programs (2-way command programs, the MMS receive callback,
// media converters, ring-tone and message compilers) with their standard
// output captured and a bounded wait. Used by the links and both services.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

struct RunOptions {
  unsigned timeoutSeconds = 300;         // the wait; the program is killed after it
  bool captureOutput = true;             // standard output into RunResult::output
  bool captureStderr = false;            // standard error too (else it is inherited)
  size_t maxOutput = 16 * 1024 * 1024;   // output beyond this is read and dropped
  std::string workingDirectory;          // empty: the caller's
  const std::atomic<int>* stopFlag = nullptr;  // when it becomes non-zero the program is killed
  bool wait = true;                      // false: start it and return (reaped in the background)
};

struct RunResult {
  bool started = false;   // the program could be started
  bool finished = false;  // it ended by itself within the wait
  bool timedOut = false;  // killed at the end of the wait (or on the stop flag)
  int exitCode = -1;      // its exit status; 128 + signal when a signal ended it
  int error = 0;          // errno when it could not be started
  std::string output;
};

// argv[0] is looked up in PATH when it holds no "/". Standard input is
// /dev/null; the program gets a process group of its own, which is killed
// whole at the end of the wait.
[[nodiscard]] RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
// A command line as configured: words separated by blanks, "..." keeps blanks
// inside a word (the quotes are dropped, \" is a quote). No shell is involved.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
[[nodiscard]] RunResult RunCommandLine(const std::string& commandLine, const RunOptions& options = {});
