// Fixture pieces shared by the Dorvane tests: a fresh data folder per test
// and forked writers that are always reaped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/dorvane/dorvane.h"
#include "tests/test_support/temp_folder.h"

namespace dorvane_test {

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTempFolder("dorvane");
    ASSERT_FALSE(root_.empty());
    ::setenv("TARSK_DATA", root_.c_str(), 1);
    DorvaneResetForTests();
  }
  void TearDown() override {
    DorvaneResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string Path(const std::string& name) const { return root_ + name; }
  static void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
};

// Runs each body in its own child process at about the same time; true when
// all exit with 0 within the time limit (stragglers are killed and reaped).
inline bool RunInChildren(const std::vector<std::function<int()>>& bodies, int limitSeconds = 60) {
  std::vector<pid_t> pids;
  int go[2];
  if (::pipe(go) != 0) return false;
  for (const auto& body : bodies) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // start together
      ::_exit(body());
    }
    if (pid > 0) pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases every child at once
  bool ok = pids.size() == bodies.size();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  for (pid_t pid : pids) {
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ok = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
  }
  return ok;
}

}  // namespace dorvane_test
