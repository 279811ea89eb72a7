// "MMS Settings" on a fixture TARSK.INI and a scripted port: the keys written
// at once on OK (TARSK.INI compared byte for byte), the routing choices with
// the MM7 routes of a VASPOUT fixture, the COM-port warning, the enabling
// rules, and the dial-up test over a stand-in of Orbell's table: the checks,
// the modem reservation, the context-id paths with the driver update that
// never restarts the host, and the dial results with their messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/mms_settings_dialog.h"
#include "outside/dorvane/dorvane.h"
#include "tests/config/scripted_port.h"
#include "tests/test_support/loopback.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::Question;
using configtest::ScriptedPort;

// The stand-in of Orbell: what each call returns, and the calls made.
struct FakeOrbell {
  // Returned unchanged by Dial. Zero is a connected call; in the ConnectionTest cases 1 leads to
  // the WAP-gateway error, while 2 and 650 lead to "Connection Failed", with 650 also carrying the
  // ErrorText message.
  int dialResult = 0;
  // Handle that Allocate returns and that Release later logs, as in "release 7". The "modem in
  // use" case sets it to 0, and then the only call logged is the allocate.
  uintptr_t allocation = 7;
  std::vector<int> cids;  // ModemGetCIDForAPN's answers in turn (then 0)
  // Returned by DriverUpdate. In the cases, 1 leads to the reboot question, and 0 leads to the
  // "not responding properly" warning followed by the dial.
  int driverUpdate = 0;
  // Each entry point appends one line here, and ConnectionTest compares the whole vector, so the
  // order and number of calls both matter.
  std::vector<std::string> calls;
};
// The table holds plain function pointers that cannot capture, so they reach the fixture's
// FakeOrbell through this pointer. SetUp sets it and TearDown clears it, so any call outside a
// test would dereference null.
FakeOrbell* g_orbell = nullptr;

int Dial(const char* entry, const char* apn, const char* login, const char* password, const char* gateway) {
  g_orbell->calls.push_back(std::string("dial ") + entry + "/" + apn + "/" + login + "/" + password + "/" + gateway);
  return g_orbell->dialResult;
}
// Always reports success. It is logged so the cases can check that a hangup follows only a
// connected dial.
int HangUp(const char* entry) {
  g_orbell->calls.push_back(std::string("hangup ") + entry);
  return 0;
}
// Ignores the error code and always writes the same sentence, which the dialog shows after "RAS
// Error 650".
int ErrorText(int, char* text, size_t size) {
  std::snprintf(text, size, "%s", "The remote computer did not respond.");
  return 0;
}
// Logs the modem and the timeout, which is 30 in every case. The atomic flag is not read.
uintptr_t Allocate(const char* modem, uint32_t seconds, const std::atomic<int>*) {
  g_orbell->calls.push_back("allocate " + std::string(modem) + " " + std::to_string(seconds));
  return g_orbell->allocation;
}
// Returns 0 for any handle and records nothing, so it never appears in the logged calls.
int Requested(uintptr_t) { return 0; }
// Logging the handle lets the cases check that the value from Allocate is the one given back.
void Release(uintptr_t handle) { g_orbell->calls.push_back("release " + std::to_string(handle)); }
// Copies two NUL-terminated names, "Modem: COM7:" and "office", into the control buffer and
// returns the count of 2. Because sizeof includes the literal's own terminator, the list ends with
// two NULs.
int LoadList(void* control, int) {
  static const char kList[] = "Modem: COM7:\0office\0";
  std::memcpy(control, kList, sizeof kList);
  return 2;
}
// Only "office" has a login; every other entry gets empty strings. It returns 1 either way, so
// picking "office" fills apnLogin with "officeuser".
int UserAndPassword(const char* entry, char* user, size_t userSize, char* password, size_t passwordSize) {
  std::snprintf(user, userSize, "%s", std::strcmp(entry, "office") == 0 ? "officeuser" : "");
  std::snprintf(password, passwordSize, "%s", std::strcmp(entry, "office") == 0 ? "officepass" : "");
  return 1;
}
// "office" dials through COM7:, which is why selecting it in the first test sets useModem to
// "COM7:".
int ModemName(const char* entry, char* name, size_t size) {
  std::snprintf(name, size, "%s", std::strcmp(entry, "office") == 0 ? "COM7:" : "");
  return 1;
}
// Logs the assign flag and pops the next answer, returning 0 once the list is empty. The sequence
// {0, 4, 0} therefore traces a lookup that fails, an assigning call that gives 4, and a second
// lookup that fails again.
int Cid(const char* modem, const char* apn, int assign) {
  g_orbell->calls.push_back(std::string("cid ") + modem + "/" + apn + "/" + std::to_string(assign));
  if (g_orbell->cids.empty()) return 0;
  const int cid = g_orbell->cids.front();
  g_orbell->cids.erase(g_orbell->cids.begin());
  return cid;
}
int DriverUpdate(const char* modem, const char* apn) {
  g_orbell->calls.push_back(std::string("update ") + modem + "/" + apn);
  return g_orbell->driverUpdate;
}

// Aggregate initialisation is positional, so the order here must follow OrbellApi's member order.
// The three null slots are left without functions.
const OrbellApi kOrbellTable{Dial,   HangUp,   nullptr,         nullptr,   nullptr, Allocate, Requested,
                             Release, LoadList, UserAndPassword, ModemName, Cid,     DriverUpdate, ErrorText};

class MMSSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramStateForTests();
    g_orbell = &orbell_;
  }
  void TearDown() override { g_orbell = nullptr; }

  // Every list is fixed. Passing false leaves orbell unset, and with it OpeningRules expects
  // useDial to be disabled.
  MMSSettingsSources Sources(bool withOrbell = true) {
    MMSSettingsSources s;
    if (withOrbell) s.orbell = [] { return &kOrbellTable; };
    s.namedModems = [] { return std::vector<std::string>{"usb-Fake_Modem-if00"}; };
    s.comPorts = [] { return std::vector<std::string>{"COM3:"}; };
    s.mm7Routes = [] { return std::vector<std::string>{"operator-mm7"}; };
    s.smtpAccounts = [] { return std::vector<std::string>{"alice"}; };
    return s;
  }
  // The dialog script is queued on the port before ShowMMSSettings runs it. The tests expect 1
  // after OK and 0 after Cancel.
  int Show(const std::string& name, const std::function<void(FormModel&)>& act, bool withOrbell = true) {
    port_.ExpectDialog(act);
    return ShowMMSSettings(port_, name, Sources(withOrbell));
  }
  // The whole file text is returned, so the comparisons check key order, blank lines and newlines
  // exactly.
  std::string Ini() { return ReadFileText(data_.path() + "TARSK.INI"); }

  QueueDataFolder data_;
  ScriptedPort port_;
  // ConnectionTest reassigns this member for each case; g_orbell keeps pointing at it.
  FakeOrbell orbell_;
};

TEST_F(MMSSettings, OkWritesTheKeysAtOnce) {
  data_.Ini("TARSK", "Modem1", "COM7:");
  data_.Ini("Modem - COM7:", "MMSURL", "mmsc.example/old");
  // URL without "http://", the MM7 route, the network group on with an address normalised.
  EXPECT_EQ(Show("COM7:",
                 [](FormModel& d) {
                   // The modem list runs in this order: "(none)", the named modems, the Modem1
                   // value "COM7:", then the COM ports.
                   EXPECT_EQ(d.At("useModem").items,
                             (std::vector<std::string>{"(none)", "usb-Fake_Modem-if00", "COM7:", "COM3:"}));
                   EXPECT_EQ(d.At("dialUp").items, (std::vector<std::string>{"Modem: COM7:", "office"}));
                   // The dial-up list stays disabled until useDial is clicked on.
                   EXPECT_FALSE(d.At("dialUp").enabled);
                   d.Perform("mmsURL", CommandKind::kChange, "http://mmsc.example/mms");
                   d.Perform("toMM7", CommandKind::kClick, "");
                   d.Perform("mm7Route", CommandKind::kSelect, "0");
                   d.Perform("useDial", CommandKind::kClick, "");
                   EXPECT_TRUE(d.At("dialUp").enabled);
                   d.Perform("dialUp", CommandKind::kSelect, "0");
                   EXPECT_TRUE(d.At("apn").enabled);  // a "Modem:" entry
                   d.Perform("wapGateway", CommandKind::kChange, "010.000.000.001");
                   d.Perform("apn", CommandKind::kChange, "internet");
                   d.Perform("ok", CommandKind::kClick, "");
                 }),
            1);
  EXPECT_EQ(Ini(),
            "[TARSK]\nModem1=COM7:\n\n[Modem - COM7:]\nMMSURL=mmsc.example/mms\nMMSRouting=operator-mm7\n"
            "UseDial=Yes\nWAPGatewayIP=10.0.0.1\nDialUpProfile=Modem: COM7:\nAPN=internet\n");

  // Picking "office" fills its login and modem; a forward address without "@" stores no routing;
  // the network box off deletes the six keys and stores UseDial "No".
  EXPECT_EQ(Show("COM7:",
                 [](FormModel& d) {
                   // This second run reads back what the first OK wrote.
                   EXPECT_TRUE(d.Checked("toMM7"));
                   EXPECT_EQ(d.At("dialUp").value, "Modem: COM7:");
                   // Index 1 is "office", a non-"Modem:" entry, so APN is disabled and the modem
                   // comes from ModemName.
                   d.Perform("dialUp", CommandKind::kSelect, "1");
                   EXPECT_EQ(d.Text("apnLogin"), "officeuser");
                   EXPECT_EQ(d.At("useModem").value, "COM7:");
                   EXPECT_FALSE(d.At("apn").enabled);
                   d.Perform("toEmail", CommandKind::kClick, "");
                   d.Perform("email", CommandKind::kChange, "not-an-address");
                   d.Perform("useDial", CommandKind::kClick, "");
                   d.Perform("ok", CommandKind::kClick, "");
                 }),
            1);
  // With the network box off the dial-up keys are gone, and the forward address has no "@", so no
  // MMSRouting line remains either.
  EXPECT_EQ(Ini(), "[TARSK]\nModem1=COM7:\n\n[Modem - COM7:]\nMMSURL=mmsc.example/mms\nUseDial=No\n");

  // A local user; a control character refused with nothing written.
  port_.Expect(Error("Invalid character in field"), kIdOk);
  EXPECT_EQ(Show("COM7:",
                 [](FormModel& d) {
                   d.Perform("toLocal", CommandKind::kClick, "");
                   d.Perform("localUser", CommandKind::kSelect, "1");
                   // A CR LF inside the value would start a new INI line, so this value must be
                   // refused.
                   d.Perform("mmsURL", CommandKind::kChange, "mmsc\r\nX=1");
                   d.Perform("ok", CommandKind::kClick, "");
                   // A refused OK leaves the dialog open, which is why the script can correct the
                   // field and press OK again.
                   EXPECT_FALSE(d.ended());
                   d.Perform("mmsURL", CommandKind::kChange, "mmsc");
                   d.Perform("ok", CommandKind::kClick, "");
                 }),
            1);
  // MMSRouting now comes after UseDial because the previous run deleted it and this run appends it
  // again. Selection 1 stores the single account from Sources behind "localuser:".
  EXPECT_EQ(Ini(), "[TARSK]\nModem1=COM7:\n\n[Modem - COM7:]\nMMSURL=mmsc\nUseDial=No\nMMSRouting=localuser:alice\n");
}

TEST_F(MMSSettings, OpeningRules) {
  // No settings yet on a COM port without a "Modem:" entry: the warning, and No ends it.
  port_.Expect(BoxRequest{kCOMPortWarning, kProductTitle, BoxButtons::kYesNoCancel, BoxIcon::kWarning, 0}, kIdNo);
  // COM3: has neither a section nor a "Modem:" entry in LoadList, so the warning appears.
  // Answering No returns 0 with no dialog queued.
  EXPECT_EQ(ShowMMSSettings(port_, "COM3:", Sources()), 0);
  // An empty name returns 0 without any box or dialog.
  EXPECT_EQ(ShowMMSSettings(port_, "", Sources()), 0);
  // Yes: the port itself is the modem used.
  port_.Expect(BoxRequest{kCOMPortWarning, kProductTitle, BoxButtons::kYesNoCancel, BoxIcon::kWarning, 0}, kIdYes);
  // After Yes the dialog opens with the port itself selected as the modem.
  EXPECT_EQ(Show("COM3:", [](FormModel& d) {
              EXPECT_EQ(d.At("useModem").value, "COM3:");
              d.Perform("cancel", CommandKind::kClick, "");
            }),
            0);
  // A "Modem:" entry for it is selected instead of the warning; without Orbell the network box stays off.
  EXPECT_EQ(Show("COM7:", [](FormModel& d) {
              EXPECT_EQ(d.At("dialUp").value, "Modem: COM7:");
              d.Perform("cancel", CommandKind::kClick, "");
            }),
            0);
  // A routing value containing "@" is shown as an e-mail forward.
  data_.Ini("SMPP - h:1", "MMSRouting", "someone@example.com");
  EXPECT_EQ(Show("SMPP - h:1", [](FormModel& d) {
              EXPECT_TRUE(d.Checked("toEmail"));
              EXPECT_EQ(d.Text("email"), "someone@example.com");
              EXPECT_FALSE(d.At("useDial").enabled);
              EXPECT_FALSE(d.At("lookup").visible);  // no operator presets
              d.Perform("cancel", CommandKind::kClick, "");
            }, false),
            0);
}

// Four routes are built: one with lowercase "mm7", one with EAIF, one with a leading dot, and one
// with a control character. Only the first is expected back.
std::vector<std::string> MM7Fixture(const std::string& root) {
  for (const auto& [route, protocol] : {std::pair{"operator-mm7", "mm7"}, std::pair{"eaif-route", "EAIF"},
                                        std::pair{".hidden", "MM7"}, std::pair{"bad\x01name", "MM7"}}) {
    std::filesystem::create_directories(root + route);
    // Each VASP.INI is written with CRLF line ends in a [VASP] section.
    std::ofstream(root + route + "/VASP.INI") << "[VASP]\r\nProtocol=" << protocol << "\r\n";
  }
  return MM7RouteNames(root);
}

TEST_F(MMSSettings, MM7RoutesOfTheVASPOUTFolder) {
  EXPECT_EQ(MM7Fixture(data_.path() + "VASPOUT/"), std::vector<std::string>{"operator-mm7"});
}

TEST_F(MMSSettings, ConnectionTest) {
  data_.Ini("TARSK", "Modem1", "COM7:");
  data_.Ini("Modem - COM7:", "MMSURL", "mmsc");
  struct Case {
    const char* what;
    std::string gateway;
    int dial;
    uintptr_t allocation;
    std::vector<int> cids;
    int update;
    int rebootAnswer;
    std::vector<BoxRequest> boxes;
    std::vector<std::string> calls;
  };
  const std::string dial = "dial Modem: COM7:/internet/u/p/10.0.0.1";
  const BoxRequest reboot = Question(
      "QivSMS has updated your modem driver settings to enable GPRS connectivity.\r\n\r\nYour system must be "
      "rebooted to apply these updates.\r\n\r\nDo you wish to reboot now?",
      BoxButtons::kYesNo);
  // The two address cases fail before any Orbell call, so nothing is logged. A zero allocation
  // stops right after allocate, with no release. An answer of {3} dials directly. {0, 0} means no
  // context id was found or assigned, so the warning appears and the dial still happens. {0, 4, 0}
  // leads to the driver update, and its answer decides between the reboot and the dial.
  const std::vector<Case> cases = {
      {"no address", "", 0, 7, {}, 0, 0, {Error("Field is required!")}, {}},
      {"a bad address", "gateway.example", 0, 7, {}, 0, 0, {Error("Invalid IP Address")}, {}},
      {"connected", "10.0.0.1", 0, 7, {3}, 0, 0, {Information("Connection Test OK!")},
       {"allocate COM7: 30", "cid COM7:/internet/0", dial, "hangup Modem: COM7:", "release 7"}},
      {"the modem in use", "10.0.0.1", 0, 0, {}, 0, 0,
       {Information("Unable to allocate modem, modem in use by QivSMS")}, {"allocate COM7: 30"}},
      {"the WAP gateway unreachable", "http://10.0.0.1", 1, 7, {3}, 0, 0, {Error("Unable to connect to WAP Gateway")},
       {"allocate COM7: 30", "cid COM7:/internet/0", "dial Modem: COM7:/internet/u/p/http:10.0.0.1", "release 7"}},
      {"a dial-up error", "10.0.0.1", 650, 7, {3}, 0, 0,
       {Error("Connection Failed\r\nRAS Error 650\r\nThe remote computer did not respond.")},
       {"allocate COM7: 30", "cid COM7:/internet/0", dial, "release 7"}},
      {"no context id assigned", "10.0.0.1", 2, 7, {0, 0}, 0, 0,
       {BoxRequest{"Warning:  Modem is not responding to GPRS commands.  Testing will continue.", kProductTitle,
                   BoxButtons::kOk, BoxIcon::kWarning, 0},
        Error("Connection Failed")},
       {"allocate COM7: 30", "cid COM7:/internet/0", "cid COM7:/internet/1", dial, "release 7"}},
      {"the driver updated, no restart", "10.0.0.1", 0, 7, {0, 4, 0}, 1, kIdYes,
       {reboot, Information("Please restart your system before continuing")},
       {"allocate COM7: 30", "cid COM7:/internet/0", "cid COM7:/internet/1", "cid COM7:/internet/0",
        "update COM7:/internet", "release 7"}},
      {"the driver not updated", "10.0.0.1", 0, 7, {0, 4, 0}, 0, 0,
       {BoxRequest{"Warning:  Modem is not responding properly to GPRS commands.  Testing will continue.",
                   kProductTitle, BoxButtons::kOk, BoxIcon::kWarning, 0},
        Information("Connection Test OK!")},
       {"allocate COM7: 30", "cid COM7:/internet/0", "cid COM7:/internet/1", "cid COM7:/internet/0",
        "update COM7:/internet", dial, "hangup Modem: COM7:", "release 7"}},
  };
  // SCOPED_TRACE names the failing case in any assertion output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh FakeOrbell for each case clears the previous case's calls and answers.
    orbell_ = FakeOrbell{c.dial, c.allocation, c.cids, c.update, {}};
    // Boxes are queued in the expected order. The Yes/No reboot question gets the case's answer,
    // and every other box gets OK.
    for (const BoxRequest& box : c.boxes) port_.Expect(box, box.buttons == BoxButtons::kYesNo ? c.rebootAnswer : kIdOk);
    Show("COM7:", [&](FormModel& d) {
      d.Perform("useDial", CommandKind::kClick, "");
      d.Perform("dialUp", CommandKind::kSelect, "0");
      // Index 2 in useModem is "COM7:", which matches the entry "Modem: COM7:" chosen just above.
      d.Perform("useModem", CommandKind::kSelect, "2");
      d.Perform("wapGateway", CommandKind::kChange, c.gateway);
      d.Perform("apn", CommandKind::kChange, "internet");
      d.Perform("apnLogin", CommandKind::kChange, "u");
      d.Perform("apnPass", CommandKind::kChange, "p");
      d.Perform("testConnection", CommandKind::kClick, "");
      d.Perform("cancel", CommandKind::kClick, "");
    });
    // The whole sequence must match, including that release follows hangup.
    EXPECT_EQ(orbell_.calls, c.calls);
  }
}

// The connection test through the real Orbell, bound by name from the
// program folder: a named modem's own dial-up entry preselected and its modem
// named when picked, its context id never found (the warning), and a dial command that connects (the WAP
// gateway an HTTP proxy that listens, then one that does not) or fails with
// status 50.
TEST_F(MMSSettings, ConnectionTestThroughOrbell) {
  // The built program folder is required, and ASSERT ends the test if it is absent.
  const char* bin = std::getenv("TARSK_BIN");
  ASSERT_NE(bin, nullptr);
  ::setenv("TARSK_PROGRAM_DIR", bin, 1);
  const std::string byId = data_.path() + "by-id";
  std::filesystem::create_directories(byId);
  // An empty file is enough for the folder to name one modem, usb-Fake_Modem-if00.
  std::ofstream(byId + "/usb-Fake_Modem-if00");
  ::setenv("TARSK_SERIAL_BY_ID", byId.c_str(), 1);
  std::filesystem::create_directories(data_.path() + "peers");
  // The peers folder gives Orbell a second dial-up entry, "office".
  std::ofstream(data_.path() + "peers/office") << "/dev/ttyS1\n";
  data_.Ini("Orbell", "PeersDirectory", (data_.path() + "peers").c_str());
  // The shell command "true" always exits 0, so hang-up always succeeds.
  data_.Ini("Orbell", "HangUpCommand", "true");
  data_.Ini("TARSK", "Modem1", "usb-Fake_Modem-if00");
  // The reset comes after the environment and INI are set, so the binding below sees them.
  DorvaneResetForTests();
  const OrbellApi* orbell = OrbellEntryPoints();
  ASSERT_NE(orbell, nullptr);
  ASSERT_NE(orbell->ModemGetCIDForAPN, nullptr);

  int listening = 0;
  // Listens on loopback and reports its port through listening; closed is a free port that nothing
  // listens on.
  const int proxy = test_support::ListenLoopback(listening);
  ASSERT_GE(proxy, 0);
  const int closed = test_support::FreePort();
  // The dial command writes its arguments into this file.
  const std::string argv = data_.path() + "argv";
  // The real Orbell never finds a context id here, so every case first shows this warning.
  const BoxRequest noCid{"Warning:  Modem is not responding to GPRS commands.  Testing will continue.", kProductTitle,
                         BoxButtons::kOk, BoxIcon::kWarning, 0};
  struct Case {
    int status;
    int gatewayPort;
    BoxRequest outcome;
  };
  // Exit status 0 connects, and the listener then decides between OK and the WAP-gateway error.
  // The test expects exit status 50 to surface as error 650 with its own message.
  for (const Case& c : {Case{0, listening, Information("Connection Test OK!")},
                        Case{0, closed, Error("Unable to connect to WAP Gateway")},
                        Case{50, listening, Error("Connection Failed\r\nRAS Error 650\r\nDial-up error 650")}}) {
    SCOPED_TRACE(c.status);
    // Inside sh -c, "dial" becomes $0, and $* holds the arguments Orbell appends, which are echoed
    // into the argv file before exiting with the case's status.
    data_.Ini("Orbell", "DialCommand",
              ("sh -c \"echo \\\"$*\\\" > " + argv + "; exit " + std::to_string(c.status) + "\" dial").c_str());
    port_.Expect(noCid, kIdOk).Expect(c.outcome, kIdOk);
    MMSSettingsSources sources = Sources();
    // The fixture's sources are kept, but the fake table is replaced by the real one.
    sources.orbell = [orbell] { return orbell; };
    port_.ExpectDialog([&](FormModel& d) {
      EXPECT_EQ(d.At("dialUp").value, "Modem: usb-Fake_Modem-if00");
      d.Perform("useDial", CommandKind::kClick, "");
      // Picked again: Orbell names the modem the entry dials through.
      d.Perform("dialUp", CommandKind::kSelect, "1");
      // Going through "office" and back makes Orbell name the modem of the "Modem:" entry.
      d.Perform("dialUp", CommandKind::kSelect, "0");
      EXPECT_EQ(d.At("useModem").value, "usb-Fake_Modem-if00");
      d.Perform("wapGateway", CommandKind::kChange, "http://127.0.0.1:" + std::to_string(c.gatewayPort));
      d.Perform("apn", CommandKind::kChange, "internet");
      d.Perform("apnLogin", CommandKind::kChange, "u");
      d.Perform("apnPass", CommandKind::kChange, "p");
      d.Perform("testConnection", CommandKind::kClick, "");
      d.Perform("cancel", CommandKind::kClick, "");
    });
    (void)ShowMMSSettings(port_, "usb-Fake_Modem-if00", sources);
    // The entry and the login reach the command; the password never does.
    EXPECT_EQ(ReadFileText(argv), "Modem: usb-Fake_Modem-if00 user u\n");
  }
  ::close(proxy);
  ::unsetenv("TARSK_SERIAL_BY_ID");
  ::unsetenv("TARSK_PROGRAM_DIR");
  DorvaneResetForTests();
}

// The driver-update path through an Orbell bound by name from the program
// folder whose modem needs a driver update (tests/config/orbell_driver_update.cpp):
// Yes ends the test with the restart message and nothing dialled, No goes on
// to the dial.
TEST_F(MMSSettings, DriverUpdateThroughAnOrbellBoundByName) {
  const char* bin = std::getenv("TARSK_BIN");
  ASSERT_NE(bin, nullptr);
  ::setenv("TARSK_PROGRAM_DIR", (std::string(bin) + "/tests/orbell-driver-update/").c_str(), 1);
  DorvaneResetForTests();
  // Static, so the bound table lives for the whole process.
  static LibraryTable<OrbellApi> table;
  const OrbellApi* orbell = table.Bind("Orbell", OrbellEntries);
  ASSERT_NE(orbell, nullptr);
  // This test needs the driver-update entry point to be present.
  ASSERT_NE(orbell->ModemDriverUpdateInitStrings, nullptr);
  const std::string byId = data_.path() + "by-id";
  std::filesystem::create_directories(byId);
  std::ofstream(byId + "/usb-Fake_Modem-if00");
  ::setenv("TARSK_SERIAL_BY_ID", byId.c_str(), 1);
  // A folder that is never created.
  data_.Ini("Orbell", "PeersDirectory", (data_.path() + "no-peers").c_str());
  data_.Ini("Orbell", "HangUpCommand", "true");
  const std::string dialled = data_.path() + "dialled";
  // Dialling creates this file, so its existence shows whether a dial happened.
  data_.Ini("Orbell", "DialCommand", ("touch " + dialled).c_str());
  data_.Ini("TARSK", "Modem1", "usb-Fake_Modem-if00");
  DorvaneResetForTests();

  const BoxRequest reboot = Question(
      "QivSMS has updated your modem driver settings to enable GPRS connectivity.\r\n\r\nYour system must be "
      "rebooted to apply these updates.\r\n\r\nDo you wish to reboot now?",
      BoxButtons::kYesNo);
  // The first run answers Yes and the second answers No.
  for (const int answer : {kIdYes, kIdNo}) {
    SCOPED_TRACE(answer);
    // Removing the file makes each run's check independent of the run before it.
    std::filesystem::remove(dialled);
    port_.Expect(reboot, answer);
    // After No the dial goes ahead, and the free port then makes the WAP gateway unreachable.
    port_.Expect(answer == kIdYes ? Information("Please restart your system before continuing")
                                  : Error("Unable to connect to WAP Gateway"),
                 kIdOk);
    MMSSettingsSources sources = Sources();
    sources.orbell = [orbell] { return orbell; };
    port_.ExpectDialog([&](FormModel& d) {
      EXPECT_EQ(d.At("dialUp").value, "Modem: usb-Fake_Modem-if00");
      d.Perform("useDial", CommandKind::kClick, "");
      d.Perform("wapGateway", CommandKind::kChange, "http://127.0.0.1:" + std::to_string(test_support::FreePort()));
      d.Perform("apn", CommandKind::kChange, "internet");
      d.Perform("testConnection", CommandKind::kClick, "");
      d.Perform("cancel", CommandKind::kClick, "");
    });
    (void)ShowMMSSettings(port_, "usb-Fake_Modem-if00", sources);
    // The file must exist only after No.
    EXPECT_EQ(std::filesystem::exists(dialled), answer == kIdNo);
  }
  ::unsetenv("TARSK_SERIAL_BY_ID");
  ::unsetenv("TARSK_PROGRAM_DIR");
  DorvaneResetForTests();
}

// "Lookup Operator Settings" over a presets file in the program folder: the
// operator's pick fills the five fields and switches the network group on.
class OperatorPresets : public MMSSettings {
 protected:
  void SetUp() override {
    MMSSettings::SetUp();
    const std::string folder = data_.path() + "program/";
    std::filesystem::create_directories(folder);
    // Written in binary so the CRLF line ends are kept. The file holds a "#" header line, a line
    // with only three fields, and a line with a 200-byte APN and an empty login and password.
    std::ofstream(folder + "OPERATORS.TXT", std::ios::binary)
        << "# name\tAPN\tlogin\tpassword\tgateway\tURL\r\n"
           "Alpha Mobile\talpha.mms\tmms\tsecret\t10.1.1.1\tmms.alpha.example/mmsc\r\n"
           "a broken line\twith\tthree\r\n"
           "Beta Telecom\t" << std::string(200, 'b') << "\t\t\t10.2.2.2\thttp://mms.beta.example\r\n";
    ::setenv("TARSK_PROGRAM_DIR", folder.c_str(), 1);
    DorvaneResetForTests();
  }
  // The environment is undone and Dorvane reset before the base TearDown clears g_orbell.
  void TearDown() override {
    ::unsetenv("TARSK_PROGRAM_DIR");
    DorvaneResetForTests();
    MMSSettings::TearDown();
  }
};

class ChoosingPort : public ScriptedPort {
 public:
  // Records the offered names, checks the title, and returns the scripted index, where -1 picks
  // nothing.
  int Choose(const std::string& title, const std::vector<std::string>& entries) override {
    offered = entries;
    EXPECT_EQ(title, "Select Operator");
    return pick;
  }
  std::vector<std::string> offered;
  int pick = 0;
};

TEST_F(OperatorPresets, LookupFillsTheFields) {
  // Returns 1 now that OPERATORS.TXT exists in the program folder.
  ASSERT_EQ(OperatorSettingsListAvailable(), 1);
  data_.Ini("SMPP - h:1", "MMSURL", "old");
  ChoosingPort port;
  // The runs cover no pick, the first operator and the second operator, all on one port.
  for (int pick : {-1, 0, 1}) {
    port.pick = pick;
    port.ExpectDialog([&](FormModel& d) {
      EXPECT_TRUE(d.At("lookup").visible);
      d.Perform("lookup", CommandKind::kClick, "");
      if (pick < 0) {
        EXPECT_EQ(d.Text("mmsURL"), "old");  // nothing picked, nothing changed
        EXPECT_FALSE(d.Checked("useDial"));
      } else if (pick == 0) {
        EXPECT_EQ(d.Text("apn"), "alpha.mms");
        EXPECT_EQ(d.Text("apnLogin"), "mms");
        EXPECT_EQ(d.Text("apnPass"), "secret");
        EXPECT_EQ(d.Text("wapGateway"), "10.1.1.1");
        EXPECT_EQ(d.Text("mmsURL"), "mms.alpha.example/mmsc");
        EXPECT_TRUE(d.Checked("useDial"));
        EXPECT_TRUE(d.At("wapGateway").enabled);
      } else {
        EXPECT_EQ(d.Text("apn"), std::string(103, 'b'));  // cut to the 104-byte text
        EXPECT_EQ(d.Text("apnLogin"), "");
      }
      d.Perform("cancel", CommandKind::kClick, "");
    });
    EXPECT_EQ(ShowMMSSettings(port, "SMPP - h:1", Sources()), 0);
  }
  // The header and the three-field line are not offered as operators.
  EXPECT_EQ(port.offered, (std::vector<std::string>{"Alpha Mobile", "Beta Telecom"}));
}

}  // namespace
