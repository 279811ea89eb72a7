// Browser steps run in headless chromium by the shared driver
// (tests/browser/driver.js, npm playwright-core) against a server a test
// started: the gateway's web pages, the configuration program's UI. Each
// area keeps its steps files; screenshots go to TARSK_SCREENSHOTS/<steps
// name>/ when that is set (outside the repository), else nowhere.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support/run_command.h"

namespace test_support {

// The outcome of a browser run: its exit status and its JSON lines.
struct BrowserRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string output;  // everything, for failure messages
  // The lines of one step ("report" lines and its outcome).
  std::vector<std::string> Of(const std::string& step) const {
    std::vector<std::string> out;
    const std::string key = "{\"step\":\"" + step + "\"";
    for (const std::string& l : lines)
      if (l.compare(0, key.size(), key) == 0) out.push_back(l);
    return out;
  }
  // The step's outcome line said ok.
  bool Ok(const std::string& step) const {
    for (const std::string& l : Of(step))
      if (l.find("\"ok\":true") != std::string::npos) return true;
    return false;
  }
};

inline std::string BrowserEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs stepsFile (a path) against baseUrl with the JSON arguments.
inline BrowserRun RunBrowserSteps(const std::string& stepsFile, const std::string& baseUrl,
                                  const std::string& jsonArgs = "{}") {
  BrowserRun run;
  const std::string driver = BrowserEnv("TARSK_SOURCE") + "/tests/browser/driver.js";
  std::string shots = BrowserEnv("TARSK_SCREENSHOTS");
  if (!shots.empty()) {
    shots += "/" + std::filesystem::path(stepsFile).stem().string();
    std::error_code ec;
    std::filesystem::create_directories(shots, ec);
  }
  const std::string command = "NODE_PATH='" + BrowserEnv("TARSK_NODE_MODULES") + "' timeout 300 node '" + driver + "' '" +
                              stepsFile + "' '" + baseUrl + "' '" + shots + "' '" + jsonArgs + "' 2>&1";
  run.output = RunCommand(command, &run.status);
  std::istringstream in(run.output);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l.front() == '{') run.lines.push_back(l);
  return run;
}

}  // namespace test_support
