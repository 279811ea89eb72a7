// Tests of the GSM modem link against the fake modem: the initialisation
// ladder and its failures, sending in PDU and text mode (every PDU decoded
// again by python3-gammu), receipts matched back to the queue file, the
// Wavecom retries, the service-centre fix and an indication during the
// prompt.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/gateway/modem_link_fixture.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace modem_link_test;

// ---- Initialisation ------------------------------------------------------------------------

TEST_F(ModemLinkTest, InitialisationFailureIsReportedOnceAndCounted) {
  Ini("TARSK", "InitRetryDelay", "600");  // one attempt within the test
  // The opening's speed test takes the first ATZ; the initialisation's gets ERROR.
  StartModem(R"({"rules": [{"match": "ATZ", "reply": "\r\nOK\r\n", "times": 1},
                           {"match": "ATZ", "reply": "\r\nERROR\r\n", "times": 99}]})");
  StartLink();
  // Both waits are needed. The state is set and the outbound log is written separately, and the
  // count below is only meaningful once the log line exists.
  ASSERT_TRUE(WaitFor([&] { return GetLinkErrorState(kLink) == "Modem Failure -- Error initializing modem"; }));
  ASSERT_TRUE(WaitFor([&] { return OutLog().find("Modem Failure -- Error initializing modem") != std::string::npos; }));
  StopLink();
  // Exactly one entry, even though the link stays in this error state until it is stopped.
  EXPECT_EQ(CountOf(OutLog(), "Modem Failure -- Error initializing modem"), 1u);
  EXPECT_EQ(modem_->Count("ATE0V1"), 0u) << "the ladder stops at ATZ";
}

TEST_F(ModemLinkTest, MessageServiceRefusedEverywhereIsTriedEightTimesMore) {
  Ini("TARSK", "InitRetryDelay", "600");
  StartModem(R"({"rules": [{"match": "AT+CSMS", "reply": "\r\nERROR\r\n", "times": 999}]})");
  StartLink();
  // This failure takes nine refused rounds, which is why the wait is longer than the default.
  ASSERT_TRUE(WaitFor([&] { return GetLinkErrorState(kLink) == "Modem Failure -- Modem does not support SMS"; }, 120));
  StopLink();
  EXPECT_EQ(modem_->Count("AT+CSMS=0"), 9u) << "once, then in each of the eight rounds";
  EXPECT_EQ(modem_->Count("AT+CSMS=128"), 9u);
  size_t phase2plus = 0;
  // Compares whole lines rather than prefixes, so that "AT+CSMS=128" is not counted as
  // "AT+CSMS=1".
  for (const std::string& l : modem_->Log()) phase2plus += l == "AT+CSMS=1" ? 1 : 0;
  EXPECT_EQ(phase2plus, 0u) << "phase 2+ is not allowed";
  // No format command is sent, because the ladder never gets past the message service.
  EXPECT_EQ(modem_->Count("AT+CMGF"), 0u);
}

// One initialisation scenario: the key/value pairs written to the link's section, the fake's JSON
// configuration, and the command prefixes that must and must not reach the modem.
struct LadderCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> settings;
  std::string config;
  std::vector<std::string> present;  // commands the modem must have seen
  std::vector<std::string> absent;   // ... and must not
};

TEST_F(ModemLinkTest, InitialisationLadderFollowsSettingsAndAnswers) {
  const std::vector<LadderCase> cases = {
      {"phase 2 only", {{"AllowPhase2Plus", "No"}, {"ReceiveSMS", "Yes"}}, "{}",
       {"AT+CSMS=0", "AT+CMGF=0", "AT+CNMI=2,0", "AT+CNMI=,,,1"}, {"AT+CSMS=1", "AT+CMGF=1", "AT+CGSMS"}},
      {"phase 2+", {{"AllowPhase2Plus", "Yes"}}, "{}", {"AT+CSMS=1"}, {"AT+CSMS=0"}},
      {"ME asked, only SM listed", {{"ReceiveSMS", "Yes"}, {"ReceiveTo", "ME"}}, R"({"cpms_list": ["SM"]})",
       {"AT+CPMS=\"SM\",\"SM\",\"SM\""}, {"AT+CPMS=\"ME\""}},
      {"storage taken as listed", {{"ReceiveSMS", "Yes"}}, R"({"cpms_list": ["SM", "ME"]})",
       {"AT+CPMS=\"ME\",\"ME\",\"ME\""}, {}},
      {"direct reception", {{"ReceiveSMS", "Yes"}, {"ReceiveTo", "Direct"}}, "{}", {"AT+CNMI=2,2,2,1,0"},
       {"AT+CPMS=\"\""}},
      {"gprs bearer", {{"SMSAccess", "gprs"}}, "{}", {"AT+CGATT=1", "AT+CGSMS=2"}, {"AT+CGSMS=3"}},
      {"gsm bearer", {{"SMSAccess", "GSM"}}, "{}", {"AT+CGSMS=3"}, {"AT+CGATT"}},
      {"no bearer", {}, "{}", {"AT+CMEE=1"}, {"AT+CGSMS", "AT+CGATT", "AT+CNMI", "AT+CPMS"}},
      {"Nokia", {}, R"({"identity": "Nokia 6310i"})", {"ATI0"}, {}},
      {"commands of the section",
       {{"CommandPreInit1", "AT+PRE1"}, {"CommandPreInit2", "AT+PRE2"}, {"CommandPostInit1", "AT+POST1"}}, "{}",
       {"AT+PRE1", "AT+PRE2", "AT+POST1"}, {}},
  };
  // Each case runs in a fresh fixture through TearDown and SetUp, so the settings, fake modem and
  // link of the case before are gone.
  for (const LadderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    for (auto& [key, value] : c.settings) Link(key, value);
    StartModem(c.config);
    StartLink();
    ASSERT_TRUE(WaitFor([&] { return Trace().find("Modem initialization complete:  COM5:") != std::string::npos; }));
    StopLink();
    std::vector<std::string> log = modem_->Log();
    // Matches by prefix. "AT+CGSMS" among the absent entries therefore rules out any AT+CGSMS=n,
    // and "AT+CNMI=2,0" accepts longer commands that start with it.
    auto seen = [&](const std::string& command) {
      for (const std::string& l : log) {
        if (l.rfind(command, 0) == 0) return true;
      }
      return false;
    };
    for (const std::string& p : c.present) EXPECT_TRUE(seen(p)) << p;
    for (const std::string& a : c.absent) EXPECT_FALSE(seen(a)) << a;
    // The ladder's order: reset, echo off, identity, service, format.
    std::vector<std::string> order;
    // Collapses repeats of the same step in a row. For example, ATZ from the speed test followed
    // by ATZ from the initialisation, then ATE0V1, gives ATZ, ATE0V1.
    for (const std::string& l : log) {
      for (const char* step : {"ATZ", "ATE0V1", "ATI0", "AT+CSMS=", "AT+CMGF="}) {
        if (l.rfind(step, 0) == 0 && (order.empty() || order.back() != step)) order.push_back(step);
      }
    }
    // At least five distinct steps are needed before the first five can be compared with the
    // ladder's order.
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"ATZ", "ATE0V1", "ATI0", "AT+CSMS=", "AT+CMGF="}));
  }
}

// ---- Sending --------------------------------------------------------------------------------

TEST_F(ModemLinkTest, PduModeMessagesLeaveAsTheirPdusSayAndEveryPduDecodes) {
  // The link-wide validity applies to QP0001; QP0002 carries its own Validity=6h instead.
  Link("Validity", "2d");
  StartModem();
  const std::string udh = "050003A70201";
  std::vector<std::string> files = {
      Queue("QP0001.req", "PhoneNumber=+447700900001\r\nData=hello\r\nSender=Me\r\n"),
      Queue("QP0002.req", "PhoneNumber=447700900002\r\nData=six h\r\nValidity=6h\r\nReplyRequested=1\r\n"),
      Queue("QP0003.req", "PhoneNumber=+447700900003\r\nUDH=" + udh + "\r\nData=" + std::string(268, 'B') +
                              "\r\ndcs=F5\r\nBinary=1\r\n"),
      Queue("QP0004.req", "PhoneNumber=+447700900004\r\nData=" + std::string(161, 'x') + "\r\n"),
  };
  StartLink();
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& f : files) {
      if (fs::exists(f)) return false;
    }
    return true;
  }));
  StopLink();
  std::vector<std::pair<unsigned, std::string>> pdus = SentPdus();
  ASSERT_EQ(pdus.size(), 3u) << "the 161-character text is refused before the modem";
  // One run of the decoder script for all PDUs. It prints one tab-separated line per PDU, starting
  // with the number and the data and ending with the announced length.
  std::string command = "/usr/bin/python3 " + std::string(std::getenv("TARSK_SOURCE")) +
                        "/tests/gateway/sms_pdu_decode.py";
  for (auto& [announced, pdu] : pdus) command += " " + pdu;
  // stderr is merged into the output, so a script failure shows up as a line starting with ERROR.
  std::istringstream lines(RunCommand(command + " 2>&1"));
  std::set<std::string> decoded;
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(i, pdus.size());
    EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos) << line;
    // The TPDU length announced is the PDU's (its last field).
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), std::to_string(pdus[i].first)) << line;
    // Only the first two fields, number and data, go into the set. The announced length is checked
    // by position, so the script's lines must follow the order of the PDUs.
    decoded.insert(line.substr(0, line.find('\t', line.find('\t') + 1)));
    if (line.rfind("447700900002", 0) == 0) {
      EXPECT_NE(line.find("\t365M\t"), std::string::npos) << "the message's own validity: " << line;
      EXPECT_NE(line.find("\t145\t"), std::string::npos) << "reply path and validity format: " << line;
    }
    if (line.rfind("+447700900001", 0) == 0) {
      EXPECT_NE(line.find("\t2D\t"), std::string::npos) << line;
    }
    if (line.rfind("+447700900003", 0) == 0) {
      EXPECT_NE(line.find("\t" + udh + "\t8bit\t"), std::string::npos) << line;
    }
    ++i;
  }
  EXPECT_EQ(decoded, (std::set<std::string>{"+447700900001\t68656C6C6F", "447700900002\t7369782068",
                                            "+447700900003\t" + std::string(268, 'B')}));
  std::string out = OutLog();
  EXPECT_NE(out.find("message too long for one SMS"), std::string::npos);
  // The too-long text never reaches the modem, so it is not among the three PDUs. Its queue file
  // is kept under the .ERR extension.
  EXPECT_EQ(fs::exists(queue_ + "QP0004.ERR"), true) << "refused at once, kept as a failed copy";
}

TEST_F(ModemLinkTest, ReceiptReferenceIsStoredAndTheReportNamesTheQueueFile) {
  // Only the part before the comma is taken as the modem's own number, as the log check at the end
  // shows.
  Link("PhoneNumber", "+4470000111,ignored");
  StartModem(R"({"cmgs_ref": 17})");
  std::string file = Queue("QR0001.req", "PhoneNumber=+15550001234\r\nData=hi\r\nReceiptRequested=1\r\nSender=Shop\r\n");
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(file); }));
  char localId[256] = "", user[256] = "", sender[256] = "", recipient[256] = "";
  // The key is the reference in two hex digits followed by the recipient's last eight digits: 17
  // gives "11", and +15550001234 gives "50001234".
  ASSERT_NE(SMSCMessageIdGet(kLink, "11-50001234", localId, user, sender, recipient), 0);
  EXPECT_STREQ(localId, "QR0001");
  EXPECT_STREQ(sender, "Shop");
  // The fixture's status report carries reference 17; the .rec file it produces must name the
  // queue file that sent the message.
  modem_->Inject(kReport17);
  ASSERT_TRUE(WaitFor([&] { return !Inbound(".rec").empty(); }));
  StopLink();
  EXPECT_NE(Inbound(".rec")[0].find("QR0001"), std::string::npos) << Inbound(".rec")[0];
  // The outbound log names the modem's own number as the sender.
  std::string out = OutLog();
  EXPECT_NE(out.find("+4470000111"), std::string::npos) << out;
}

TEST_F(ModemLinkTest, RepliesWithoutAUsableReferenceStoreNoKey) {
  // The three replies are reference 0, reference 300 (out of range for one byte), and no +CMGS
  // line at all.
  for (const char* reply : {"\r\n+CMGS: 0\r\n\r\nOK\r\n", "\r\n+CMGS: 300\r\n\r\nOK\r\n", "\r\nOK\r\n"}) {
    SCOPED_TRACE(reply);
    TearDown();
    SetUp();
    // The rule matches the body line, which the fake logs with an SMS: prefix, so it replaces the
    // modem's answer to the message itself.
    StartModem(R"({"rules": [{"match": "SMS:", "reply": )" + modem_test::Json(reply) + "}]}");
    std::string file = Queue("QS0001.req", "PhoneNumber=+15550001234\r\nData=hi\r\nReceiptRequested=1\r\n");
    StartLink();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(file); }));
    StopLink();
    EXPECT_NE(OutLog().find("OK -- COM5:"), std::string::npos) << "a bare OK counts as sent by default";
    // Both 300 wrapped to one byte and 44 print as "2C", so the keys checked are "00" and "2C".
    for (int ref : {0, 300 % 256, 44}) {
      char key[32], a[256], b[256], c[256], d[256];
      std::snprintf(key, sizeof key, "%02X-50001234", ref);
      EXPECT_EQ(SMSCMessageIdGet(kLink, key, a, b, c, d), 0) << key;
    }
  }
}

TEST_F(ModemLinkTest, TextModeFallbackSendsTextsWholeAndRefusesBinary) {
  // Refusing PDU format makes the link fall back to text mode.
  StartModem(R"({"rules": [{"match": "AT+CMGF=0", "reply": "\r\nERROR\r\n", "times": 99}]})");
  // The literal is split after \x1A so that the following "A" is not read as part of the hex
  // escape. Ctrl-Z and ESC are both inside the message text.
  std::string text = Queue("QT0001.req", "PhoneNumber=+447700900001\r\nData=stop\x1A" "AT+CMGD=1,4\x1B here\r\n");
  std::string binary = Queue("QT0002.req", "PhoneNumber=+447700900002\r\nUDH=050003A70201\r\nData=0102\r\nBinary=1\r\n");
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(text); }));
  ASSERT_TRUE(WaitFor([&] { return ReadFileText(binary).find("[ErrorDetail]") != std::string::npos; }));
  StopLink();
  std::vector<std::string> log = modem_->Log();
  size_t at = 0;
  while (at < log.size() && log[at] != "AT+CMGS=\"+447700900001\"") ++at;
  ASSERT_LT(at + 1, log.size());
  // Each control character arrives as a space: "stop\x1AAT+CMGD=1,4\x1B here" becomes "stop
  // AT+CMGD=1,4  here". No AT+CMGD ever reaches the modem as a command.
  EXPECT_EQ(log[at + 1], "SMS:stop AT+CMGD=1,4  here") << "one message, nothing left over as commands";
  EXPECT_EQ(modem_->Count("AT+CMGD"), 0u);
  EXPECT_EQ(modem_->Count("SMS-CANCELLED"), 0u);
  EXPECT_NE(ReadFileText(binary).find("ERROR - binary messages not supported for this modem"), std::string::npos);
}

TEST_F(ModemLinkTest, ServiceCentreIsLearnedAfterError330OnlyWhenItFits) {
  struct Case {
    const char* csca;
    const char* nextPduStart;  // the service centre part of the next PDU
  };
  const std::string sixty = "+" + std::string(60, '4');
  // Two cases: an ordinary centre number, and a 61-character one that cannot fit into a PDU's
  // service-centre field.
  for (const Case& c : {Case{"+447000000123", "0791440700001032"}, Case{sixty.c_str(), "00"}}) {
    SCOPED_TRACE(c.csca);
    TearDown();
    SetUp();
    StartModem(std::string(R"({"csca": )") + modem_test::Json(c.csca) +
               R"(, "rules": [{"match": "SMS:", "reply": "\r\n+CMS ERROR: 330\r\n", "times": 1}]})");
    std::string file = Queue("QC0001.req", "PhoneNumber=+447700900001\r\nData=hi\r\n");
    StartLink();
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(file); }));
    StopLink();
    EXPECT_EQ(modem_->Count("AT+CSCA?"), 1u);
    std::vector<std::pair<unsigned, std::string>> pdus = SentPdus();
    // The first PDU starts with "00", meaning no centre of its own. After error 330 the centre is
    // asked for once, and the retry carries it only when it fits.
    ASSERT_EQ(pdus.size(), 2u);
    EXPECT_EQ(pdus[0].second.substr(0, 2), "00");
    EXPECT_EQ(pdus[1].second.rfind(c.nextPduStart, 0), 0u) << pdus[1].second;
  }
}

TEST_F(ModemLinkTest, WavecomBusyErrorsAreRetriedTenTimesThenFail) {
  // The Wavecom identity turns on the retries. The fake answers all ten sends with 512, so none of
  // them succeeds.
  StartModem(R"({"identity": "WAVECOM WIRELESS CPU", "rules": [{"match": "SMS:", "reply": "\r\n+CMS ERROR: 512\r\n", "times": 10}]})");
  std::string file = Queue("QW0001.req", "PhoneNumber=+447700900001\r\nData=hi\r\n");
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return ReadFileText(file).find("[ErrorDetail]") != std::string::npos; }, 120));
  StopLink();
  EXPECT_EQ(modem_->Count("AT+CMGS="), 10u);
  // Nine retries follow the first attempt, giving ten sends in all. The last error ends up in the
  // queue file's error detail.
  EXPECT_EQ(CountOf(Trace(), "Retry CMS ERROR 512 for Wavecom modems"), 9u);
  EXPECT_NE(ReadFileText(file).find("+CMS ERROR: 512"), std::string::npos);
}

TEST_F(ModemLinkTest, IndicationDuringThePromptIsAcknowledgedAndTheMessageSentAgain) {
  Link("AllowPhase2Plus", "Yes");
  // The first prompt arrives right after an incoming message, all in one reply.
  StartModem(std::string(R"({"rules": [{"match": "AT+CMGS=", "reply": )") +
             modem_test::Json(std::string(kDeliverHi) + "\r\n> ") + ", \"times\": 1}]}");
  std::string file = Queue("QI0001.req", "PhoneNumber=+447700900001\r\nData=hi\r\n");
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(file); }));
  ASSERT_TRUE(WaitFor([&] { return !Inbound(".in").empty(); }));
  StopLink();
  std::vector<std::string> order;
  for (const std::string& l : modem_->Log()) {
    // The prefix "SMS" also matches the fake's SMS-CANCELLED entry. The first "SMS" in the order
    // is therefore the ESC that left the prompt, and only the second is the message body.
    for (const char* step : {"AT+CMGS=", "SMS", "AT+CNMA"}) {
      if (l.rfind(step, 0) == 0) order.push_back(step);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"AT+CMGS=", "SMS", "AT+CNMA", "AT+CMGS=", "SMS"}));
  EXPECT_EQ(modem_->Count("SMS-CANCELLED"), 1u) << "the first prompt was left with ESC";
}

}  // namespace
