// Tests of the accounting callbacks against a small Python accounting server
// (tests/shared/accounting_server.py): the exact query strings it receives,
// the result of each kind of answer, routes chosen by the answer, and the
// reuse of kept-alive connections from the pool.
#include <fcntl.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shared/accounts/accounting_callback.h"
#include "codec/gsm_alphabet.h"
#include "shared/http/keepalive_pool.h"
#include "shared/text/string_list.h"
#include "shared/frame/process_frame.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/shared/http_peers/peer_process.h"

namespace {

struct LoggedRequest {
  std::string port;
  std::string connection;
  std::string target;
};

class AccountingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = data_.Path("requests.log");
    server_ = std::make_unique<http_test::Peer>(
        std::vector<std::string>{"python3", http_test::SourcePath("tests/shared/accounting_server.py"), log_});
    ASSERT_TRUE(server_->started());
    const std::string line = server_->ReadLine(20);
    ASSERT_FALSE(line.empty()) << "the accounting server did not start";
    port_ = std::stoi(line);
    ClearKeepAlivePools();
  }
  void TearDown() override {
    ClearKeepAlivePools();
    ForgetTarskStartSettings();
    SetSmsAccountingTimeoutForTests(20);
  }

  std::string Base(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void Use(const std::string& path, bool keepAlive = true, int timeoutSeconds = 20) {
    TarskSettings& s = TarskStartSettingsForTests();
    s.smsAccountingURL = Base(path);
    s.accountingKeepAlive = keepAlive;
    SetSmsAccountingTimeoutForTests(timeoutSeconds);
  }
  std::vector<LoggedRequest> Requests() const {
    std::vector<LoggedRequest> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      LoggedRequest r;
      fields >> r.port >> r.connection >> r.target;
      out.push_back(r);
    }
    return out;
  }
  std::string LastTarget() const {
    const std::vector<LoggedRequest> all = Requests();
    return all.empty() ? "" : all.back().target;
  }

  http_test::DataFolder data_;
  std::string log_;
  std::unique_ptr<http_test::Peer> server_;
  int port_ = 0;
};

AccountingMessage TextMessage() {
  AccountingMessage m;
  m.type = "SMSSend";
  m.account = "web user";
  m.recipient = "+4412345";
  m.submitAddress = "10.0.0.1";
  m.requestedRoute = "SMPP - Alpha";
  m.sender = "Shop&Co";
  m.pid = 0x40;
  m.content = "Hello w\xC3\xB6rld 100%";
  m.receiptRequested = true;
  return m;
}

TEST_F(AccountingTest, PreAuthSendsTheParametersInOrder) {
  Use("/ok");
  std::string refusal = "stale";
  EXPECT_EQ(SMSAccountingPreAuth(TextMessage(), 2, &refusal), 0u);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(LastTarget(),
            "/ok?PreAuth=Yes&Type=SMSSend&From=web%20user&To=%2B4412345&MsgCount=2&SubmitIP=10.0.0.1"
            "&SMSCRoute=SMPP%20-%20Alpha&Sender=Shop%26Co&PID=40&Text=Hello%20w%C3%B6rld%20100%25"
            "&ReceiptRequested=Yes");

  // A base with a query of its own gets "&"; empty values and the count 0
  // (always sent) show which parameters are optional.
  Use("/ok?site=7");
  AccountingMessage bare;
  bare.type = "SMSSend";
  EXPECT_EQ(SMSAccountingPreAuth(bare, 0, nullptr), 0u);
  EXPECT_EQ(LastTarget(), "/ok?site=7&PreAuth=Yes&Type=SMSSend&MsgCount=0");
}

TEST_F(AccountingTest, EventsSendTheParametersInOrder) {
  Use("/ok");
  AccountingMessage m = TextMessage();
  m.type = "SMSOut";
  m.messageId = "GW0001A2B3.req";
  m.smscMessageId = "abc 1";
  m.smscReceiptMessageId = "r/2";
  m.smscReceiptMessageIdOrig = "R2";
  SMSAccountingStatusCallback(m, "OK -- SMPP - Alpha");
  EXPECT_EQ(LastTarget(),
            "/ok?Type=SMSOut&From=web%20user&To=%2B4412345&MessageID=GW0001A2B3.req&SubmitIP=10.0.0.1"
            "&Sender=Shop%26Co&PID=40&Text=Hello%20w%C3%B6rld%20100%25&ReceiptRequested=Yes"
            "&SMSCRoute=SMPP%20-%20Alpha&SMSCMsgId=abc%201&SMSCReceiptMsgId=r/2&SMSCReceiptMsgIdOrig=R2"
            "&SMSCName=SMPP%20-%20Alpha&Status=OK");

  // Binary content: GSM 7-bit and UCS-2 go out as text, other data as Data
  // with Binary=1.
  AccountingMessage b;
  b.type = "SMSIN";
  b.binary = true;
  b.udh = "050003010201";  // six octets: the septets start at phase 6
  b.content = PackGSM7Hex("Hi there", 6);
  SMSAccountingCallback(b);
  EXPECT_EQ(LastTarget(), "/ok?Type=SMSIN&UDH=050003010201&Text=Hi%20there");
  b.udh.clear();
  b.dcs = 0x08;
  b.content = "00480069";
  SMSAccountingCallback(b);
  EXPECT_EQ(LastTarget(), "/ok?Type=SMSIN&DCS=8&Text=Hi");
  b.dcs = 0xF5;
  b.content = "0A0B0C";
  SMSAccountingCallback(b);
  EXPECT_EQ(LastTarget(), "/ok?Type=SMSIN&Binary=1&DCS=F5&Data=0A0B0C");
}

TEST_F(AccountingTest, EachKindOfAnswerGivesItsResult) {
  struct Case {
    const char* path;
    uint32_t code;
    const char* text;
  } cases[] = {
      {"/ok", 0, ""},
      {"/deny", 88, "Quota exceeded for account"},
      {"/denymsg", 88, "Not enough money"},
      {"/code/1234", 1234, "No"},
      {"/code/0x58", 88, "No"},
      {"/code/12x45", 0x45, "No"},
      {"/code/0x1A", 1, "No"},  // only the digits 0-9 are read in base 16 too
      {"/code/0", 0, ""},
      {"/error", 88, ""},  // an error status refuses without a text
      {"/close", 88, ""},  // no answer at all
  };
  for (const Case& c : cases) {
    Use(c.path);
    std::string refusal = "stale";
    EXPECT_EQ(SMSAccountingPreAuth(TextMessage(), 1, &refusal), c.code) << c.path;
    EXPECT_EQ(refusal, c.text) << c.path;
  }
  // (The unanswered request is sent again once on a new connection when it
  // went out on a kept one.)
  const size_t sent = Requests().size();
  EXPECT_GE(sent, std::size(cases));

  // No URL: accepted without a request.
  TarskStartSettingsForTests().smsAccountingURL.clear();
  EXPECT_EQ(SMSAccountingPreAuth(TextMessage(), 1, nullptr), 0u);
  EXPECT_EQ(Requests().size(), sent);
}

TEST_F(AccountingTest, AnswerThatNeverComesRefusesAfterTheTimeLimit) {
  Use("/hang", true, 1);
  std::string refusal;
  EXPECT_EQ(SMSAccountingPreAuth(TextMessage(), 1, &refusal), 88u);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(SmsAccountingKeepAlivePool().Size(), 0u) << "a timed-out connection is not pooled";
}

TEST_F(AccountingTest, RecipientListsAreJoinedAndLeftOutAboveAHundred) {
  Use("/ok");
  AccountingMessage m;
  m.type = "SMSSend";
  EXPECT_EQ(SMSAccountingPreAuthList(m, std::vector<std::string>{"  111", "222", std::string(600, '3')}, 3, nullptr),
            0u);
  EXPECT_EQ(LastTarget(), "/ok?PreAuth=Yes&Type=SMSSend&To=111%2C222%2C" + std::string(499, '3') + "&MsgCount=3");

  StringList* list = nullptr;
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(StringListAdd(&list, std::to_string(i).c_str()));
  EXPECT_EQ(SMSAccountingPreAuthList(m, list, 101, nullptr), 0u);
  EXPECT_EQ(LastTarget(), "/ok?PreAuth=Yes&Type=SMSSend&MsgCount=101");
  GWfree(list);
}

TEST_F(AccountingTest, SendEventAnswerChoosesOnlyConfiguredRoutes) {
  std::ofstream(data_.Path("TARSK.INI")) << "[TARSK]\nModem1=SMPP - Alpha\nModem2=Beta\nModem3=\nModem4=Gamma\n"
                                            "[SMPP - Alpha]\nRouteName=AlphaRoute\n";
  DorvaneResetForTests();
  struct Case {
    const char* answer;
    const char* route;
  } cases[] = {
      {"alpharoute", "alpharoute"},     // a link's RouteName
      {"smpp%20-%20alpha", "smpp - alpha"},  // a link itself
      {"Beta", "Beta"},
      {"Gamma", ""},                    // after the first empty ModemN
      {"Nowhere", ""},
  };
  AccountingMessage m;
  m.type = "SMSSend";
  m.messageId = "x.req";
  for (const Case& c : cases) {
    Use(std::string("/route/") + c.answer);
    std::string route = "stale";
    SMSAccountingCallback(m, &route);
    EXPECT_EQ(route, c.route) << c.answer;
  }
  // Other events choose nothing.
  m.type = "SMSOut";
  std::string route = "stale";
  Use("/route/Beta");
  SMSAccountingCallback(m, &route);
  EXPECT_EQ(route, "");
}

TEST_F(AccountingTest, KeptAliveConnectionsAreReused) {
  Use("/ok", true);
  SMSAccountingCallback(TextMessage());
  EXPECT_EQ(SmsAccountingKeepAlivePool().Size(), 1u);
  SMSAccountingCallback(TextMessage());
  EXPECT_EQ(SMSAccountingPreAuth(TextMessage(), 1, nullptr), 0u);
  EXPECT_EQ(SmsAccountingKeepAlivePool().Size(), 1u);
  std::vector<LoggedRequest> r = Requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].port, r[1].port);
  EXPECT_EQ(r[1].port, r[2].port);
  EXPECT_NE(r[0].connection, "close");

  // The server ends the connection: it is not pooled.
  Use("/okclose", true);
  SMSAccountingCallback(TextMessage());
  EXPECT_EQ(SmsAccountingKeepAlivePool().Size(), 0u);

  // Keep-alive off: a new connection that asks to be closed each time.
  Use("/ok", false);
  SMSAccountingCallback(TextMessage());
  SMSAccountingCallback(TextMessage());
  r = Requests();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[4].connection, "close");
  EXPECT_NE(r[4].port, r[5].port);
  EXPECT_EQ(SmsAccountingKeepAlivePool().Size(), 0u);
}

TEST_F(AccountingTest, SettingsAreReadFromTheConfiguration) {
  SetSmsAccountingTimeoutForTests(20);
  std::ofstream(data_.Path("TARSK.INI")) << "[TARSK]\nSMSAccountingURL=" << Base("/deny")
                                          << "\nAccountingKeepAlive=No\nAccountingExtended=no\n";
  DorvaneResetForTests();
  ForgetTarskStartSettings();
  const SmsAccountingSettings s = GetSmsAccountingSettings();
  EXPECT_EQ(s.url, Base("/deny"));
  EXPECT_FALSE(s.keepAlive);
  EXPECT_FALSE(s.extended);
  EXPECT_EQ(s.timeoutSeconds, 20);

  // The centre's form of the same family.
  std::string refusal;
  EXPECT_EQ(CentreSMSAccountingPreAuth("SMSSend", "acct", "123", 2, &refusal), 0);
  EXPECT_EQ(refusal, "Quota exceeded for account");
  EXPECT_EQ(LastTarget(), "/deny?PreAuth=Yes&Type=SMSSend&From=acct&To=123&MsgCount=2");
  Use("/code/5");
  EXPECT_EQ(CentreSMSAccountingPreAuth("SMSSend", "acct", "123", 1, &refusal), 1) << "only PreAuth=Deny refuses";
  CentreSMSAccountingCallback("SMSSend", "acct", "123", "id 1");
  EXPECT_EQ(LastTarget(), "/code/5?Type=SMSSend&From=acct&To=123&MessageID=id%201");
}

// ---- The pool itself, on socket pairs ------------------------------------------------------

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(KeepAlivePool, HandsOutOnlyUsableConnectionsFirstInFirstOut) {
  KeepAlivePool pool;
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  pool.Put(UniqueFd(a[0]), nullptr);
  pool.Put(UniqueFd(b[0]), nullptr);
  EXPECT_EQ(pool.Size(), 2u);

  UniqueFd s;
  HalvecSession session = nullptr;
  ASSERT_EQ(pool.Get(s, session, "test"), 1);
  EXPECT_EQ(s.get(), a[0]) << "the oldest first";
  pool.Put(std::move(s), session);

  // b's peer goes away: b is ended when its turn comes, a is handed out.
  close(b[1]);
  ASSERT_EQ(pool.Get(s, session, "test"), 1);
  EXPECT_EQ(s.get(), a[0]);
  EXPECT_FALSE(IsOpen(b[0]));
  UniqueFd none;
  EXPECT_EQ(pool.Get(none, session, "test"), 0);
  EXPECT_FALSE(none.valid());

  // A connection that died after its answer is closed, never handed out.
  close(a[1]);
  pool.Put(std::move(s), nullptr);
  EXPECT_EQ(pool.Get(none, session, "test"), 0);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(pool.Size(), 0u);
  EXPECT_FALSE(IsOpen(a[0]));
}

}  // namespace
