// The SMS Users page and the SMPP clients dialog acted on by the built
// gateway's SMPP server, with node-smpp clients: an account made on the page
// with SMPP login and 5 credits submits until its credit is used, and
// "Suspend User" ends a paced client's submissions within 60 s; web login
// and the web menu as the account dialog stores them, read by the web port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "../smpp/corvale_peer_support.h"
#include "config/frame/program_state.h"
#include "config/pages/smpp_clients_dialog.h"
#include "config/pages/users_page.h"
#include "outside/dorvane/dorvane.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

std::string corvale_test::CorvaleTestIni() { return ""; }

namespace {

using configtest::Information;
using configtest::ScriptedPort;
using corvale_test::JsonNumber;
using corvale_test::NodePeer;

class UsersPageProcess : public linktest::GatewayProcessTest {
 protected:
  void SetUp() override {
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
    NewDataFolder("users-page");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    ResetProgramStateForTests();
  }
  void TearDown() override {
    page_.reset();
    DorvaneResetForTests();
    RemoveDataFolder();
  }
  // The account dialog of the page's Add or Edit, acted on by act.
  void Dialog(const char* button, const std::function<void(FormModel&)>& act) {
    ui_.ExpectDialog([&](FormModel& d) {
      act(d);
      d.Perform("ok", CommandKind::kClick, "");
      EXPECT_TRUE(d.ended());
    });
    page_->Perform(button, CommandKind::kClick, "");
  }
  static void Type(FormModel& d, const char* id, const std::string& text) { d.Perform(id, CommandKind::kChange, text); }
  NodePeer Client(std::vector<std::string> options) {
    std::vector<std::string> all = {"--port", std::to_string(smpp_), "--system-id", "alice", "--password", "pw"};
    all.insert(all.end(), options.begin(), options.end());
    return NodePeer("server_client.js", all, false);
  }

  ScriptedPort ui_;
  std::unique_ptr<FormModel> page_;
  int smpp_ = 0;
};

TEST_F(UsersPageProcess, CreditsAndSuspensionReachTheSmppServer) {
  page_ = MakeUsersPage();
  page_->Attach(&ui_, nullptr);
  page_->OnInit();
  Dialog("add", [&](FormModel& d) {
    Type(d, "userName", "alice");
    Type(d, "password", "pw");
    d.Perform("smppLogin", CommandKind::kClick, "");
    d.Perform("routing", CommandKind::kClick, "");
    Type(d, "recipients", "4477*");
    d.Perform("credit", CommandKind::kClick, "");
    Type(d, "creditsToAdd", "5");
  });
  smpp_ = linktest::FreePort();
  ASSERT_NE(SMSIniWriteProfileString("TARSK", "SMPPPort", std::to_string(smpp_).c_str()), 0);
  ASSERT_NE(SMSIniWriteProfileString("TARSK", "WebPort", std::to_string(linktest::FreePort()).c_str()), 0);
  StartGateway();
  ASSERT_TRUE(linktest::WaitUntil([&] { return linktest::CanConnect(smpp_); }, 30000))
      << linktest::ReadFile(dir_ + "out.txt");

  {
    std::string submits = "[";
    for (int i = 0; i < 7; ++i)
      submits += std::string(i ? "," : "") + R"({"source_addr":"1","destination_addr":"447700900001","short_message":"m)" +
                 std::to_string(i) + "\"}";
    submits += "]";
    NodePeer client = Client({"--submit", submits, "--window", "1", "--unbind-after-submits", "1"});
    auto bound = client.NextEvent("bind_resp", 30000);
    ASSERT_TRUE(bound);
    ASSERT_EQ(JsonNumber(*bound, "command_status"), 0) << *bound;
    int accepted = 0, refused = 0;
    for (int i = 0; i < 7; ++i) {
      auto resp = client.NextEvent("resp", 30000);
      ASSERT_TRUE(resp) << i;
      (JsonNumber(*resp, "command_status") == 0 ? accepted : refused)++;
    }
    EXPECT_EQ(accepted, 5);
    EXPECT_EQ(refused, 2);
  }

  // More credits and a pace of 10 a second: the client submits for a while.
  page_->Perform("users", CommandKind::kSelect, "0");
  Dialog("edit", [&](FormModel& d) {
    Type(d, "creditsToAdd", "1000");
    d.Perform("speed", CommandKind::kClick, "");
    Type(d, "speedText", "10/1");
  });
  NodePeer paced = Client({"--bulk", "1000", "--window", "1", "--timeout", "180"});
  for (int i = 0; i < 3; ++i) {
    auto resp = paced.NextEvent("resp", 30000);
    ASSERT_TRUE(resp) << i;
    ASSERT_EQ(JsonNumber(*resp, "command_status"), 0) << *resp;
  }

  ui_.ExpectDialog([&](FormModel& d) {
    ASSERT_EQ(d.At("clients").rows, (std::vector<std::vector<std::string>>{{"alice", "1 connection"}}));
    d.Perform("clients", CommandKind::kSelect, "0");
    ui_.Expect(Information(kSuspendedText), kIdOk);
    d.Perform("suspend", CommandKind::kClick, "");
    d.Perform("ok", CommandKind::kClick, "");
  });
  SmppClientsDialog clients;
  ASSERT_EQ(ui_.Modal(clients), kIdOk);

  // Within 60 s a submission is refused or the session ends.
  auto ended = paced.Next(
      [](const std::string& line) {
        return (corvale_test::JsonField(line, "event") == "resp" && JsonNumber(line, "command_status") != 0) ||
               corvale_test::JsonField(line, "event") == "close";
      },
      60000);
  EXPECT_TRUE(ended);
}

// An account without web login is refused by the web port; one with "Text
// SMS Only" submits, and its menu offers no multimedia or WAP form.
TEST_F(UsersPageProcess, WebLoginAndMenuReachTheWebPort) {
  page_ = MakeUsersPage();
  page_->Attach(&ui_, nullptr);
  page_->OnInit();
  Dialog("add", [&](FormModel& d) {
    Type(d, "userName", "bob");
    Type(d, "password", "pw");
    EXPECT_TRUE(d.Checked("webLogin"));
    d.Perform("webMenu", CommandKind::kSelect, "1");  // Text SMS Only
  });
  Dialog("add", [&](FormModel& d) {
    Type(d, "userName", "carol");
    Type(d, "password", "pw");
    d.Perform("webLogin", CommandKind::kClick, "");
  });
  const int web = linktest::FreePort();
  ASSERT_NE(SMSIniWriteProfileString("TARSK", "WebPort", std::to_string(web).c_str()), 0);
  ASSERT_NE(SMSIniWriteProfileString("TARSK", "WebAuth", "Yes"), 0);
  StartGateway();
  ASSERT_TRUE(linktest::WaitUntil([&] { return linktest::CanConnect(web); }, 30000))
      << linktest::ReadFile(dir_ + "out.txt");
  const auto get = [&](const std::string& account, const std::string& path) {
    return RunCommand("timeout 60 curl -s -i -u " + account + ":pw 'http://127.0.0.1:" + std::to_string(web) + path +
                      "' 2>&1");
  };
  const auto status = [](const std::string& answer) { return answer.substr(0, answer.find("\r\n")); };
  const std::string submit = "/?PhoneNumber=4470001&Text=hello";
  EXPECT_EQ(status(get("carol", submit)), "HTTP/1.0 401 Authorization Required");
  EXPECT_EQ(status(get("bob", submit)), "HTTP/1.0 200 OK");
  const std::string menu = get("bob", "/");
  EXPECT_EQ(status(menu), "HTTP/1.0 200 OK");
  EXPECT_NE(menu.find("HREF=\"/text.htm\""), std::string::npos) << menu;
  for (const char* form : {"/mms.htm", "/wapurl.htm", "/otaoma.htm"})
    EXPECT_EQ(menu.find(std::string("HREF=\"") + form + "\""), std::string::npos) << form;
  EXPECT_NE(get("carol", "/").find("401"), std::string::npos);
}

}  // namespace
