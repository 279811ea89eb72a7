// A fake protocol branch for the link-thread tests: an SMSC that answers by
// recipient, records what was sent, refuses connections of chosen links and
// counts the end of every queue pass (so tests wait for passes, not time);
// and the fixture that runs link threads against it in a fresh data folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/links/link_thread.h"
#include "gateway/links/smpp_rules.h"
#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "platform/file_claim.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/queue_test_util.h"

struct Submission {
  std::string link;
  std::string file;
  std::string phone;
};

// The SMSC the fake branches talk to: answers by recipient, records sends.
struct FakeSmsc {
  std::mutex lock;  // guards everything below
  std::vector<Submission> sent;
  std::map<std::string, int> statusFor;        // recipient -> status (default 0)
  std::map<std::string, bool> connectFails;    // link -> refuse connections
  std::map<std::string, int> connects;         // link -> successful connections
  int sendDelayMs = 0;
  // Called after each send with how many were sent, outside the lock: lets a
  // test change the queue at a known point of a pass.
  std::function<void(size_t)> afterSend;
  std::map<std::thread::id, int> passes;     // link thread -> ends of its passes

  std::vector<Submission> Sent() {
    std::lock_guard<std::mutex> l(lock);
    return sent;
  }
  std::map<std::thread::id, int> Passes() {
    std::lock_guard<std::mutex> l(lock);
    return passes;
  }
};

class FakeBranch : public LinkBranch {
 public:
  explicit FakeBranch(FakeSmsc& smsc) : smsc_(smsc) {}
  bool IsFinalFailure(const FailedAttempt& attempt) const override { return IsSmppFinalFailure(attempt); }
  int ReceiptFailureCode() const override { return -1; }
  bool CheckReload(LinkThread&) override { return false; }
  bool Connect(LinkThread& t, std::string& failure) override {
    std::lock_guard<std::mutex> l(smsc_.lock);
    if (smsc_.connectFails[t.linkName]) {
      failure = "FAKE Failure -- Unable to connect";
      return false;
    }
    ++smsc_.connects[t.linkName];
    return true;
  }
  SendDisposition Send(LinkThread& t, std::unique_ptr<ClaimedMessage>& m, SendResult& result) override {
    int delay;
    size_t count;
    {
      std::lock_guard<std::mutex> l(smsc_.lock);
      if (smsc_.connectFails[t.linkName]) {
        t.linkDown = 1;
        result.status = -2;
        result.errorText = "link lost";
        return SendDisposition::Completed;
      }
      smsc_.sent.push_back({t.linkName, m->fileName, m->record.PhoneNumber});
      auto it = smsc_.statusFor.find(m->record.PhoneNumber);
      result.status = it == smsc_.statusFor.end() ? 0 : it->second;
      delay = smsc_.sendDelayMs;
      count = smsc_.sent.size();
    }
    if (smsc_.afterSend) smsc_.afterSend(count);
    m->senderUsed = m->record.Sender;
    if (result.status == 0) result.smscId = "SMSC-" + m->localId;
    else result.errorText = "fake error " + std::to_string(result.status);
    if (delay) usleep(delay * 1000);
    return SendDisposition::Completed;
  }
  void EndOfPass(LinkThread& t) override {
    {
      std::lock_guard<std::mutex> l(smsc_.lock);
      ++smsc_.passes[std::this_thread::get_id()];
      if (smsc_.connectFails[t.linkName]) t.linkDown = 1;
    }
    if (t.passSent == 0) LinkSleep(t, 20);
  }

 private:
  FakeSmsc& smsc_;
};

class LinkThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseSMSOutLog();
    CloseSMSInLog();
    data_ = std::make_unique<QueueDataFolder>();
    SetEventLogSyslog(false);
    Ini("TARSK", "InitRetryDelay", "1");
    Ini("TARSK", "InitRetryDelayMultiplier", "0");
    queue_ = GetQDirectory("", 0, nullptr);
    std::filesystem::create_directories(queue_);
  }
  void TearDown() override {
    StopAll();
    g_GatewaySettings.debug2 = false;
    g_Trace.debug = false;
    SetDebugLogName("SMSDEBUG");
    CloseSMSOutLog();
    CloseSMSInLog();
    data_.reset();
  }
  void Ini(const char* section, const char* key, const char* value) { SMSIniWriteProfileString(section, key, value); }

  void StartLink(unsigned number) {
    threads_.emplace_back([this, number] {
      RunLinkThread(number, [this](LinkThread&) { return std::make_unique<FakeBranch>(smsc_); }, &stop_);
    });
  }
  void StopAll() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // Waits up to 20 s for the condition.
  template <class F>
  bool WaitFor(F condition) {
    for (int i = 0; i < 2000; ++i) {
      if (condition()) return true;
      usleep(10 * 1000);
    }
    return condition();
  }
  // Waits until every link thread started ended `more` further passes; with
  // two, each made a whole pass after the call.
  bool WaitForPasses(int more) {
    std::map<std::thread::id, int> from = smsc_.Passes();
    return WaitFor([&] {
      std::map<std::thread::id, int> now = smsc_.Passes();
      for (auto& t : threads_) {
        if (now[t.get_id()] < from[t.get_id()] + more) return false;
      }
      return true;
    });
  }
  std::string Queue(const std::string& name, const std::string& body, const std::string& account = "") {
    std::string dir = account.empty() ? queue_ : queue_ + account + "/";
    std::filesystem::create_directories(dir);
    std::string path = dir + name;
    EXPECT_TRUE(PublishNewFile(path, "[SMS]\r\n" + body));
    return path;
  }
  std::string OutLog() {
    std::string all;
    for (auto& e : std::filesystem::directory_iterator(GetLogDirectory())) {
      if (e.path().filename().string().rfind("SMSOUT-", 0) == 0) all += ReadFileText(e.path().string());
    }
    return all;
  }
  std::vector<std::string> InboundFiles(const std::string& ext) {
    std::vector<std::string> out;
    std::string dir = GetSmsInDirectory();
    if (!std::filesystem::exists(dir)) return out;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path().string());
    }
    return out;
  }

  std::unique_ptr<QueueDataFolder> data_;
  std::string queue_;
  FakeSmsc smsc_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};
