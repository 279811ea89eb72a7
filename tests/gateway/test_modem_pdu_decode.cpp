// Tests of the modem PDU decoder: each fixture is first decoded by an
// independent decoder (python3-gammu), and the inbound file DecodeModemPDU
// writes must carry the same sender, text, header and centre; status reports
// become receipts naming the message they are about; PDUs that end early or
// claim more than they hold go to the inbound log as they came.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/links/modem_pdu_decode.h"
#include "gateway/routing/inbound_routing.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLink = "COM7:";
constexpr const char* kOwn = "+15550009999";

struct Fixture {
  const char* name;
  const char* pdu;  // "nosmsc:" in front: the modem left the centre part out
};

// Built from 3GPP TS 23.040 layouts; checked below against gammu.
const std::vector<Fixture> kFixtures = {
    {"7-bit", "0791447700091032040C914477000940650000901012315400400BE8329BFD06DDDF723619"},
    {"7-bit, eighth septet counted", "0791447700091032040C914477000940650000901012315400400861F1985C369F01"},
    {"7-bit, no centre", "000405812143F500009010123154004002E834"},
    {"UCS-2", "0791447700091032040C914477000940650008901012315400400C041F04400438043204350442"},
    {"8-bit with UDH", "0791447700091032440C914477000940650004901012315400400A0500032A0201DEADBEEF"},
    {"alphanumeric sender", "0791447700091032040ED0D4E2949A741E0100009010123154004002E834"},
    {"report delivered", "079144770009103206110B915155001032F4901012315400409910123164038800"},
    {"report failed", "079144770009103206110B915155001032F4901012315400409910123164038841"},
    {"report without centre", "nosmsc:06110B915155001032F4901012315400409910123164038800"},
};

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string item;
  while (std::getline(s, item, sep)) out.push_back(item);
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// gammu's fields for every fixture, in order.
std::vector<std::vector<std::string>> GammuFields(const std::vector<std::string>& pdus) {
  std::string command = "/usr/bin/python3 " + std::string(getenv("TARSK_SOURCE")) + "/tests/modem/gammu_decode.py";
  for (const std::string& p : pdus) command += " " + p;
  std::vector<std::vector<std::string>> out;
  std::stringstream lines(RunCommand(command));
  std::string line;
  while (std::getline(lines, line)) out.push_back(Split(line, '|'));
  return out;
}

std::string Hex(std::string_view pdu) { return std::string(pdu.substr(pdu.find(':') + 1)); }

std::map<std::string, std::string> Lines(const std::string& file) {
  std::map<std::string, std::string> keys;
  std::stringstream s(file);
  std::string line;
  while (std::getline(s, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

class ModemPduTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    WriteFileText(data_.path() + "TARSK.INI",
                  "[TARSK]\r\nModem1=COM7:\r\n[Modem - COM7:]\r\nPhoneNumber=+15550009999\r\n");
    ForgetInboundRoutingCache();
  }
  void TearDown() override {
    CloseSMSInLog();
    ForgetInboundRoutingCache();
  }

  // The files written since the last call.
  std::vector<std::string> NewFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(GetSmsInDirectory(), ec)) {
      if (e.is_regular_file() && seen_.insert(e.path().string()).second) files.push_back(e.path().string());
    }
    return files;
  }

  std::string InLog() {
    CloseSMSInLog();
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(data_.path(), ec)) {
      if (e.is_regular_file() && e.path().filename().string().rfind("SMSIN", 0) == 0) all += ReadFileText(e.path());
    }
    return all;
  }

  QueueDataFolder data_;
  std::set<std::string> seen_;
};

TEST_F(ModemPduTest, EveryFixtureGivesTheFieldsAnIndependentDecoderGives) {
  std::vector<std::string> pdus;
  for (const Fixture& f : kFixtures) pdus.push_back(f.pdu);
  const auto gammu = GammuFields(pdus);
  ASSERT_EQ(gammu.size(), kFixtures.size()) << "python3-gammu missing? (scripts/setup.sh test)";

  for (size_t i = 0; i < kFixtures.size(); ++i) {
    SCOPED_TRACE(kFixtures[i].name);
    const auto& g = gammu[i];
    ASSERT_EQ(g.size(), 8u);
    const bool report = std::string(kFixtures[i].name).rfind("report", 0) == 0;
    time_t last = 0;
    bool taken = false;
    EXPECT_EQ(DecodeModemPDU(kLink, kOwn, Hex(kFixtures[i].pdu), &last, &taken), report ? 0 : 1);
    EXPECT_TRUE(taken);
    EXPECT_EQ(last != 0, !report);
    const auto files = NewFiles();
    ASSERT_EQ(files.size(), 1u);
    auto keys = Lines(ReadFileText(files[0]));
    EXPECT_EQ(keys["ModemName"], kLink);
    EXPECT_EQ(keys.count("ReceivedSMSC") ? keys["ReceivedSMSC"] : "", g[2]);
    if (!report) {
      EXPECT_EQ(keys["Sender"], g[0]);
      EXPECT_EQ(keys["PhoneNumber"], kOwn);
      EXPECT_EQ(keys["Data"], g[1]);
      EXPECT_EQ(keys.count("UDH") ? keys["UDH"] : "", g[3]);
      continue;
    }
    // A report: gammu's status and times in the receipt text.
    const int status = std::stoi(g[4]);
    const bool delivered = status < 32;
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "id:unknown sub:001 dlvrd:%03d submit date:%s done date:99%s stat:%s err:%03X", delivered ? 1 : 0,
                  g[5].substr(0, 10).c_str(), g[6].substr(2, 8).c_str(), delivered ? "DELIVRD" : "REJECTD", status);
    EXPECT_EQ(keys["Data"], expected);
    EXPECT_EQ(keys["Sender"], g[0]);  // the message's recipient: nothing in the store to say otherwise
    EXPECT_EQ(keys["PhoneNumber"], kOwn);
    EXPECT_EQ(keys.count(delivered ? "ReceiptDelivered" : "ReceiptFailed"), 1u);
    EXPECT_EQ(keys.count("ReceiptMessageId"), 0u);
    EXPECT_EQ(files[0].substr(files[0].size() - 3), ".in");
  }
}

TEST_F(ModemPduTest, ReportsForAStoredReferenceNameTheLocalMessage) {
  // What the link stores at sending: the reference and the recipient's last 8 digits.
  ASSERT_NE(SMSCMessageIdAdd(kLink, "11-50001234", "LOCAL-17", "acct", "+15550009999", "+15550001234"), 0);
  struct Case {
    const char* pdu;
    const char* text;
    const char* state;
  };
  const Case cases[] = {
      {"079144770009103206110B915155001032F4901012315400409910123164038800",
       "id:LOCAL-17 sub:001 dlvrd:001 submit date:0901211345 done date:9901211346 stat:DELIVRD err:000",
       "ReceiptDelivered"},
      {"079144770009103206110B915155001032F4901012315400409910123164038841",
       "id:LOCAL-17 sub:001 dlvrd:000 submit date:0901211345 done date:9901211346 stat:REJECTD err:041",
       "ReceiptFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodeModemPDU(kLink, kOwn, c.pdu, nullptr), 0);
    const auto files = NewFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".rec");
    auto keys = Lines(ReadFileText(files[0]));
    EXPECT_EQ(keys["Data"], c.text);
    EXPECT_EQ(keys["ReceiptMessageId"], "LOCAL-17");
    EXPECT_EQ(keys["Sender"], "+15550001234");
    EXPECT_EQ(keys["PhoneNumber"], "+15550009999");
    EXPECT_EQ(keys.count(c.state), 1u);
  }
}

TEST_F(ModemPduTest, TemporaryReportsAreDroppedAndTheLongFormIsCutWithAParenthesis) {
  bool taken = false;
  EXPECT_EQ(DecodeModemPDU(kLink, kOwn, "079144770009103206110B915155001032F4901012315400409910123164038821",
                           nullptr, &taken),
            0);
  EXPECT_TRUE(taken);  // dropped on purpose: the modem may forget it
  EXPECT_TRUE(NewFiles().empty());

  TarskStartSettingsForTests().oldModemReceiptFormat = true;
  // A long recipient and a long status text make the report longer than 160.
  const std::string pdu =
      "07914477000910320611209151550010325476981032547698103254901012315400409910123164038862";
  EXPECT_EQ(DecodeModemPDU(kLink, kOwn, pdu, nullptr), 0);
  const auto files = NewFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string text = Lines(ReadFileText(files[0]))["Data"];
  EXPECT_EQ(text.size(), 160u);
  EXPECT_EQ(text.rfind("Report: +15550001234567890123456789012345 SMSC: +447700900123 Submitted: 2009-01-21 "
                       "13:45:00 +0100 Reported: 1999-01-21 13:46:30 -0200 Status: 62 (Error: ",
                       0),
            0u)
      << text;
  EXPECT_EQ(text.back(), ')');
}

TEST_F(ModemPduTest, PdusThatEndEarlyOrClaimTooMuchAreLoggedRawAndNotPassedOn) {
  const char* cases[] = {
      // ends inside the time stamp
      "0791447700091032040C914477000940650000901012",
      // the header length claims 0x30 octets, the PDU holds 10
      "0791447700091032440C914477000940650004901012315400400A3000032A0201DEADBEEF",
      // an alphanumeric sender of length 0 with AlphaSenderAddressBug
      "07914477000910320400D00000901012315400400102",
      // the centre part claims more than there is
      "0F9144770009",
  };
  SMSIniWriteProfileString("Modem - COM7:", "AlphaSenderAddressBug", "Yes");
  for (const char* pdu : cases) {
    SCOPED_TRACE(pdu);
    bool taken = false;
    EXPECT_EQ(DecodeModemPDU(kLink, kOwn, pdu, nullptr, &taken), 0);
    EXPECT_TRUE(taken);  // logged raw: nothing more will come of it
    EXPECT_TRUE(NewFiles().empty());
    EXPECT_NE(InLog().find(pdu), std::string::npos);
  }
}

TEST_F(ModemPduTest, ModemQuirks) {
  // The alphanumeric length a faulty modem gives: 5 read as 8 semi-octets.
  SMSIniWriteProfileString("Modem - COM7:", "AlphaSenderAddressBug", "Yes");
  EXPECT_EQ(DecodeModemPDU(kLink, kOwn, "000405D0D4E2940A00009010123154004002E834", nullptr), 1);
  auto files = NewFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(Lines(ReadFileText(files[0]))["Sender"], "TEST");

  // Without the check, the report without its centre part is read as a
  // centre address that is no phone number, and the rest as garbage.
  TarskStartSettingsForTests().disableInvalidStatusReportCheck = true;
  (void)DecodeModemPDU(kLink, kOwn, "06110B915155001032F4901012315400409910123164038800", nullptr);
  files = NewFiles();
  for (const auto& f : files) EXPECT_EQ(Lines(ReadFileText(f)).count("ReceiptDelivered"), 0u);
}

TEST(ModemPduText, IsPhoneNumber) {
  const std::pair<const char*, bool> cases[] = {{"+15550001234", true}, {"12345", true}, {"+", false},
                                                {"", false},            {"1B0", false},  {"+1 2", false}};
  for (auto [text, expected] : cases) EXPECT_EQ(IsPhoneNumber(text), expected) << text;
}

}  // namespace
