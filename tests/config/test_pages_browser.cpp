// The Service page, its dialogs and the SMS Users page in headless chromium
// (tests/config/browser/pages_steps.js) with the real gateway running under
// its host: a link that cannot connect (red lines), 25 queued messages, two
// node-smpp clients counted and listed, Stop and Start, the event log, the
// alerts, the queue viewer with several rows chosen, the log chooser, and
// 1,100 accounts found by typing. Texts planted in a queue file and an event
// are shown as text; a log opened from the chooser comes as plain text
// from the open file. Screenshots land in TARSK_SCREENSHOTS/pages_steps/.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/service/gateway_service.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"
#include "platform/event_log.h"
#include "shared/frame/product_title.h"
#include "shared/queue/queue_directory.h"
#include "tests/config/scripted_port.h"
#include "tests/config/ui_process.h"
#include "tests/test_support/browser_run.h"
#include "tests/test_support/peers.h"

namespace {

using configtest::Programs;
using configtest::WaitFor;

constexpr const char* kProbe = "<img src=x onerror=window.__x=1>";

class PagesBrowser : public configtest::UiProcess {
 protected:
  // user0001 .. user1100 and alice, stored through the account file.
  static void StoreAccounts() {
    SMSUserFileHandle file = nullptr;
    ASSERT_NE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE), 0);
    for (int i = 0; i <= 1100; ++i) {
      GatewayUserRecord r{};
      char name[16];
      std::snprintf(name, sizeof name, i == 0 ? "alice" : "user%04d", i);
      std::snprintf(r.userName, sizeof r.userName, "%s", name);
      std::snprintf(r.fullName, sizeof r.fullName, "%s", i == 0 ? "Alice Liddell" : "Bench User");
      std::snprintf(r.password, sizeof r.password, "pw");
      r.smppLoginEnabled = 1;
      ASSERT_NE(SMSAddUser(file, &r), 0);
    }
    SMSCloseUserFile(file);
  }
};

TEST_F(PagesBrowser, ServicePageDialogsAndUsers) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS, peers::kNodeSmpp);
  MakeUiPrograms(Programs::kReal);
  const int smpp = test_support::FreePort();
  const std::string link = "SMPP - 127.0.0.1:" + std::to_string(test_support::FreePort());  // nothing listens
  std::ofstream(data_.path() + "TARSK.INI")
      << "[TARSK]\r\nWebPort=" << test_support::FreePort() << "\r\nSMPPPort=" << smpp
      << "\r\nInitRetryDelay=1\r\nInitRetryDelayMultiplier=0\r\nModem1=" << link << "\r\n[" << link << "]\r\n";
  StoreAccounts();
  const std::string q = GetQSubDirectory();
  for (int i = 0; i < 25; ++i) {
    std::ofstream(q + "m" + std::to_string(100 + i) + ".req")
        << "[SMS]\r\nPhoneNumber=4477009" << (100 + i) << "\r\nSubmitUser=" << (i == 0 ? kProbe : "bob")
        << "\r\nData=" << (i == 0 ? kProbe : "queued") << "\r\n";
  }
  ASSERT_NE(EventLogAppend(data_.path(), kEventError, std::string("planted ") + kProbe), 0u);
  {
    RealUiClock clock;
    configtest::ScriptedPort port(clock);
    ASSERT_EQ(InstallGatewayService(port, 1), 1);
  }
  ASSERT_TRUE(WaitFor([&] { return AreaActive(service::kGateway); }, std::chrono::seconds(60)));
  ASSERT_TRUE(StartTarsk()) << Output();

  const test_support::BrowserRun run = test_support::RunBrowserSteps(
      configtest::Env("TARSK_SOURCE") + "/tests/config/browser/pages_steps.js", Base(),
      "{\"address\":\"" + Address() + "\",\"smpp\":" + std::to_string(smpp) + ",\"link\":\"" + link +
          "\",\"source\":\"" + configtest::Env("TARSK_SOURCE") + "\"}");
  for (const char* step : {"status-page", "smpp-clients", "event-log", "alerts", "queue-viewer", "log-chooser",
                           "users-page", "stop-and-start"}) {
    EXPECT_TRUE(run.Ok(step)) << step << "\n" << run.output;
  }
  // Two of the 25 chosen and declined, then one deleted: 24 left.
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(q)) left += e.path().extension() == ".req";
  EXPECT_EQ(left, 24u);
}

}  // namespace
