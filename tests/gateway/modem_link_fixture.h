// The modem link tests' fixture: a data folder, the fake modem on a
// pseudo-terminal named COM5: in [SerialPorts], the link thread of Modem1,
// queue files, and what the link left in logs, trace and inbound files.
// Used by the modem link tests (initialisation and sending; recovery,
// sharing and settings changes).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/links/link_thread.h"
#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "platform/file_publish.h"
#include "shared/frame/orbell_binding.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/fake_modem.h"
#include "tests/shared/queue_test_util.h"

namespace modem_link_test {

namespace fs = std::filesystem;

constexpr const char* kLink = "COM5:";

// A status report for reference 17 to +15550001234, delivered (PDU mode).
constexpr const char* kReport17 =
    "\r\n+CDS: 25\r\n0006110B915155001032F4621121811040406211218110404000\r\n";
// An SMS-DELIVER from +44770090001 saying "hi".
constexpr const char* kDeliverHi = "\r\n+CMT: ,21\r\n00040B914477000900F100006211218110404002E834\r\n";

class ModemLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::make_unique<QueueDataFolder>();
    CloseDebugLog();
    SetDebugLogName("SMSDEBUG");
    g_Trace.debug = true;
    CloseSMSOutLog();
    CloseSMSInLog();
    SetEventLogSyslog(false);
    Ini("TARSK", "Modem1", kLink);
    Ini("TARSK", "InitRetryDelay", "1");
    Ini("TARSK", "InitRetryDelayMultiplier", "0");
    Ini("TARSK", "RetryDelay", "0");
    Ini("TARSK", "RetryDelayAfterAttempts", "100");
    queue_ = GetQDirectory("", 0, nullptr);
    fs::create_directories(queue_);
  }
  void TearDown() override {
    StopLink();
    modem_.reset();
    CloseSMSOutLog();
    CloseSMSInLog();
    g_Trace.debug = false;
    CloseDebugLog();
    data_.reset();
  }
  void Ini(const char* section, const char* key, const char* value) { SMSIniWriteProfileString(section, key, value); }
  void Link(const char* key, const char* value) { Ini(ConnectionSectionName(kLink).c_str(), key, value); }

  // The fake with config, and the link pointed at its terminal.
  void StartModem(const std::string& config = "{}") {
    modem_ = std::make_unique<modem_test::FakeModem>(config);
    ASSERT_TRUE(modem_->ready());
    Ini("SerialPorts", "COM5", modem_->pty().c_str());
  }
  void StartLink() {
    stop_ = false;
    thread_ = std::thread([this] { RunLinkThread(1, MakeLinkBranch, &stop_); });
  }
  void StopLink() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::string Queue(const std::string& name, const std::string& body) {
    std::string path = queue_ + name;
    EXPECT_TRUE(PublishNewFile(path, "[SMS]\r\n" + body));
    return path;
  }
  template <class F>
  bool WaitFor(F condition, int seconds = 60) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (condition()) return true;
      usleep(20 * 1000);
    }
    return condition();
  }
  std::string Logs(const char* prefix) {
    std::string all;
    for (auto& e : fs::directory_iterator(GetLogDirectory())) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) all += ReadFileText(e.path().string());
    }
    return all;
  }
  std::string OutLog() { return Logs("SMSOUT-"); }
  std::string Trace() { return Logs("SMSDEBUG"); }
  std::vector<std::string> Inbound(const std::string& ext) {
    std::vector<std::string> out;
    std::string dir = GetSmsInDirectory();
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ext) out.push_back(ReadFileText(e.path().string()));
    }
    return out;
  }
  // The PDUs sent, each with the length its AT+CMGS announced.
  std::vector<std::pair<unsigned, std::string>> SentPdus() {
    std::vector<std::pair<unsigned, std::string>> out;
    unsigned announced = 0;
    for (const std::string& l : modem_->Log()) {
      if (l.rfind("AT+CMGS=", 0) == 0) announced = static_cast<unsigned>(std::atoi(l.c_str() + 8));
      if (l.rfind("SMS:", 0) == 0) out.emplace_back(announced, l.substr(4));
    }
    return out;
  }

  std::unique_ptr<QueueDataFolder> data_;
  std::unique_ptr<modem_test::FakeModem> modem_;
  std::string queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace modem_link_test
