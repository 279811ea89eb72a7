// The built gateway's SMPP server with node-smpp clients: TLS on
// SMPPPortSSL, a client that never starts its handshake, and a kill -9
// while clients submit: every message answered as accepted has its queue
// file after the restart, and the flag files of the killed sessions can be
// deleted (the hourly clean-up takes them). The status pages list the bound
// clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "../smpp/corvale_peer_support.h"
#include "gateway/core/housekeeping.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/run_command.h"

std::string corvale_test::CorvaleTestIni() { return ""; }

namespace {

using namespace linktest;
using corvale_test::NodePeer;

class SmppServerProcess : public GatewayProcessTest {
 protected:
  void SetUp() override {
    NewDataFolder("smpp-server");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    // Up to 20 sessions, no pacing: made as the README says, with tarsk-account.
    int status = -1;
    const std::string out = RunCommand("TARSK_DATA='" + dir_ + "' '" + Env("TARSK_BIN") +
                                           "/tarsk-account' acct pw --speed 0/1/20 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;
    plain_ = FreePort();
    ssl_ = FreePort();
  }
  void TearDown() override { RemoveDataFolder(); }
  void Start() {
    StartGateway();
    ASSERT_TRUE(WaitUntil([&] { return CanConnect(plain_); }, 30000)) << ReadFile(dir_ + "out.txt");
  }
  std::set<std::string> QueuedIds() {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir_ + "Q", ec)) {
      if (e.is_regular_file() && e.path().extension() == ".req") ids.insert(e.path().stem().string());
    }
    return ids;
  }
  int plain_ = 0, ssl_ = 0;
};

TEST_F(SmppServerProcess, TlsClientsSubmitAndASilentOneIsDropped) {
  RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + dir_ +
             "SSL.KEY' -out '" + dir_ + "SSL.CRT' >/dev/null 2>&1 && chmod 600 '" + dir_ + "SSL.KEY'");
  ASSERT_TRUE(fs::exists(dir_ + "SSL.CRT"));
  WriteIni("SMPPPort=" + std::to_string(plain_) + "\r\nSMPPPortSSL=" + std::to_string(ssl_) + "\r\n");
  Start();
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(ssl_); }, 30000));

  NodePeer client("server_client.js",
                  {"--url", "ssmpp://127.0.0.1:" + std::to_string(ssl_), "--system-id", "acct", "--password", "pw",
                   "--submit", R"([{"source_addr":"1","destination_addr":"2","short_message":"over tls"}])",
                   "--unbind-after-submits", "1"},
                  false);
  ASSERT_TRUE(client.NextEvent("tls"));
  auto resp = client.NextEvent("resp");
  ASSERT_TRUE(resp);
  EXPECT_EQ(corvale_test::JsonNumber(*resp, "command_status"), 0);
  EXPECT_EQ(QueuedIds().count(*corvale_test::JsonField(*resp, "message_id")), 1u);

  // Connected, never a handshake: the SSL layer's own limit drops it.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(ssl_));
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const auto connected = std::chrono::steady_clock::now();
  pollfd p{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 45000), 1) << "still connected after 45 s";
  char b;
  EXPECT_LE(::recv(silent, &b, 1, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - connected, std::chrono::seconds(40));
  ::close(silent);
}

TEST_F(SmppServerProcess, EveryAcceptedMessageSurvivesAKill) {
  WriteIni("SMPPPort=" + std::to_string(plain_) + "\r\n");
  Start();
  const std::vector<std::string> account{"--port", std::to_string(plain_), "--system-id", "acct", "--password", "pw"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = account;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  NodePeer held("server_client.js", with({"--bind", "receiver", "--hold", "1"}), false);
  ASSERT_TRUE(held.NextEvent("bind_resp"));
  std::vector<std::unique_ptr<NodePeer>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<NodePeer>("server_client.js",
                                                 with({"--bulk", "5000", "--window", "50", "--timeout", "120"}), false));
  }
  auto accepted = [&] {
    std::map<std::string, int> ids;
    for (auto& c : clients) {
      for (const std::string& l : c->lines()) {
        if (corvale_test::JsonField(l, "event") == "resp" && corvale_test::JsonNumber(l, "command_status") == 0)
          ids[*corvale_test::JsonField(l, "message_id")]++;
      }
    }
    return ids;
  };
  // Part-way: once a few thousand are answered.
  for (int i = 0; i < 6000; ++i) {
    for (auto& c : clients) c->Drain(5);
    size_t answered = 0;
    for (auto& c : clients) answered += c->lines().size();
    if (answered > 3000) break;
  }
  gateway_->Kill(SIGKILL);
  for (auto& c : clients) c->Drain(500);
  const std::map<std::string, int> ids = accepted();
  ASSERT_GT(ids.size(), 1000u);
  ASSERT_LT(ids.size(), 20000u) << "the kill came too late to be part-way";

  // The killed sessions' flag files: left behind, held by nobody.
  std::vector<std::string> flags;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(GetActiveSmppUsersDirectory(), ec)) flags.push_back(e.path().string());
  EXPECT_EQ(flags.size(), 5u);
  for (const std::string& f : flags) EXPECT_FALSE(IsFileHeld(f)) << f;

  Start();
  const std::set<std::string> queued = QueuedIds();
  size_t missing = 0;
  for (const auto& [id, count] : ids) {
    EXPECT_EQ(count, 1) << id << " answered twice";
    missing += queued.count(id) == 0;
  }
  EXPECT_EQ(missing, 0u) << "accepted but not queued";
  gateway_->Kill(SIGTERM);

  // The hourly clean-up removes what the killed sessions left.
  RetainDataFiles(time(nullptr) + 1);
  for (const std::string& f : flags) EXPECT_FALSE(fs::exists(f)) << f;
}

// The status pages list the accounts bound to the SMPP server, one line per
// account with its count, from the sessions' flag files; once the clients
// have gone, their flags are deleted and the list is empty.
TEST_F(SmppServerProcess, StatusPagesListTheBoundClients) {
  for (const char* account : {"a", "b"}) {
    int status = -1;
    const std::string out = RunCommand("TARSK_DATA='" + dir_ + "' '" + Env("TARSK_BIN") + "/tarsk-account' " +
                                           account + " pw --speed 0/1/20 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;
  }
  WriteIni("SMPPPort=" + std::to_string(plain_) + "\r\nAdminUser=admin\r\nAdminPasswordModify=adminpw\r\n");
  const std::string ini = ReadFile(dir_ + "TARSK.INI");
  const size_t at = ini.find("WebPort=");
  ASSERT_NE(at, std::string::npos);
  const int web = std::atoi(ini.c_str() + at + 8);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return CanConnect(web); }, 30000));
  auto page = [&](const std::string& path) {
    return RunCommand("curl -s -u admin:adminpw 'http://127.0.0.1:" + std::to_string(web) + path + "'");
  };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  {
    std::vector<std::unique_ptr<NodePeer>> clients;
    for (const char* account : {"a", "a", "b"}) {
      clients.push_back(std::make_unique<NodePeer>(
          "server_client.js",
          std::vector<std::string>{"--port", std::to_string(plain_), "--system-id", account, "--password", "pw",
                                   "--bind", "transceiver", "--hold", "1"},
          false));
      ASSERT_TRUE(clients.back()->NextEvent("bind_resp"));
    }
    const std::string xml = page("/ADMIN/XMLSTATUS");
    EXPECT_NE(xml.find("<ActiveConnectionCount>3</ActiveConnectionCount>"), std::string::npos) << xml;
    EXPECT_EQ(count(xml, "<Name>a</Name>"), 2u) << xml;
    EXPECT_EQ(count(xml, "<Name>b</Name>"), 1u) << xml;
    const std::string html = page("/ADMIN/STATUS");
    EXPECT_EQ(count(html, "2 connections"), 1u) << html;
    EXPECT_EQ(count(html, "1 connection"), 1u) << html;
    EXPECT_EQ(count(html, "1 connections"), 0u) << html;
  }
  // The clients unbind and go: no flag is left, and no account is listed.
  EXPECT_TRUE(WaitUntil([&] {
    return page("/ADMIN/XMLSTATUS").find("<ActiveConnectionCount>0</ActiveConnectionCount>") != std::string::npos;
  }, 30000));
  std::error_code ec;
  EXPECT_EQ(std::distance(fs::directory_iterator(GetActiveSmppUsersDirectory(), ec), fs::directory_iterator()), 0);
  EXPECT_EQ(count(page("/ADMIN/XMLSTATUS"), "<ActiveConnection>"), 0u);
  gateway_->Kill(SIGTERM);
}

}  // namespace
