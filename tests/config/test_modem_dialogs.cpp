// The modem dialogs on a fixture TARSK.INI and a scripted port: "Add Modem"
// (named modems of a test by-id folder, the mapped COM ports that open, the
// probing that stops above 50, listed and held modems left out, the PIN
// checked, the item text returned after the self-test) and "Modem Connection"
// (shown values with the [TARSK] fall-backs, the storage list's mapping, the
// enabling rules, only the changed keys returned).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/connection_settings_string.h"
#include "config/pages/modem_dialogs.h"
#include "config/pages/modem_test.h"
#include "shared/modem/serial_device.h"
#include "shared/queue/counter_file.h"
#include "tests/config/scripted_port.h"

namespace {

using configtest::Error;
using configtest::ScriptedPort;

class ModemDialogs : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramStateForTests(); }
  void TearDown() override { ::unsetenv("TARSK_SERIAL_BY_ID"); }

  // COM3 and COM60 map to devices that open, every other port up to 61 to none.
  void MapPorts(const std::string& com3) {
    for (unsigned n = 1; n <= 61; ++n) {
      const std::string device = n == 3 ? com3 : n == 60 ? "/dev/null" : data_.path() + "no-such-device";
      data_.Ini("SerialPorts", ("COM" + std::to_string(n)).c_str(), device.c_str());
    }
  }
  void ByIdFolder(const std::vector<std::string>& entries) {
    const std::string folder = data_.path() + "by-id";
    std::filesystem::create_directories(folder);
    for (const std::string& e : entries) std::filesystem::create_symlink("/dev/null", folder + "/" + e);
    ::setenv("TARSK_SERIAL_BY_ID", folder.c_str(), 1);
  }
  // Runs the add-modem dialog with listed names; act acts on it. The self-test is recorded.
  int AddModem(const std::vector<std::string>& listed, const std::function<void(FormModel&)>& act,
               std::string& buffer) {
    AddModemSources s = RealAddModemSources(listed);
    s.testModem = [this](UiPort&, const std::string& name, const std::string& pin) {
      tests_.push_back(name + "/" + pin);
      return modemWorks_;
    };
    port_.ExpectDialog(act);
    return RunAddModemDialog(port_, std::move(s), buffer);
  }

  QueueDataFolder data_;
  ScriptedPort port_;
  std::vector<std::string> tests_;
  bool modemWorks_ = true;
};

TEST_F(ModemDialogs, AddModemOffersUnlistedModemsAndReturnsTheTestedOne) {
  MapPorts("/dev/null");
  ByIdFolder({"usb-Fake_Modem-if00", "usb-Other_Modem-if00"});
  std::vector<std::string> offered;
  std::string buffer = "stale";
  // COM60 opens too, but the probing above 50 stopped at 51; a listed modem is left out, whatever its case.
  EXPECT_EQ(AddModem({"USB-OTHER_MODEM-IF00", "SMPP - h:1"},
                     [&](FormModel& d) {
                       offered = d.At("modem").items;
                       d.Perform("pin", CommandKind::kChange, "1234");
                       d.Perform("testAdd", CommandKind::kClick, "");
                     },
                     buffer),
            1);
  EXPECT_EQ(offered, (std::vector<std::string>{"usb-Fake_Modem-if00", "COM3:"}));
  EXPECT_EQ(buffer, "usb-Fake_Modem-if00\tPIN=1234");
  EXPECT_EQ(tests_, std::vector<std::string>{"usb-Fake_Modem-if00/1234"});

  // No PIN: the name alone. A failed test keeps the dialog open (Cancel then closes it with 0).
  EXPECT_EQ(AddModem({}, [&](FormModel& d) {
              d.Perform("modem", CommandKind::kSelect, "2");
              d.Perform("testAdd", CommandKind::kClick, "");
            }, buffer), 1);
  EXPECT_EQ(buffer, "COM3:");
  modemWorks_ = false;
  EXPECT_EQ(AddModem({}, [&](FormModel& d) {
              d.Perform("testAdd", CommandKind::kClick, "");
              EXPECT_FALSE(d.ended());
              d.Perform("cancel", CommandKind::kClick, "");
            }, buffer), 0);
}

TEST_F(ModemDialogs, AddModemRefusesABadPinAndLeavesAHeldPortOut) {
  // A pseudo-terminal held as the gateway holds its modem.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string pty = ::ptsname(master);
  MapPorts(pty);
  EXPECT_EQ(OpenableComPorts(), std::vector<std::string>{"COM3:"});
  OpenError error;
  int code = 0;
  UniqueFd held = OpenCharDevice(pty, error, code);
  ASSERT_TRUE(held.valid());
  EXPECT_TRUE(OpenableComPorts().empty());

  held.reset();
  std::string buffer;
  port_.Expect(Error(kInvalidPinText), kIdOk);
  EXPECT_EQ(AddModem({}, [&](FormModel& d) {
              d.Perform("pin", CommandKind::kChange, "12\"\r");
              d.Perform("testAdd", CommandKind::kClick, "");
              d.Perform("cancel", CommandKind::kClick, "");
            }, buffer), 0);
  EXPECT_TRUE(tests_.empty());
  EXPECT_TRUE(buffer.empty());
  ::close(master);
}

// ---- Modem Connection --------------------------------------------------------------------------

std::string RunModem(ScriptedPort& port, std::string buffer, const std::function<void(FormModel&)>& act) {
  port.ExpectDialog(act);
  ConnectionDialogContext context;
  context.accounts = [] { return std::vector<std::string>{"alice", "bob"}; };
  return RunModemDialog(port, std::move(context), {}, buffer) == 1 ? buffer : "(cancelled)";
}

TEST_F(ModemDialogs, ModemConnectionShowsAndReturnsTheChangedKeys) {
  data_.Ini("Modem - COM7:", "ReceiveTo", "Direct");
  data_.Ini("Modem - COM7:", "AllowPhase2Plus", "Yes");
  data_.Ini("Modem - COM7:", "ReceiveMMS", "Yes");
  data_.Ini("Modem - COM7:", "RouteLocal", "bob");
  data_.Ini("Modem - COM7:", "PhoneNumber", "+4912345");
  data_.Ini("TARSK", "ReceiveSMS", "Yes");

  // Shown: Phase 2+, the [TARSK] reception, the account; nothing changed but the shown
  // ReceiveSMS, which the section lacks.
  EXPECT_EQ(RunModem(port_, "COM7:", [](FormModel& d) {
              EXPECT_EQ(d.At("storage").value, "Direct to Modem - Phase 2+");
              EXPECT_TRUE(d.Checked("receiveSMS"));
              EXPECT_TRUE(d.Checked("receiveMMS"));
              EXPECT_EQ(d.At("routeLocal").value, "bob");
              EXPECT_EQ(d.Text("phone"), "+4912345");
              EXPECT_EQ(d.At("smsAccess").value, "Default");
              EXPECT_TRUE(d.At("mmsSettings").enabled);
              d.Perform("ok", CommandKind::kClick, "");
            }),
            "COM7:\tReceiveSMS=Yes");

  // "SIM Card": ReceiveTo SM and an empty AllowPhase2Plus. Reception off: the fields
  // go grey, MMS reception is returned off, the local user kept.
  EXPECT_EQ(RunModem(port_, "COM7:\tPIN=1111", [](FormModel& d) {
              EXPECT_EQ(d.Text("pin"), "1111");  // the pending entry before the section
              d.Perform("storage", CommandKind::kSelect, "2");
              d.Perform("smsAccess", CommandKind::kSelect, "2");
              d.Perform("receiveSMS", CommandKind::kClick, "");
              EXPECT_FALSE(d.At("storage").enabled);
              EXPECT_FALSE(d.At("receiveMMS").enabled);
              EXPECT_FALSE(d.At("mmsSettings").enabled);
              d.Perform("ok", CommandKind::kClick, "");
            }),
            "COM7:\tPIN=1111\tSMSAccess=GPRS\tReceiveSMS=No\tReceiveMMS=No\tReceiveTo=SM\tAllowPhase2Plus=");

  // A modem without its own values: the [TARSK] ones shown and stored; "Direct to Modem"
  // stores AllowPhase2Plus No.
  EXPECT_EQ(RunModem(port_, "COM8:", [](FormModel& d) {
              EXPECT_EQ(d.At("storage").value, "Default");
              EXPECT_TRUE(d.Checked("receiveSMS"));
              EXPECT_FALSE(d.Checked("receiveMMS"));
              d.Perform("storage", CommandKind::kSelect, "3");
              d.Perform("ok", CommandKind::kClick, "");
            }),
            "COM8:\tReceiveSMS=Yes\tReceiveMMS=No\tReceiveTo=Direct\tAllowPhase2Plus=No");
}

TEST_F(ModemDialogs, ModemConnectionRefusesBadFields) {
  for (const auto& [field, value, text] :
       {std::tuple{"pin", "12\"", kInvalidPinText}, std::tuple{"pin", "12\"\r", kInvalidCharacter},
        std::tuple{"pin", "12a", kInvalidPinText},
        std::tuple{"phone", "+49\x01", kInvalidCharacter}, std::tuple{"phone", "+49\t1", kInvalidCharacter}}) {
    SCOPED_TRACE(value);
    port_.Expect(Error(text), kIdOk);
    EXPECT_EQ(RunModem(port_, "COM7:", [&](FormModel& d) {
                d.Perform(field, CommandKind::kChange, value);
                d.Perform("ok", CommandKind::kClick, "");
                EXPECT_FALSE(d.ended());
                d.Perform("cancel", CommandKind::kClick, "");
              }),
              "(cancelled)");
  }
}

// Counter files of 2008 and 2009 with the same two counters set: 29 February
// exists only in the leap year, so in 2009 they are 1 and 2 March.
TEST_F(ModemDialogs, ConnectionStatisticsFollowTheLeapYears) {
  for (int year : {2008, 2009}) {
    std::string counters(366 * 4, '\0');
    counters[59 * 4] = 5;
    counters[60 * 4] = 7;
    const std::string file = GetLinkCounterFileName("COM7:", year);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << counters;
  }
  std::vector<std::vector<std::string>> rows;
  int selected = -1;
  port_.ExpectDialog([&](FormModel& d) {
    rows = d.At("lines").rows;
    selected = d.At("lines").selected;
    d.Perform("ok", CommandKind::kClick, "");
  });
  ShowConnectionStats(port_, "COM7:");
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"February 29, 2008", "5 messages"},
                                                          {"   TOTAL - February 2008", "5 messages"},
                                                          {"March 1, 2008", "7 messages"},
                                                          {"   TOTAL - March 2008", "7 messages"},
                                                          {"March 1, 2009", "5 messages"},
                                                          {"March 2, 2009", "7 messages"},
                                                          {"   TOTAL - March 2009", "12 messages"}}));
  EXPECT_EQ(selected, 6);

  // No counter files: an empty list.
  port_.ExpectDialog([&](FormModel& d) {
    EXPECT_TRUE(d.At("lines").rows.empty());
    d.Perform("ok", CommandKind::kClick, "");
  });
  ShowConnectionStats(port_, "COM9:");
}

}  // namespace
