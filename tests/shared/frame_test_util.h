// Helpers for the process-frame tests: a fresh data folder per test (with
// Dorvane told about it), small file readers and a splitter for CRLF logs.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "tests/test_support/temp_folder.h"

class FrameDataFolder {
 public:
  FrameDataFolder() {
    ::setenv("TARSK_DATA", folder_.path().c_str(), 1);
    DorvaneResetForTests();
  }
  const std::string& path() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_{"frame"};
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of a CRLF text (a last line without CRLF counts too).
inline std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}
