// The "Web" page's apply acted on by the built gateway: the web port moved
// to a free one and the allowed and blocked lists written by the page, then
// the gateway started on that TARSK.INI and reached with curl from the
// allowed and the blocked address, on the new port and not the old; a
// certificate made on the "SSL/TLS" page served on the SSL web port the Web
// page set, as openssl s_client sees it after the gateway's start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/frame/program_state.h"
#include "config/pages/ssl_page.h"
#include "config/pages/web_page.h"
#include "outside/dorvane/dorvane.h"
#include "shared/http/halvec_binding.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

namespace {

using namespace linktest;

class WebPageProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    // The page and the gateway both find this folder through TARSK_DATA, so they share one
    // TARSK.INI.
    NewDataFolder("web-page");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    // Dorvane is reset both before and after each test, so the gateway library's state does not
    // pass from one test to the next.
    DorvaneResetForTests();
    ResetProgramStateForTests();
  }
  void TearDown() override {
    DorvaneResetForTests();
    RemoveDataFolder();
  }
  // curl -i puts the head first, so the text up to the first CR LF is the status line.
  static std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
  std::string Curl(const std::string& from, int port) {
    // --interface makes the request come from the given loopback address, which is the address the
    // gateway checks against its lists.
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
  // Each address goes through its list's text field and Add button, as typed by hand.
  for (const auto& [list, address] : {std::pair{"allowed", "127.0.0.2"}, std::pair{"blocked", "127.0.0.3"}}) {
    page->Perform(std::string(list) + "Text", CommandKind::kChange, address);
    page->Perform(std::string(list) + "Add", CommandKind::kClick, "");
  }
  ASSERT_EQ(page->OnApply(), kApplyNoError);
  // WebPort keeps its first place because it was already in the file. The two new keys follow.
  EXPECT_EQ(ReadFile(dir_ + "TARSK.INI"), "[TARSK]\nWebPort=" + std::to_string(port) +
                                              "\nWebAuth=No\nWebMenu=Yes\n\n"
                                              "[IPRestrictions]\nAllowed1=127.0.0.2\nBlocked1=127.0.0.3\n");

  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(port); }, 30000)) << ReadFile(dir_ + "out.txt");
  // Nothing listens on the old port once the gateway has started on the new file.
  EXPECT_FALSE(CanConnect(before));
  EXPECT_EQ(Status(Curl("127.0.0.2", port)), "HTTP/1.0 200 OK");
  const std::string blocked = Curl("127.0.0.3", port);
  // The allowed address gets 200 on the same port while the blocked one is refused. The refusal's
  // body names its address.
  EXPECT_EQ(Status(blocked), "HTTP/1.0 403 Forbidden") << blocked;
  EXPECT_NE(blocked.find("Connection not allowed from 127.0.0.3."), std::string::npos) << blocked;
}

TEST_F(WebPageProcess, GatewayServesTheCertificateThePageMade) {
  TARSK_NEED_PEERS(peers::kOpenssl);
  // The SSL library is loaded and initialised before the SSL page is made with it.
  const HalvecApi* halvec = LoadHalvecLibrary();
  ASSERT_NE(halvec, nullptr);
  ASSERT_NE(halvec->sslInitLib(), 0);
  configtest::ScriptedPort ui;
  std::unique_ptr<FormModel> ssl = MakeSslPage(halvec);
  ssl->Attach(&ui, nullptr);
  ssl->OnInit();
  ssl->OnSetActive();
  // The script fills every field of the certificate dialog and presses OK. The dialog ending shows
  // all fields were accepted.
  ui.ExpectDialog([&](FormModel& d) {
    for (const auto& [id, value] : {std::pair{"host", "gw.example.com"}, std::pair{"email", "ops@example.com"},
                                    std::pair{"company", "Page Made Ltd"}, std::pair{"country", "GB"},
                                    std::pair{"password", "pa ss"}, std::pair{"password2", "pa ss"}})
      d.Perform(id, CommandKind::kChange, value);
    d.Perform("ok", CommandKind::kClick, "");
    EXPECT_TRUE(d.ended());
  });
  ssl->Perform("generate", CommandKind::kClick, "");
  // A made certificate sets the flag that the Web page reads to show its SSL fields.
  ASSERT_EQ(Program().serverCertificateInstalled.load(), 1);

  const int tls = FreePort();
  std::unique_ptr<FormModel> page = MakeWebPage();
  page->Attach(&ui, nullptr);
  page->OnInit();
  // OnSetActive is called after the certificate was made, so it can show webPortSSL.
  page->OnSetActive();
  ASSERT_TRUE(page->At("webPortSSL").visible);
  // The plain web port is also moved to a free one instead of the default.
  page->Perform("webPort", CommandKind::kChange, std::to_string(FreePort()));
  page->Perform("webPortSSL", CommandKind::kChange, std::to_string(tls));
  ASSERT_EQ(page->OnApply(), kApplyNoError);

  StartGateway();
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(tls); }, 30000)) << ReadFile(dir_ + "out.txt");
  // This reads the subject and SHA-256 fingerprint of the certificate the gateway serves on the
  // SSL port.
  const std::string seen = RunCommand("timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(tls) +
                                      " -servername gw.example.com </dev/null 2>/dev/null | openssl x509 -noout "
                                      "-subject -nameopt RFC2253 -fingerprint -sha256 2>&1");
  EXPECT_NE(seen.find("CN=gw.example.com"), std::string::npos) << seen;
  EXPECT_NE(seen.find("O=Page Made Ltd"), std::string::npos) << seen;
  const std::string made =
      RunCommand("openssl x509 -in '" + dir_ + "SSL.CRT' -noout -subject -nameopt RFC2253 -fingerprint -sha256 2>&1");
  // The subject and fingerprint read from SSL.CRT must match what was served, so the gateway
  // serves the certificate the page made.
  EXPECT_EQ(seen, made);
}

}  // namespace
