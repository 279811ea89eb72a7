// Helpers for the platform tests: a fresh temporary folder per test and a
// bounded wait for a forked child.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/test_support/child_process.h"

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsk-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? std::string(made) + "/" : "";
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Waits up to seconds for the child; kills it when it overstays. The wait status, or -1.
inline int WaitChild(pid_t pid, int seconds = 30) { return test_support::WaitChild(pid, std::chrono::seconds(seconds)); }

// A one-byte pipe signal between parent and child.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { [[maybe_unused]] int rc = ::pipe(fd); }
  ~Pipe() {
    if (fd[0] >= 0) ::close(fd[0]);
    if (fd[1] >= 0) ::close(fd[1]);
  }
  void Send() {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(fd[1], &b, 1);
  }
  bool Receive() {
    char b = 0;
    return ::read(fd[0], &b, 1) == 1;
  }
};
