// The Service page and the event viewer on what the built gateway writes: a
// link that cannot connect (its event from Tarsks, its error line on the
// page and on /ADMIN/STATUS, read through the same figures), and two
// node-smpp clients of the gateway's SMPP server counted while bound and
// no longer once they unbind.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../smpp/corvale_peer_support.h"
#include "config/frame/program_state.h"
#include "config/pages/event_log_dialog.h"
#include "config/pages/status_page.h"
#include "outside/dorvane/dorvane.h"
#include "platform/event_log.h"
#include "shared/queue/alerts.h"
#include "tests/config/scripted_port.h"
#include "tests/gateway/link_process_util.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

std::string corvale_test::CorvaleTestIni() { return ""; }

namespace {

using corvale_test::NodePeer;

class StatusProcess : public linktest::GatewayProcessTest {
 protected:
  void SetUp() override {
    TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
    NewDataFolder("status-page");
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    DorvaneResetForTests();
    ResetProgramStateForTests();
  }
  void TearDown() override {
    page_.reset();
    DorvaneResetForTests();
    RemoveDataFolder();
  }
  // The status page with the gateway taken as an installed, running service
  // (it runs here as a plain child); the rest is read as the program reads it.
  void OpenPage() {
    ServiceSources s = RealServiceSources(StatusForm::kStatus);
    s.gatewayInstalled = [] { return true; };
    s.gatewayRunning = [] { return true; };
    s.pavodll = [] { return std::shared_ptr<const PavodllApi>(); };
    page_ = MakeServicePage(StatusForm::kStatus, std::move(s));
    page_->Attach(&ui_, nullptr);
    page_->OnInit();
  }
  configtest::ScriptedPort ui_;
  std::unique_ptr<FormModel> page_;
};

TEST_F(StatusProcess, PageAndEventViewerShowWhatTheGatewayWrites) {
  int status = -1;
  const std::string made = RunCommand(
      "TARSK_DATA='" + dir_ + "' '" + linktest::Env("TARSK_BIN") + "/tarsk-account' acct pw 2>&1", &status);
  ASSERT_EQ(status, 0) << made;
  const int smpp = linktest::FreePort();
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(linktest::FreePort());  // nothing listens there
  WriteIni("SMPPPort=" + std::to_string(smpp) + "\r\nAdminUser=admin\r\nAdminPasswordModify=adminpw\r\nModem1=" + link +
           "\r\n[" + link + "]\r\n");
  const std::string ini = linktest::ReadFile(dir_ + "TARSK.INI");
  const int web = std::atoi(ini.c_str() + ini.find("WebPort=") + 8);
  StartGateway();
  ASSERT_TRUE(linktest::WaitUntil([&] { return linktest::CanConnect(smpp); }, 30000))
      << linktest::ReadFile(dir_ + "out.txt");

  // Three failed connections: the link's event.
  const std::string failure = "Error initializing SMSC Interface '" + link + "'.  Interface is not available.";
  ASSERT_TRUE(linktest::WaitUntil(
      [&] {
        std::vector<EventRecord> events;
        if (!EventLogRead(GetProgramDataDirectory(), 1, events)) return false;
        for (const EventRecord& e : events)
          if (e.text == failure) return true;
        return false;
      },
      60000));
  ASSERT_TRUE(linktest::WaitUntil([&] { return !GetLinkErrorState(link).empty(); }, 30000));
  ui_.ExpectDialog([&](FormModel& d) {
    bool shown = false;
    for (const auto& row : d.At("events").rows) {
      const std::string& line = row[0];
      // "yyyy-mm-dd hh:mm:ss - Error: <text>"
      shown |= line.size() == 19 + 10 + failure.size() && line.compare(19, 10, " - Error: ") == 0 &&
               line.ends_with(failure);
    }
    EXPECT_TRUE(shown);
    d.Perform("ok", CommandKind::kClick, "");
  });
  EventLogDialog events;
  (void)ui_.Modal(events);

  {
    std::vector<std::unique_ptr<NodePeer>> clients;
    for (int i = 0; i < 2; ++i) {
      clients.push_back(std::make_unique<NodePeer>(
          "server_client.js",
          std::vector<std::string>{"--port", std::to_string(smpp), "--system-id", "acct", "--password", "pw", "--bind",
                                   "transceiver", "--hold", "1"},
          false));
      ASSERT_TRUE(clients.back()->NextEvent("bind_resp"));
    }
    OpenPage();
    // The link's line as the gateway wrote it, on the page and on /ADMIN/STATUS.
    const std::string error = GetLinkErrorState(link);
    EXPECT_EQ(page_->Text("connections"), "ERROR");
    EXPECT_TRUE(page_->At("connections").red);
    EXPECT_EQ(page_->Text("connectionsDetail"), link + " : " + error + "\r\n");
    EXPECT_EQ(page_->Text("gatewayStatus"), "Service is Active");
    EXPECT_EQ(page_->Text("smppClients"), "2");
    const std::string admin = RunCommand("timeout 60 curl -s -u admin:adminpw 'http://127.0.0.1:" +
                                                   std::to_string(web) + "/ADMIN/STATUS'");
    EXPECT_NE(admin.find(link + " : " + error + "<br/>"), std::string::npos) << admin;
    EXPECT_NE(admin.find("2 connections"), std::string::npos) << admin;
  }
  // The clients unbind and go.
  EXPECT_TRUE(linktest::WaitUntil(
      [&] {
        page_->OnTimer(1);
        return page_->Text("smppClients") == "0";
      },
      30000));
  gateway_->Kill(SIGTERM);
}

}  // namespace
