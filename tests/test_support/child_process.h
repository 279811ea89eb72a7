// Child processes for the tests: a forked child turned into a program from an
// argument list, and bounded waits that never leave a child behind. Used by
// the peer, link and frame test helpers in every test area.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// In a forked child: runs argv[0] (looked up on PATH) with argv; exits 127
// when it cannot be run.
[[noreturn]] inline void ExecArgv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// True when pid ended within limit (status is its wait status), or is not a
// child of ours to wait for (status is -1).
inline bool ReapedWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return true;
    if (w < 0) {
      status = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits up to limit for pid; kills it when it overstays. Its wait status, or
// -1 when it had to be killed (or was not ours).
inline int WaitChild(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  if (ReapedWithin(pid, limit, status)) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Sends sig to pid (and to its process group when group is set), waits up to
// limit for it to end, then kills and reaps it.
inline void StopChild(pid_t pid, int sig, std::chrono::milliseconds limit, bool group = false) {
  if (pid <= 0) return;
  if (group) ::kill(-pid, sig);
  ::kill(pid, sig);
  int status = 0;
  if (ReapedWithin(pid, limit, status)) return;
  if (group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// Runs this test program again in a child, with the extra environment and
// only the tests the GoogleTest filter names, for checks that need a process
// of their own (state a process keeps once it is set). The child's exit
// status, or -1 when it did not exit normally within limit.
inline int RunThisTestProgram(const std::string& filter,
                              const std::vector<std::pair<std::string, std::string>>& environment,
                              std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::string filterArgument = "--gtest_filter=" + filter;
    char self[] = "/proc/self/exe";
    char* args[] = {self, filterArgument.data(), nullptr};
    ::execv(self, args);
    ::_exit(127);
  }
  const int status = WaitChild(pid, limit);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
