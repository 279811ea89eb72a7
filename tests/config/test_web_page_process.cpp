// The "Web" page's apply acted on by the built gateway: the web port moved
// to a free one and the allowed and blocked lists written by the page, then
// the gateway started on that TARSK.INI and reached with curl from the
// allowed and the blocked address, on the new port and not the old.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/frame/program_state.h"
#include "config/pages/web_page.h"
#include "outside/dorvane/dorvane.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace linktest;

class WebPageProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    NewDataFolder("web-page");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    ResetProgramStateForTests();
  }
  void TearDown() override {
    DorvaneResetForTests();
    RemoveDataFolder();
  }
  static std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  std::string Curl(const std::string& from, int port) {
    return RunCommand("timeout 60 curl -s -i --interface " + from + " 'http://127.0.0.1:" + std::to_string(port) +
                      "/' 2>&1");
  }
};

TEST_F(WebPageProcess, GatewayListensWhereThePageSays) {
  const int before = FreePort();
  ASSERT_NE(IniWriteProfileString((dir_ + "TARSK.INI").c_str(), "TARSK", "WebPort", std::to_string(before).c_str()), 0);
  int port = FreePort();
  while (port == before) port = FreePort();

  configtest::ScriptedPort ui;
  std::unique_ptr<FormModel> page = MakeWebPage();
  page->Attach(&ui, nullptr);
  page->OnInit();
  EXPECT_EQ(page->Text("webPort"), std::to_string(before));
  page->Perform("webPort", CommandKind::kChange, std::to_string(port));
  for (const auto& [list, address] : {std::pair{"allowed", "127.0.0.2"}, std::pair{"blocked", "127.0.0.3"}}) {
    page->Perform(std::string(list) + "Text", CommandKind::kChange, address);
    page->Perform(std::string(list) + "Add", CommandKind::kClick, "");
  }
  ASSERT_EQ(page->OnApply(), kApplyNoError);
  EXPECT_EQ(ReadFile(dir_ + "TARSK.INI"), "[TARSK]\nWebPort=" + std::to_string(port) +
                                              "\nWebAuth=No\nWebMenu=Yes\n\n"
                                              "[IPRestrictions]\nAllowed1=127.0.0.2\nBlocked1=127.0.0.3\n");

  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(port); }, 30000)) << ReadFile(dir_ + "out.txt");
  EXPECT_FALSE(CanConnect(before));
  EXPECT_EQ(Status(Curl("127.0.0.2", port)), "HTTP/1.0 200 OK");
  const std::string blocked = Curl("127.0.0.3", port);
  EXPECT_EQ(Status(blocked), "HTTP/1.0 403 Forbidden") << blocked;
  EXPECT_NE(blocked.find("Connection not allowed from 127.0.0.3."), std::string::npos) << blocked;
}

}  // namespace
