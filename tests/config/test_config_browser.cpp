// The configuration program's sheet in headless chromium
// (tests/config/browser/sheet_steps.js) with the real gateway installed and
// running under its host: the sheet opened by the printed address, Cancel's
// question, a program text as text, the layout at both sizes, and OK, which
// writes TARSK.INI (the rest of the file byte for byte as it was), asks the
// restart question, restarts the gateway under a new host and ends.
// Screenshots land in TARSK_SCREENSHOTS/sheet_steps/ when it is set.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "config/service/gateway_service.h"
#include "shared/frame/product_title.h"
#include "tests/config/scripted_port.h"
#include "tests/config/ui_process.h"
#include "tests/test_support/browser_run.h"
#include "tests/test_support/peers.h"

namespace {

using configtest::Programs;
using configtest::WaitFor;

class ConfigBrowser : public configtest::UiProcess {};

TEST_F(ConfigBrowser, SheetFromTheAddressToTheEnd) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  MakeUiPrograms(Programs::kReal);
  const std::string webPort = std::to_string(test_support::FreePort());
  // One connection listed: leaving an empty connections page asks whether to go on.
  const std::string ini = "; settings of the test\r\n[TARSK]\r\nUnknownKey=stays\r\nWebPort=" + webPort +
                          "\r\nModem1=COM1:\r\n; after the keys\r\n\r\n[Other]\r\nX=1\r\n";
  std::ofstream(data_.path() + "TARSK.INI") << ini;
  {
    RealUiClock clock;
    configtest::ScriptedPort port(clock);
    ASSERT_EQ(InstallGatewayService(port, 1), 1);
  }
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, std::chrono::seconds(60)));
  const pid_t gatewayHost = Status(service::kGateway).host;
  ASSERT_TRUE(StartTarsk()) << Output();

  const test_support::BrowserRun run = test_support::RunBrowserSteps(
      configtest::Env("TARSK_SOURCE") + "/tests/config/browser/sheet_steps.js", Base(),
      "{\"address\":\"" + Address() + "\",\"title\":\"" + kProductTitle + "\"}");
  for (const char* step : {"sheet", "layout-check-catches", "cancel-keeps-the-sheet", "program-text-is-text",
                           "service-page", "ok-restarts-and-ends"}) {
    EXPECT_TRUE(run.Ok(step)) << step << "\n" << run.output;
  }
  const std::string titles = run.Of("sheet").empty() ? "" : run.Of("sheet").front();
  EXPECT_NE(titles.find("Service|SMSC|Web|SMS Users|2-Way|Sample|SSL/TLS"), std::string::npos) << titles;
  EXPECT_NE(run.output.find("The configuration program has ended. You may close this tab."), std::string::npos);

  EXPECT_EQ(WaitExit(std::chrono::seconds(30)), 0)
      << Output() << "\n" << configtest::ReadFile(service::StateFile(data_.path(), "QivSMS", "LOG"));
  // The Web page's two keys it always writes, the sample page's keys and the
  // restart trigger went into [TARSK] after its last key; every other byte is
  // as it was.
  const std::string written = configtest::ReadFile(data_.path() + "TARSK.INI");
  EXPECT_TRUE(std::regex_match(written, std::regex("; settings of the test\r\n\\[TARSK\\]\r\nUnknownKey=stays\r\nWebPort=" +
                                                   webPort + "\r\nModem1=COM1:\r\nWebAuth=No\r\nWebMenu=Yes\r\n"
                                                   "SampleSetting=from the browser\r\nSampleFlag=Yes\r\n"
                                                   "ConfigurationUpdateTriggerRestart=[0-9]{14}\r\n"
                                                   "; after the keys\r\n\r\n\\[Other\\]\r\nX=1\r\n")))
      << written;
  // The gateway was restarted: running again, under a new host.
  EXPECT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, std::chrono::seconds(60)));
  EXPECT_EQ(IsGatewayServiceRunning(), 1);
  EXPECT_NE(Status(service::kGateway).host, gatewayHost);
}

}  // namespace
