// A modem added in headless chromium (tests/config/browser/modem_steps.js)
// with the real gateway running under its host and the fake modem on a
// pseudo-terminal mapped as "COM7:": the self-test behind the wait overlay,
// the modem dialog with "SIM Card" and reception on, its MMS settings with an
// operator's presets, Apply with the restart; then the restarted gateway
// initialises the fake with the stored settings and sends a queued message
// through it. Screenshots land in TARSK_SCREENSHOTS/modem_steps/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/service/gateway_service.h"
#include "shared/queue/queue_directory.h"
#include "tests/config/scripted_port.h"
#include "tests/config/ui_process.h"
#include "tests/gateway/fake_modem.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/browser_run.h"
#include "tests/test_support/peers.h"

namespace {

using configtest::Programs;
using configtest::WaitFor;

class ModemBrowser : public configtest::UiProcess {};

TEST_F(ModemBrowser, AddedModemReachesTheRestartedGateway) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS, peers::kPython3);
  modem_test::FakeModem fake("{}");
  ASSERT_TRUE(fake.ready());
  MakeUiPrograms(Programs::kReal);
  // An operator's presets in the program folder, in place of the shipped file.
  std::filesystem::remove(programs_.path() + "OPERATORS.TXT");
  std::ofstream(programs_.path() + "OPERATORS.TXT", std::ios::binary)
      << "Alpha Mobile\talpha.mms\tmms\tsecret\t10.1.1.1\tmms.alpha.example/mmsc\r\n";
  const std::string webPort = std::to_string(test_support::FreePort());
  // The short Service form: the connections page itself offers the restart after Apply.
  const std::string head = "[TARSK]\r\nWebPort=" + webPort +
                           "\r\nStatusDialogEnabled=No\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\n";
  const std::string ports = "[SerialPorts]\r\nCOM7=" + fake.pty() + "\r\n";
  std::ofstream(data_.path() + "TARSK.INI") << head << ports;
  {
    RealUiClock clock;
    configtest::ScriptedPort port(clock);
    ASSERT_EQ(InstallGatewayService(port, 1), 1);
  }
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, std::chrono::seconds(60)));
  ASSERT_TRUE(StartTarsk()) << Output();

  const test_support::BrowserRun run = test_support::RunBrowserSteps(
      configtest::Env("TARSK_SOURCE") + "/tests/config/browser/modem_steps.js", Base(),
      "{\"address\":\"" + Address() + "\"}");
  for (const char* step : {"add-modem", "modem-dialog", "apply-and-restart", "statistics"})
    EXPECT_TRUE(run.Ok(step)) << step << "\n" << run.output;

  const std::string written = configtest::ReadFile(data_.path() + "TARSK.INI");
  // The restart trigger is the time of the restart.
  const std::string trigger = "ConfigurationUpdateTriggerRestart=";
  const size_t at = written.find(trigger);
  ASSERT_NE(at, std::string::npos) << written;
  EXPECT_EQ(written.substr(0, at) + written.substr(at + trigger.size() + 16),
            head + "Modem1=COM7:\r\n" + ports + "\r\n[Modem - COM7:]\r\nReceiveSMS=Yes\r\nReceiveMMS=No\r\nReceiveTo=SM\r\n")
      << written;

  // The restarted gateway sets the fake up as stored and sends through it.
  EXPECT_TRUE(fake.WaitFor("AT+CPMS=\"SM\",\"SM\",\"SM\"", 1, 120)) << testing::PrintToString(fake.Log());
  const std::string queued = GetQSubDirectory() + "m1.req";
  linktest::WriteWhole(queued, "[SMS]\r\nPhoneNumber=+15550001234\r\nData=from the browser run\r\n");
  EXPECT_TRUE(fake.WaitFor("AT+CMGS=", 1, 120)) << testing::PrintToString(fake.Log());
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(queued); }, std::chrono::seconds(60)));
}

}  // namespace
