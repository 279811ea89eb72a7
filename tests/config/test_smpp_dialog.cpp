// The SMPP connection dialog and its advanced options on a fixture TARSK.INI,
// a scripted port and a recording table of Corvale's calls: the keys
// returned (only what changed, the inverted and defaulted ones, the route
// rule), the display name's numbering, the checks (a tab or CR LF refused),
// the service question, and the test's binds, ports and [SMPP] scratch keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/smpp_dialog.h"
#include "platform/net.h"
#include "tests/config/scripted_port.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::Question;
using configtest::ScriptedPort;

// Corvale as the dialog calls it: what it was asked, the answers the test sets.
struct Recorded {
  // Holds every call the dialog made, in order, as one string each. As a static inline it outlives
  // a test, so SetUp clears it.
  static inline std::vector<std::string> calls;
  // Bind returns this value. SetUp resets it to 0 so the dialog goes on to Unbind. The
  // refused-bind test sets 14 so the dialog shows its error box with Text's wording appended.
  static inline int bindResult = 0;
  // Set by Connect from the socket's own address at connect time. SetUp does not reset it, so read
  // it only after a connect in the same test.
  static inline unsigned localPort = 0;
  // Reads the local address before recording, so a test can check that the dialog bound the source
  // half of a port pair before connecting. For example, "5000:2776" leaves 5000 here. Returning 0
  // lets the dialog go on to Bind.
  static int Connect(int socket, const char*, const char* host, int port) {
    if (auto local = net::LocalAddress(socket)) localPort = local->Port();
    calls.push_back("connect " + std::string(host) + ":" + std::to_string(port));
    return 0;
  }
  static int Bind(int, SMPPSession, const char*, int version, int command, const char* user, const char* password,
                  const char* systemType) {
    // Reads the [SMPP] AddressRange and BindTON keys at the moment of the bind. This is how a test
    // sees the values the dialog puts there for the test connection, for example "range=^44
    // ton=5".
    calls.push_back("bind " + std::to_string(command) + " v" + std::to_string(version) + " " + user + "/" +
                    password + "/" + systemType + " range=" + SMSIniGetString("SMPP", "AddressRange", "") +
                    " ton=" + SMSIniGetString("SMPP", "BindTON", ""));
    return bindResult;
  }
  static int Unbind(int, SMPPSession, const char*, int) {
    // Recorded so the tests can check that a successful bind is closed again.
    calls.push_back("unbind");
    return 0;
  }
  // Gives the same text for any code. The refused-bind test expects it after a CR LF in the error
  // box.
  static const char* Text(int) { return "Bind refused (0x0000000E)"; }
  static CorvaleShellApi Api() {
    // Only the four entries below are set; the value-initialised rest stay null.
    CorvaleShellApi api{};
    api.SMPPConnect = &Connect;
    api.SMPPBind = &Bind;
    api.SMPPUnbind = &Unbind;
    api.SMPPErrorText = &Text;
    return api;
  }
};

class SmppDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Program state is reset before the data folder is made, and the recorded calls and bind
    // result are cleared, because the static members persist between tests.
    ResetProgramStateForTests();
    data_ = std::make_unique<QueueDataFolder>();
    Recorded::calls.clear();
    Recorded::bindResult = 0;
    api_ = Recorded::Api();
  }
  // listedNames are the names already in the connection list, which the dialog numbers a new
  // display name against. The service hooks read running_ and record "stop" or "start" in
  // service_.
  ConnectionDialogContext Context(std::vector<std::string> names = {}) {
    ConnectionDialogContext c;
    c.listedNames = std::move(names);
    c.service.gatewayRunning = [this] { return running_; };
    c.service.stopGateway = [this](UiPort&) { service_.push_back("stop"); };
    c.service.startGateway = [this](UiPort&) { service_.push_back("start"); };
    c.accounts = [] { return std::vector<std::string>{"alice", "bob"}; };
    return c;
  }
  // Runs the dialog on buffer with act; its result.
  int Run(std::string& buffer, std::function<void(FormModel&)> act, std::vector<std::string> names = {}) {
    // The script must be queued before RunSmppDialog, which shows the dialog on the port and runs
    // act while it is open. buffer goes in as the item's text and comes back as the display name
    // followed by tab-separated keys.
    port_.ExpectDialog(std::move(act));
    return RunSmppDialog(port_, &api_, Context(std::move(names)), buffer);
  }
  // A change carries the typed text, while a click carries an empty argument.
  static void Type(FormModel& d, const char* id, const std::string& text) { d.Perform(id, CommandKind::kChange, text); }
  static void Click(FormModel& d, const char* id) { d.Perform(id, CommandKind::kClick, ""); }

  std::unique_ptr<QueueDataFolder> data_;
  ScriptedPort port_;
  CorvaleShellApi api_{};
  bool running_ = false;
  std::vector<std::string> service_;
};

// An empty buffer means a new connection. With the base name and "#2" already listed, the new name
// gets "#3". The returned keys hold the defaults as well as the typed values.
TEST_F(SmppDialogTest, NewConnectionNumberedTestedAndItsDefaultsReturned) {
  std::string buffer;
  port_.Expect(Information("SMPP Connection OK"), kIdOk);
  const int r = Run(buffer, [](FormModel& d) {
    EXPECT_TRUE(d.Checked("v3.4"));
    EXPECT_TRUE(d.Checked("anyTraffic"));
    EXPECT_FALSE(d.At("override").enabled);
    Type(d, "host", "smsc.example");
    Type(d, "port", "2775");
    Type(d, "user", "sys");
    Type(d, "password", "pw");
    Click(d, "override");  // disabled: the empty sender keeps it "Yes"
    Click(d, "ok");
  }, {"SMPP - smsc.example:2775", "SMPP - smsc.example#2:2775"});
  // 1 means OK was accepted after the connection test's information box.
  EXPECT_EQ(r, 1);
  EXPECT_EQ(buffer,
            "SMPP - smsc.example#3:2775\tSMPPVersion=v3.4\tUserName=sys\tPassword=pw\tSenderAddressOverride=Yes"
            "\tReceive=No\tReceiveMMS=No\tUseSSL=No\tLongSMSAlt=Yes");
  // The test connects to the typed host and port, binds with command 2 and the typed user and
  // password (the system type empty), then unbinds.
  EXPECT_EQ(Recorded::calls,
            (std::vector<std::string>{"connect smsc.example:2775", "bind 2 v52 sys/pw/ range= ton=", "unbind"}));
}

// "MMS Settings" opens the settings of the name the dialog was opened with.
TEST_F(SmppDialogTest, MMSSettingsOpenWithTheOpenedName) {
  // With Receive and ReceiveMMS both set, the test expects the MMS Settings button to be enabled.
  data_->Ini("SMPP - h:1", "Receive", "Yes");
  data_->Ini("SMPP - h:1", "ReceiveMMS", "Yes");
  std::vector<std::string> opened;
  ConnectionDialogContext c = Context();
  // Records the name it is handed and returns 1. The dialog's result still follows the Cancel
  // click.
  c.mmsSettings = [&](UiPort&, const std::string& shown) {
    opened.push_back(shown);
    return 1;
  };
  std::string buffer = "SMPP - h:1";
  port_.ExpectDialog([](FormModel& d) {
    ASSERT_TRUE(d.At("mmsSettings").enabled);
    Click(d, "mmsSettings");
    Click(d, "cancel");
  });
  EXPECT_EQ(RunSmppDialog(port_, &api_, std::move(c), buffer), 0);
  EXPECT_EQ(opened, std::vector<std::string>{"SMPP - h:1"});
}

// Unchanged keys stay out of the buffer: only the retyped password comes back.
TEST_F(SmppDialogTest, EditReturnsOnlyWhatChanged) {
  data_->Ini("SMPP - h:1", "UserName", "sys");
  data_->Ini("SMPP - h:1", "Password", "old");
  data_->Ini("SMPP - h:1", "AddressRange", "^44");
  data_->Ini("SMPP - h:1", "SMPPVersion", "v3.4");
  data_->Ini("SMPP - h:1", "Receive", "No");
  data_->Ini("SMPP - h:1", "ReceiveMMS", "No");
  data_->Ini("SMPP - h:1", "UseSSL", "No");
  data_->Ini("SMPP - h:1", "SenderAddressOverride", "Yes");
  // Writes Route1 to Route3 as "+41" to "+43", giving the route list three rows.
  for (int n = 1; n <= 3; ++n) data_->Ini("SMPP - h:1", ("Route" + std::to_string(n)).c_str(), ("+4" + std::to_string(n)).c_str());
  std::string buffer = "SMPP - h:1";
  port_.Expect(Information("SMPP Connection OK"), kIdOk);
  ASSERT_EQ(Run(buffer, [](FormModel& d) {
    EXPECT_EQ(d.Text("user"), "sys");
    EXPECT_EQ(d.At("routes").rows.size(), 3u);
    Type(d, "password", "new");
    Click(d, "ok");
  }, {"SMPP - h:1"}), 1);
  EXPECT_EQ(buffer, "SMPP - h:1\tPassword=new");

  // Address range emptied, three routes shrunk to one.
  buffer = "SMPP - h:1";
  port_.Expect(Information("SMPP Connection OK"), kIdOk);
  ASSERT_EQ(Run(buffer, [](FormModel& d) {
    // A key emptied by the user comes back with an empty value, not left out.
    Type(d, "addressRange", "");
    for (int i = 0; i < 2; ++i) {
      // Removing row 1 twice takes [+41, +42, +43] to [+41, +43] and then to [+41]. Route1 is
      // unchanged, so only Route2 and Route3 come back, emptied.
      d.Perform("routes", CommandKind::kSelect, "1");
      Click(d, "routeRemove");
    }
    Click(d, "ok");
  }, {"SMPP - h:1"}), 1);
  EXPECT_EQ(buffer, "SMPP - h:1\tAddressRange=\tRoute2=\tRoute3=");
}

// Clicking "receive" turns receiving on and clicking "anyTraffic" clears its default check, giving
// a receive-only connection. That connection binds with command 1 and goes to ReceiverPort's
// remote half instead of the name's port.
TEST_F(SmppDialogTest, ReceiveOnlyBindsAsReceiverOnItsPorts) {
  // ReceiverPort comes from the INI while SenderPort comes from the buffer, so both sources are
  // read. The pair is local:remote.
  data_->Ini("SMPP - 127.0.0.1:2775", "ReceiverPort", "0:2999");
  std::string buffer = "SMPP - 127.0.0.1:2775\tSenderPort=0:2776";
  port_.Expect(Information("SMPP Connection OK"), kIdOk);
  ASSERT_EQ(Run(buffer, [](FormModel& d) {
    Click(d, "receive");
    Click(d, "anyTraffic");
    Click(d, "ok");
  }), 1);
  EXPECT_EQ(Recorded::calls,
            (std::vector<std::string>{"connect 127.0.0.1:2999", "bind 1 v52 // range= ton=", "unbind"}));

  // A transmitter on SenderPort "5000:2776": local port 5000, remote 2776.
  Recorded::calls.clear();
  buffer = "SMPP - 127.0.0.1:2775\tSenderPort=5000:2776";
  port_.Expect(Information("SMPP Connection OK"), kIdOk);
  // Left as a transmitter, the connection uses SenderPort: remote 2776 instead of the name's 2775.
  ASSERT_EQ(Run(buffer, [](FormModel& d) { Click(d, "ok"); }), 1);
  EXPECT_EQ(Recorded::calls.front(), "connect 127.0.0.1:2776");
  // The socket already had local port 5000 when Connect ran.
  EXPECT_EQ(Recorded::localPort, 5000u);
}

TEST_F(SmppDialogTest, ScratchKeysRestoredAfterARefusedBind) {
  // The operator's own [SMPP] AddressRange must come back after the test connection has put its
  // value there.
  data_->Ini("SMPP", "AddressRange", "operator's");
  std::string buffer = "SMPP - h:1\tBindTON=5";
  Recorded::bindResult = 14;
  // The error box joins the fixed message and Text's wording with CR LF.
  port_.Expect(Error("Unable to login to SMPP server with specified parameters.\r\nBind refused (0x0000000E)"), kIdOk);
  EXPECT_EQ(Run(buffer, [](FormModel& d) {
    Type(d, "addressRange", "^44");
    Click(d, "ok");
    // A failed test leaves the dialog open, and only Cancel ends it, with 0.
    EXPECT_FALSE(d.ended());  // still open for correction
    Click(d, "cancel");
  }), 0);
  // The bind saw the typed range and the buffer's BindTON in [SMPP].
  EXPECT_EQ(Recorded::calls.at(1), "bind 2 v52 // range=^44 ton=5");
  EXPECT_EQ(SMSIniGetString("SMPP", "AddressRange", ""), "operator's");
  bool bindTon = false;
  // Scans the section's keys, because a BindTON left with an empty value would pass a GetString
  // check with an empty default. [SMPP] had no BindTON before the test connection, so none may
  // stay.
  for (const auto& [key, value] : IniGetSection(SMSIniGetFilename().c_str(), "SMPP")) bindTon = bindTon || key == "BindTON";
  EXPECT_FALSE(bindTon);
  EXPECT_EQ(buffer, "SMPP - h:1\tBindTON=5");  // Cancel leaves the item
}

TEST_F(SmppDialogTest, ChecksAndTheServiceQuestion) {
  struct Case {
    const char* field;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"host", "", "Field is required"},
      {"host", "h\t1", "Invalid character in field"},
      {"user", "a\r\nb", "Invalid character in field"},
      {"port", "", "Field is required"},
      {"port", "70000", "Invalid Port Number"},
      {"port", "0", "Invalid Port Number"},
  };
  // Each case runs on a fresh buffer. The refused field gets the focus, and Cancel returns 0.
  for (const Case& c : cases) {
    std::string buffer = "SMPP - h:1";
    port_.Expect(Error(c.message), kIdOk);
    EXPECT_EQ(Run(buffer, [&](FormModel& d) {
      Type(d, c.field, c.text);
      Click(d, "ok");
      EXPECT_EQ(d.focus(), c.field);
      Click(d, "cancel");
    }), 0) << c.field << " " << c.text;
  }
  // No failed check reaches a connection attempt.
  EXPECT_TRUE(Recorded::calls.empty());

  // Running, editing, No: accepted without a test.
  running_ = true;
  std::string buffer = "SMPP - h:1";
  port_.Expect(Question("Gateway service is active.  Do you wish to temporarily stop the service to test the SMSC "
                        "connection?",
                        BoxButtons::kYesNo),
               kIdNo);
  ASSERT_EQ(Run(buffer, [](FormModel& d) { Click(d, "ok"); }), 1);
  EXPECT_TRUE(Recorded::calls.empty());
  EXPECT_TRUE(service_.empty());
  // Yes: stopped and started around the test; test mode runs OK at once.
  buffer = "TEST:SMPP - h:1";
  port_.Expect(Question("Gateway service is active.  Do you wish to temporarily stop the service to test the SMSC "
                        "connection?",
                        BoxButtons::kYesNo),
               kIdYes);
  port_.Expect(Information("SMPP Connection OK"), kIdOk);
  ASSERT_EQ(Run(buffer, [](FormModel& d) { EXPECT_TRUE(d.ended()); }), 1);
  EXPECT_EQ(service_, (std::vector<std::string>{"stop", "start"}));
}

TEST_F(SmppDialogTest, AdvancedOptions) {
  data_->Ini("SMPP - h:1", "KeepAlive", "");
  // Merges the INI with the given text. Password is dropped, and KeepAlive=30 overrides the INI's
  // empty value. The result is ordered KeepAlive, then WindowSize.
  std::string text = SmppAdvancedText("SMPP - h:1", "\tPassword=x\tWindowSize=0\tKeepAlive=30");
  EXPECT_EQ(text, "SMPP - h:1\tKeepAlive=30\tWindowSize=0");
  port_.ExpectDialog([](FormModel& d) {
    EXPECT_EQ(d.Text("keepAlive"), "30");
    EXPECT_FALSE(d.Checked("windowing"));
    EXPECT_EQ(d.Text("emsType"), "WEMT");
    EXPECT_TRUE(d.Checked("longPacked"));
    d.Perform("windowing", CommandKind::kClick, "");
    // WindowSize 0 shows windowing unchecked. Checking it fills in 5, which OK then returns as
    // WindowSize=5.
    EXPECT_EQ(d.Text("windowSize"), "5");
    d.Perform("keepAlive", CommandKind::kChange, "58");
    d.Perform("ok", CommandKind::kClick, "");
  });
  // The dialog edits text in place; OK writes the result back into it.
  SmppAdvancedDialog dialog(text);
  ASSERT_EQ(port_.Modal(dialog), kIdOk);
  // 58 is what an empty KeepAlive means: no entry. The packed box shown
  // checked for an empty LongSMSAlt returns "No", which the empty value is not.
  EXPECT_EQ(text, "SMPP - h:1\tLongSMSAlt=No\tWindowSize=5");
}

}  // namespace
