// One of our programs run by a process test, on a data folder of the test's
// own, with its standard output and error appended to a file: started,
// signalled, waited for with a bound (its exit code), killed. Used by the
// gateway's and the centre's process tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/test_support/child_process.h"

namespace test_support {

class ProgramRun {
 public:
  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() { Kill(); }

  // env: further variables beside TARSK_DATA. newGroup: the program leads a
  // process group of its own (a signal to the group reaches its children).
  bool Start(const std::vector<std::string>& argv, const std::string& dataDir, const std::string& output,
             const std::vector<std::pair<std::string, std::string>>& env = {}, bool newGroup = false) {
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (newGroup) ::setpgid(0, 0);
      ::setenv("TARSK_DATA", dataDir.c_str(), 1);
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    return true;
  }
  pid_t pid() const { return pid_; }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) Record(status);
    return false;
  }
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit code, or -1000 - signal when killed by one, or -2000 when it
  // did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      if (std::chrono::steady_clock::now() >= end) {
        Kill();
        return -2000;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return result_;
  }
  void Kill() {
    if (pid_ > 0 && Running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) Record(status);
    }
  }

 private:
  void Record(int status) {
    result_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int result_ = -3000;
};

}  // namespace test_support
