// Tests of modem reception against the fake modem on a pseudo-terminal named
// "COM7:" through [SerialPorts]: storages listed, each entry stored as an
// inbound file and then deleted, the listing rules (read messages, storages
// reported empty, text mode and its "UREAD" retry), receipts for messages
// the link sent, indications arriving in the middle of a reply, and nothing
// deleted or acknowledged while the inbound directory cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <memory>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/links/modem_device.h"
#include "gateway/links/modem_receive.h"
#include "gateway/routing/inbound_routing.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/fake_modem.h"

namespace fs = std::filesystem;
using modem_test::FakeModem;
using modem_test::Json;

namespace {

// Large enough for every listing in these tests; AListingLongerThanTheBufferLosesNothing passes
// 300 instead to force a cut.
constexpr size_t kBufferSize = 65536;

// An 8-bit SMS-DELIVER from +447700900456 whose data is the two octets of n.
std::string Pdu(unsigned n) {
  // "%04X" gives four hex digits plus the terminating zero, so n fits for values up to 0xFFFF:
  // Pdu(20) ends in "020014".
  char data[8];
  std::snprintf(data, sizeof data, "%04X", n);
  // "02" is the user-data length, the two octets that follow; each n gives a distinct Data value
  // in the inbound file.
  return std::string("0791447700091032040C91447700094065000490101231540040") + "02" + data;
}

// The same as an unsolicited indication.
std::string Cmt(unsigned n) { return "\r\n+CMT: ," + std::to_string(Pdu(n).size() / 2 - 8) + "\r\n" + Pdu(n) + "\r\n"; }

// JSON entries for the fake's storage, numbered 1 to count so each entry's data names its
// position. A stat of 0 is listed by AT+CMGL=0; a stat of 1 is a read message, listed only by
// AT+CMGL=1.
std::string PduEntries(unsigned count, int stat = 0) {
  std::string out;
  for (unsigned i = 1; i <= count; ++i) {
    out += std::string(i > 1 ? ", " : "") + "{\"stat\": " + std::to_string(stat) + ", \"pdu\": \"" + Pdu(i) + "\"}";
  }
  return out;
}

class ModemReceptionTest : public ::testing::Test {
 protected:
  // The fake comes first because its pty path is written under [SerialPorts]. The settings are
  // written before LoadModemSet reads them, and the device is opened last.
  void Start(const std::string& config) {
    fake_ = std::make_unique<FakeModem>(config);
    ASSERT_TRUE(fake_->ready());
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    SMSIniWriteProfileString("TARSK", "Modem1", "COM7:");
    SMSIniWriteProfileString("SerialPorts", "COM7", fake_->pty().c_str());
    SMSIniWriteProfileString("Modem - COM7:", "PhoneNumber", "+15550009999");
    // Both keys are written with nullptr, so a case that does not set them runs with their
    // default.
    for (const char* key : {"ProcessReadMessages", "OldPollingLogic"})
      SMSIniWriteProfileString("Modem - COM7:", key, nullptr);
    ForgetInboundRoutingCache();
    LoadModemSet(1, "COM7:", set_);
    // Set after loading, so that SM is selected whatever the settings say; StoragesInTheirOrder
    // changes these flags directly.
    set_.storageSM = true;
    reader_.linkName = "COM7:";
    reader_.set = &set_;
    // ModemReceiveMessages writes the receive time through this pointer; the tests read
    // lastReceive_ to see whether a received message was counted.
    reader_.lastReceiveTime = &lastReceive_;
    InitTAPIThread(tapi_);
    port_ = OpenDevice("COM7:", tapi_, call_, "", reader_);
    ASSERT_TRUE(port_.valid());
    SetModemPollingTimeouts("COM7:", port_);
  }
  void TearDown() override {
    port_.Close();
    CloseSMSInLog();
    ForgetInboundRoutingCache();
  }

  // Passing the error_code means a missing inbound directory yields an empty list rather than an
  // exception; sorting gives a stable order.
  std::vector<std::string> InboundFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(GetSmsInDirectory(), ec))
      if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  // Sends one command with its CR and reads the reply for up to seconds, with a limit of 8192
  // bytes.
  std::string Exchange(const std::string& command, int seconds = 10) {
    EXPECT_EQ(SendModemCommand(port_, command + "\r"), 1);
    std::string reply;
    ReadModemReply(port_, reply, 8192, nullptr, nullptr, static_cast<unsigned>(seconds), reader_, false);
    return reply;
  }
  // The commands the fake received that begin with prefix.
  std::vector<std::string> Commands(const std::string& prefix) {
    std::vector<std::string> out;
    // rfind(prefix, 0) == 0 is a prefix test on each line the fake logged.
    for (const std::string& l : fake_->Log())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  QueueDataFolder data_;
  std::unique_ptr<FakeModem> fake_;
  ModemSet set_;
  ModemReader reader_;
  time_t lastReceive_ = 0;
  TAPIInstance tapi_;
  TAPICall call_;
  ModemPort port_;
  // The same buffer is passed to each ModemReceiveMessages call made in a test.
  std::string buffer_;
};

TEST_F(ModemReceptionTest, EachStoredEntryBecomesAnInboundFileAndIsDeleted) {
  Start("{\"baud\": 115200, \"storages\": {\"SM\": [" + PduEntries(20) + "]}}");
  EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, kBufferSize, false), 1);
  const auto files = InboundFiles();
  ASSERT_EQ(files.size(), 20u);
  std::set<std::string> data;
  for (const auto& f : files) {
    const std::string text = ReadFileText(f);
    EXPECT_NE(text.find("Sender=+447700900456\r\nPhoneNumber=+15550009999\r\ndcs=4\r\n"), std::string::npos) << text;
    // Four hex digits of data per file; 20 distinct values mean each entry was stored once.
    data.insert(text.substr(text.find("Data=") + 5, 4));
  }
  EXPECT_EQ(data.size(), 20u);
  std::vector<std::string> deletions = Commands("AT+CMGD=");
  ASSERT_EQ(deletions.size(), 20u);
  // Deletions go out in index order, each after its entry was stored.
  for (unsigned i = 1; i <= 20; ++i) EXPECT_EQ(deletions[i - 1], "AT+CMGD=" + std::to_string(i));
  EXPECT_NE(fake_->Storage("SM").find("\"entries\": []"), std::string::npos);
  EXPECT_NE(lastReceive_, 0);
}

TEST_F(ModemReceptionTest, AListingLongerThanTheBufferLosesNothing) {
  Start("{\"echo\": false, \"storages\": {\"SM\": [" + PduEntries(10) + "]}}");
  EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, 300, false), 1);
  // What the buffer held whole was stored and deleted; the entry it cut was left on the modem.
  const auto deleted = Commands("AT+CMGD=");
  EXPECT_GE(deleted.size(), 1u);
  EXPECT_LT(deleted.size(), 10u);
  std::set<std::string> stored, removed;
  for (const auto& f : InboundFiles()) {
    const std::string text = ReadFileText(f);
    // Parsing the data as base 16 recovers the entry number: "0003" gives 3, which is compared
    // with the index after "AT+CMGD=" (8 characters).
    stored.insert(std::to_string(std::stoul(text.substr(text.find("Data=") + 5, 4), nullptr, 16)));
  }
  for (const auto& d : deleted) removed.insert(d.substr(8));
  // Stored and deleted entries must be the same set: nothing deleted unstored, nothing stored left
  // behind.
  EXPECT_EQ(stored, removed);
  EXPECT_EQ(CountOf(fake_->Storage("SM"), "\"pdu\""), 10u - deleted.size());
  // The listings' tails were read to their OK: the next reply is the modem's answer to the next command.
  EXPECT_EQ(Exchange("AT+CGMI"), "\r\nFake modem\r\n\r\nOK\r\n");
}

// The "cpms_used" reply lets the fake report a storage as empty while it still holds an entry, so
// the test can tell whether the count is trusted.
TEST_F(ModemReceptionTest, ListingRules) {
  struct Case {
    const char* name;
    const char* processRead;  // nullptr: default
    const char* oldPolling;
    std::string storage;      // the fake's SM entries
    const char* cpmsUsed;     // what "AT+CPMS=" reports as used, nullptr: the truth
    std::vector<std::string> listings;
    size_t files;
  };
  const std::vector<Case> cases = {
      {"unread and read listed", nullptr, nullptr, PduEntries(1, 0) + ", {\"stat\": 1, \"pdu\": \"" + Pdu(9) + "\"}",
       nullptr, {"AT+CMGL=0", "AT+CMGL=1"}, 2},
      {"read messages left out", "No", nullptr, PduEntries(1, 1), nullptr, {"AT+CMGL=0"}, 0},
      {"a storage reported empty is not listed", nullptr, nullptr, PduEntries(1), "0", {}, 0},
      {"OldPollingLogic lists it all the same", nullptr, "Yes", PduEntries(1), "0", {"AT+CMGL=0", "AT+CMGL=1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new fake and a new open port, and the inbound directory is cleared so
    // earlier files do not count.
    TearDown();
    fs::remove_all(GetSmsInDirectory());
    Start(std::string("{\"storages\": {\"SM\": [") + c.storage + "]}" +
          (c.cpmsUsed ? std::string(", \"cpms_used\": {\"SM\": ") + c.cpmsUsed + "}" : "") + "}");
    // Written after Start, which cleared both keys; the expected listings show these values are in
    // effect for the following receive.
    if (c.processRead) SMSIniWriteProfileString("Modem - COM7:", "ProcessReadMessages", c.processRead);
    if (c.oldPolling) SMSIniWriteProfileString("Modem - COM7:", "OldPollingLogic", c.oldPolling);
    EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, kBufferSize, false), 1);
    EXPECT_EQ(Commands("AT+CMGL"), c.listings);
    // Whatever the case, the first selection names SM alone.
    EXPECT_EQ(Commands("AT+CPMS=")[0], "AT+CPMS=\"SM\"");
    EXPECT_EQ(InboundFiles().size(), c.files);
  }
}

// The fake offers BR, SM and ME; selections follow that order, and with neither SM nor ME chosen
// both are used and BR is dropped.
TEST_F(ModemReceptionTest, StoragesInTheirOrder) {
  Start("{\"cpms_list\": [\"BR\", \"SM\", \"ME\"], \"storages\": {\"BR\": [" + PduEntries(1) + "]}}");
  struct Case {
    bool br, sm, me;
    std::vector<std::string> selected;
  };
  const Case cases[] = {
      {true, true, true, {"AT+CPMS=\"BR\"", "AT+CPMS=\"SM\"", "AT+CPMS=\"ME\""}},
      {false, false, true, {"AT+CPMS=\"ME\""}},
      {true, false, false, {"AT+CPMS=\"SM\"", "AT+CPMS=\"ME\""}},  // neither SM nor ME: both, and no BR
  };
  for (const Case& c : cases) {
    const size_t before = Commands("AT+CPMS=").size();
    set_.storageBR = c.br;
    set_.storageSM = c.sm;
    set_.storageME = c.me;
    EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, kBufferSize, false), 1);
    const auto all = Commands("AT+CPMS=");
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.selected);
  }
  // One file over all three runs: BR's entry is stored and deleted in the first, so later runs
  // find nothing there.
  EXPECT_EQ(InboundFiles().size(), 1u);  // the cell broadcast storage's entry
}

// The stored text has trailing spaces that the inbound file drops; with "text_unread_error" the
// fake refuses the first listing, and exactly one AT+CMGL="UREAD" follows.
TEST_F(ModemReceptionTest, TextModeAndTheUnreadRetry) {
  for (bool unreadError : {false, true}) {
    SCOPED_TRACE(unreadError ? "REC UNREAD refused" : "REC UNREAD");
    TearDown();
    fs::remove_all(GetSmsInDirectory());
    Start(std::string("{\"text_unread_error\": ") + (unreadError ? "true" : "false") +
          ", \"storages\": {\"SM\": [{\"stat\": 0, \"sender\": \"+447700900456\", \"text\": \"see you at 8  \"}]}}");
    // Puts the fake in text mode to match the true passed as the last argument of
    // ModemReceiveMessages.
    EXPECT_TRUE(HasOKResponse(Exchange("AT+CMGF=1")));
    EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, kBufferSize, true), 1);
    const auto files = InboundFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(ReadFileText(files[0]).find("Sender=+447700900456\r\nPhoneNumber=+15550009999\r\nData=see you at 8\r\n"),
              std::string::npos)
        << ReadFileText(files[0]);
    EXPECT_EQ(Commands("AT+CMGD="), std::vector<std::string>{"AT+CMGD=1"});
    EXPECT_EQ(Commands("AT+CMGL=\"UREAD\"").size(), unreadError ? 1u : 0u);
  }
}

TEST_F(ModemReceptionTest, AReportForAStoredReferenceBecomesAReceiptForTheLocalMessage) {
  Start(
      "{\"storages\": {\"SM\": [{\"pdu\": \"079144770009103206110B915155001032F4901012315400409910123164038800\"}, "
      "{\"pdu\": \"not a pdu\"}]}}");
  // The key joins the report's reference and the recipient's last 8 digits, so the report is
  // matched to local message "20261212-0001".
  ASSERT_NE(SMSCMessageIdAdd("COM7:", "11-50001234", "20261212-0001", "", "+15550009999", "+15550001234"), 0);
  EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, kBufferSize, false), 1);
  const auto files = InboundFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).extension(), ".rec");
  const std::string text = ReadFileText(files[0]);
  EXPECT_NE(text.find("Data=id:20261212-0001 sub:001 dlvrd:001 submit date:0901211345 done date:9901211346 "
                      "stat:DELIVRD err:000\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ReceiptMessageId=20261212-0001\r\n"), std::string::npos) << text;
  // The entry that is no PDU is left on the modem.
  EXPECT_EQ(Commands("AT+CMGD="), std::vector<std::string>{"AT+CMGD=1"});
  // Stays 0 because a status report does not set the receive time.
  EXPECT_EQ(lastReceive_, 0);  // a report is no received message
}

// With a file named SMS-IN standing where the inbound directory should be, no entry can be stored.
TEST_F(ModemReceptionTest, NothingIsDeletedOrAcknowledgedUntilItIsStored) {
  Start("{\"echo\": false, \"storages\": {\"SM\": [" + PduEntries(3) + "]}}");
  reader_.ackEnabled = true;
  // Removing the directory and writing a file of the same name makes every store fail, so nothing
  // may be deleted or acknowledged.
  fs::remove_all(GetSmsInDirectory());
  WriteFileText(data_.path() + "SMS-IN", "a file where the directory should be");

  EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, kBufferSize, false), 1);
  EXPECT_TRUE(Commands("AT+CMGD=").empty());
  // An indication in the middle of a reply: taken out, not acknowledged.
  fake_->Set("rules", "[{\"match\": \"AT+CSQ\", \"reply\": \"\\r\\n+CSQ: 20,99\\r\\n\\r\\nOK\\r\\n\", \"inject\": " +
                          Json(Cmt(77)) +
                          ", \"where\": \"middle\", \"bytewise\": true}]");
  // The indication ends after its hex digits: the line ends around it stay.
  EXPECT_EQ(Exchange("AT+CSQ"), "\r\n+CSQ: 20\r\n\r\n,99\r\n\r\nOK\r\n");
  // A plain AT after the CSQ exchange; once its reply has come, everything sent before it is in
  // the fake's log.
  EXPECT_EQ(Exchange("AT"), "\r\nOK\r\n");  // the last command: everything before it is in the log
  EXPECT_TRUE(Commands("AT+CNMA").empty());

  // Fixed: the next poll stores and deletes, the next delivery is acknowledged.
  fs::remove(data_.path() + "SMS-IN");
  // The three entries left on the modem by the failed poll are stored and deleted now.
  EXPECT_EQ(ModemReceiveMessages(port_, reader_, buffer_, kBufferSize, false), 1);
  EXPECT_EQ(Commands("AT+CMGD=").size(), 3u);
  EXPECT_EQ(InboundFiles().size(), 3u);
  fake_->Set("rules", "[{\"match\": \"AT+CSQ\", \"reply\": \"\\r\\n+CSQ: 20,99\\r\\n\\r\\nOK\\r\\n\", \"inject\": " +
                          Json(Cmt(78)) +
                          ", \"where\": \"middle\", \"bytewise\": true}]");
  // AT+CNMA goes out at once, in the middle of the exchange: its own OK may
  // come after the reply's.
  const std::string reply = Exchange("AT+CSQ");
  // A prefix test, because the OK for AT+CNMA may follow the CSQ reply in the same read.
  EXPECT_EQ(reply.rfind("\r\n+CSQ: 20\r\n\r\n,99\r\n\r\nOK\r\n", 0), 0u) << reply;
  EXPECT_TRUE(fake_->WaitFor("AT+CNMA"));
  const auto files = InboundFiles();
  ASSERT_EQ(files.size(), 4u);
  size_t with78 = 0;
  // 78 is 0x4E, so "Data=004E" marks the file stored from Cmt(78); exactly one must exist, and the
  // earlier Cmt(77) left none.
  for (const auto& f : files) with78 += ReadFileText(f).find("Data=004E\r\n") != std::string::npos ? 1 : 0;
  EXPECT_EQ(with78, 1u);
}

// ---- Opening ------------------------------------------------------------------------------
class ModemOpenTest : public ModemReceptionTest {};

TEST_F(ModemOpenTest, SpeedSearchAndTheEscapeBeforeTheSecondATZ) {
  struct Case {
    const char* name;
    const char* config;
    std::vector<std::string> commands;  // the fake's log up to the opening's end
  };
  const std::vector<Case> cases = {
      {"answers at 115200", "{\"baud\": 115200}", {"ATZ"}},
      {"silent until +++ATH0 and ESC", "{\"baud\": 115200, \"silent_until_escape\": true}",
       {"ATZ", "+++", "ATH0", "<ESC>", "ATZ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    testing::internal::CaptureStderr();
    Start(c.config);
    const std::string trace = testing::internal::GetCapturedStderr();
    // Start's trace on stderr must report that the modem was set up at 115200 bps in both cases.
    EXPECT_NE(trace.find("TestModemSpeed: Initialised modem at 115200 bps"), std::string::npos) << trace;
    EXPECT_EQ(fake_->Log(), c.commands);
  }
}

TEST_F(ModemOpenTest, AModemThatNeverAnswersIsHammeredOnce) {
  // A separate fake and OpenDevice call are used instead of Start, because Start asserts that the
  // port opened.
  FakeModem fake("{\"atz_error\": true}");
  ASSERT_TRUE(fake.ready());
  SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
  WriteFileText(data_.path() + "TARSK.INI", "[SerialPorts]\r\nCOM7=" + fake.pty() + "\r\n");
  reader_.linkName = "COM7:";
  testing::internal::CaptureStderr();
  ModemPort port = OpenDevice("COM7:", tapi_, call_, "", reader_);
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(port.valid());
  // The message is matched as the code writes it, spelling included.
  EXPECT_EQ(CountOf(trace, "OpenDevice: Could not negotation modem speed"), 1u) << trace;
  EXPECT_EQ(CountOf(trace, "HammerNonResponsiveModem: Begin"), 1u);
  EXPECT_EQ(CountOf(trace, "HammerNonResponsiveModem: FAILED"), 1u);
  // Two ATZ at each of the six search speeds and the six hammer speeds.
  EXPECT_EQ(fake.Count("ATZ"), 24u);
}

// The child opens the pty, takes an exclusive flock and only then writes to the pipe. The parent's
// read blocks until that byte arrives, so OpenDevice runs while the lock is held and sends nothing
// to the fake.
TEST_F(ModemOpenTest, ADeviceAnotherProcessHoldsIsNotOpened) {
  FakeModem fake("{}");
  ASSERT_TRUE(fake.ready());
  SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
  WriteFileText(data_.path() + "TARSK.INI", "[SerialPorts]\r\nCOM7=" + fake.pty() + "\r\n");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(fake.pty().c_str(), O_RDWR | O_NOCTTY);
    ::flock(fd, LOCK_EX);
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  testing::internal::CaptureStderr();
  ModemPort port = OpenDevice("COM7:", tapi_, call_, "", reader_);
  const std::string trace = testing::internal::GetCapturedStderr();
  // The holder is killed before the checks, so the lock is released whatever they find.
  test_support::StopChild(holder, SIGKILL, std::chrono::seconds(5));
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(port.valid());
  EXPECT_NE(trace.find("OpenDevice: Unable to open device COM7:, this device is already open by another application"),
            std::string::npos)
      << trace;
  EXPECT_EQ(fake.Log().size(), 0u);
}

TEST_F(ModemOpenTest, ADeviceNamedByPathOrByItsIdName) {
  FakeModem first("{}"), second("{}");
  ASSERT_TRUE(first.ready() && second.ready());
  test_support::TempFolder byId("by-id");
  fs::create_symlink(first.pty(), byId / "usb-Acme_Modem_One-if00");
  fs::create_symlink(second.pty(), byId / "usb-Acme_Modem_Two-if00");
  ::setenv("TARSK_SERIAL_BY_ID", byId.path().c_str(), 1);
  InitTAPIThread(tapi_);
  struct Case {
    std::string name;
    const FakeModem* expected;
  };
  for (const Case& c : {Case{"acme_modem_two", &second}, Case{first.pty(), &first}}) {
    SCOPED_TRACE(c.name);
    ModemPort port = OpenDevice(c.name, tapi_, call_, "", reader_);
    ASSERT_TRUE(port.valid());
    ASSERT_EQ(SendModemCommand(port, "AT+CGMI\r"), 1);
    EXPECT_TRUE(c.expected->WaitFor("AT+CGMI"));
  }
  ::unsetenv("TARSK_SERIAL_BY_ID");
  // One AT+CGMI each shows that each name opened its own fake and no other.
  EXPECT_EQ(first.Count("AT+CGMI"), 1u);
  EXPECT_EQ(second.Count("AT+CGMI"), 1u);
  // "COM7" without its colon, or "COM7:x", is a device name, not a port.
  EXPECT_FALSE(OpenDevice("COM7", tapi_, call_, "", reader_).valid());
}

}  // namespace
