// Tests of the centre's accounting callbacks against the operator's stand-in
// (tests/shared/accounting_server.py): the exact queries of pre-authorisations
// and events for providers' and other senders, values escaped, the answers
// that refuse, and a service that cannot answer refusing in bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "centre/core/accounting_callbacks.h"
#include "centre/core/centre_settings.h"
#include "shared/text/template.h"
#include "tests/shared/accounting_peer.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"

namespace {

using namespace std::chrono_literals;

// SetUp and TearDown reset the pavo settings so no accounting URL leaks between tests. TearDown
// also restores the accounting timeout to 20 after tests that shorten it.
class AccountingCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { CentreStartSettings().pavo = PavoCentreSettings{}; }
  void TearDown() override {
    CentreStartSettings().pavo = PavoCentreSettings{};
    SetMMSAccountingTimeoutForTests(20);
  }
  QueueDataFolder data;
};

// With no accounting URL configured, only recipients typed DENY refuse, and the refusal text is
// cleared when the recipients are accepted.
TEST_F(AccountingCallbacks, WithoutServiceOnlyDeniedRecipientsRefuse) {
  std::string refusal = "left over";
  EXPECT_EQ(CheckMMSRecipients("MMSSend", "+4930111", {"TO: +4930222/TYPE=PLMN", "CC:+4930333/TYPE=VASP:R"}, 1, 900,
                               {}, {}, refusal),
            1);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(CheckMMSRecipients("MMSSend", "+4930111", {"TO: +4930222/TYPE=PLMN", "BCC: +4930333/TYPE=DENY"}, 1, 0,
                               {}, {}, refusal),
            0);
  EXPECT_EQ(refusal, "Unsupported recipient - +4930333");

  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", "+4930222/TYPE=DENY", 1, 0, {}, {}, refusal), 0);
  EXPECT_EQ(refusal, "Unsupported recipient - +4930222");
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", "+4930333,+4930222/TYPE=DENY", 1, 0, {}, {}, refusal), 0);
  // With several recipients, the refusal names no address.
  EXPECT_EQ(refusal, "Unsupported recipient");
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", "+4930333/TYPE=PLMN", 1, 0, {}, {}, refusal), 1);
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", "acct", "+4930333", 1, refusal), 1);
}

class AccountingService : public AccountingCallbacks {
 protected:
  // Every test in this fixture starts against /ok. X-None appears in no expected query because
  // kRequest carries no such header.
  void SetUp() override {
    AccountingCallbacks::SetUp();
    TARSK_NEED_PEERS(peers::kPython3);
    http_test::UseProgramFolder();
    log_ = data.path() + "requests.log";
    peer_.Start(log_);
    Use("/ok");
    CentreStartSettings().pavo.accountingExtraHeaders = "X-Msisdn, X-None";
  }
  void Use(const std::string& path) {
    CentreStartSettings().pavo.mmsAccountingURL = "http://127.0.0.1:" + std::to_string(peer_.port()) + path;
  }
  // "<client port> <request target>" of each request so far.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line, port, connection, target;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      fields >> port >> connection >> target;
      out.push_back(port + " " + target);
    }
    return out;
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const std::string& r : Requests()) out.push_back(r.substr(r.find(' ') + 1));
    return out;
  }
  // Its X-Msisdn value tests escaping: the blank and the & appear as %20 and %26 in the queries.
  static constexpr const char* kRequest = "POST /mm1 HTTP/1.1\r\nHost: x\r\nX-Msisdn: 49 30&1\r\n\r\nbody";
  AccountingPeer peer_;
  std::string log_;
};

TEST_F(AccountingService, QueriesOfEachKind) {
  std::string refusal;
  EXPECT_EQ(CheckMMSRecipients("MMSSend", "+4930111", {"TO: +4930222/TYPE=PLMN", "CC: +4930333/TYPE=VASP:R1:R2"}, 1,
                               500, "sp@example.com/TYPE=PLMN", kRequest, refusal),
            1);
  EXPECT_EQ(MMSAccountingPreAuth("MMSDeliveryReport", "VASP:acct", "+4930222", 2, 0, "+4930999", {}, refusal), 1);
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "a&b=c+d\r\nX: y", "x&y@example.com,+4930222/TYPE=SMS::R", 1, 0, {}, {},
                                 refusal),
            1);
  MMSAccountingCallback("MMSSend", "+4930111", "+4930222/TYPE=VASP:R", "20240101/12/0000ABCDa", 900, "R", "sp",
                        kRequest);
  MMSAccountingCallback("MMSRetrieve", "VASP:acct", "+4930222", "id1", 0, "R", "+4930999/TYPE=PLMN", {});
  MMSAccountingCallback("MMSReadReport", "+4930111", "+4930222", {}, 0, {}, {}, {});
  data.PavoIni("PAVO", "HostName", "mms.example.com");
  AccountingMMSOut("+4930111", "+4930222", "00000001@MMS.example.com", 10, "R");
  AccountingMMSOutFailed("+4930111", "+4930222", "00000002@other.example.com", 0, "R");
  // PreAuth=Yes marks only the pre-authorisation calls. MMSOut's message id loses
  // "@MMS.example.com", which matches HostName apart from case, while the other host in
  // MMSOutFailed is kept.
  const std::vector<std::string> expected = {
      "/ok?PreAuth=Yes&Type=MMSSend&From=%2B4930111&VaspSender=sp@example.com&To=%2B4930222%2C%2B4930333"
      "&VASP=%2CR1:R2&MsgCount=1&Size=500&X-Msisdn=49%2030%261",
      "/ok?PreAuth=Yes&Type=MMSDeliveryReport&From=%2B4930999&VASPIN=acct&To=%2B4930222&MsgCount=2",
      "/ok?PreAuth=Yes&Type=MMSSend&From=a%26b=c%2Bd%0D%0AX:%20y&To=x%26y@example.com%2C%2B4930222&MsgCount=1",
      "/ok?Type=MMSSend&From=%2B4930111&VASP=R&VaspSender=sp&To=%2B4930222&MessageID=20240101/12/0000ABCDa"
      "&Size=900&X-Msisdn=49%2030%261",
      "/ok?Type=MMSRetrieve&From=%2B4930999&VASPIN=acct&VASP=R&To=%2B4930222&MessageID=id1",
      "/ok?Type=MMSReadReport&From=%2B4930111&To=%2B4930222",
      "/ok?Type=MMSOut&From=%2B4930111&VASP=R&To=%2B4930222&MessageID=00000001&Size=10",
      "/ok?Type=MMSOutFailed&From=%2B4930111&VASP=R&To=%2B4930222&MessageID=00000002@other.example.com",
  };
  EXPECT_EQ(Targets(), expected);

  // One kept connection for all of them; none without keep-alive.
  std::vector<std::string> ports;
  for (const std::string& r : Requests()) ports.push_back(r.substr(0, r.find(' ')));
  // Every request came from the first request's client port, so all of them shared one kept
  // connection.
  EXPECT_EQ(std::count(ports.begin(), ports.end(), ports.front()), static_cast<long>(ports.size()));

  CentreStartSettings().pavo.mmsAccountingEnableMMSOut = false;
  AccountingMMSOut("+4930111", "+4930222", "3", 10, "R");
  // With MMSOut accounting turned off, the call adds no request.
  EXPECT_EQ(Targets().size(), expected.size());

  // The whole URL stops at 32,768 bytes, never inside an escape.
  std::string many;
  // 3000 recipients of about 13 characters each, far beyond the URL limit.
  for (int i = 0; i < 3000; ++i) many += (i ? ",+49301" : "+49301") + std::to_string(100000 + i);
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", many, 1, 0, {}, {}, refusal), 1);
  const std::string cut = Targets().back();
  EXPECT_EQ(cut.size() + std::string("http://127.0.0.1:" + std::to_string(peer_.port())).size(), 32768u);
  // No '%' among the last two characters, so the cut never leaves a partial escape such as "%2".
  EXPECT_EQ(cut.substr(cut.size() - 2).find('%'), std::string::npos);
}

TEST_F(AccountingService, AnswersThatRefuse) {
  const std::string longText(150, 'x');
  struct Case {
    std::string path;
    int accepted;
    std::string refusal;
  } cases[] = {
      {"/ok", 1, ""},
      {"/deny", 0, "Message rejected"},
      {"/denymsg", 0, "Not enough money<br>"},
      {"/answer/" + URLEncoded("PreAuth=Deny RejectMessage=" + longText), 0, std::string(100, 'x')},
      {"/answer/" + URLEncoded("preauth=DENY\r\nRejectMessage=  No\r\n[Recipient Status]"), 0, "No"},
      {"/answer/" + URLEncoded("PreAuth=Deny RejectMessage=\x01"), 0, "Message rejected"},
      {"/answer/" + URLEncoded("RejectMessage=not denied"), 1, ""},
      {"/error", 0, "Message rejected"},  // a 500 answer
      {"/close", 0, "Message rejected"},  // no answer
  };
  // The cases cover: a reject text cut to 100 characters, keys matched without regard to case,
  // blanks trimmed, a control character falling back to "Message rejected", and a RejectMessage
  // without PreAuth=Deny still accepting.
  for (const Case& c : cases) {
    Use(c.path);
    std::string refusal = "left over";
    EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", "+4930222", 1, 0, {}, {}, refusal), c.accepted) << c.path;
    EXPECT_EQ(refusal, c.refusal) << c.path;
  }
  Use("/hang");
  // A one-second timeout against an answer that never comes must refuse well within 4 s.
  SetMMSAccountingTimeoutForTests(1);
  std::string refusal;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(CheckMMSRecipients("MMSSend", "+4930111", {"+4930222"}, 1, 0, {}, {}, refusal), 0);
  EXPECT_EQ(refusal, "Message rejected");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  // The text family of a gateway account.
  peer_.Use("/deny");
  // The text family answers a deny with its own refusal text.
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", "acct", "+4930222", 1, refusal), 0);
  EXPECT_EQ(refusal, "Quota exceeded for account");
  peer_.Use("/ok");
  SMSAccountingCallback("SMSSend", "acct", "+4930222", "m1");
  EXPECT_EQ(Targets().back(), "/ok?Type=SMSSend&From=acct&To=%2B4930222&MessageID=m1");
}

}  // namespace
