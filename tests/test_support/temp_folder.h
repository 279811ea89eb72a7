// Temporary files and folders of the tests. Every name starts "tarsk-test-",
// then the run's TARSK_TEST_RUN tag when the test run set one, so the run's
// leftover check (scripts/leave_nothing.sh) finds what a test left behind and
// never blames a run going on beside it. Used in every test area.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

// A mkdtemp/mkstemp pattern in the temporary folder for the given use.
inline std::string TempPattern(const std::string& use) {
  std::string name = "tarsk-test-";
  if (const char* run = std::getenv("TARSK_TEST_RUN"); run != nullptr && *run != '\0') name += std::string(run) + "-";
  return (std::filesystem::temp_directory_path() / (name + use + "-XXXXXX")).string();
}

// A fresh folder; its path ends in "/", or is empty when it could not be made.
inline std::string MakeTempFolder(const std::string& use) {
  std::string pattern = TempPattern(use);
  return ::mkdtemp(pattern.data()) != nullptr ? pattern + "/" : "";
}

// A fresh folder, removed with all it holds when the object goes (only by the
// process that made it: a forked child that exits leaves it to its parent).
class TempFolder {
 public:
  explicit TempFolder(const std::string& use) : path_(MakeTempFolder(use)) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
  pid_t owner_ = ::getpid();
};

}  // namespace test_support
