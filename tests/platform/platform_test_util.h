// Helpers for the platform tests: a fresh temporary folder per test and a
// bounded wait for a forked child.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/test_support/child_process.h"
#include "tests/test_support/temp_folder.h"

// A fresh temporary folder per test, removed at its end.
struct TempFolder : test_support::TempFolder {
  TempFolder() : test_support::TempFolder("platform") {}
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
