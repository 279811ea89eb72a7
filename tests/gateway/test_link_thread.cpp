// Tests of the outbound link thread against a fake protocol branch: the queue
// pass, outcomes (sent, retry, final failure with ".ERR" copy and failure
// receipt), claiming across threads and links, long-message locks, local
// delivery, back-off with its reports, backups; and the shared rules
// (reject lists, send limits, skip queue, lock names, receipt text, the
// window's signals).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/routing/route_eligibility.h"
#include "gateway/links/failed_message.h"
#include "gateway/links/link_thread.h"
#include "gateway/links/reject_list.h"
#include "gateway/links/segment_lock.h"
#include "gateway/links/send_interval.h"
#include "gateway/links/smpp_rules.h"
#include "gateway/links/window_queue.h"
#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "platform/file_publish.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "tests/test_support/loopback.h"
#include "tests/test_support/temp_folder.h"
#include "tests/gateway/fake_link_branch.h"
#include "tests/shared/accounting_peer.h"
#include "tests/shared/queue_test_util.h"

namespace fs = std::filesystem;

namespace {

// ---- Rules -------------------------------------------------------------------------

TEST(LinkRules, SmppRejectList) {
  struct Case {
    const char* list;
    int code;
    bool reject;
  } cases[] = {
      {"", 0x45, false},          {"0x0058, 14", 88, true},   {"0x0058, 14", 20, true},
      {"0x0058;14", 0x45, false}, {"All", 0x45, true},        {"All", 88, false},
      {"All", 20, false},         {"all", -1, false},         {"All", -2, false},
      {"All", -3, false},         {" 45 ,0", 0x45, true},     {"0", 0, true},
      {"0x000", 0, true},         {"fffffffe", -2, true},     {"58", 0x58, true},
  };
  for (const Case& c : cases) EXPECT_EQ(SMPPCodeInList(c.list, c.code), c.reject) << c.list << " " << c.code;
}

TEST(LinkRules, DecimalRejectList) {
  EXPECT_TRUE(DecimalCodeInList("All", 5));
  EXPECT_FALSE(DecimalCodeInList("All", -1));
  EXPECT_FALSE(DecimalCodeInList("All", -3));
  EXPECT_TRUE(DecimalCodeInList("3; 69 ,7", 69));
  EXPECT_FALSE(DecimalCodeInList("3; 69 ,7", 6));
}

TEST(LinkRules, SendLimit) {
  struct Case {
    const char* value;
    uint32_t ms;
  } cases[] = {{"5/2", 400}, {"3", 333}, {"0", 0}, {"x5", 0}, {"", 0}, {"10/0", 100}, {"10 /2", 200}, {"1", 1000}};
  for (const Case& c : cases) EXPECT_EQ(ParseSMSCSendLimit(c.value), c.ms) << c.value;
}

TEST(LinkRules, FinalRules) {
  // fd -1: the age test cannot read the file and does not end the message.
  EXPECT_FALSE(IsSmppFinalFailure({0x45, -1, 19, 20}));
  EXPECT_TRUE(IsSmppFinalFailure({0x45, -1, 20, 20}));
  EXPECT_FALSE(IsSmppFinalFailure({88, -1, 500, 20}));
  EXPECT_FALSE(IsSmppFinalFailure({20, -1, 500, 20}));
  EXPECT_TRUE(IsSmppFinalFailure({11, -1, 0, 20}));
  EXPECT_TRUE(IsSmppFinalFailure({102, -1, 0, 20}));
  EXPECT_FALSE(FailedAttempt({88, -1, 19, 20}).PastRetryLimit());
  EXPECT_TRUE(FailedAttempt({88, -1, 20, 20}).PastRetryLimit());
}

TEST(LinkRules, SegmentGroupNames) {
  EXPECT_EQ(SARGroupName("SAR-X-1F-3-1.req"), "SAR-X-1F");
  EXPECT_EQ(SARGroupName("sar-Q1447700-a-b-c-2-2.REQ"), "sar-Q1447700-a-b-c");
  EXPECT_EQ(SARGroupName("SAR-X-1F.req"), "");
  EXPECT_EQ(SARGroupName("QX0001.req"), "");
  EXPECT_EQ(FailedCopyPath("/q/QX0001.req"), "/q/QX0001.ERR");
  EXPECT_EQ(FailedCopyPath("/q.d/QX0001"), "/q.d/QX0001.ERR");
}

TEST(LinkRules, FailureReceiptText) {
  struct tm tm {};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  EXPECT_EQ(FormatFailureReceiptText("QX0001", t, t + 60, 0x45, "Hello there, this is a long text"),
            "id:QX0001 sub:001 dlvrd:000 submit date:2403040506 done date:2403040507 stat:REJECTD err:045 "
            "text:Hello there, this i");
  EXPECT_EQ(FormatFailureReceiptText("a", t, t, 0x1234, "\xC3\xA9\xC3\xA9"),
            "id:a sub:001 dlvrd:000 submit date:2403040506 done date:2403040506 stat:REJECTD err:234 text:\xC3\xA9\xC3\xA9");
}

TEST(LinkRules, SkipQueueRemembersWhatWasMetInEveryPass) {
  SkipQueue q;
  q.Add("/q/b.req");
  q.Add("/q/a.req");
  EXPECT_FALSE(q.Find("/q/a.req"));  // searchable only after the pass
  q.Sort();
  EXPECT_TRUE(q.Find("/q/a.req"));
  EXPECT_EQ(q.capacity(), 1000u);
  q.Add(std::string(81, 'x'));  // too long: never skipped
  EXPECT_EQ(q.count(), 2u);
  q.ResetSeen();
  EXPECT_TRUE(q.Find("/q/b.req"));  // a.req not met in this pass
  q.Clean();
  q.Sort();
  EXPECT_EQ(q.count(), 1u);
  EXPECT_FALSE(q.Find("/q/a.req"));
  for (int i = 0; i < 1500; ++i) q.Add("/q/" + std::to_string(i));
  EXPECT_EQ(q.capacity(), 2000u);
  q.Add("/q/x", true);  // OldRoutingLogic: nothing
  EXPECT_EQ(q.count(), 1501u);
  q.Free();
  EXPECT_EQ(q.count(), 0u);
}

// A file replaced under a skipped name, or changed where it stands, is a new
// file: looked at again in the next pass. The same file stays skipped.
TEST(LinkRules, SkipQueueLooksAgainAtAFileReplacedUnderItsName) {
  test_support::TempFolder folder("skipq");
  const std::string path = folder.path() + "m.req";
  auto write = [](const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool skipped;
  };
  const Case cases[] = {
      {"left as it is", [] {}, true},
      {"mended and moved back",
       [&] {
         write(path + ".new", "[SMS]\r\nPhoneNumber=2\r\n");
         std::filesystem::rename(path + ".new", path);
       },
       false},
      {"written where it stands", [&] { std::ofstream(path, std::ios::app) << "Data=x\r\n"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(path, "[SMS]\r\nPhoneNumber=1\r\n");
    SkipQueue q;
    q.Add(path);
    q.Sort();
    // Change times are kept to the clock's tick: a write in the same tick looks unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change();
    EXPECT_EQ(q.Find(path), c.skipped);
    EXPECT_EQ(q.count(), c.skipped ? 1u : 0u);
    EXPECT_EQ(q.Find(path), c.skipped) << "asked again";
  }
}

// A job the test completes by hand; it holds no file. Counts how often its
// outcome is read, which happens once for each time it is taken off.
class HandJob : public WindowJob {
 public:
  explicit HandJob(std::atomic<int>* taken = nullptr) : taken_(taken) {}
  bool Done() const override { return done.load(); }
  void Cancel() override {}
  SendResult Result(bool& throttled) const override {
    throttled = false;
    if (taken_ != nullptr) taken_->fetch_add(1);
    return {};
  }
  const char* TraceId() const override { return "HandJob"; }
  std::atomic<bool> done{false};

 private:
  std::atomic<int>* taken_;
};

// A completion thread signals progress when it starts and when it ends: the
// link thread waits on it for the first helper and, closing the window, for
// the last one to end.
TEST(LinkRules, WindowSignalsProgressToTheLinkThread) {
  auto queue = std::make_shared<WindowQueue>(OutcomeRules{"Link A", nullptr, 69},
                                             WindowNames{"TestQ", "TestCheck", "TestHelper"});
  auto first = std::make_unique<HandJob>();
  HandJob* firstJob = first.get();
  queue->Add(std::move(first));
  EXPECT_EQ(queue->Complete(2), 0u);  // nothing done yet
  firstJob->done = true;
  EXPECT_EQ(queue->Complete(2), 1u);  // the link thread itself, without completion threads
  EXPECT_EQ(queue->Depth(), 0u);
  EXPECT_FALSE(queue->progress.Wait(0));  // no thread started or ended

  std::thread helper([q = queue] { q->RunCompletionThread(); });
  ASSERT_TRUE(queue->progress.Wait(10000));  // started
  EXPECT_EQ(queue->running.load(), 1);
  auto second = std::make_unique<HandJob>();
  second->done = true;
  queue->Add(std::move(second));
  queue->wake.Signal();  // as the library does when it completes a job
  for (int i = 0; i < 1000 && queue->Depth() > 0; ++i) usleep(10000);
  EXPECT_EQ(queue->Depth(), 0u);
  queue->stop = 1;
  queue->wake.Signal();
  ASSERT_TRUE(queue->progress.Wait(10000));  // ended
  EXPECT_EQ(queue->running.load(), 0);
  helper.join();
}

// With a full window the link thread takes a done job off itself and hands
// its outcome over (or, with a full backlog, records it), while the
// completion threads take off the rest: every outcome is recorded exactly
// once, whoever gets there first.
TEST(LinkRules, LinkThreadAndHelpersRecordEachDoneJobOnce) {
  struct Case {
    int helpers;
    size_t backlog;
  } cases[] = {{1, 0}, {1, 1}, {3, 1}, {3, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.helpers << " helpers, backlog " << c.backlog);
    auto queue = std::make_shared<WindowQueue>(OutcomeRules{"Link A", nullptr, 69},
                                               WindowNames{"TestQ", "TestCheck", "TestHelper"});
    std::vector<std::thread> threads;
    for (int i = 0; i < c.helpers; ++i) threads.emplace_back([q = queue] { q->RunCompletionThread(); });
    while (queue->running.load() < c.helpers) queue->progress.Wait(100);
    constexpr int kJobs = 5000;
    std::atomic<int> recorded{0};
    for (int i = 0; i < kJobs; ++i) {
      auto job = std::make_unique<HandJob>(&recorded);
      HandJob* j = job.get();
      queue->Add(std::move(job));
      j->done = true;  // from here a helper may take it off and free it
      WindowQueue::Wake(queue.get());
      if (i % 2 == 0) queue->FreePlace(c.backlog);  // the window-full path
    }
    queue->FlushWake();
    queue->stop = 1;
    while (queue->running.load() > 0) {
      queue->wake.Signal();
      queue->progress.Wait(100);
    }
    for (auto& t : threads) t.join();
    // Closing the window: what the helpers left, handed over or not, is
    // recorded by the link thread.
    queue->Complete(kJobs);
    EXPECT_EQ(queue->Depth(), 0u);
    EXPECT_EQ(recorded.load(), kJobs);
  }
}

// Completions held back while the link thread keeps sending reach the
// helpers once the batch is full or the link thread flushes them.
TEST(LinkRules, HeldBackCompletionsWakeTheHelpers) {
  auto queue = std::make_shared<WindowQueue>(OutcomeRules{"Link A", nullptr, 69},
                                             WindowNames{"TestQ", "TestCheck", "TestHelper"});
  queue->wakeBatch = 3;
  for (int i = 0; i < 2; ++i) WindowQueue::Wake(queue.get());
  EXPECT_FALSE(queue->wake.Wait(0));
  WindowQueue::Wake(queue.get());
  EXPECT_TRUE(queue->wake.Wait(0));
  WindowQueue::Wake(queue.get());
  EXPECT_FALSE(queue->wake.Wait(0));
  queue->FlushWake();
  EXPECT_TRUE(queue->wake.Wait(0));
  queue->FlushWake();  // nothing held: nothing to wake for
  EXPECT_FALSE(queue->wake.Wait(0));
}

TEST_F(LinkThreadTest, SentMessagesAreLoggedAndDeleted) {
  Ini("TARSK", "Modem1", "HTTP - one");
  std::string a = Queue("QA0001.req", "PhoneNumber=+447700900001\r\nData=hello\r\nSender=Me\r\n");
  std::string empty = Queue("QA0002.req", "Data=no recipient\r\n");
  std::string elsewhere = Queue("QA0003.req", "PhoneNumber=447700900003\r\nData=x\r\nSMSCRoute=OtherRoute\r\n");
  std::string later = Queue("QA0004.req",
                            "PhoneNumber=447700900004\r\nData=x\r\n[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=" +
                                FormatTimeStamp() + "\r\n");
  g_Trace.debug = true;
  SetDebugLogName("SMSDEBUG", data_->path());
  // The message no link here carries is named once, not at every pass, until
  // its file is replaced under the same name.
  auto leftLines = [&] {
    return CountOf(ReadFileText(data_->path() + "SMSDEBUG.LOG"),
                   elsewhere + " left in the queue for another link: HTTP - one is not its SMSCRoute OtherRoute\r\n");
  };
  StartLink(1);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(a) && !fs::exists(empty); }));
  ASSERT_TRUE(WaitForPasses(3));
  EXPECT_EQ(leftLines(), 1u);
  ASSERT_TRUE(PublishNewFile(elsewhere + ".mended", "[SMS]\r\nPhoneNumber=447700900003\r\nData=y\r\nSMSCRoute=Other\r\n"));
  fs::rename(elsewhere + ".mended", elsewhere);
  ASSERT_TRUE(WaitFor([&] { return leftLines() == 1u && CountOf(ReadFileText(data_->path() + "SMSDEBUG.LOG"),
                                                             "is not its SMSCRoute Other\r\n") == 1u; }));
  ASSERT_TRUE(WaitForPasses(2));
  EXPECT_EQ(leftLines(), 1u);
  StopAll();
  std::vector<Submission> sent = smsc_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].phone, "+447700900001");
  EXPECT_TRUE(fs::exists(elsewhere));          // another route's message waits
  EXPECT_TRUE(fs::exists(later));              // not due yet
  std::string log = OutLog();
  EXPECT_NE(log.find("QA0001.req"), std::string::npos);
  EXPECT_NE(log.find("OK -- HTTP - one"), std::string::npos);
  EXPECT_NE(log.find("SMSC-QA0001"), std::string::npos);
}

TEST_F(LinkThreadTest, AQueueIsSentInNameOrder) {
  Ini("TARSK", "Modem1", "HTTP - one");
  // Made newest name first, so the directory's own order is unlikely to be the names'.
  std::vector<std::string> names;
  for (int i = 60; i-- > 0;) {
    char name[32];
    std::snprintf(name, sizeof name, "QA%04X.req", static_cast<unsigned>(i * 977 % 4096));
    names.push_back(name);
    Queue(name, "PhoneNumber=4477009" + std::to_string(i) + "\r\nData=x\r\n");
  }
  std::sort(names.begin(), names.end());
  StartLink(1);
  ASSERT_TRUE(WaitFor([&] { return smsc_.Sent().size() == names.size(); }));
  StopAll();
  std::vector<std::string> order;
  for (const Submission& s : smsc_.Sent()) order.push_back(s.file);
  EXPECT_EQ(order, names);
}

// The order across passes when each account's turn ends at the threshold:
// the real link against a model that lists every folder afresh at each turn,
// with files added, removed and named again while the link runs.
struct QueueStep {
  size_t afterSend;     // applied once this many were sent
  bool add;             // else removed
  const char* account;  // "" for the main folder
  const char* name;
};
struct TurnCase {
  const char* what;
  std::vector<QueueStep> steps;
};

TEST_F(LinkThreadTest, AccountTurnsKeepNameOrderWhileTheQueueChanges) {
  Ini("TARSK", "Modem1", "HTTP - one");
  const uint32_t savedThreshold = g_GatewaySettings.userQueueThreshold;
  g_GatewaySettings.userQueueThreshold = 2;  // three messages a turn
  const std::map<std::string, std::vector<std::string>> initial = {
      {"", {"QR0001.req", "QR0002.req", "QR0003.req"}},
      {"a1", {"QA0001.req", "QA0002.req", "QA0003.req", "QA0004.req", "QA0005.req", "QA0006.req", "QA0007.req"}},
      {"a2", {"QB0001.req", "QB0002.req", "QB0003.req", "QB0004.req", "QB0005.req"}},
  };
  const TurnCase cases[] = {
      {"turns only", {}},
      {"new names before and after the rest of a turn's listing",
       {{2, true, "a1", "QA0000.req"}, {2, true, "a1", "QA0100.req"}, {5, true, "a2", "QB0000.req"},
        {8, true, "", "QR0000.req"}, {12, true, "a1", "QA0003x.req"}}},
      {"files removed under the scan", {{1, false, "a1", "QA0005.req"}, {1, false, "a2", "QB0002.req"},
                                         {7, false, "a1", "QA0007.req"}, {7, false, "a2", "QB0005.req"}}},
      {"a name queued again after its send", {{9, true, "a1", "QA0001.req"}, {10, true, "a2", "QB0001.req"}}},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(queue_);
    fs::create_directories(queue_);
    {
      std::lock_guard<std::mutex> l(smsc_.lock);
      smsc_.sent.clear();
    }
    for (const auto& [account, names] : initial) {
      for (const std::string& n : names) Queue(n, "PhoneNumber=447700900001\r\nData=x\r\n", account);
    }
    // The link takes the main folder first, then the accounts in the folder's own order.
    std::vector<std::string> order = {""};
    for (const auto& e : fs::directory_iterator(queue_)) order.push_back(e.path().filename().string());
    auto apply = [&](size_t sent) {
      for (const QueueStep& st : c.steps) {
        if (st.afterSend != sent) continue;
        const std::string dir = std::string(st.account).empty() ? queue_ : queue_ + st.account + "/";
        if (st.add) Queue(st.name, "PhoneNumber=447700900002\r\nData=y\r\n", st.account);
        else fs::remove(dir + st.name);
      }
    };

    // The model: each turn lists its folder afresh, takes what is still there.
    std::map<std::string, std::set<std::string>> model;
    for (const auto& [account, names] : initial) model[account].insert(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int pass = 0; pass < 100; ++pass) {
      for (const std::string& account : order) {
        const std::set<std::string> listed = model[account];
        uint32_t taken = 0;
        for (const std::string& n : listed) {
          if (!model[account].count(n)) continue;
          model[account].erase(n);
          expected.push_back(n);
          for (const QueueStep& st : c.steps) {
            if (st.afterSend != expected.size()) continue;
            if (st.add) model[st.account].insert(st.name);
            else model[st.account].erase(st.name);
          }
          if (!account.empty() && ++taken > 2) break;
        }
      }
    }

    smsc_.afterSend = apply;
    stop_ = false;
    StartLink(1);
    EXPECT_TRUE(WaitFor([&] { return smsc_.Sent().size() >= expected.size(); }));
    EXPECT_TRUE(WaitForPasses(2));
    StopAll();
    smsc_.afterSend = nullptr;
    std::vector<std::string> sent;
    for (const Submission& s : smsc_.Sent()) sent.push_back(s.file);
    EXPECT_EQ(sent, expected);
  }
  g_GatewaySettings.userQueueThreshold = savedThreshold;
}

TEST_F(LinkThreadTest, TemporaryFailureWritesRetryState) {
  Ini("TARSK", "Modem1", "HTTP - one");
  Ini("TARSK", "RetryDelay", "60");
  Ini("TARSK", "RetryDelayAfterAttempts", "1");
  smsc_.statusFor["447700900001"] = 0x58;
  std::string a = Queue("QB0001.req", "PhoneNumber=447700900001\r\nData=hello\r\n");
  StartLink(1);
  ASSERT_TRUE(WaitFor([&] { return ReadFileText(a).find("[ErrorDetail]") != std::string::npos; }));
  ASSERT_TRUE(WaitForPasses(2));
  StopAll();
  std::string text = ReadFileText(a);
  EXPECT_NE(text.find("PhoneNumber=447700900001"), std::string::npos);
  EXPECT_NE(text.find("RetryCount="), std::string::npos);
  EXPECT_NE(text.find("LastRetryTime="), std::string::npos);
  EXPECT_NE(text.find("LastErrorInfo=fake error 88 -- HTTP - one"), std::string::npos);
  EXPECT_EQ(text.find("[ErrorDetail]"), text.rfind("[ErrorDetail]"));  // one section, replaced each time
  EXPECT_NE(OutLog().find("Retry Pending - fake error 88 -- HTTP - one"), std::string::npos);
  EXPECT_FALSE(fs::exists(FailedCopyPath(a)));
}

TEST_F(LinkThreadTest, RejectedMessageKeepsCopyAndSendsFailureReceipt) {
  Ini("TARSK", "Modem1", "HTTP - one");
  Ini("TARSK", "SMPPRejectErrorCodes", "0x45");
  smsc_.statusFor["447700900001"] = 0x45;
  smsc_.statusFor["447700900002"] = 0x45;
  std::string withReceipt =
      Queue("QC0001.req",
            "PhoneNumber=447700900001\r\nSender=Shop\r\nData=Your parcel is on its way\r\nSubmitUser=alice\r\n"
            "ReceiptRequested=Yes\r\n[ErrorDetail]\r\nRetryCount=1\r\nLastRetryTime=20000101000000\r\n");
  std::string without = Queue("QC0002.req", "PhoneNumber=447700900002\r\nData=no receipt\r\n");
  StartLink(1);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(withReceipt) && !fs::exists(without); }));
  StopAll();
  std::string copy = ReadFileText(FailedCopyPath(withReceipt));
  EXPECT_NE(copy.find("Data=Your parcel is on its way"), std::string::npos);
  EXPECT_EQ(copy.find("[ErrorDetail]"), std::string::npos);  // cut before the copy
  EXPECT_TRUE(fs::exists(FailedCopyPath(without)));
  std::vector<std::string> receipts = InboundFiles(".REC");
  ASSERT_EQ(receipts.size(), 1u);  // only the message that asked for one
  std::string r = ReadFileText(receipts[0]);
  EXPECT_EQ(r.rfind("[SMS-IN]\r\n", 0), 0u);
  EXPECT_NE(r.find("ModemName=HTTP - one\r\n"), std::string::npos);
  EXPECT_NE(r.find("RouteToLocalUser=alice\r\n"), std::string::npos);
  EXPECT_NE(r.find("Sender=447700900001\r\n"), std::string::npos);
  EXPECT_NE(r.find("PhoneNumber=Shop\r\n"), std::string::npos);
  EXPECT_NE(r.find("Data=id:QC0001 sub:001 dlvrd:000 submit date:"), std::string::npos);
  EXPECT_NE(r.find("stat:REJECTD err:045 text:Your parcel is on "), std::string::npos);
  EXPECT_NE(r.find("ReceiptFailed=Yes\r\nReceiptMessageId=QC0001\r\n"), std::string::npos);
  EXPECT_NE(OutLog().find("fake error 69 -- HTTP - one"), std::string::npos);
  std::vector<EventRecord> events;
  ASSERT_TRUE(EventLogRead(GetProgramDataDirectory(), 1, events));
  bool reported = false;
  for (auto& e : events) reported |= e.text == "SMS message could not be sent to 447700900001, fake error 69";
  EXPECT_TRUE(reported);
}

TEST_F(LinkThreadTest, NoCopyWhenRetainDaysIsZero) {
  Ini("TARSK", "Modem1", "HTTP - one");
  Ini("TARSK", "ErrorQRetainDays", "0");
  smsc_.statusFor["447700900001"] = 11;  // final by rule
  std::string a = Queue("QD0001.req", "PhoneNumber=447700900001\r\nData=x\r\n");
  StartLink(1);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(a); }));
  StopAll();
  EXPECT_FALSE(fs::exists(FailedCopyPath(a)));
}

TEST_F(LinkThreadTest, ThreadsAndLinksNeverSendOneFileTwice) {
  Ini("TARSK", "Modem1", "HTTP - one");
  Ini("TARSK", "Modem2", "HTTP - two");
  smsc_.sendDelayMs = 1;
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "QE%04d.req", i);
    Queue(name, "PhoneNumber=4477009" + std::to_string(10000 + i) + "\r\nData=x\r\n", i % 3 == 0 ? "acct" : "");
  }
  for (int i = 0; i < 3; ++i) {
    StartLink(1);
    StartLink(2);
  }
  ASSERT_TRUE(WaitFor([&] { return smsc_.Sent().size() >= static_cast<size_t>(n); }));
  ASSERT_TRUE(WaitForPasses(2));
  StopAll();
  std::set<std::string> files;
  std::set<std::string> links;
  for (auto& s : smsc_.Sent()) {
    EXPECT_TRUE(files.insert(s.file).second) << "sent twice: " << s.file;
    links.insert(s.link);
  }
  EXPECT_EQ(files.size(), static_cast<size_t>(n));
  EXPECT_EQ(links.size(), 2u);
}

TEST_F(LinkThreadTest, SegmentsOfOneMessageLeaveOnOneLink) {
  Ini("TARSK", "Modem1", "HTTP - one");
  Ini("TARSK", "Modem2", "HTTP - two");
  smsc_.sendDelayMs = 5;
  for (int group = 0; group < 6; ++group) {
    for (int seq = 1; seq <= 3; ++seq) {
      char name[64];
      snprintf(name, sizeof name, "SAR-Q447700-%x-3-%d.req", 0x1F + group, seq);
      Queue(name, "PhoneNumber=447700900001\r\nUDH=050003" + std::to_string(10 + group) + "030" +
                      std::to_string(seq) + "\r\nData=41\r\n");
    }
  }
  StartLink(1);
  StartLink(2);
  ASSERT_TRUE(WaitFor([&] { return smsc_.Sent().size() >= 18u; }));
  ASSERT_TRUE(WaitForPasses(2));
  StopAll();
  std::map<std::string, std::set<std::string>> linksOfGroup;
  for (auto& s : smsc_.Sent()) linksOfGroup[SARGroupName(s.file)].insert(s.link);
  EXPECT_EQ(linksOfGroup.size(), 6u);
  for (auto& [group, links] : linksOfGroup) EXPECT_EQ(links.size(), 1u) << group;
  for (auto& e : fs::directory_iterator(queue_)) {
    EXPECT_NE(e.path().extension(), ".LCK") << e.path();  // every lock went with its last segment
  }
}

TEST_F(LinkThreadTest, SegmentLockHeldByAnotherLinkRefuses) {
  Ini("TARSK", "Modem1", "HTTP - one");
  // Link two already sent segment 1 of this group.
  Queue("SAR-X-1F-3-2.req", "PhoneNumber=447700900001\r\nData=x\r\n");
  WriteFileText(queue_ + "SAR-X-1F.LCK", std::string("HTTP - two") + '\0' + "older");
  StartLink(1);
  ASSERT_TRUE(WaitForPasses(2));
  StopAll();
  EXPECT_TRUE(smsc_.Sent().empty());
  EXPECT_TRUE(fs::exists(queue_ + "SAR-X-1F-3-2.req"));
  // A claim by another link that sent nothing yet can be taken over.
  WriteFileText(queue_ + "SAR-X-1F.LCK", std::string("Pending:HTTP - two") + '\0');
  UniqueFd lock;
  EXPECT_TRUE(AcquireSARLock("SAR-X-1F-3-2.req", "", "HTTP - one", lock));
  EXPECT_TRUE(lock.valid());
  ReleaseSARLock("SAR-X-1F-3-2.req", "", "HTTP - one", false, lock);
  std::string content = ReadFileText(queue_ + "SAR-X-1F.LCK");
  EXPECT_EQ(content.substr(0, content.find('\0')), "HTTP - one");  // segment file still queued: lock stays
}

// The extended accounting events of a sent, a retried and a refused message
// (and of the failure receipt the refusal sends) describe each message as its
// file holds it.
TEST_F(LinkThreadTest, StatusEventsDescribeTheMessageAsItsFileHoldsIt) {
  AccountingPeer accounting;
  accounting.Start(data_->path() + "accounting.log");
  accounting.Use("/ok");
  TarskStartSettingsForTests().accountingExtended = true;
  Ini("TARSK", "Modem1", "HTTP - one");
  Ini("TARSK", "SMPPRejectErrorCodes", "0x45");
  smsc_.statusFor["447700900002"] = 0x58;
  smsc_.statusFor["447700900003"] = 0x45;
  std::string sent = Queue("QD0001.req",
                           "SubmittedBy=10.0.0.1\r\nSubmitUser=alice\r\nPhoneNumber=447700900001\r\nSender=Shop\r\n"
                           "Data=0A0B\r\nUDH=0605040B8423F0\r\npid=41\r\ndcs=F5\r\nBinary=1\r\nSMSCRoute=HTTP - one\r\n"
                           "NonDelReceiptRequested=Yes\r\n");
  std::string retried = Queue("QD0002.req", "PhoneNumber=447700900002\r\nData=later\r\nReceiptRequested=Yes\r\n");
  std::string refused = Queue("QD0003.req",
                              "SubmitUser=bob\r\nPhoneNumber=447700900003\r\nSender=Desk\r\nData=no\r\n"
                              "ReceiptRequested=Yes\r\n");
  StartLink(1);
  ASSERT_TRUE(WaitFor([&] {
    return !fs::exists(sent) && !fs::exists(refused) && ReadFileText(retried).find("[ErrorDetail]") != std::string::npos;
  }));
  StopAll();
  std::string log = ReadFileText(data_->path() + "accounting.log");
  log = std::regex_replace(log, std::regex("^[0-9]+ [^ ]+ ", std::regex::multiline), "");
  log = std::regex_replace(log, std::regex("date:[0-9]{10}"), "date:##########");
  log = std::regex_replace(log, std::regex("MessageID=[0-9A-F]{8}\\.REC"), "MessageID=*.REC");
  // The retried message may be tried again before the stop: each event once.
  std::vector<std::string> events;
  for (size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    if (std::find(events.begin(), events.end(), line) == events.end()) events.push_back(line);
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "/ok?Type=SMSOut&From=alice&To=447700900001&MessageID=QD0001.req&SubmitIP=10.0.0.1&Sender=Shop"
                        "&Binary=1&PID=41&DCS=F5&UDH=0605040B8423F0&Data=0A0B&ReceiptRequested=Yes"
                        "&SMSCRoute=HTTP%20-%20one&SMSCMsgId=SMSC-QD0001&SMSCName=HTTP%20-%20one&Status=OK",
                        "/ok?Type=SMSOut&To=447700900002&MessageID=QD0002.req&Text=later&ReceiptRequested=Yes"
                        "&SMSCName=HTTP%20-%20one&Status=Error:%20%20fake%20error%2088",
                        "/ok?Type=SMSOut&From=bob&To=447700900003&MessageID=QD0003.req&Sender=Desk&Text=no"
                        "&ReceiptRequested=Yes&SMSCName=HTTP%20-%20one&Status=fake%20error%2069",
                        "/ok?Type=SMSIN&From=bob&To=Desk&MessageID=*.REC&Sender=447700900003"
                        "&Text=id:QD0003%20sub:001%20dlvrd:000%20submit%20date:##########%20done%20date:##########"
                        "%20stat:REJECTD%20err:045%20text:no&SMSCReceiptMsgId=QD0003&SMSCName=HTTP%20-%20one",
                    }));
}

TEST_F(LinkThreadTest, LocalRecipientGoesToTheAccountQueue) {
  Ini("TARSK", "Modem1", "HTTP - one");
  Ini("Inbound SMS Routing", "bob", "1234*");
  ForgetInboundRoutingCache();
  std::string a = Queue("QF0001.req", "PhoneNumber=12345\r\nSender=447700900001\r\nData=to bob\r\n");
  StartLink(1);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(a); }));
  StopAll();
  EXPECT_TRUE(smsc_.Sent().empty());
  bool found = false;
  std::string dir = GetUserQDirectory("bob");
  if (fs::exists(dir)) {
    for (auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) found |= ReadFileText(e.path().string()).find("Data=to bob") != std::string::npos;
    }
  }
  EXPECT_TRUE(found);
}

// The virtual SDK link (link number 0, the real branch factory) has no
// connection to fail: it comes up at once and its passes deliver locally.
// Messages for numbers of SDK clients whose endpoint does not answer wait
// with a connection failure that never ends them (RetryMaxAttempts 0 would
// end any other); everything else is left alone, above all while
// SDKLinkEnabled is off.
TEST_F(LinkThreadTest, SdkLinkDeliversLocallyAndHoldsSdkClientMessages) {
  Ini("TARSK", "RetryMaxAttempts", "0");
  Ini("TARSK", "RetryDelay", "3600");
  Ini("TARSK", "InitRetryDelay", "1");
  Ini("TARSK", "InitRetryDelayMultiplier", "0");
  Ini("Inbound SMS Routing", "bob", "1234*");
  const std::string unreachable = "127.0.0.1:" + std::to_string(test_support::FreePort());
  Ini("SDKLink", "447700900777", unreachable.c_str());
  ForgetInboundRoutingCache();
  const std::string link = "SDKLINK - VirtualSMSC";
  // With Debug2 on, a pass traces each file it meets under the link's name.
  g_GatewaySettings.debug2 = true;
  g_Trace.debug = true;
  SetDebugLogName("SMSDEBUG", data_->path());
  auto passesMet = [&](const std::string& path) {
    std::string line = link + ":  " + fs::path(path).filename().string() + "\r\n";
    return CountOf(ReadFileText(data_->path() + "SMSDEBUG.LOG"), line);
  };
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "SDKLinkEnabled yes" : "SDKLinkEnabled no");
    Ini("TARSK", "SDKLinkEnabled", enabled ? "Yes" : "No");
    std::string tag = enabled ? "1" : "0";
    std::string local = Queue("QS" + tag + "001.req", "PhoneNumber=12345\r\nSender=447700900001\r\nData=to bob\r\n");
    std::string client = Queue("QS" + tag + "002.req", "PhoneNumber=447700900777\r\nData=to the app\r\n");
    std::string other = Queue("QS" + tag + "003.req", "PhoneNumber=447700900888\r\nData=for a real SMSC\r\n");
    stop_ = false;
    threads_.emplace_back([this] { RunLinkThread(0, MakeLinkBranch, &stop_); });
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(local); }));
    if (enabled) {
      EXPECT_TRUE(WaitFor([&] { return ReadFileText(client).find("[ErrorDetail]") != std::string::npos; }));
    }
    // Met in a second pass: the first one was done with them. An unreachable
    // client is a failure of the link until the link's next start.
    const std::string failure = enabled ? "HTTPSMSC:  Unable to connect to server " + unreachable : "";
    bool failed = false;
    EXPECT_TRUE(WaitFor([&] {
      failed = failed || GetLinkErrorState(link) == failure;
      return passesMet(client) >= 2 && passesMet(other) >= 2 && failed;
    }));
    StopAll();
    std::string clientText = ReadFileText(client);
    if (enabled) {
      EXPECT_NE(clientText.find("LastErrorInfo=HTTPSMSC:  Unable to connect to server " + unreachable + " -- " + link),
                std::string::npos) << clientText;
      EXPECT_FALSE(fs::exists(FailedCopyPath(client)));  // retried, never failed
    } else {
      EXPECT_EQ(clientText.find("[ErrorDetail]"), std::string::npos);
    }
    EXPECT_EQ(ReadFileText(other).find("[ErrorDetail]"), std::string::npos);  // never this link's
    if (!enabled) {
      EXPECT_EQ(GetLinkErrorState(link), "");
    }
    fs::remove(client);
    fs::remove(other);
  }
  int delivered = 0;
  for (auto& e : fs::recursive_directory_iterator(GetUserQDirectory("bob"))) {
    if (e.is_regular_file()) delivered += ReadFileText(e.path().string()).find("Data=to bob") != std::string::npos;
  }
  EXPECT_EQ(delivered, 2);
  std::string log = OutLog();
  EXPECT_EQ(log.find("System,"), std::string::npos) << log;  // no connection failure of any kind
  std::vector<EventRecord> events;
  ASSERT_TRUE(EventLogRead(GetProgramDataDirectory(), 1, events));
  for (auto& e : events) EXPECT_EQ(e.text.find("Error initializing"), std::string::npos) << e.text;
}

TEST_F(LinkThreadTest, ConnectionFailuresBackOffReportAndResolve) {
  Ini("TARSK", "Modem1", "HTTP - one");
  {
    std::lock_guard<std::mutex> l(smsc_.lock);
    smsc_.connectFails["HTTP - one"] = true;
  }
  std::string a = Queue("QG0001.req", "PhoneNumber=447700900001\r\nData=x\r\n");
  StartLink(1);
  auto eventTexts = [] {
    std::vector<EventRecord> events;
    EXPECT_TRUE(EventLogRead(GetProgramDataDirectory(), 1, events));
    std::vector<std::string> texts;
    for (auto& e : events) texts.push_back(e.text);
    return texts;
  };
  auto has = [&](const std::string& text) {
    for (auto& t : eventTexts()) {
      if (t == text) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return GetLinkErrorState("HTTP - one") == "FAKE Failure -- Unable to connect"; }));
  ASSERT_TRUE(WaitFor([&] { return has("Error initializing SMSC Interface 'HTTP - one'.  Interface is not available."); }));
  EXPECT_TRUE(fs::exists(a));  // a failure to connect never ends a message
  {
    std::lock_guard<std::mutex> l(smsc_.lock);
    smsc_.connectFails["HTTP - one"] = false;
  }
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(a); }));
  StopAll();
  EXPECT_EQ(GetLinkErrorState("HTTP - one"), "");
  EXPECT_FALSE(fs::exists(LinkErrorFileName("HTTP - one")));
  EXPECT_TRUE(has("SMSC Interface 'HTTP - one' successfully initiaized.  Error condition resolved."));
  int reports = 0;
  for (auto& t : eventTexts()) reports += t.find("Error initializing") != std::string::npos;
  EXPECT_EQ(reports, 1);  // reported once, not at every attempt
  EXPECT_NE(OutLog().find("System,,HTTP - one,FAKE Failure -- Unable to connect"), std::string::npos);
}

TEST_F(LinkThreadTest, BackupLinkTakesOverWhilePrimaryIsDown) {
  Ini("TARSK", "Modem1", "HTTP - primary");
  Ini("TARSK", "Modem2", "HTTP - backup");
  Ini("HTTP - backup", "BackupForRoute", "HTTP - primary");
  {
    std::lock_guard<std::mutex> l(smsc_.lock);
    smsc_.connectFails["HTTP - primary"] = true;
  }
  unsigned checks = BackupNotNeededChecksForTests();
  StartLink(2);
  ASSERT_TRUE(WaitFor([&] { return BackupNotNeededChecksForTests() > checks; }));
  {
    std::lock_guard<std::mutex> l(smsc_.lock);
    EXPECT_EQ(smsc_.connects["HTTP - backup"], 0);  // primary healthy (no error file yet): idle
  }
  StartLink(1);
  std::string a = Queue("QH0001.req", "PhoneNumber=447700900001\r\nData=x\r\nSMSCRoute=HTTP - primary\r\n");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(a); }));
  std::vector<Submission> sent = smsc_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].link, "HTTP - backup");
  StopAll();
}

}  // namespace
