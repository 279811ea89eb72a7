// The SMS Users page and the SMPP clients dialog acted on by the built
// gateway's SMPP server, with node-smpp clients: an account made on the page
// with SMPP login and 5 credits submits until its credit is used, and
// "Suspend User" ends a paced client's submissions within 60 s; web login
// and the web menu as the account dialog stores them, read by the web port;
// the page's rename and delete cases posted to the gateway's /ADMIN with
// curl, leaving the same records, folders and routing keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../smpp/corvale_peer_support.h"
#include "config/frame/program_state.h"
#include "config/pages/smpp_clients_dialog.h"
#include "config/pages/users_page.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"
#include "shared/accounts/account_edit.h"
#include "shared/encoding/password_scramble.h"
#include "shared/queue/queue_directory.h"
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

// The rename and delete cases of the page's own tests, posted to the built
// gateway's account form as an administrator's browser would.
TEST_F(UsersPageProcess, AdminRenamesAndDeletesLikeThePage) {
  namespace fs = std::filesystem;
  const auto store = [](const std::string& name) {
    SMSUserFileHandle file = nullptr;
    ASSERT_NE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE), 0);
    GatewayUserRecord r{};
    std::snprintf(r.userName, sizeof r.userName, "%s", name.c_str());
    EXPECT_NE(SMSAddUser(file, &r), 0) << name;
    SMSCloseUserFile(file);
  };
  const auto names = [] {
    std::vector<std::string> out;
    SMSUserFileHandle file = nullptr;
    if (SMSOpenUserFile(&file, SMS_USERFILE_READ) == 0) return out;
    for (int i = 0, n = SMSGetRecordCount(file); i < n; ++i) {
      GatewayUserRecord r{};
      if (SMSGetUserRecord(file, i, &r) != 0) out.emplace_back(r.userName);
    }
    SMSCloseUserFile(file);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto write = [](const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const std::string credit("\x14\0\0\0", 4);
  for (const char* name : {"carol", "dave", "..", "g1", "g2", "g3", "g4"}) store(name);
  write(GetUsersDirectory("carol") + "SMS.CTR", credit);
  write(GetUsersDirectory("carol") + "2024.QTA", std::string(1464, '\0'));
  ASSERT_TRUE(SetAccountRoutingPatterns("carol", "4478*"));
  for (const char* name : {"g1", "g2", "g3", "g4"}) {
    write(GetUsersDirectory(name) + "SMS.CTR", std::string(4, '\0'));
    ASSERT_TRUE(SetAccountRoutingPatterns(name, "44*"));
  }
  fs::create_directories(GetUsersDirectory("erin") + "stale");
  write(dir_ + "keep.txt", "keep");
  const int web = linktest::FreePort();
  for (const auto& [key, value] :
       {std::pair<const char*, std::string>{"WebPort", std::to_string(web)}, {"AdminUser", "root"},
        {"AdminPassword", ScramblePassword(kPasswordScrambleKey, "pw")}})
    ASSERT_NE(SMSIniWriteProfileString("TARSK", key, value.c_str()), 0);
  StartGateway();
  ASSERT_TRUE(linktest::WaitUntil([&] { return linktest::CanConnect(web); }, 30000))
      << linktest::ReadFile(dir_ + "out.txt");
  const auto post = [&](const std::string& form) {
    return RunCommand("timeout 60 curl -s -u root:pw --data '" + form + "' 'http://127.0.0.1:" + std::to_string(web) +
                      "/ADMIN/SMSUSERS' 2>&1");
  };
  const auto rename = [&](const std::string& from, const std::string& to) {
    return post("OldUserName=" + from + "&NewUserName=" + to +
                "&RecipientAddresses=4478*&EnableCreditBalance=Yes&SaveSMSUser=Save");
  };
  const auto ini = [&] { return linktest::ReadFile(dir_ + "TARSK.INI"); };

  // Refused: onto an account, onto a folder, names that could reach outside; nothing changes.
  const std::string before = ini();
  EXPECT_NE(rename("carol", "DAVE").find("User Name already defined"), std::string::npos);
  EXPECT_NE(rename("carol", "erin").find("folder could not be renamed: erin has a folder already"), std::string::npos);
  for (const char* name : {"..", "a%2Fb", "x%3Dy", "%5Bx%5D", "+x"}) {
    EXPECT_NE(rename("carol", name).find("User name may not be"), std::string::npos) << name;
  }
  EXPECT_EQ(ini(), before);
  EXPECT_EQ(linktest::ReadFile(GetUsersDirectory("carol") + "SMS.CTR"), credit);
  EXPECT_EQ(names(), (std::vector<std::string>{"..", "carol", "dave", "g1", "g2", "g3", "g4"}));

  // A new name: the folder moves with its files, the routing key follows; then only the case.
  rename("carol", "frank");
  EXPECT_FALSE(fs::exists(GetUsersDirectory("carol")));
  EXPECT_EQ(linktest::ReadFile(GetUsersDirectory("frank") + "SMS.CTR"), credit);
  EXPECT_TRUE(fs::exists(GetUsersDirectory("frank") + "2024.QTA"));
  EXPECT_EQ(AccountRoutingPatterns("carol"), "");
  EXPECT_EQ(AccountRoutingPatterns("frank"), "4478*");
  rename("frank", "Frank");
  EXPECT_TRUE(fs::exists(GetUsersDirectory("Frank") + "SMS.CTR"));

  // Deleted: the record ".." without touching anything outside USERS, then three at once.
  post("SMSUsersToDelete=..&ConfirmDeleteSMSUser=Delete");
  EXPECT_EQ(linktest::ReadFile(dir_ + "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(GetUsersDirectory()));
  post("SMSUsersToDelete=g1&SMSUsersToDelete=g2&SMSUsersToDelete=g4&ConfirmDeleteSMSUser=Delete");
  for (const char* name : {"g1", "g2", "g4"}) {
    EXPECT_FALSE(fs::exists(GetUsersDirectory(name))) << name;
    EXPECT_EQ(AccountRoutingPatterns(name), "") << name;
  }
  EXPECT_EQ(AccountRoutingPatterns("g3"), "44*");
  EXPECT_EQ(names(), (std::vector<std::string>{"Frank", "dave", "g3"}));
}

}  // namespace
