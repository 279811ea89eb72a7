// Helpers for the process-frame tests: a fresh data folder per test (with
// Dorvane told about it) and small file readers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "outside/dorvane/dorvane.h"

class FrameDataFolder {
 public:
  FrameDataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsk-frame-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? std::string(made) + "/" : "";
    ::setenv("TARSK_DATA", path_.c_str(), 1);
    DorvaneResetForTests();
  }
  ~FrameDataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
