// The UCP/EMI and CIMD2 connection dialogs on a fixture TARSK.INI and a
// scripted port: the entries each kind returns and their order, the port
// checks, the login test through a recording table of the library's calls,
// and the same test through the real Brevik and Talvorn against the fake
// SMSC of the link tests (login accepted and refused).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/ucp_cimd_dialog.h"
#include "platform/net.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/link_process_util.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::ScriptedPort;

// The libraries as the dialogs call them: what they were asked, the answers the test sets.
struct Recorded {
  // Each connect and login the dialogs make, in call order, as "connect [link] host:port" or
  // "login [link] user/password"; SetUp clears it, and tests compare it whole or read only its
  // first entry.
  static inline std::vector<std::string> calls;
  // Returned by both connect entries: 0 lets the dialog go on to the login, and -1 makes it show
  // "Unable to connect to ... server at host:port".
  static inline int connectResult = 0;
  // Returned by both bind entries: 0 is a passed login, and 7 makes the dialog show the refusal
  // followed by Text's message.
  static inline int loginResult = 0;
  // The local port of the socket at connect time; SetUp does not reset it, so it keeps the last
  // connect's value.
  static inline unsigned localPort = 0;
  // Shared by both connect shapes, so UCP and CIMD calls are recorded in one form; if LocalAddress
  // yields nothing, localPort keeps its earlier value.
  static void Connected(int socket, const char* link, const char* host, unsigned port) {
    if (auto local = net::LocalAddress(socket)) localPort = local->Port();
    calls.push_back("connect [" + std::string(link) + "] " + host + ":" + std::to_string(port));
  }
  static int UcpConnect(int socket, const char* link, const char* host, unsigned port) {
    Connected(socket, link, host, port);
    return connectResult;
  }
  // The CIMD table takes the link name before the socket, unlike UCP; only the argument order
  // differs.
  static int CimdConnect(const char* link, int socket, const char* host, unsigned port) {
    Connected(socket, link, host, port);
    return connectResult;
  }
  static int UcpBind(int, const char* link, const char* user, const char* password) {
    calls.push_back("login [" + std::string(link) + "] " + user + "/" + password);
    return loginResult;
  }
  // Reorders the arguments and forwards them, so a CIMD login is recorded and answered exactly
  // like a UCP one.
  static int CimdBind(const char* link, int socket, const char* user, const char* password) {
    return UcpBind(socket, link, user, password);
  }
  // Ignores the code and always returns this text, which the refused-login check expects after the
  // CRLF of its error box.
  static const char* Text(int) { return "Login refused (07)"; }
};

class UcpCimdDialogTest : public ::testing::Test {
 protected:
  // Each test gets a fresh data folder and results set back to success; only the connect, bind and
  // error-text entries of the zeroed tables point at Recorded, and every other entry stays null.
  void SetUp() override {
    ResetProgramStateForTests();
    data_ = std::make_unique<QueueDataFolder>();
    Recorded::calls.clear();
    Recorded::connectResult = 0;
    Recorded::loginResult = 0;
    brevik_.UCPConnect = &Recorded::UcpConnect;
    brevik_.UCPBind = &Recorded::UcpBind;
    brevik_.UCPErrorText = &Recorded::Text;
    talvorn_.CIMDConnect = &Recorded::CimdConnect;
    talvorn_.CIMDBind = &Recorded::CimdBind;
    talvorn_.CIMDErrorText = &Recorded::Text;
  }
  // listedNames are the connections already in the list, which decides the "#2" numbering; the
  // gateway reads as stopped, and the accounts alice and bob are what routeLocal selects from.
  ConnectionDialogContext Context(std::vector<std::string> names) {
    ConnectionDialogContext c;
    c.listedNames = std::move(names);
    c.service.gatewayRunning = [] { return false; };
    c.service.stopGateway = [](UiPort&) {};
    c.service.startGateway = [](UiPort&) {};
    c.accounts = [] { return std::vector<std::string>{"alice", "bob"}; };
    return c;
  }
  // Queues the dialog action before running, so the scripted port plays it once the dialog opens;
  // a null api means the recording table. The result is 1 after a passed test, 0 on cancel and -1
  // without a library.
  int Ucp(std::string& buffer, std::function<void(FormModel&)> act, std::vector<std::string> names = {},
          const BrevikShellApi* api = nullptr) {
    port_.ExpectDialog(std::move(act));
    return RunUcpDialog(port_, api != nullptr ? api : &brevik_, Context(std::move(names)), buffer);
  }
  int Cimd(std::string& buffer, std::function<void(FormModel&)> act, std::vector<std::string> names = {},
           const TalvornShellApi* api = nullptr) {
    port_.ExpectDialog(std::move(act));
    return RunCimdDialog(port_, api != nullptr ? api : &talvorn_, Context(std::move(names)), buffer);
  }
  static void Type(FormModel& d, const char* id, const std::string& text) { d.Perform(id, CommandKind::kChange, text); }
  static void Click(FormModel& d, const char* id) { d.Perform(id, CommandKind::kClick, ""); }
  static void Select(FormModel& d, const char* id, int index) {
    d.Perform(id, CommandKind::kSelect, std::to_string(index));
  }
  // Every field of a new connection typed, receiving to bob with MMS.
  static void FillAll(FormModel& d, bool ucp) {
    Type(d, "host", "smsc.example");
    Type(d, "port", "3000");
    Type(d, "user", "gw");
    Type(d, "password", "secret");
    Type(d, "sender", "Shop");
    // Only CIMD has a sender prefix, and only UCP a receive port.
    if (!ucp) Type(d, "senderPrefix", "44");
    Click(d, "override");
    Type(d, "keepAlive", "30");
    // Turning reception on enables receivePort and mmsSettings, which the first test checks right
    // after.
    Click(d, "receive");
    if (ucp) Type(d, "receivePort", "7001");
    Select(d, "routeLocal", 2);
    Click(d, "receiveMMS");
    // anyTraffic starts checked, so this click clears it; the returned entries then carry
    // RoutePrefOnly=Yes.
    Click(d, "anyTraffic");
    Type(d, "route", "+44");
    Click(d, "routeAdd");
  }

  std::unique_ptr<QueueDataFolder> data_;
  ScriptedPort port_;
  // Value-initialised, so every function pointer starts null before SetUp fills some.
  BrevikShellApi brevik_{};
  TalvornShellApi talvorn_{};
};

TEST_F(UcpCimdDialogTest, NewConnectionsReturnTheirEntriesInTheKindsOrder) {
  std::string buffer;
  port_.Expect(Information("UCP Connection OK"), kIdOk);
  ASSERT_EQ(Ucp(buffer, [](FormModel& d) {
    EXPECT_TRUE(d.Checked("anyTraffic"));
    EXPECT_FALSE(d.At("override").enabled);
    EXPECT_FALSE(d.At("receivePort").enabled);
    EXPECT_EQ(d.At("password").kind, ControlKind::kEdit);  // not masked here
    FillAll(d, true);
    EXPECT_TRUE(d.At("receivePort").enabled);
    EXPECT_TRUE(d.At("mmsSettings").enabled);
    Click(d, "ok");
  }), 1);
  // The name first, then tab-separated key=value pairs in the kind's own order: UCP puts
  // ReceiveMMS and ReceivePort after Receive, while CIMD puts RouteLocal before ReceiveMMS.
  EXPECT_EQ(buffer,
            "UCP - smsc.example:3000\tUserName=gw\tPassword=secret\tReceive=Yes\tReceiveMMS=Yes\tReceivePort=7001"
            "\tRouteLocal=bob\tKeepAlive=30\tSenderAddress=Shop\tSenderAddressOverride=No\tRoutePrefOnly=Yes"
            "\tRoute1=+44");
  // A new connection has no name yet, so the link passed to the library is empty.
  EXPECT_EQ(Recorded::calls,
            (std::vector<std::string>{"connect [] smsc.example:3000", "login [] gw/secret"}));

  buffer.clear();
  Recorded::calls.clear();
  port_.Expect(Information("CIMD Connection OK"), kIdOk);
  ASSERT_EQ(Cimd(buffer, [](FormModel& d) {
    // The CIMD dialog has no local-port control at all.
    EXPECT_EQ(d.Find("localPort"), nullptr);
    FillAll(d, false);
    Click(d, "ok");
  }), 1);
  EXPECT_EQ(buffer,
            "CIMD - smsc.example:3000\tUserName=gw\tPassword=secret\tReceive=Yes\tRouteLocal=bob\tReceiveMMS=Yes"
            "\tKeepAlive=30\tSenderPrefix=44\tSenderAddress=Shop\tSenderAddressOverride=No\tRoutePrefOnly=Yes"
            "\tRoute1=+44");
}

// "MMS Settings" opens the settings of the name the dialog was opened with;
// a new connection has none yet.
TEST_F(UcpCimdDialogTest, MMSSettingsOpenWithTheOpenedName) {
  for (const char* name : {"UCP - h:5000", "CIMD - h:5001"}) {
    SCOPED_TRACE(name);
    // The stored section has reception and MMS on, so mmsSettings is enabled when it is opened.
    data_->Ini(name, "Receive", "Yes");
    data_->Ini(name, "ReceiveMMS", "Yes");
    const bool ucp = std::string(name).starts_with("UCP");
    std::vector<std::string> opened;
    const auto run = [&](std::string& buffer, const std::function<void(FormModel&)>& act) {
      ConnectionDialogContext c = Context({});
      c.mmsSettings = [&](UiPort&, const std::string& shown) {
        opened.push_back(shown);
        return 1;
      };
      port_.ExpectDialog(act);
      return ucp ? RunUcpDialog(port_, &brevik_, std::move(c), buffer)
                 : RunCimdDialog(port_, &talvorn_, std::move(c), buffer);
    };
    // A buffer holding a stored name opens that connection for editing.
    std::string buffer = name;
    EXPECT_EQ(run(buffer, [](FormModel& d) {
      ASSERT_TRUE(d.At("mmsSettings").enabled);
      Click(d, "mmsSettings");
      Click(d, "cancel");
    }), 0);
    // An empty buffer is a new connection: after this run opened still holds only the first name,
    // so its click opened nothing.
    buffer.clear();
    EXPECT_EQ(run(buffer, [&](FormModel& d) {
      FillAll(d, ucp);
      ASSERT_TRUE(d.At("mmsSettings").enabled);
      Click(d, "mmsSettings");
      Click(d, "cancel");
    }), 0);
    EXPECT_EQ(opened, std::vector<std::string>{name});
  }
}

TEST_F(UcpCimdDialogTest, EditsReturnWhatChangedAndNumbersAreNormalised) {
  const char* section = "UCP - h:5000";
  // The stored section that every case below reopens.
  for (const auto& [key, value] : {std::pair{"UserName", "gw"}, std::pair{"Password", "old"},
                                   std::pair{"Receive", "No"}, std::pair{"ReceiveMMS", "No"},
                                   std::pair{"SenderAddressOverride", "Yes"}, std::pair{"KeepAlive", "30"},
                                   std::pair{"LocalPort", "6000"}}) {
    data_->Ini(section, key, value);
  }
  struct Case {
    const char* what;
    std::function<void(FormModel&)> act;
    const char* returned;
    const char* pending = "";
  };
  const std::vector<Case> cases = {
      {"password only", [](FormModel& d) { Type(d, "password", "new"); }, "UCP - h:5000\tPassword=new"},
      // Reception off: a receive port of 70000 is not checked and stored empty.
      {"receive port while not receiving", [](FormModel& d) { Type(d, "receivePort", "70000"); }, "UCP - h:5000"},
      {"keep-alive 0 and a local port with a leading zero",
       [](FormModel& d) {
         // A keep-alive of 0 comes back empty, and "06000" normalises to the stored 6000, so no
         // LocalPort entry is returned.
         Type(d, "keepAlive", "0");
         Type(d, "localPort", "06000");
       },
       "UCP - h:5000\tKeepAlive="},
      {"local port blanked", [](FormModel& d) { Type(d, "localPort", ""); }, "UCP - h:5000\tLocalPort="},
      // A pending entry is shown before the stored value, and returned while it differs.
      {"pending entry shown", [](FormModel& d) { EXPECT_EQ(d.Text("user"), "pending"); },
       "UCP - h:5000\tUserName=pending", "\tUserName=pending"},
  };
  for (const Case& c : cases) {
    // Pending entries follow the name in the buffer, as not-yet-saved values.
    std::string buffer = std::string(section) + c.pending;
    port_.Expect(Information("UCP Connection OK"), kIdOk);
    ASSERT_EQ(Ucp(buffer, [&](FormModel& d) {
      // Every case reads 6000 even after the blanking case, so returning a buffer does not write
      // TARSK.INI.
      EXPECT_EQ(d.Text("localPort"), "6000");
      c.act(d);
      Click(d, "ok");
    }, {section}), 1) << c.what;
    EXPECT_EQ(buffer, c.returned) << c.what;
  }
  // The test bound the stored local port.
  EXPECT_EQ(Recorded::localPort, 6000u);

  // A second connection to the same server is numbered; the client gets the host as typed.
  std::string buffer;
  Recorded::calls.clear();
  port_.Expect(Information("CIMD Connection OK"), kIdOk);
  ASSERT_EQ(Cimd(buffer, [](FormModel& d) {
    Type(d, "host", "h");
    Type(d, "port", "5000");
    Click(d, "ok");
  }, {"CIMD - h:5000"}), 1);
  // "CIMD - h:5000" is already listed, so the new entry gets "#2" after the host.
  EXPECT_EQ(buffer.substr(0, buffer.find('\t')), "CIMD - h#2:5000");
  EXPECT_EQ(Recorded::calls.front(), "connect [] h:5000");
}

TEST_F(UcpCimdDialogTest, ChecksAndFailedTestsKeepTheDialogOpen) {
  struct Case {
    const char* field;
    std::string text;
    bool receive;
    const char* message;
    const char* focus;
  };
  // A tab would split the entry, so the sender is refused; 70000 lies above the largest port,
  // 65535; receivePort is checked only while receiving.
  const std::vector<Case> cases = {
      {"host", "", false, "Field is required", "host"},
      {"sender", "a\tRoute1=x", false, "Invalid character in field", "sender"},
      {"localPort", "70000", false, "Invalid Port Number", "localPort"},
      {"receivePort", "0x", true, "Invalid Port Number", "receivePort"},
  };
  for (const Case& c : cases) {
    std::string buffer = "UCP - h:1";
    port_.Expect(Error(c.message), kIdOk);
    EXPECT_EQ(Ucp(buffer, [&](FormModel& d) {
      if (c.receive) Click(d, "receive");
      Type(d, c.field, c.text);
      Click(d, "ok");
      // The failed check moves the focus to the offending field and leaves the dialog open; only
      // cancel ends it, returning 0.
      EXPECT_EQ(d.focus(), c.focus);
      Click(d, "cancel");
    }), 0) << c.field;
    EXPECT_EQ(buffer, "UCP - h:1");
  }
  // Failed checks stop the dialog before the login test, so no library call was made.
  EXPECT_TRUE(Recorded::calls.empty());

  // A refused login and a failed connect; test mode shows the dialog only then.
  Recorded::loginResult = 7;
  // "TEST:" asks for the login test without user action; the dialog is shown only once that test
  // fails.
  std::string buffer = "TEST:CIMD - h:1";
  port_.Expect(Error("Unable to login to CIMD server with specified parameters.\r\nLogin refused (07)"), kIdOk);
  EXPECT_EQ(Cimd(buffer, [](FormModel& d) {
    EXPECT_FALSE(d.ended());
    Click(d, "cancel");
  }), 0);
  Recorded::loginResult = 0;
  Recorded::connectResult = -1;
  buffer = "UCP - h:1";
  port_.Expect(Error("Unable to connect to UCP server at h:1"), kIdOk);
  EXPECT_EQ(Ucp(buffer, [](FormModel& d) {
    // OK reruns the test, the connect fails again, its error box shows and the dialog stays open
    // until cancel.
    Click(d, "ok");
    Click(d, "cancel");
  }), 0);

  // Without its library a dialog ends at once and leaves the buffer.
  buffer = "UCP - h:1";
  // With no table, both dialogs return -1 and leave the buffer untouched.
  EXPECT_EQ(RunUcpDialog(port_, nullptr, Context({}), buffer), -1);
  EXPECT_EQ(RunCimdDialog(port_, nullptr, Context({}), buffer), -1);
  EXPECT_EQ(buffer, "UCP - h:1");
}

// The real libraries against the fake SMSC of the link tests.
TEST_F(UcpCimdDialogTest, LoginThroughTheLibrariesAgainstTheFakeSmsc) {
  if (linktest::Env("TARSK_SOURCE").empty()) GTEST_SKIP() << "needs TARSK_SOURCE";
  // The real libraries; tests need both bound.
  const BrevikShellApi* brevik = BindBrevik();
  const TalvornShellApi* talvorn = BindTalvorn();
  ASSERT_NE(brevik, nullptr);
  ASSERT_NE(talvorn, nullptr);
  for (const char* protocol : {"ucp", "cimd"}) {
    const bool ucp = std::string(protocol) == "ucp";
    // Runs the fake SMSC script; its log file is what Lines("login") reads afterwards.
    linktest::EventPeer smsc;
    ASSERT_TRUE(smsc.StartProgram({"/usr/bin/python3", linktest::Env("TARSK_SOURCE") + "/tests/gateway/fake_text_smsc.py",
                                   "--protocol", protocol, "--password", "secret"},
                                  {}, data_->path() + "/" + protocol + "-smsc.txt"));
    const std::string name = std::string(ucp ? "UCP - " : "CIMD - ") + "127.0.0.1:" + std::to_string(smsc.port());
    const std::string upper = ucp ? "UCP" : "CIMD";
    auto run = [&](std::string& buffer, std::function<void(FormModel&)> act) {
      return ucp ? Ucp(buffer, std::move(act), {}, brevik) : Cimd(buffer, std::move(act), {}, talvorn);
    };
    // A numbered second connection to the same SMSC connects too: the libraries drop the "#2".
    const std::string second = std::string(ucp ? "UCP - " : "CIMD - ") + "127.0.0.1#2:" + std::to_string(smsc.port());
    for (const std::string& item : {name, second}) {
      std::string buffer = "TEST:" + item + "\tUserName=gw\tPassword=secret";
      port_.Expect(Information(upper + " Connection OK"), kIdOk);
      // A passed test-mode login ends the dialog before the user acts, with result 1.
      EXPECT_EQ(run(buffer, [](FormModel& d) { EXPECT_TRUE(d.ended()); }), 1) << item;
    }
    // A wrong password: the fake answers UCP error 07, CIMD2 error 100.
    std::string buffer = name + "\tUserName=gw\tPassword=wrong";
    port_.Expect(Error("Unable to login to " + upper + " server with specified parameters.\r\n" +
                       (ucp ? brevik->UCPErrorText(7) : talvorn->CIMDErrorText(100))),
                 kIdOk);
    EXPECT_EQ(run(buffer, [](FormModel& d) {
      Click(d, "ok");
      Click(d, "cancel");
    }), 0) << protocol;
    // Three logins per protocol: the plain name, the "#2" name and the wrong password.
    const std::vector<std::string> logins = smsc.Lines("login");
    ASSERT_EQ(logins.size(), 3u) << protocol;
    EXPECT_EQ(linktest::JsonField(logins[0], "user"), "gw") << protocol;
    EXPECT_EQ(linktest::JsonField(logins[0], "password"), "secret") << protocol;
    EXPECT_EQ(linktest::JsonField(logins[2], "password"), "wrong") << protocol;
  }
}

}  // namespace
