// The web menu as a person meets it: headless chromium, logged in as
// accounts with each web menu option, sees the blocks the option keeps and
// the credit balance, sends the text form through to the submission page
// (its queue file checked), and uploads a picture through the multimedia form.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/status_area.h"
#include "shared/accounts/credit.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/gateway/web_gateway_process.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;
using linktest::JsonField;

class WebMenuBrowser : public webtest::WebGatewayTest {
 protected:
  // Accounts are made in the gateway's data folder through the account file.
  void AddAccount(const char* name, const char* password, uint8_t menu) {
    ::setenv("TARSK_DATA", data_.c_str(), 1);
    DorvaneResetForTests();
    webtest::AddWebAccount(name, password, menu);
  }
  // The queue file holding text, anywhere under the data folder: its name, a
  // blank, its content.
  std::string QueueFileWith(const std::string& text) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(data_)) {
      if (!e.is_regular_file() || e.path().extension() == ".LOG" || e.path().filename() == "out.txt") continue;
      const std::string content = linktest::ReadFile(e.path().string());
      if (content.find(text) != std::string::npos && content.find("[SMS]") != std::string::npos) {
        return e.path().filename().string() + " " + content;
      }
    }
    return "";
  }
};

TEST_F(WebMenuBrowser, EachOptionSeesItsBlocksAndTheTextFormReachesTheQueue) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  WriteIni("WebAuth=Yes\r\n");
  struct Case {
    const char* user;
    uint8_t option;
    bool mms, wap, advanced;
  } cases[] = {
      {"textonly", 0xB1, false, false, false},   {"none", 0, true, true, true},
      {"advanced", 0xB0, true, true, true},      {"smsmms", 0xB2, true, false, false},
      {"smswapmm", 0xB3, false, true, false},    {"smsmmswapmm", 0xB4, true, true, false},
      {"unknownoption", 0x42, false, false, false},
  };
  std::string accounts;
  for (const Case& c : cases) {
    AddAccount(c.user, "pw", c.option);
    accounts += std::string(accounts.empty() ? "" : ",") + "{\"user\":\"" + c.user + "\",\"password\":\"pw\"}";
  }
  CreateUserCredit("textonly");
  RefundUserCredit("textonly", 25);
  // A centre that runs (its status area held) and takes the multimedia
  // message on its web port, answering an m-send-conf.
  const std::string conf = std::string("\x8C\x81\x98T\0\x8D\x92\x92\x80\x8B", 10) + "abc@centre" + '\0';
  std::ofstream(data_ + "conf", std::ios::binary) << conf;
  http_test::Peer centre(std::vector<std::string>{"python3", linktest::Env("TARSK_SOURCE") + "/tests/gateway/mms_content_server.py",
                                                data_, "--post-body", data_ + "conf"});
  std::ofstream(data_ + "PAVO.INI", std::ios::trunc) << "[PAVO]\r\nWebPort=" << centre.ReadLine() << "\r\n";
  StatusArea centreArea;
  ASSERT_EQ(centreArea.Create("QIV_PAVO_ShMem", 512, data_), StatusAreaResult::Created);
  StartGateway();

  const std::string text = "Hello from the web menu";
  const webtest::BrowserRun run = RunBrowser("web_menu_steps.js", "{\"accounts\":[" + accounts +
                                                             "],\"recipient\":\"447700900123\",\"text\":\"" + text +
                                                             "\",\"picture\":\"" + program_ +
                                                             "WEBADMIN/logo.gif\",\"multimediaAccount\":\"none\"}");
  ASSERT_EQ(run.Of("menu-per-option").size(), std::size(cases) + 1) << run.output;
  EXPECT_NE(run.lines.back().find("\"ok\""), std::string::npos) << run.output;
  for (const std::string& report : run.Of("menu-per-option")) {
    if (report.find("\"report\"") == std::string::npos) {
      EXPECT_EQ(JsonField(report, "ok"), "true") << report;
      continue;
    }
    const std::string user = JsonField(report, "user");
    SCOPED_TRACE(user);
    const Case* c = nullptr;
    for (const Case& each : cases)
      if (user == each.user) c = &each;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(JsonField(report, "text-menu"), "true");
    EXPECT_EQ(JsonField(report, "heavy-menu"), "true");
    EXPECT_EQ(JsonField(report, "mms-menu"), c->mms ? "true" : "false");
    EXPECT_EQ(JsonField(report, "wap-menu"), c->wap ? "true" : "false");
    EXPECT_EQ(JsonField(report, "advanced-menu"), c->advanced ? "true" : "false");
    EXPECT_EQ(JsonField(report, "credits"), user == std::string("textonly") ? "25" : "null");
    EXPECT_EQ(JsonField(report, "markers"), "false") << "a marker reached the browser";
  }

  const std::vector<std::string> submitted = run.Of("text-submission");
  ASSERT_EQ(submitted.size(), 2u) << run.output;
  EXPECT_EQ(JsonField(submitted[1], "ok"), "true") << submitted[1];
  const std::string messageId = JsonField(submitted[0], "messageId");
  ASSERT_FALSE(messageId.empty()) << run.output;
  const std::string queued = QueueFileWith(text);
  EXPECT_NE(queued.find("PhoneNumber=447700900123"), std::string::npos) << queued;
  EXPECT_NE(queued.find("Sender=4711"), std::string::npos) << queued;
  EXPECT_EQ(queued.substr(0, queued.find(' ')), messageId) << queued;  // the page names the queue file
  EXPECT_EQ(CheckUserCredit("textonly", nullptr, 0, true), 24) << "the message was charged";

  // The picture and its text reach the centre as one multimedia message.
  const std::vector<std::string> upload = run.Of("multimedia-upload");
  ASSERT_EQ(upload.size(), 2u) << run.output;
  EXPECT_EQ(JsonField(upload[1], "ok"), "true") << upload[1];
  EXPECT_EQ(JsonField(upload[0], "submitted"), "true") << upload[0];
  EXPECT_TRUE(QueueFileWith("picture").empty()) << "never a text message";
  const std::string posted = linktest::ReadFile(data_ + "post-1.bin");
  EXPECT_NE(posted.find("GIF8"), std::string::npos);
  EXPECT_NE(posted.find("picture"), std::string::npos);
  centreArea.Close();
  StatusArea::Remove("QIV_PAVO_ShMem", data_);
}

}  // namespace
