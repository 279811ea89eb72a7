// The Service page, its dialogs, the SMS Users, Web and SSL/TLS pages in
// headless chromium (tests/config/browser/pages_steps.js) with the real
// gateway running under its host: a link that cannot connect (red lines), 25
// queued messages, two node-smpp clients counted and listed, Stop and Start,
// the event log, an alert recipient who gets the restarted gateway's next
// alert mail, the queue viewer with several rows chosen, the log chooser,
// 1,100 accounts found by typing and one edited, a certificate generated,
// then the short Service form. Texts planted in a queue file, an event, a
// route's error file and a session flag's account name are
// shown as text; a log opened from the chooser comes as plain text from the
// open file. Screenshots land in TARSK_SCREENSHOTS/pages_steps/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/service/gateway_service.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/gateway_user_record.h"
#include "platform/event_log.h"
#include "shared/frame/product_title.h"
#include "shared/queue/alerts.h"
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
  // A centre route whose error file holds markup (the link lines share its code).
  std::filesystem::create_directories(GetVASPConfigDirectory() + "VASPOUT/r1");
  SetRouteErrorState("r1", kProbe);
  ASSERT_TRUE(StartTarsk()) << Output();

  const std::string source = configtest::Env("TARSK_SOURCE");
  const std::string args = "\"address\":\"" + Address() + "\",\"smpp\":" + std::to_string(smpp) +
                           ",\"link\":\"" + link + "\",\"flags\":\"" +
                           GetActiveSmppUsersDirectory() + "\",\"recipient\":\"ops@example.com\",\"source\":\"" +
                           source + "\"";
  const std::vector<std::string> steps = {"status-page", "smpp-clients", "smpp-client-probe", "event-log",
                                          "alerts",      "queue-viewer", "log-chooser",       "users-page",
                                          "web-and-ssl", "stop-and-start"};
  std::string only;
  for (const std::string& step : steps) only += (only.empty() ? "\"" : ",\"") + step + "\"";
  const test_support::BrowserRun run = test_support::RunBrowserSteps(
      source + "/tests/config/browser/pages_steps.js", Base(), "{" + args + ",\"only\":[" + only + "]}");
  for (const std::string& step : steps) EXPECT_TRUE(run.Ok(step)) << step << "\n" << run.output;
  // Two of the 25 chosen and declined, then one deleted: 24 left.
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(q)) left += e.path().extension() == ".req";
  EXPECT_EQ(left, 24u);

  // The recipient set in the alerts dialog gets the restarted gateway's
  // link failure as a mail for the centre to send, read by Python's email.
  const std::string outbox = GetProgramDataDirectory() + "PAVOOUT";
  const std::string wanted = "ops@example.com|QivSMS Alert - ERROR|Error initializing SMSC Interface '" + link +
                             "'.  Interface is not available.\n";
  std::string parsed;
  EXPECT_TRUE(WaitFor(
      [&] {
        parsed = RunCommand(
            "/usr/bin/python3 -c 'import email,glob,sys\n"
            "for f in sorted(glob.glob(sys.argv[1] + \"/*.RFC\")):\n"
            " m = email.message_from_binary_file(open(f, \"rb\"))\n"
            " print(m[\"To\"] + \"|\" + m[\"Subject\"].strip() + \"|\" + m.get_payload().splitlines()[0])' '" +
            outbox + "' 2>&1");
        return parsed.find(wanted) != std::string::npos;
      },
      std::chrono::seconds(60)))
      << parsed;

  // The short form, read from the setting at the program's start.
  StopTarsk();
  ASSERT_NE(SMSIniWriteProfileString("TARSK", "StatusDialogEnabled", "No"), 0);
  ASSERT_TRUE(StartTarsk()) << Output();
  const test_support::BrowserRun shortRun = test_support::RunBrowserSteps(
      source + "/tests/config/browser/pages_steps.js", Base(),
      "{\"address\":\"" + Address() + "\",\"only\":[\"short-service\"]}");
  EXPECT_TRUE(shortRun.Ok("short-service")) << shortRun.output;
}

}  // namespace
