// Tests of inbound routing to local accounts: the [Inbound SMS Routing]
// table (longest pattern, exclusions, service types), preset accounts, the
// cache and its re-read after a change, and the files DeliverToLocalUser writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/routing/inbound_routing.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/flush_seam.h"

namespace fs = std::filesystem;

namespace {

class InboundRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    clock_ = std::make_unique<ClockForTests>([this] { return static_cast<int64_t>(now_.load()); });
    ForgetInboundRoutingCache();
  }
  void TearDown() override {
    clock_.reset();
    ForgetInboundRoutingCache();
    CloseSMSOutLog();
    CloseSMSInLog();
  }
  void Routing(const std::string& entries) {
    WriteFileText(data_.path() + "TARSK.INI", "[TARSK]\r\nDebug=0\r\n[Inbound SMS Routing]\r\n" + entries);
  }
  std::string Route(const char* recipient, const char* serviceType = "", const char* preset = "") {
    std::string account = "stale";
    bool found = GetInboundSMSRoute(recipient, serviceType, preset, account);
    EXPECT_EQ(found, !account.empty());
    return account;
  }
  // The only file of a directory (empty when there is not exactly one).
  static std::string OnlyFile(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.is_regular_file()) files.push_back(e.path().string());
    return files.size() == 1 ? files[0] : "";
  }

  static std::string Directory(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

  QueueDataFolder data_;
  std::atomic<uint64_t> now_{1000000};
  std::unique_ptr<ClockForTests> clock_;
};

struct RouteCase {
  const char* entries;
  const char* recipient;
  const char* serviceType;
  const char* account;  // "" when none
};

TEST_F(InboundRoutingTest, RoutingTableCases) {
  const RouteCase cases[] = {
      {"acme=4477*\r\nbeta=44771*\r\n", "447712", "", "beta"},
      {"acme=4477*\r\nbeta=44771*\r\n", "447799", "", "acme"},
      {"acme=4477*\r\nbeta=44771*\r\n", "331234", "", ""},
      {"acme=4477*\r\nbeta=44771*,!4477123\r\n", "4477123", "", "acme"},
      {"acme=4477*\r\nbeta=44771*, !4477123\r\n", "4477124", "", "beta"},
      {"acme=4477*\r\nbeta=4477*\r\n", "447712", "", "acme"},  // tie: the earlier entry
      {"acme=33*, 4477*\r\n", "447712", "", "acme"},            // blanks after commas
      {"svc=service_type=WAP\r\nacme=4477*\r\n", "331234", "WAP", "svc"},
      {"svc=service_type=WAP\r\nacme=4477*\r\n", "447712", "WAP", "acme"},   // a later pattern matches
      {"acme=4477*\r\nsvc=service_type=WAP\r\n", "447712", "WAP", "svc"},    // clears earlier choices
      {"acme=4477*\r\nsvc=service_type=WAP\r\n", "447712", "MMS", "acme"},
      {"svc=service_type=MMS,4477*\r\n", "447712", "WAP", ""},               // condition does not hold
      {"svc=service_type=WAP*,4477*\r\n", "447712", "WAPX", "svc"},
      {"svc=service_type=WAP*,4477*\r\n", "331234", "WAPX", ""},
      {"acme=44*,!service_type=WAP\r\n", "447712", "WAP", ""},
      {"acme=44*,!service_type=WAP\r\n", "447712", "", "acme"},
      {"first=service_type=WAP\r\nsecond=service_type=WAP\r\n", "1", "WAP", "first"},
      {"", "447712", "", ""},
  };
  for (const RouteCase& c : cases) {
    Routing(c.entries);
    ForgetInboundRoutingCache();
    EXPECT_EQ(Route(c.recipient, c.serviceType), c.account)
        << c.entries << " / " << c.recipient << " / " << c.serviceType;
  }
}

TEST_F(InboundRoutingTest, PresetAccountNeedsItsReceiveFlag) {
  Routing("acme=44*\r\n");
  EXPECT_EQ(Route("447712", "", "~smsin"), "~smsin");
  EXPECT_EQ(Route("447712", "", "bob"), "acme");  // no RECV.FLG: the table decides
  EXPECT_EQ(Route("331234", "", "bob"), "");
  WriteFileText(ReceiveFlagFile("bob"), "");
  EXPECT_EQ(ReceiveFlagFile("bob"), GetUsersDirectory("bob") + "RECV.FLG");
  EXPECT_EQ(Route("331234", "", "bob"), "bob");
}

TEST_F(InboundRoutingTest, TableIsReadAgainAfterAChangeOnlyOnceTheCheckIsDue) {
  Routing("acme=44*\r\n");
  EXPECT_EQ(Route("447712"), "acme");
  Routing("beta=44*\r\n");
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};  // a write time surely different
  ASSERT_EQ(::utimensat(AT_FDCWD, (data_.path() + "TARSK.INI").c_str(), later, 0), 0);
  now_ += kInboundRoutingCheckMs - 1;
  EXPECT_EQ(Route("447712"), "acme");
  now_ += 1;
  EXPECT_EQ(Route("447712"), "beta");

  // A file that cannot be read leaves the cached table in force.
  fs::remove(data_.path() + "TARSK.INI");
  now_ += kInboundRoutingCheckMs;
  EXPECT_EQ(Route("447712"), "beta");
}

TEST_F(InboundRoutingTest, ScansStaySafeWhileTheTableIsReplaced) {
  Routing("acme=44*\r\n");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        std::string account;
        GetInboundSMSRoute("447712", "", "", account);
        if (account != "acme" && account != "beta") ++bad;
      }
    });
  }
  std::string ini = data_.path() + "TARSK.INI";
  for (int round = 0; round < 200; ++round) {
    // Replaced whole, as the configuration writers do.
    WriteFileText(ini + ".new", std::string("[Inbound SMS Routing]\r\n") + (round % 2 ? "acme=44*\r\n" : "beta=44*\r\n"));
    struct timespec t[2] = {{0, UTIME_OMIT}, {1000000000 + round, 0}};
    ::utimensat(AT_FDCWD, (ini + ".new").c_str(), t, 0);
    fs::rename(ini + ".new", ini);
    now_ += kInboundRoutingCheckMs;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

SMSMessageRecord SampleRecord() {
  SMSMessageRecord r;
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.Sender, "+441111");
  std::strcpy(r.PhoneNumber, "5555");
  std::strcpy(r.Data, "hello\r\nworld");
  std::strcpy(r.UDH, "050003010201");
  r.PID = 0x41;
  r.Flags = kMsgReceiptRequested;
  std::strcpy(r.ServiceType, "WAP");
  std::strcpy(r.ModemName, "SMPP - A");
  std::strcpy(r.ModemRouteName, "R");
  return r;
}

TEST_F(InboundRoutingTest, DeliveryToAnAccountWritesARequestAndLogs) {
  SMSMessageRecord r = SampleRecord();
  std::string path;
  ASSERT_TRUE(DeliverToLocalUser(r, "acme", "SMS-IN/0000001.in", &path));
  EXPECT_EQ(path.rfind(GetUserQDirectory("acme"), 0), 0u) << path;  // buckets allowed
  EXPECT_EQ(fs::path(path).extension(), ".req");
  EXPECT_EQ(ReadFileText(path),
            "[SMS]\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=hello\\r\\nworld\r\nUDH=050003010201\r\n"
            "pid=41\r\ndcs=00\r\nBinary=0\r\nReceiptRequested=Yes\r\nServiceType=WAP\r\nModemName=SMPP - A\r\n");
  std::string userLog = ReadFileText(OnlyFile(GetUsersDirectory("acme")));
  EXPECT_NE(userLog.find(",acme,SMSReceive,5555,+441111," + fs::path(path).filename().string() + ",Text"),
            std::string::npos)
      << userLog;
  CloseSMSOutLog();
  std::string outLog = ReadFileText(OnlyFile(GetLogDirectory()));
  EXPECT_NE(outLog.find("OK -- LocalUser:acme"), std::string::npos) << outLog;
}

TEST_F(InboundRoutingTest, DeliveryToTheInboundDirectory) {
  SMSMessageRecord r = SampleRecord();
  r.Flags = kMsgIsReceipt | kMsgReceiptFailed;
  std::strcpy(r.ReceiptMessageId, "ABC123");
  r.Binary = 1;
  std::strcpy(r.Data, "0A0B");
  std::string path;
  ASSERT_TRUE(DeliverToLocalUser(r, "~SMSIN", "x.in", &path));
  EXPECT_EQ(Directory(path), GetSmsInDirectory());
  EXPECT_EQ(fs::path(path).extension(), ".in");
  EXPECT_EQ(ReadFileText(path),
            "[SMS-IN]\r\nSender=+441111\r\nPhoneNumber=5555\r\nData=0A0B\r\nUDH=050003010201\r\n"
            "pid=41\r\ndcs=00\r\nBinary=1\r\nReceiptFailed=Yes\r\nReceiptMessageId=ABC123\r\n"
            "ServiceType=WAP\r\nModemName=SMPP - A\r\n");
  CloseSMSInLog();
  std::string inLog = ReadFileText(OnlyFile(GetLogDirectory()));
  EXPECT_NE(inLog.find(",+441111,R"), std::string::npos) << inLog;

  ASSERT_TRUE(DeliverToLocalUser(r, "~smsin::rct", "x.in", &path));
  EXPECT_EQ(fs::path(path).extension(), ".rct");
  EXPECT_FALSE(DeliverToLocalUser(r, "~SMSIN::../x", "x.in", &path));
}

TEST_F(InboundRoutingTest, LongDataIsCutWithoutSplittingACharacter) {
  SMSMessageRecord r = SampleRecord();
  std::string text(1022, 'a');
  text += "\xC3\xA9";  // a two-byte character across the limit
  text += std::string(500, 'b');
  std::strcpy(r.Data, text.c_str());
  std::string path;
  ASSERT_TRUE(DeliverToLocalUser(r, "acme", "x", &path));
  SMSMessageRecord back;
  std::memset(&back, 0, sizeof back);
  ParseSMSMessage(ReadFileText(path), back);
  EXPECT_EQ(std::string(back.Data), std::string(1022, 'a'));

  r.Binary = 1;
  std::strcpy(r.Data, std::string(2000, 'F').c_str());
  ASSERT_TRUE(DeliverToLocalUser(r, "acme", "x", &path));
  std::memset(&back, 0, sizeof back);
  ParseSMSMessage(ReadFileText(path), back);
  EXPECT_EQ(std::strlen(back.Data), 1022u);  // whole octets only
}

TEST_F(InboundRoutingTest, DeliveryFailsWhenTheQueueCannotBeWritten) {
  SMSMessageRecord r = SampleRecord();
  fs::create_directories(GetUsersDirectory("acme"));
  WriteFileText(GetUsersDirectory("acme") + "Q", "not a directory");
  EXPECT_FALSE(DeliverToLocalUser(r, "acme", "x"));
  WriteFileText(data_.path() + "SMS-IN", "not a directory");
  EXPECT_FALSE(DeliverToLocalUser(r, "~SMSIN", "x"));
}

// The caller deletes the source file once delivery succeeded: a copy that
// could not be synced is no delivery, and it is withdrawn so that the next
// attempt does not make a second one.
TEST_F(InboundRoutingTest, DeliveryFailsWhenItsFileCannotBeSynced) {
  auto files = [] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(GetUsersDirectory("acme"), ec))
      n += e.path().extension() == ".req";
    return n;
  };
  {
    test_support::FlushSeam failing(0, EIO);
    EXPECT_FALSE(DeliverToLocalUser(SampleRecord(), "acme", "x"));
    EXPECT_EQ(files(), 0u);
  }
  EXPECT_TRUE(DeliverToLocalUser(SampleRecord(), "acme", "x"));
  EXPECT_EQ(files(), 1u);
}

}  // namespace
