// The configuration program's modem self-test against the fake modem on a
// pseudo-terminal mapped as "COM7:" and in its TCP mode, and behind ser2net:
// a table of modem behaviours with the result, every box and the commands
// the fake received in order; the PIN refused before anything is sent; a
// modem another program holds; the IP modem's prompts and telnet answers.
// The modem's time limits run on a clock 25 times faster than real time and
// the test's pauses on the scripted port's clock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/modem_test.h"
#include "shared/frame/system_time.h"
#include "shared/modem/serial_device.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/fake_modem.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/loopback.h"

namespace {

using configtest::Error;
using configtest::Information;
using configtest::ScriptedPort;
using modem_test::FakeModem;

// The modem layer's milliseconds, running kSpeed times faster than real time.
constexpr int64_t kSpeed = 25;
int64_t FastNow() {
  static const auto start = std::chrono::steady_clock::now();
  return 1000000 + kSpeed * std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start).count();
}

const BoxRequest kInit115200 = Information("Initialised modem at 115200 bps");
const BoxRequest kPassed = Information("Modem successfully tested!");
const BoxRequest kTextOnly = Information("Modem successfully tested!\r\n\r\nModem supports text messages only.");
const BoxRequest kNoAccess = Error("Unable to access modem, ensure that it is powered on and passes diagnostic tests.");

// A rule of the fake: commands beginning with match get reply, times times.
std::string Rule(const std::string& match, const std::string& reply, int times = 99) {
  return "{\"match\": " + modem_test::Json(match) + ", \"reply\": " + modem_test::Json(reply) +
         ", \"times\": " + std::to_string(times) + "}";
}
const std::string kError = "\r\nERROR\r\n";
std::string Ok(const std::string& line) { return "\r\n" + line + "\r\n\r\nOK\r\n"; }

class ModemSelfTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramStateForTests(); }

  // The fake on a pseudo-terminal, mapped as COM7:.
  std::unique_ptr<FakeModem> Fake(const std::string& config) {
    auto fake = std::make_unique<FakeModem>(config);
    if (fake->ready()) data_.Ini("SerialPorts", "COM7", fake->pty().c_str());
    return fake;
  }

  QueueDataFolder data_;
  ClockForTests clock_{FastNow};
};

const std::vector<std::string> kPduScript = {"AT+CFUN?", "ATZ", "ATE0V1", "AT+CSMS=0", "AT+CMGF=0", "AT+CMGS=86",
                                             "SMS-CANCELLED", "AT"};
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ModemSelfTest, ScriptOutcomesOnAPort) {
  struct Case {
    const char* what;
    std::string config;
    std::string pin;
    bool passed;
    std::vector<BoxRequest> boxes;
    std::vector<std::string> log;  // after the probe's ATZ
  };
  const std::string cpinAsked = Rule("AT+CPIN?", Ok("+CPIN: SIM PIN"), 1);
  const std::vector<Case> cases = {
      {"a working modem", "{}", "", true, {kInit115200, kPassed}, kPduScript},
      {"CFUN 0 switched on", "{\"rules\": [" + Rule("AT+CFUN?", Ok("+CFUN: 0"), 1) + "]}", "", true,
       {kInit115200, kPassed},
       Concat({"AT+CFUN?", "AT+CFUN=1"}, std::vector<std::string>(kPduScript.begin() + 1, kPduScript.end()))},
      {"SIM ready with a PIN given", "{}", "1234", true, {kInit115200, kPassed},
       Concat({"AT+CFUN?", "AT+CPIN?"}, std::vector<std::string>(kPduScript.begin() + 1, kPduScript.end()))},
      {"a PIN needed and accepted", "{\"rules\": [" + cpinAsked + "]}", "1234", true, {kInit115200, kPassed},
       Concat({"AT+CFUN?", "AT+CPIN?", "AT+CPIN=\"1234\"", "AT+CPIN?"},
              std::vector<std::string>(kPduScript.begin() + 1, kPduScript.end()))},
      {"a wrong PIN", "{\"rules\": [" + cpinAsked + ", " + Rule("AT+CPIN=", "\r\n+CME ERROR: 16\r\n") + "]}", "9999",
       false, {kInit115200, Error("Invalid PIN --\r\n\r\nAT+CPIN=\"9999\"\r\r\n+CME ERROR: 16\r\n")},
       {"AT+CFUN?", "AT+CPIN?", "AT+CPIN=\"9999\""}},
      {"ERROR to CSMS=0, OK to 128", "{\"rules\": [" + Rule("AT+CSMS=0", kError) + "]}", "", true,
       {kInit115200, kPassed},
       {"AT+CFUN?", "ATZ", "ATE0V1", "AT+CSMS=0", "AT+CSMS=128", "AT+CMGF=0", "AT+CMGS=86", "SMS-CANCELLED", "AT"}},
      {"recovered on the third attempt",
       "{\"rules\": [" + Rule("AT+CSMS=0", kError, 3) + ", " + Rule("AT+CSMS=128", kError, 3) + ", " +
           Rule("AT+CSMS?", kError, 2) + "]}",
       "", true, {kInit115200, kPassed},
       {"AT+CFUN?", "ATZ", "ATE0V1", "AT+CSMS=0", "AT+CSMS=128", "AT+CFUN?", "AT+CSMS=0", "AT+CSMS=128",
        "AT+CSMS?", "AT+CSMS=0", "AT+CSMS=128", "AT+CSMS?", "AT+CSMS=0", "AT+CMGF=0", "AT+CMGS=86", "SMS-CANCELLED",
        "AT"}},
      {"CMGF=0 refused, CMGF=1 accepted", "{\"rules\": [" + Rule("AT+CMGF=0", kError) + "]}", "", true,
       {kInit115200, kTextOnly}, {"AT+CFUN?", "ATZ", "ATE0V1", "AT+CSMS=0", "AT+CMGF=0", "AT+CMGF=1"}},
      {"OK right after CMGS", "{\"rules\": [" + Rule("AT+CMGS=86", "\r\nOK\r\n") + "]}", "", false,
       {kInit115200, Error("Modem does not properly support command for sending SMS (AT+CMGS)")},
       {"AT+CFUN?", "ATZ", "ATE0V1", "AT+CSMS=0", "AT+CMGF=0", "AT+CMGS=86"}},
      {"no SMS commands",
       "{\"rules\": [" + Rule("AT+CMGF=", kError) + ", " + Rule("AT+CSMS?", kError) + "]}", "", false,
       {kInit115200, Error("Modem does not support SMS text or PDU mode commands --\r\n\r\n" + kError)},
       {"AT+CFUN?", "ATZ", "ATE0V1", "AT+CSMS=0", "AT+CMGF=0", "AT+CMGF=1", "AT+CSMS?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fake = Fake(c.config);
    ASSERT_TRUE(fake->ready());
    ScriptedPort port;
    for (const BoxRequest& box : c.boxes) port.Expect(box, kIdOk);
    EXPECT_EQ(TestModem(port, "COM7:", c.pin), c.passed);
    EXPECT_EQ(fake->Log(), Concat({"ATZ"}, c.log));
  }
}

// OldModemHandler: each answer taken from one read (three tries while
// nothing comes) gives the same script, the recovery from ERROR included.
// The fake does not echo: a reader of one read would take an echo written
// apart from its answer for the whole answer.
TEST_F(ModemSelfTest, OldModemHandlerReadsOnce) {
  Program().oldModemHandler = 1;
  for (const auto& [config, log] :
       {std::pair{std::string("{\"echo\": false}"), kPduScript},
        std::pair{"{\"echo\": false, \"rules\": [" + Rule("AT+CSMS=0", kError) + "]}",
                  std::vector<std::string>{"AT+CFUN?", "ATZ", "ATE0V1", "AT+CSMS=0", "AT+CSMS=128", "AT+CMGF=0",
                                           "AT+CMGS=86", "SMS-CANCELLED", "AT"}}}) {
    SCOPED_TRACE(config);
    auto fake = Fake(config);
    ASSERT_TRUE(fake->ready());
    ScriptedPort port;
    port.Expect(kInit115200, kIdOk).Expect(kPassed, kIdOk);
    EXPECT_TRUE(TestModem(port, "COM7:", ""));
    EXPECT_EQ(fake->Log(), Concat({"ATZ"}, log));
  }
}

TEST_F(ModemSelfTest, SMSNeverReadyFailsAfterEightAttempts) {
  auto fake = Fake("{\"rules\": [" + Rule("AT+CSMS", kError) + "]}");
  ASSERT_TRUE(fake->ready());
  ScriptedPort port;
  port.Expect(kInit115200, kIdOk).Expect(Error("Modem does not support SMS --\r\n\r\n" + kError), kIdOk);
  EXPECT_FALSE(TestModem(port, "COM7:", ""));
  EXPECT_EQ(fake->Count("AT+CSMS=0"), 9u);
  EXPECT_EQ(fake->Count("AT+CSMS?"), 8u);
  EXPECT_EQ(fake->Log().back(), "AT+CSMS?");
}

TEST_F(ModemSelfTest, RatesAndTheResetLadder) {
  {
    // Answers only at 2400 bit/s: found after the five faster rates.
    auto fake = Fake("{\"baud\": 2400}");
    ASSERT_TRUE(fake->ready());
    ScriptedPort port;
    port.Expect(Information("Initialised modem at 2400 bps"), kIdOk).Expect(kPassed, kIdOk);
    EXPECT_TRUE(TestModem(port, "COM7:", ""));
    EXPECT_EQ(fake->Log(), Concat(std::vector<std::string>(6, "ATZ"), kPduScript));
  }
  {
    // Silent until it sees "+++": the reset ladder wakes it, the second opening finds it.
    auto fake = Fake("{\"silent_until_plus\": true}");
    ASSERT_TRUE(fake->ready());
    ScriptedPort port;
    port.Expect(kInit115200, kIdOk).Expect(kInit115200, kIdOk).Expect(kPassed, kIdOk);
    EXPECT_TRUE(TestModem(port, "COM7:", ""));
    // Six silent rates, the ladder's first rate, the hang-up that wakes it, the rate and the reset, the second opening.
    EXPECT_EQ(fake->Log(), Concat(Concat(std::vector<std::string>(7, "ATZ"),
                                         {"+++", "ATH0", "ATZ", "AT+CFUN=1,1", "ATZ"}),
                                  kPduScript));
  }
}

TEST_F(ModemSelfTest, BadPinHeldDeviceAndNames) {
  auto fake = Fake("{}");
  ASSERT_TRUE(fake->ready());
  {
    // A PIN that would end the AT command: refused, nothing sent.
    ScriptedPort port;
    port.Expect(Error(kInvalidPinText), kIdOk);
    EXPECT_FALSE(TestModem(port, "COM7:", "12\"\r"));
    EXPECT_TRUE(fake->Log().empty());
  }
  {
    // Held as the gateway holds its modem: the access message, and the fake received nothing.
    OpenError error;
    int code = 0;
    const UniqueFd held = OpenCharDevice(fake->pty(), error, code);
    ASSERT_TRUE(held.valid());
    ScriptedPort port;
    port.Expect(Error("Unable to access modem at COM7: -- Error B -- Resource temporarily unavailable\r\n"
                      "Another application is already using this device."),
                kIdOk)
        .Expect(kNoAccess, kIdOk);
    EXPECT_FALSE(TestModem(port, "COM7:", ""));
    EXPECT_TRUE(fake->Log().empty());
  }
  {
    // "COM7" without its colon is a named modem: none of that name.
    ::setenv("TARSK_SERIAL_BY_ID", (data_.path() + "by-id").c_str(), 1);
    ScriptedPort port;
    port.Expect(Error("Unable to access modem at COM7 -- Error 2 -- No such file or directory"), kIdOk)
        .Expect(kNoAccess, kIdOk);
    EXPECT_FALSE(TestModem(port, "COM7", ""));
    EXPECT_TRUE(ListTAPIModems().empty());  // a missing folder is an empty list
    // A named modem of the by-id folder is the device it links to.
    std::filesystem::create_directories(data_.path() + "by-id");
    std::filesystem::create_symlink(fake->pty(), data_.path() + "by-id/usb-Fake_GSM_Modem-if00");
    EXPECT_EQ(ListTAPIModems(), std::vector<std::string>{"usb-Fake_GSM_Modem-if00"});
    port.Expect(kInit115200, kIdOk).Expect(kPassed, kIdOk);
    EXPECT_TRUE(TestModem(port, "Fake_GSM_Modem", ""));
    EXPECT_EQ(fake->Log(), Concat({"ATZ"}, kPduScript));
    ::unsetenv("TARSK_SERIAL_BY_ID");
  }
}

// ---- IP modems ------------------------------------------------------------------------------

TEST_F(ModemSelfTest, IPModemPromptsAndInitScript) {
  FakeModem fake("{\"login\": {\"user\": \"gw\", \"password\": \"s3cret\", \"user_prompt\": \"Login: \", "
                 "\"password_prompt\": \"password: \"}, \"banner\": \"GSM gateway ready\\r\\n\"}",
                 true);
  ASSERT_TRUE(fake.ready());
  const std::string name = "IPModem - 127.0.0.1:" + std::to_string(fake.port());
  {
    // A login asked without a Username setting: the message names the section.
    ScriptedPort port;
    port.Expect(Error("IP Modem requires username for connection.\r\nEdit TARSK.INI, and add Username= setting "
                      "under [" + name + "] header."),
                kIdOk)
        .Expect(kNoAccess, kIdOk);
    EXPECT_FALSE(TestModem(port, name, ""));
  }
  // The fake takes one client at a time: it has refused the empty login and let the client go.
  ASSERT_TRUE(fake.WaitFor("LOGIN:"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  data_.Ini(name.c_str(), "Username", "gw");
  data_.Ini(name.c_str(), "Password", "s3cret");
  // Two prompts joined by "+++": either matches, case significant, anywhere in the bytes.
  data_.Ini(name.c_str(), "IPModemInitWaitFor1", "no such prompt+++gateway ready\\r\\n");
  data_.Ini(name.c_str(), "IPModemInitSend1", "AT+CMEE=1\\r");
  const size_t before = fake.Log().size();
  ScriptedPort port;
  port.Expect(kPassed, kIdOk);
  EXPECT_TRUE(TestModem(port, name, ""));
  const std::vector<std::string> log = fake.Log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            Concat({"LOGIN:gw", "LOGIN:s3cret", "AT+CMEE=1", "ATE1", "AT"}, kPduScript));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the fake takes one client at a time

  data_.Ini(name.c_str(), "IPModemInitWaitFor1", "GATEWAY READY");
  port.Expect(Error("IP Modem connection failed, waiting for prompt:  GATEWAY READY"), kIdOk).Expect(kNoAccess, kIdOk);
  EXPECT_FALSE(TestModem(port, name, ""));

  for (const auto& [bad, text] : {std::pair{"IPModem - 127.0.0.1", "Cannot parse port number for IP Modem - 127.0.0.1"},
                                  std::pair{"IPModem - 127.0.0.1:0", "Cannot parse port number for IP Modem - 127.0.0.1:0"}}) {
    port.Expect(Error(text), kIdOk).Expect(kNoAccess, kIdOk);
    EXPECT_FALSE(TestModem(port, bad, ""));
  }
}

// An IP modem that lets ATE1 pass without OK and asks no login: the box
// says so and the test goes on with AT.
TEST_F(ModemSelfTest, IPModemWithoutOKToATE1GoesOn) {
  FakeModem fake("{\"rules\": [" + Rule("ATE1", "", 1) + "]}", true);
  ASSERT_TRUE(fake.ready());
  const std::string name = "IPModem - 127.0.0.1:" + std::to_string(fake.port());
  ScriptedPort port;
  port.Expect(Error("IP Modem connection failed, waiting for prompt:  OK"), kIdOk).Expect(kPassed, kIdOk);
  EXPECT_TRUE(TestModem(port, name, ""));
  EXPECT_EQ(fake.Log(), Concat({"ATE1", "AT"}, kPduScript));
}

// A server that opens with IAC DO ECHO and a doubled IAC before its prompt:
// DO 3 and WILL 3 offered, ECHO refused, the 255 taken as data.
TEST_F(ModemSelfTest, TelnetAnswersAndADoubledIAC) {
  FakeModem fake("{\"echo\": false}", true);  // an echo would send the answers back as commands
  ASSERT_TRUE(fake.ready());
  const std::string name = "IPModem - 127.0.0.1:" + std::to_string(fake.port());
  data_.Ini(name.c_str(), "IPModemInitWaitFor1", "hello");
  std::thread injector([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fake.Inject("\xFF\xFD\x01\xFF\xFFhello");
  });
  ScriptedPort port;
  port.Expect(kPassed, kIdOk);
  EXPECT_TRUE(TestModem(port, name, ""));
  injector.join();
  // The answers reach the fake as the start of its next line.
  EXPECT_EQ(fake.Log(), Concat({"\\xff\\xfd\\x03\\xff\\xfb\\x03\\xff\\xfc\\x01", "ATE1", "AT"}, kPduScript));
}

TEST_F(ModemSelfTest, BehindSer2net) {
  auto fake = Fake("{}");
  ASSERT_TRUE(fake->ready());
  const int tcp = test_support::FreePort();
  test_support::TempFolder folder("ser2net");
  std::ofstream(folder / "ser2net.yaml") << "connection: &modem\n  accepter: telnet,tcp,127.0.0.1," << tcp
                                         << "\n  connector: serialdev," << fake->pty()
                                         << ",115200n81,local\n  options:\n    banner: \"modem ready\\r\\n\"\n";
  const pid_t server = ::fork();
  if (server == 0) test_support::ExecArgv({"ser2net", "-n", "-u", "-d", "-c", folder / "ser2net.yaml"});
  const std::string name = "IPModem - 127.0.0.1:" + std::to_string(tcp);
  data_.Ini(name.c_str(), "IPModemInitWaitFor1", "ready");
  ASSERT_TRUE(test_support::Listening(tcp, std::chrono::seconds(10)));
  ScriptedPort port;
  port.Expect(kPassed, kIdOk);
  const bool passed = TestModem(port, name, "");
  test_support::StopChild(server, SIGTERM, std::chrono::seconds(5));
  EXPECT_TRUE(passed);
  EXPECT_EQ(fake->Log(), Concat({"ATE1", "AT"}, kPduScript));
}

}  // namespace
