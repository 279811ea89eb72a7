// Fixture of the inbound thread tests: a data folder with TARSK.INI, the
// counters, helpers to lay inbound files and to read what the threads made.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/routing/inbound_routing.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_file.h"

namespace inbound_test {

namespace fs = std::filesystem;

class InboundFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    WriteFileText(data_.path() + "TARSK.INI", "[TARSK]\r\nDebug=Yes\r\n");
    InitStatisticsCounters();
    ForgetInboundRoutingCache();
    g_Trace.debug = true;
    SetDebugLogName("SMSDEBUG", data_.path());
  }
  void TearDown() override {
    ForgetInboundRoutingCache();
    CloseSMSOutLog();
    CloseSMSInLog();
    CloseStatisticsCounters();
    g_Trace.debug = false;
    CloseDebugLog();
  }
  std::string Root() const { return data_.path() + "SMS-IN/"; }
  // An inbound file in the root of the inbound directory.
  std::string Lay(const std::string& name, const std::string& lines) {
    std::string path = Root() + name;
    WriteFileText(path, "[SMS-IN]\r\n" + lines);
    return path;
  }
  // Every regular file under dir whose name ends with the extension (any case), with its text.
  static std::vector<std::pair<std::string, std::string>> Files(const std::string& dir, const std::string& ext) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
      std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.size() < ext.size()) continue;
      if (TextEqualsNoCase(std::string_view(name).substr(name.size() - ext.size()), ext))
        out.emplace_back(e.path().string(), ReadFileText(e.path().string()));
    }
    return out;
  }
  std::string Trace() const { return ReadFileText(data_.path() + "SMSDEBUG.LOG"); }
  // The value of key in a queue file's text ("" when absent).
  static std::string Value(const std::string& text, const std::string& key) {
    size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 3;
    return text.substr(at, text.find("\r\n", at) - at);
  }

  QueueDataFolder data_;
};

}  // namespace inbound_test
