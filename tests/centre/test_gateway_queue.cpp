// The centre's messages for the gateway: the "MMSQ__" folders and their
// buckets, request files as the gateway loads them (hostile extra items
// included, segments all or none), the text and push segment rules, and a
// text sent by loop-back HTTP through the built gateway to node-smpp, also
// while the gateway's web port is closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "centre/core/gateway_queue.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "tests/centre/centre_gateway_test.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> RequestFiles(const std::string& directory) {
  std::vector<std::string> out;
  if (!fs::exists(directory)) return out;
  for (auto& e : fs::directory_iterator(directory))
    if (e.is_regular_file()) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

SMSMessageRecord Load(const std::string& path) {
  SMSMessageRecord record{};
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(LoadSMSMessage(fd, record), LoadOutcome::Message) << path;
  ::close(fd);
  return record;
}

class GatewayQueueTest : public ::testing::Test {
 protected:
  QueueDataFolder data_;
};

TEST_F(GatewayQueueTest, NotificationFoldersAndTheirBuckets) {
  const std::string root = data_.path() + "Q/";
  struct Case {
    const char* maxEntries;
    std::string user;
    uint32_t count;
    std::string folder;
  } cases[] = {
      {"10000", "", 0, "MMSQ__/"},
      {"10000", "VASP:acc/x\\y", 25000, "MMSQ__VASP-acc-x-y###2/"},
      {"10000", "VASP:acc", 9999, "MMSQ__VASP-acc/"},
      {"0", "", 999999, "MMSQ__/"},
      {"0", "", 1000000, "MMSQ__###1/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + std::to_string(c.count));
    TarskStartSettingsForTests() = TarskSettings{};
    data_.Ini("TARSK", "MaxQDirEntries", c.maxEntries);
    ForgetTarskStartSettings();
    EXPECT_EQ(GetMMSQDirectory(c.user, c.count), root + c.folder);
    EXPECT_TRUE(fs::is_directory(root + c.folder));
  }
  // A bucket that cannot be made falls back to the folder without it, then to the root.
  WriteFileText(root + "MMSQ__u###3", "not a folder");
  EXPECT_EQ(GetMMSQDirectory("u", 3000000), root + "MMSQ__u/");
  WriteFileText(root + "MMSQ__w###3", "not a folder");
  WriteFileText(root + "MMSQ__w", "not a folder");
  EXPECT_EQ(GetMMSQDirectory("w", 3000000), root);
}

TEST_F(GatewayQueueTest, RequestFilesLoadWithTheirOwnKeysOnly) {
  const std::string dir = GetMMSQDirectory({}, 0);
  const std::vector<std::string> extra = {
      "ServiceType=CMT",
      "Note=a%0D%0APhoneNumber=999",     // escaped text stays a value
      "PhoneNumber=999",                 // the request's own key: left out
      "Bad\r\nPhoneNumber=998",          // control characters: left out
      "=empty name",
      "no equals sign",
      "MMWAPURLOnly=Yes",
      "mmwaptemplate-x=y",
  };
  GatewayRequestLines lines;
  lines.submittedBy = "MMS user a (b)\r\nPhoneNumber=997";
  lines.phoneNumber = "+4477001";
  lines.sender = "Shop\r\nData=x";
  lines.extraParameters = extra;
  const std::vector<GatewaySegment> one = BinaryPushSegments("00AA", 7, 0xF5, false);
  const QueuedRequest q = QueueGatewayRequest(dir, lines, one, 7);
  ASSERT_TRUE(q.ok);
  EXPECT_TRUE(WaitForFlush(q.ticket));
  const std::vector<std::string> files = RequestFiles(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], q.firstPath);
  const SMSMessageRecord r = Load(files[0]);
  EXPECT_STREQ(r.PhoneNumber, "+4477001");
  EXPECT_STREQ(r.Sender, "Shop\r\nData=x");
  EXPECT_STREQ(r.SubmittedBy, "MMS user a (b)\r\nPhoneNumber=997");
  EXPECT_STREQ(r.SubmitUser, "localsystem-pavo");
  EXPECT_STREQ(r.Data, "00AA");
  EXPECT_STREQ(r.UDH, "0605040B8423F0");
  EXPECT_EQ(r.DCS, 0xF5);
  EXPECT_STREQ(r.ServiceType, "CMT");
  const std::string text = ReadFileText(files[0]);
  EXPECT_EQ(CountOf(text, "\r\nPhoneNumber="), 1u) << text;
  EXPECT_NE(text.find("\r\nNote=a%0D%0APhoneNumber=999\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("MMWAP"), std::string::npos);
  EXPECT_EQ(text.find("mmwap"), std::string::npos);
  EXPECT_EQ(text.find("no equals"), std::string::npos);
  // "PhoneNumber=" first unless the caller asks for "Sender=" first.
  EXPECT_LT(text.find("PhoneNumber="), text.find("Sender="));
}

TEST_F(GatewayQueueTest, SegmentsArePublishedTogetherOrNotAtAll) {
  const std::string dir = GetMMSQDirectory({}, 0);
  const std::string push(270, 'A');
  const std::vector<GatewaySegment> parts = BinaryPushSegments(push, 0x33, 0xF5, false);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].data.size(), 256u);
  EXPECT_EQ(parts[1].data.size(), 14u);
  EXPECT_EQ(parts[0].udh, "0B05040B8423F0000333" "0201");
  EXPECT_EQ(parts[1].udh, "0B05040B8423F0000333" "0202");
  EXPECT_EQ(BinaryPushSegments(push, 0x33, 0xF5, true).size(), 1u);
  EXPECT_EQ(BinaryPushSegments(std::string(266, 'A'), 1, 0xF5, false).size(), 1u);
  EXPECT_EQ(BinaryPushSegments(std::string(267, 'A'), 1, 0xF5, false).size(), 2u);

  GatewayRequestLines lines;
  lines.submittedBy = "LocalSystem";
  lines.phoneNumber = "4477002";
  // The second part's name is taken: the first must not be left alone.
  WriteFileText(dir + "SAR-4477002-33-2-2.req", "taken");
  EXPECT_FALSE(QueueGatewayRequest(dir, lines, parts, 0x33).ok);
  EXPECT_EQ(RequestFiles(dir), std::vector<std::string>{dir + "SAR-4477002-33-2-2.req"});
  fs::remove(dir + "SAR-4477002-33-2-2.req");
  const QueuedRequest q = QueueGatewayRequest(dir, lines, parts, 0x33);
  ASSERT_TRUE(q.ok);
  const std::vector<std::string> files = RequestFiles(dir);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_STREQ(Load(files[1]).UDH, "0B05040B8423F00003330202");
}

TEST(GatewayTextSegments, GSMAndUCS2Limits) {
  struct Case {
    std::string text;
    bool asIs;
    size_t parts;
    const char* dcs;
    bool binary;
  } cases[] = {
      {std::string(160, 'a'), false, 1, "0", false},
      {std::string(161, 'a'), false, 2, "0", true},
      {std::string(400, 'a'), true, 1, "0", false},
      {"\xD0\xB6" + std::string(69, 'a'), false, 1, "08", true},
      {"\xD0\xB6" + std::string(70, 'a'), false, 2, "08", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const std::vector<GatewaySegment> s = TextMessageSegments(c.text, 0x21, c.asIs);
    ASSERT_EQ(s.size(), c.parts);
    EXPECT_EQ(s[0].dcs, c.dcs);
    EXPECT_EQ(s[0].binary, c.binary);
    EXPECT_EQ(s[0].pid, "0");
    if (c.parts > 1) {
      EXPECT_EQ(s[1].udh, "050003210202");
    }
  }
  // One GSM message keeps the text as text, line breaks included.
  EXPECT_EQ(TextMessageSegments("a\r\nb", 1, false)[0].data, "a\r\nb");
  EXPECT_EQ(TextMessageSegments("\xD0\xB6", 1, false)[0].data, "0436");
  // A text sent whole however long is cut at the GSM limit, never inside an
  // escape pair.
  EXPECT_EQ(TextMessageSegments(std::string(4095, 'a') + "b", 1, true)[0].data, std::string(4095, 'a'));
  EXPECT_EQ(TextMessageSegments(std::string(4094, 'a') + "^", 1, true)[0].data, std::string(4094, 'a'));
}

// ---- Through the built gateway ----------------------------------------------------------------

class SendTextThroughGateway : public centretest::TextsThroughGatewayTest {
 protected:
  SendTextThroughGateway() : TextsThroughGatewayTest("sendtext") {}
};

TEST_F(SendTextThroughGateway, TextArrivesWholeByHttpAndThroughTheQueueWhenThePortIsClosed) {
  StartWithSMPPLink(smsc_.port());
  DorvaneResetForTests();
  const std::string text = "A & B?  1+1 = 2 %20 ok";
  ASSERT_TRUE(SendTextSMS("Shop", "447700900123", text));
  ASSERT_TRUE(linktest::WaitUntil([&] { return !Submits().empty(); }, 30000)) << linktest::ReadFile(dir_ + "out.txt");
  EXPECT_EQ(linktest::JsonField(Submits()[0], "text"), text);
  EXPECT_EQ(linktest::JsonField(Submits()[0], "dest"), "447700900123");
  EXPECT_EQ(linktest::JsonField(Submits()[0], "src"), "Shop");
  // Nothing was queued for the loop-back's sake.
  EXPECT_TRUE(RequestFiles(dir_ + "Q/MMSQ__/").empty());

  // The web port closed (the gateway killed once it is done with the first
  // text, which it would otherwise rightly send again after the restart): the
  // text waits in the notification queue for the gateway.
  ASSERT_TRUE(linktest::WaitUntil([&] { return FilesUnder(dir_ + "Q/", ".req").empty(); }, 30000));
  gateway_.reset();
  ASSERT_TRUE(SendTextSMS("", "447700900124", "while down"));
  EXPECT_EQ(RequestFiles(dir_ + "Q/MMSQ__/").size(), 1u);
  StartGateway();
  ASSERT_TRUE(linktest::WaitUntil([&] { return Submits().size() >= 2; }, 30000))
      << linktest::ReadFile(dir_ + "out.txt");
  EXPECT_EQ(linktest::JsonField(Submits()[1], "text"), "while down");
  EXPECT_EQ(linktest::JsonField(Submits()[1], "dest"), "447700900124");
}

}  // namespace
