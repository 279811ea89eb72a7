// Tests of the inbound SMS threads and the receipts thread on inbound files
// laid by hand: where each kind of file goes (local account, ".SMS", a
// stored segment, the kind that takes ".rec"), the recombination of long
// messages (order, give-up after the cut-off, port headers, hostile senders,
// impossible segment numbers), and receipts resolved late or never.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <set>
#include <thread>

#include "gateway/routing/inbound_files.h"
#include "gateway/routing/inbound_receipts_thread.h"
#include "gateway/routing/inbound_segments.h"
#include "gateway/routing/inbound_sms_thread.h"
#include "inbound_thread_fixture.h"
#include "codec/gsm_alphabet.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "tests/test_support/loopback.h"

namespace inbound_test {
namespace {

class InboundThreads : public InboundFixture {
 protected:
  size_t Pass(int kind) { return InboundSMSPass(kind, connection_); }
  static void BackDate(const std::string& path, int minutes) {
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= minutes * 60;
    times[1] = times[0];
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
  TwoWayConnection connection_;
};

TEST_F(InboundThreads, EachFileGoesWhereItBelongs) {
  data_.Ini("Inbound SMS Routing", "acme", "4477*");
  data_.Ini("Inbound SMS Routing", "nobody", "4488*");  // no RECV.FLG: the table still names it
  WriteFileText(ReceiveFlagFile("acme"), "");
  struct Case {
    const char* name;
    const char* lines;
    const char* where;  // "acme", "nobody", "SMS" (kept), "left" (not taken by kind 1)
  } cases[] = {
      {"A1.in", "Sender=111\r\nPhoneNumber=447700\r\nData=to acme\r\n", "acme"},
      {"A2.in", "Sender=111\r\nPhoneNumber=448800\r\nData=to nobody\r\n", "nobody"},
      {"A3.in", "Sender=111\r\nPhoneNumber=999\r\nData=no one\r\n", "SMS"},
      {"A4.in", "Sender=111\r\nData=no recipient\r\n", "SMS"},
      // A UDH that is neither a segment nor a push: an ordinary message.
      {"A5.in", "Sender=111\r\nPhoneNumber=999\r\nUDH=0605040B8423F0\r\nData=AABB\r\nBinary=1\r\ndcs=4\r\n", "SMS"},
      {"A6.rec", "Sender=111\r\nPhoneNumber=447700\r\nData=receipt\r\nReceiptDelivered=Yes\r\n", "left"},
  };
  for (const Case& c : cases) Lay(c.name, c.lines);
  CountQueuedMessages();
  ASSERT_EQ(GetStatisticsGauge(kCounterSMSInQSize), 6u);
  EXPECT_EQ(Pass(1), 5u);
  std::string acme, nobody;
  for (auto& [path, text] : Files(data_.path() + "USERS/acme/", ".req")) acme += text;
  for (auto& [path, text] : Files(data_.path() + "USERS/nobody/", ".req")) nobody += text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = Value(std::string("\r\n") + c.lines, "Data");
    std::string stem = std::string(c.name).substr(0, std::string(c.name).find('.'));
    std::string where = c.where;
    EXPECT_EQ(acme.find("Data=" + data) != std::string::npos, where == "acme");
    EXPECT_EQ(nobody.find("Data=" + data) != std::string::npos, where == "nobody");
    EXPECT_EQ(fs::exists(Root() + stem + ".SMS"), where == "SMS");
    EXPECT_EQ(fs::exists(Root() + c.name), where == "left");
    if (where == "SMS") {
      EXPECT_EQ(ReadFileText(Root() + stem + ".SMS"), "[SMS-IN]\r\n" + std::string(c.lines));
    }
  }
  EXPECT_NE(Trace().find("UDH Dest Port = 2948"), std::string::npos);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), 1u);
  // The receipt is for kind 2 alone; kind 0 leaves it too.
  EXPECT_EQ(Pass(0), 0u);
  EXPECT_EQ(Pass(2), 1u);
  EXPECT_FALSE(fs::exists(Root() + "A6.rec"));
  std::string acmeAfter;
  for (auto& [path, text] : Files(data_.path() + "USERS/acme/", ".req")) acmeAfter += text;
  EXPECT_NE(acmeAfter.find("ReceiptDelivered=Yes"), std::string::npos);
}

TEST_F(InboundThreads, EmptyAndUnreadableFilesAndTheInboundAccountLoop) {
  Lay("E1.in", "Data=nobody at all\r\n");
  // RouteToLocalUser "~SMSIN" would deliver into the very directory the file lies in, for ever.
  Lay("E2.in", "Sender=1\r\nPhoneNumber=2\r\nRouteToLocalUser=~SMSIN\r\nData=loop\r\n");
  EXPECT_EQ(Pass(1), 1u);
  EXPECT_FALSE(fs::exists(Root() + "E1.in"));
  EXPECT_NE(Trace().find("Processing complete (empty) E1.in..."), std::string::npos);
  EXPECT_TRUE(fs::exists(Root() + "E2.SMS"));
  EXPECT_TRUE(Files(Root(), ".in").empty());
}

// A ".SMS" copy that cannot be written leaves the file for the next pass.
TEST_F(InboundThreads, FileStaysWhenItsCopyCannotBeWritten) {
  Lay("C1.in", "Sender=1\r\nPhoneNumber=2\r\nData=keep me\r\n");
  fs::create_directory(Root() + "C1.SMS");  // the copy's name is taken by a folder
  EXPECT_EQ(Pass(1), 0u);
  EXPECT_TRUE(fs::exists(Root() + "C1.in"));
  EXPECT_NE(Trace().find("Processing incomplete C1.in..."), std::string::npos);
  fs::remove(Root() + "C1.SMS");
  EXPECT_EQ(Pass(1), 1u);
  EXPECT_EQ(ReadFileText(Root() + "C1.SMS"), "[SMS-IN]\r\nSender=1\r\nPhoneNumber=2\r\nData=keep me\r\n");
}

// ---- Segments --------------------------------------------------------------------------------

std::string SegmentLines(const std::string& sender, int ref, int count, int n, const std::string& text) {
  char udh[32];
  std::snprintf(udh, sizeof udh, "050003%02X%02X%02X", ref, count, n);
  return "Sender=" + sender + "\r\nPhoneNumber=4400\r\nModemName=SMPP - A\r\nUDH=" + udh +
         "\r\nData=" + PackGSM7Hex(UTF8ToGSM(text), 6) + "\r\nBinary=1\r\n";
}

TEST_F(InboundThreads, SegmentsInAnyOrderMakeOneMessage) {
  Lay("S3.in", SegmentLines("+44-1", 0xA1, 3, 3, " three"));
  EXPECT_EQ(Pass(1), 1u);
  Lay("S1.in", SegmentLines("+44-1", 0xA1, 3, 1, "one"));
  // Another reference from the same sender is another message.
  Lay("T1.in", SegmentLines("+44-1", 0xA2, 2, 1, "other"));
  EXPECT_EQ(Pass(1), 2u);
  // Kind 0 stores segments; only kind 1 combines. A repeated segment replaces the earlier copy.
  Lay("S2a.in", SegmentLines("+44-1", 0xA1, 3, 2, " TWO"));
  EXPECT_EQ(Pass(0), 1u);
  Lay("S2b.in", SegmentLines("+44-1", 0xA1, 3, 2, " two"));
  EXPECT_EQ(Pass(0), 1u);
  EXPECT_EQ(Files(Root(), ".SAR").size(), 4u);
  EXPECT_EQ(Files(Root(), ".in").size(), 0u);
  EXPECT_EQ(Pass(1), 0u);
  auto combined = Files(Root(), ".in");
  ASSERT_EQ(combined.size(), 1u);
  const std::string& text = combined[0].second;
  EXPECT_EQ(Value(text, "Data"), "one two three");
  EXPECT_EQ(Value(text, "Sender"), "+44_1");
  EXPECT_EQ(Value(text, "PhoneNumber"), "4400");
  EXPECT_EQ(text.find("UDH="), std::string::npos);
  EXPECT_EQ(text.find("Binary="), std::string::npos);
  EXPECT_EQ(Files(Root(), ".SAR").size(), 1u);  // the other message waits
}

TEST_F(InboundThreads, MissingSegmentIsGivenUpAfterTheCutOff) {
  Lay("G1.in", SegmentLines("77", 5, 3, 1, "first"));
  Lay("G3.in", SegmentLines("77", 5, 3, 3, " third"));
  EXPECT_EQ(Pass(1), 2u);
  EXPECT_TRUE(Files(Root(), ".in").empty());
  for (auto& [path, text] : Files(Root(), ".SAR")) BackDate(path, kSegmentWaitMinutes + 1);
  EXPECT_EQ(RecombineSARMessages(), 1u);
  auto combined = Files(Root(), ".in");
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(Value(combined[0].second, "Data"), "first third");
  EXPECT_NE(Trace().find("Stopped waiting for " + Root() + "77-5-3-2.SAR"), std::string::npos);
  EXPECT_TRUE(Files(Root(), ".SAR").empty());
}

TEST_F(InboundThreads, SegmentsOfAPushComeOutAsOnePush) {
  // 8-bit data with a concatenation element and the WAP push ports.
  Lay("W1.in", "Sender=9\r\nPhoneNumber=1\r\nUDH=0B05040B8423F00003330201\r\nData=0106\r\nBinary=1\r\ndcs=F5\r\n");
  Lay("W2.in", "Sender=9\r\nPhoneNumber=1\r\nUDH=0B05040B8423F00003330202\r\nData=0A0B\r\nBinary=1\r\ndcs=F5\r\n");
  EXPECT_EQ(Pass(1), 2u);
  auto combined = Files(Root(), ".in");
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(Value(combined[0].second, "UDH"), "0605040B8423F0");
  EXPECT_EQ(Value(combined[0].second, "Data"), "01060A0B");
  EXPECT_EQ(Value(combined[0].second, "Binary"), "1");
  EXPECT_EQ(Value(combined[0].second, "dcs"), "F5");
}

TEST_F(InboundThreads, HostileSendersStayInsideTheInboundDirectory) {
  std::string longSender(300, 'Z');
  struct Case {
    std::string sender, stored;
  } cases[] = {{"../x", ".._x"}, {"a\\b", "a_b"}, {"tab\tbed", "tab_bed"}, {longSender, std::string(149, 'Z')}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    Lay("H" + std::to_string(i) + ".in", SegmentLines(c.sender, 1 + i, 2, 1, "half"));
    EXPECT_EQ(Pass(1), 1u);
    EXPECT_TRUE(fs::exists(Root() + c.stored + "-" + std::to_string(1 + i) + "-2-1.SAR")) << c.stored;
    ++i;
  }
  EXPECT_FALSE(fs::exists(data_.path() + "x-1-2-1.SAR"));
  // Whatever a link lets through, the name stays within a file name's limit.
  EXPECT_LE(GetFileNamePart(InboundSegmentFileName(Root(), longSender + "-/\\", 0xFFFF, 255, 255)).size(), 255u);
  EXPECT_EQ(Files(Root(), ".SAR").size(), 4u);
  for (auto& e : fs::recursive_directory_iterator(data_.path()))
    if (e.path().extension() == ".SAR") {
      EXPECT_EQ(e.path().parent_path().string() + "/", Root());
    }
}

TEST_F(InboundThreads, ImpossibleSegmentNumbersNeverMakeEmptyMessages) {
  // "3 of 2", "1 of 0", "0 of 2": ordinary messages, never stored as segments.
  for (const char* udh : {"050003070203", "050003070001", "050003070200"}) {
    Lay(std::string("I") + udh + ".in", std::string("Sender=5\r\nPhoneNumber=6\r\nUDH=") + udh + "\r\nData=x\r\n");
  }
  // Names that a segment never has, met in the directory.
  WriteFileText(Root() + "5-7-2-3.SAR", "[SMS-IN]\r\nData=stray\r\n");
  WriteFileText(Root() + "x.SAR", "[SMS-IN]\r\nData=odd\r\n");
  EXPECT_EQ(Pass(1), 3u);
  EXPECT_EQ(Files(Root(), ".SMS").size(), 5u);
  EXPECT_TRUE(fs::exists(Root() + "5-7-2-3.SMS"));
  EXPECT_TRUE(fs::exists(Root() + "x.SMS"));
  EXPECT_TRUE(Files(Root(), ".SAR").empty());
  for (auto& [p, t] : Files(Root(), ".SAR")) BackDate(p, 60);
  EXPECT_EQ(Pass(1), 0u);
  EXPECT_TRUE(Files(Root(), ".in").empty());
}

TEST(InboundUDHParse, Table) {
  struct Case {
    const char* udh;
    bool parsed, concat, segment, ports;
    uint32_t ref;
    unsigned count, number, dest, src;
  } cases[] = {
      {"050003A10302", true, true, true, false, 0xA1, 3, 2, 0, 0},
      {"060804012303 02", true, true, true, false, 0x0123, 3, 2, 0, 0},
      {"0605040B8423F0", true, false, false, true, 0, 0, 0, 2948, 9200},
      {"0405020B84", true, false, false, true, 0, 0, 0, 2948, 0},
      {"050003A10304", true, true, false, false, 0xA1, 3, 4, 0, 0},
      {"0500", true, false, false, false, 0, 0, 0, 0, 0},     // element runs past the header
      {"ZZ0003A10302", false, false, false, false, 0, 0, 0, 0, 0},
      {"", false, false, false, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udh);
    std::string udh(c.udh);
    std::erase(udh, ' ');
    InboundUDH u = ParseInboundUDH(udh);
    EXPECT_EQ(u.parsed, c.parsed);
    EXPECT_EQ(u.concat, c.concat);
    EXPECT_EQ(u.IsSegment(), c.segment);
    EXPECT_EQ(u.ports, c.ports);
    EXPECT_EQ(u.reference, c.ref);
    EXPECT_EQ(u.count, c.count);
    EXPECT_EQ(u.number, c.number);
    EXPECT_EQ(u.destinationPort, c.dest);
    EXPECT_EQ(u.sourcePort, c.src);
  }
}

// ---- Receipts --------------------------------------------------------------------------------

class ReceiptThread : public InboundFixture {
 protected:
  size_t Pass() { return InboundReceiptsPass(connection_); }
  // Moves the retry time of every ".rct" back by minutes.
  void AgeRetries(int minutes) {
    for (auto& [path, text] : Files(Root(), ".rct")) {
      size_t at = text.find("LastRetryTime=");
      ASSERT_NE(at, std::string::npos);
      SYSTEMTIME t = ParseTimeStamp(text.substr(at + 14, 14));
      time_t when = EpochFromLocalSystemTime(t) - minutes * 60;
      WriteFileText(path, text.substr(0, at + 14) + FormatTimeStamp(LocalSystemTimeFromEpoch(when)) +
                              text.substr(at + 28));
    }
  }
  TwoWayConnection connection_;
};

TEST_F(ReceiptThread, ReceiptResolvedOnALaterPassReachesTheSubmitter) {
  WriteFileText(ReceiveFlagFile("shop"), "");
  AddStatisticsCounter(kCounterSMSRcptQSize, 1);  // as the sink counts it
  uint32_t before = GetStatisticsGauge(kCounterSMSRcptQSize);
  Lay("R1.rct", "ModemName=SMPP - A\r\nSender=447700\r\nPhoneNumber=Shop\r\n"
                "Data=id:SMSC0000000000001234 sub:001 dlvrd:001 stat:DELIVRD\r\nReceiptDelivered=Yes\r\n"
                "ReceiptMessageId=SMSC0000000000001234\r\n");
  EXPECT_EQ(Pass(), 0u);  // the mapping is not there yet
  EXPECT_EQ(Value(ReadFileText(Root() + "R1.rct"), "RetryCount"), "1");
  EXPECT_NE(Trace().find("Receipt message id = SMSC0000000000001234 not in database for SMPP - A"),
            std::string::npos);
  ASSERT_NE(SMSCMessageIdAdd("SMPP - A", "SMSC0000000000001234", "QX000042.req", "shop", "Shop", "447700"), 0);
  EXPECT_EQ(Pass(), 0u);  // its minute has not passed
  AgeRetries(1);
  EXPECT_EQ(Pass(), 1u);
  EXPECT_FALSE(fs::exists(Root() + "R1.rct"));
  auto delivered = Files(data_.path() + "USERS/shop/", ".req");
  ASSERT_EQ(delivered.size(), 1u);
  const std::string& text = delivered[0].second;
  EXPECT_EQ(Value(text, "Data"), "id:QX000042.req sub:001 dlvrd:001 stat:DELIVRD");
  EXPECT_EQ(Value(text, "ReceiptMessageId"), "QX000042.req");
  EXPECT_EQ(Value(text, "PhoneNumber"), "Shop");
  EXPECT_EQ(Value(text, "Sender"), "447700");
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), before - 1);
}

TEST_F(ReceiptThread, ReceiptNeverResolvedIsRoutedOnTheFourthPass) {
  AddStatisticsCounter(kCounterSMSRcptQSize, 1);
  uint32_t before = GetStatisticsGauge(kCounterSMSRcptQSize);
  Lay("R2.rct", "ModemName=SMPP - A\r\nSender=1\r\nPhoneNumber=2\r\nData=id:UNKNOWN stat:DELIVRD\r\n"
                "ReceiptDelivered=Yes\r\nReceiptMessageId=UNKNOWN\r\n");
  for (int pass = 1; pass <= 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(Pass(), 0u);
    EXPECT_EQ(Value(ReadFileText(Root() + "R2.rct"), "RetryCount"), std::to_string(pass));
    EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), before);
    AgeRetries(pass);
  }
  EXPECT_EQ(Pass(), 1u);
  EXPECT_FALSE(fs::exists(Root() + "R2.rct"));
  // No account and no command: kept as ".SMS", still with the SMSC's id.
  auto kept = Files(Root(), ".SMS");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Value(kept[0].second, "ReceiptMessageId"), "UNKNOWN");
  EXPECT_EQ(Value(kept[0].second, "Data"), "id:UNKNOWN stat:DELIVRD");
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), before - 1);
}

// The thread's passes do not open a receipt again before its next look-up is
// due unless its file changed, and forget one whose file is gone.
TEST_F(ReceiptThread, ReceiptNotDueIsPassedOverUntilItsLookUp) {
  Lay("R3.rct", "ModemName=SMPP - A\r\nSender=1\r\nPhoneNumber=2\r\nData=id:LATER stat:DELIVRD\r\n"
                "ReceiptDelivered=Yes\r\nReceiptMessageId=LATER\r\n");
  auto opened = [this] {
    const std::string trace = Trace();
    size_t n = 0;
    for (size_t at = trace.find("Processing R3.rct..."); at != std::string::npos;
         at = trace.find("Processing R3.rct...", at + 1))
      ++n;
    return n;
  };
  ReceiptsNotDue notDue;
  EXPECT_EQ(InboundReceiptsPass(connection_, &notDue), 0u);
  EXPECT_EQ(Value(ReadFileText(Root() + "R3.rct"), "RetryCount"), "1");
  ASSERT_EQ(notDue.count("R3.rct"), 1u);
  EXPECT_GE(notDue["R3.rct"].dueAt, ::time(nullptr) + 59);
  EXPECT_EQ(opened(), 1u);
  EXPECT_EQ(InboundReceiptsPass(connection_, &notDue), 0u);
  EXPECT_EQ(opened(), 1u) << "opened again before its look-up was due";
  EXPECT_EQ(Value(ReadFileText(Root() + "R3.rct"), "RetryCount"), "1");
  // A file changed since is read again: here made due.
  AgeRetries(1);
  EXPECT_EQ(InboundReceiptsPass(connection_, &notDue), 0u);
  EXPECT_EQ(opened(), 2u);
  EXPECT_EQ(Value(ReadFileText(Root() + "R3.rct"), "RetryCount"), "2");
  EXPECT_EQ(notDue.count("R3.rct"), 1u);
  fs::remove(Root() + "R3.rct");
  EXPECT_EQ(InboundReceiptsPass(connection_, &notDue), 0u);
  EXPECT_TRUE(notDue.empty());
}

// A receipt no account takes goes to the 2-way commands; what becomes of it
// follows the command's outcome, and the receipt gauge goes down once.
TEST_F(ReceiptThread, ReceiptForTheCommandsIsHandedOverByOutcome) {
  data_.Ini("TARSK", "ReceiveSMSCommand1", "RAN\ttrue");
  data_.Ini("TARSK", "ReceiveSMSCommand2",
            ("LATER\thttp://127.0.0.1:" + std::to_string(test_support::FreePort()) + "/x").c_str());
  struct Case {
    const char* name;
    const char* text;
    const char* kept;  // extension of the hand-over file, or "" for none
  } cases[] = {{"C1.rct", "RAN id:1", ""}, {"C2.rct", "LATER id:2", ".in"}, {"C3.rct", "NOTHING id:3", ".SMS"}};
  for (const Case& c : cases) {
    Lay(c.name, std::string("ModemName=SMPP - A\r\nSender=1\r\nPhoneNumber=2\r\nData=") + c.text +
                    "\r\nReceiptDelivered=Yes\r\n");
  }
  CountQueuedMessages();
  ASSERT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), 3u);
  uint32_t inbound = GetStatisticsGauge(kCounterSMSInQSize);
  EXPECT_EQ(Pass(), 3u);
  EXPECT_TRUE(Files(Root(), ".rct").empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t found = 0;
    for (const char* ext : {".in", ".SMS", ".BAD"}) {
      for (auto& [path, text] : Files(Root(), ext)) {
        if (Value(text, "Data") != c.text) continue;
        ++found;
        EXPECT_EQ(std::string(ext), c.kept);
      }
    }
    EXPECT_EQ(found, std::string(c.kept).empty() ? 0u : 1u);
  }
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSRcptQSize), 0u);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), inbound + 1);  // the one left for the inbound threads
}

}  // namespace
}  // namespace inbound_test
