// The connections page in headless chromium (tests/config/browser/
// connections_steps.js) with the real gateway installed and running under its
// host and node-smpp as its SMSC: an SMPP connection added through a failed
// and a passed test, Apply writing TARSK.INI, the restart offer taken, and
// the gateway then binding with the typed values and sending a queued
// message; the port changed (the old section gone, the gateway bound to the
// new port); an HTTP connection to the gateway's own web port tested.
// Screenshots land in TARSK_SCREENSHOTS/connections_steps/ when it is set.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "config/pages/connections_page.h"
#include "config/service/gateway_service.h"
#include "shared/frame/product_title.h"
#include "tests/config/scripted_port.h"
#include "tests/config/ui_process.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/browser_run.h"
#include "tests/test_support/peers.h"

namespace {

using configtest::Programs;
using configtest::ReadFile;
using configtest::WaitFor;
using linktest::JsonField;

class ConnectionsBrowser : public configtest::UiProcess {
 protected:
  // Runs the steps named, each expected to pass.
  test_support::BrowserRun Steps(std::initializer_list<const char*> steps) {
    std::string only;
    for (const char* s : steps) only += std::string(only.empty() ? "" : ",") + "\"" + s + "\"";
    const test_support::BrowserRun run = test_support::RunBrowserSteps(
        configtest::Env("TARSK_SOURCE") + "/tests/config/browser/connections_steps.js", Base(),
        "{\"address\":\"" + Address() + "\",\"smscPort\":" + std::to_string(smsc_.port()) +
            ",\"newPort\":" + std::to_string(moved_.port()) + ",\"webPort\":" + webPort_ +
            ",\"password\":\"secret\",\"only\":[" + only + "]}");
    for (const char* step : steps) EXPECT_TRUE(run.Ok(step)) << step << "\n" << run.output;
    return run;
  }
  std::string Ini() const { return ReadFile(data_.path() + "TARSK.INI"); }
  std::string GatewayLog() const { return ReadFile(service::StateFile(data_.path(), "QivSMS", "LOG")); }

  linktest::NodeSmsc smsc_;
  linktest::NodeSmsc moved_;
  std::string webPort_;
};

TEST_F(ConnectionsBrowser, AddApplyRestartChangeThePortAndTestHttp) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS, peers::kNodeSmpp);
  MakeUiPrograms(Programs::kReal);
  ASSERT_TRUE(smsc_.Start({"--password", "secret"}, data_.path() + "smsc.txt"));
  ASSERT_TRUE(moved_.Start({"--password", "secret"}, data_.path() + "smsc-moved.txt"));
  webPort_ = std::to_string(test_support::FreePort());
  // The SMSC page offers the restart itself when the status dialog is off.
  const std::string before = "[TARSK]\r\nWebPort=" + webPort_ + "\r\nStatusDialogEnabled=No\r\n";
  std::ofstream(data_.path() + "TARSK.INI") << before;
  {
    RealUiClock clock;
    configtest::ScriptedPort port(clock);
    ASSERT_EQ(InstallGatewayService(port, 1), 1);
  }
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, std::chrono::seconds(60)));
  ASSERT_TRUE(StartTarsk()) << Output();

  const test_support::BrowserRun first = Steps({"empty-page", "other-dialogs", "add-smpp", "apply-and-restart"});
  ASSERT_FALSE(first.Of("empty-page").empty());
  EXPECT_NE(first.Of("empty-page").front().find(kNoConnectionsText), std::string::npos) << first.output;
  // The dialog's two tests: one bind refused, one accepted (the restarted gateway's follows).
  ASSERT_GE(smsc_.Lines("bind").size(), 2u) << first.output;
  EXPECT_EQ(JsonField(smsc_.Lines("bind")[0], "password"), "wrong");
  EXPECT_EQ(JsonField(smsc_.Lines("bind")[0], "refused"), "true");
  EXPECT_EQ(JsonField(smsc_.Lines("bind")[1], "password"), "secret");

  // The list, then the section with the changed keys in the dialog's order; the rest as it was.
  const std::string name = "SMPP - 127.0.0.1:" + std::to_string(smsc_.port());
  const std::string section = "\r\n\\[" + std::regex_replace(name, std::regex("[.]"), "\\.") +
                              "\\]\r\nSMPPVersion=v3\\.4\r\nUserName=gwuser\r\nPassword=secret\r\nSystemType=VMA\r\n"
                              "SenderAddressOverride=Yes\r\nReceive=No\r\nReceiveMMS=No\r\nUseSSL=No\r\n"
                              "LongSMSAlt=Yes\r\n";
  EXPECT_TRUE(std::regex_match(Ini(), std::regex("\\[TARSK\\]\r\nWebPort=" + webPort_ +
                                                 "\r\nStatusDialogEnabled=No\r\nModem1=" +
                                                 std::regex_replace(name, std::regex("[.]"), "\\.") +
                                                 "\r\n(ConfigurationUpdateTriggerRestart=[0-9]{14}\r\n)?" + section)))
      << Ini();

  // Restarted: the gateway binds with the typed values and sends a queued message.
  ASSERT_TRUE(linktest::WaitUntil([&] { return smsc_.Lines("bind").size() >= 3; }, 60000)) << GatewayLog();
  const std::string bind = smsc_.Lines("bind")[2];
  EXPECT_EQ(JsonField(bind, "system_id"), "gwuser") << bind;
  EXPECT_EQ(JsonField(bind, "password"), "secret") << bind;
  EXPECT_EQ(JsonField(bind, "system_type"), "VMA") << bind;
  EXPECT_EQ(JsonField(bind, "refused"), "") << bind;
  linktest::WriteWhole(data_.path() + "Q/BROWSER1.req", "[SMS]\r\nPhoneNumber=447700900077\r\nData=Sent after Apply\r\n");
  ASSERT_TRUE(linktest::WaitUntil([&] { return !smsc_.Lines("submit").empty(); }, 60000)) << GatewayLog();
  EXPECT_EQ(JsonField(smsc_.Lines("submit")[0], "dest"), "447700900077");
  EXPECT_EQ(JsonField(smsc_.Lines("submit")[0], "text"), "Sent after Apply");

  // The port changed: the old section goes and the gateway binds to the new port.
  Steps({"change-port"});
  const std::string movedName = "SMPP - 127.0.0.1:" + std::to_string(moved_.port());
  EXPECT_EQ(Ini().find("[" + name + "]"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("Modem1=" + movedName + "\r\n"), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("[" + movedName + "]\r\nSMPPVersion=v3.4\r\nUserName=gwuser\r\nPassword=secret\r\n"),
            std::string::npos)
      << Ini();
  ASSERT_TRUE(linktest::WaitUntil([&] { return !moved_.Lines("bind").empty(); }, 60000)) << GatewayLog();
  EXPECT_EQ(JsonField(moved_.Lines("bind")[0], "system_id"), "gwuser");

  // An HTTP connection to the gateway's own web port passes its test.
  const test_support::BrowserRun http = Steps({"http-own-web-port"});
  ASSERT_FALSE(http.Of("http-own-web-port").empty());
  EXPECT_NE(http.output.find(movedName + "|HTTP - 127.0.0.1:" + webPort_), std::string::npos) << http.output;
}

}  // namespace
