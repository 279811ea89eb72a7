// Tests of IP modems: the fake modem behind ser2net (a telnet terminal
// server), whose option negotiation is answered and traced while the init
// script and the OK exchange run through it; and the fake's own TCP mode for
// the login and password prompts, which ser2net does not have.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "../shared/queue_test_util.h"
#include "gateway/links/modem_device.h"
#include "tests/gateway/fake_modem.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/loopback.h"

using modem_test::FakeModem;

namespace {

// Fixture for IP modem links: each test writes its link section to its own INI, opens the link and
// then checks both the returned port and the text the opening wrote to stderr.
class ModemIpTest : public ::testing::Test {
 protected:
  // Points the settings at an INI inside this test's data folder, so profile strings written by
  // one test do not reach the next.
  void SetUp() override { SMSIniSetFilename((data_.path() + "TARSK.INI").c_str()); }

  ModemPort Open(const std::string& link, std::string& trace) {
    reader_.linkName = link;
    // Only the opening is captured: the returned trace is exactly what OpenDevice wrote, and tests
    // search it for negotiation and failure lines.
    testing::internal::CaptureStderr();
    ModemPort port = OpenDevice(link, tapi_, call_, "", reader_);
    trace = testing::internal::GetCapturedStderr();
    return port;
  }

  QueueDataFolder data_;
  ModemReader reader_;
  TAPIInstance tapi_;
  TAPICall call_;
};

TEST_F(ModemIpTest, BehindATelnetTerminalServer) {
  FakeModem fake("{}");
  ASSERT_TRUE(fake.ready());
  const int port = test_support::FreePort();
  test_support::TempFolder folder("ser2net");
  std::ofstream(folder / "ser2net.yaml") << "connection: &modem\n"
                                            "  accepter: telnet,tcp,127.0.0.1,"
                                         << port
                                         << "\n"
                                            "  connector: serialdev," +
                                                fake.pty() +
                                                ",115200n81,local\n"
                                                "  options:\n"
                                                "    banner: \"modem ready\\r\\n\"\n";
  // The child becomes ser2net with the written configuration. The parent goes on only once the
  // port accepts connections, within ten seconds.
  const pid_t server = ::fork();
  if (server == 0) test_support::ExecArgv({"ser2net", "-n", "-u", "-d", "-c", folder / "ser2net.yaml"});
  ASSERT_TRUE(test_support::Listening(port, std::chrono::seconds(10)));

  const std::string link = "IPModem - 127.0.0.1:" + std::to_string(port);
  SMSIniWriteProfileString(link.c_str(), "IPModemInitWaitFor1", "ready\\r\\n");
  SMSIniWriteProfileString(link.c_str(), "IPModemInitSend1", "AT+CMEE=1\\r");
  std::string trace;
  ModemPort modem = Open(link, trace);
  // The server can go as soon as the port is open, because everything checked afterwards is
  // already in the trace or in the fake's own log.
  test_support::StopChild(server, SIGTERM, std::chrono::seconds(5));
  ASSERT_TRUE(modem.valid()) << trace;
  EXPECT_TRUE(modem.isSocket());
  // ser2net opens with WILL 3, DO 3, WILL 1, DONT 1, DO 0, WILL 0.
  for (const char* line : {"Telnet IN:  WILL Suppress Go Ahead", "Telnet IN:  DO Suppress Go Ahead",
                           "Telnet OUT:  DO Supress Go Ahead", "Telnet OUT:  WILL Supress Go Ahead",
                           "Telnet OUT:  WILL Suppress Go Ahead", "Telnet IN:  WILL Echo", "Telnet IN:  DONT Echo",
                           "Telnet OUT:  WONT Echo", "Telnet IN:  DO Binary Transmission",
                           "Telnet OUT:  WONT Binary Transmission", "Telnet IN:  WILL Binary Transmission"}) {
    // Each line must appear exactly once, so an option answered twice fails as surely as one never
    // answered.
    EXPECT_EQ(CountOf(trace, std::string("ReceiveModemCommandWaitForPrompt: ") + line + "\n"), 1u) << line;
  }
  EXPECT_NE(trace.find("OpenDevice: IP modem, got OK.  Trying another command"), std::string::npos) << trace;
  // The fake sees the script's command first, and then ATE1 and AT from the OK exchange.
  EXPECT_EQ(fake.Log(), (std::vector<std::string>{"AT+CMEE=1", "ATE1", "AT"}));
}

// The fake runs in its TCP mode with a login. Its log records each answer to a prompt with a
// LOGIN: prefix, before the usual ATE1 and AT.
TEST_F(ModemIpTest, LoginAndPasswordPrompts) {
  FakeModem fake(
      "{\"login\": {\"user\": \"gw\", \"password\": \"s3cret\", \"user_prompt\": \"User name: \", "
      "\"password_prompt\": \"password: \"}}",
      true);
  ASSERT_TRUE(fake.ready());
  const std::string link = "IPModem - 127.0.0.1:" + std::to_string(fake.port());
  SMSIniWriteProfileString(link.c_str(), "Username", "gw");
  SMSIniWriteProfileString(link.c_str(), "Password", "s3cret");
  std::string trace;
  ModemPort modem = Open(link, trace);
  ASSERT_TRUE(modem.valid()) << trace;
  EXPECT_EQ(fake.Log(), (std::vector<std::string>{"LOGIN:gw", "LOGIN:s3cret", "ATE1", "AT"}));

  // A server that never asks for the name: the dialogue ends there.
  FakeModem silent("{}", true);
  ASSERT_TRUE(silent.ready());
  const std::string other = "IPModem - 127.0.0.1:" + std::to_string(silent.port());
  SMSIniWriteProfileString(other.c_str(), "Username", "gw");
  EXPECT_FALSE(Open(other, trace).valid());
  EXPECT_NE(trace.find("OpenDevice: IP Modem connection failed, waiting for login/username prompt"),
            std::string::npos);
  // A link with no port part fails while its name is parsed, and the trace says so.
  EXPECT_FALSE(Open("IPModem - 127.0.0.1", trace).valid());
  EXPECT_NE(trace.find("OpenDevice: Cannot parse port number for IP Modem - 127.0.0.1"), std::string::npos);
}

}  // namespace
