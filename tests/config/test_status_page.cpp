// The "Service" page on a fixture data folder: both status areas held by
// this test with chosen bytes (and a left-over one nobody holds), link and
// route error files, counter files across the turn of the year, SMPP flag
// files held and stale, and the services' answers faked, so that every
// status text, colour and cell is checked against what the files say; the
// service buttons' questions and the restart question on a scripted port;
// the outbound queue count in both of its forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/status_page.h"
#include "config/service/outbound_queue.h"
#include "platform/unique_fd.h"
#include "shared/frame/status_area.h"
#include "shared/frame/system_time.h"
#include "shared/queue/alerts.h"
#include "shared/queue/queue_directory.h"
#include "tests/config/scripted_port.h"
#include "tests/config/smpp_flag_files.h"
#include "tests/test_support/local_time.h"

namespace {

using configtest::Question;
using configtest::ScriptedPort;
namespace fs = std::filesystem;

// Markup text used to check that link error text reaches the detail field unchanged, as plain
// text.
constexpr const char* kProbe = "<img src=x onerror=window.__x=1>";

// The centre's library as the page sees it: the answers this test sets.
struct FakeCentre {
  // Static answers the page's library calls read. SetUp resets them, since they outlive each test.
  static inline bool installed = false;
  static inline bool active = false;
  // Counts the calls to Remove; Install and Remove both report success with 1.
  static inline int removes = 0;
  static int Installed() { return installed ? 1 : 0; }
  static int Active() { return active ? 1 : 0; }
  static int Install(int) { return 1; }
  static int Remove(int) {
    ++removes;
    return 1;
  }
  // Stop and Start flip the active flag, so a tick after them shows the new state; Restart changes
  // nothing.
  static void Stop(int) { active = false; }
  static void Start(int) { active = true; }
  static void Restart(int) {}
  static PavodllApi Api() {
    PavodllApi api{};
    api.RemovePavoService = &Remove;
    api.InstallPavoService = &Install;
    api.StopPavoService = &Stop;
    api.StartPavoService = &Start;
    api.RestartPavoService = &Restart;
    api.IsPavoServiceInstalled = &Installed;
    api.IsPavoServiceActive = &Active;
    return api;
  }
};

class StatusPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramStateForTests();
    // Resets the fake library's answers before taking its table.
    FakeCentre::installed = FakeCentre::active = false;
    FakeCentre::removes = 0;
    centreApi_ = FakeCentre::Api();
  }
  // Each area is closed, then the gateway object is removed by name. This way a left-over object
  // made with shm_open, which no StatusArea holds, does not reach the next test.
  void TearDown() override {
    gatewayArea_.Close();
    centreArea_.Close();
    StatusArea::Remove(kGatewayStatusAreaName, GetProgramDataDirectory());
  }

  ServiceSources Sources() {
    ServiceSources s;
    // The gateway hooks record into calls_ and move installed_ and running_. Remove clears both
    // flags.
    s.gatewayInstalled = [this] { return installed_; };
    s.gatewayRunning = [this] { return running_; };
    s.installGateway = [this](UiPort&) {
      calls_.push_back("install");
      installed_ = true;
      return 1;
    };
    s.removeGateway = [this](UiPort&) {
      calls_.push_back("remove");
      installed_ = running_ = false;
      return 1;
    };
    s.startGateway = [this](UiPort&) { calls_.push_back("start"), running_ = true; };
    s.stopGateway = [this](UiPort&) { calls_.push_back("stop"), running_ = false; };
    s.restartGateway = [this](UiPort&) { calls_.push_back("restart"); };
    // Returns null while withPavodll_ is false. Otherwise the deleter frees nothing, because
    // centreApi_ is a member; it only lowers held_, so binds_ counts each binding and held_ those
    // not yet released.
    s.pavodll = [this]() -> std::shared_ptr<const PavodllApi> {
      if (!withPavodll_) return nullptr;
      ++binds_;
      ++held_;
      return std::shared_ptr<const PavodllApi>(&centreApi_, [this](const PavodllApi*) { --held_; });
    };
    // Records the button's name, so the tests can see which dialog a click opened.
    s.openDialog = [this](FormModel&, const std::string& button) { calls_.push_back(button); };
    return s;
  }
  FormModel& Open(StatusForm form) {
    // Each call replaces page_, destroying the previous page, and runs Attach before OnInit.
    page_ = MakeServicePage(form, Sources());
    page_->Attach(&port_, nullptr);
    page_->OnInit();
    return *page_;
  }
  // The page's 1 s timer (set at its start) fired once.
  void Tick() {
    // Exactly one timer must be set, the one the page set at its start.
    EXPECT_EQ(port_.TimerCount(), 1u);
    page_->OnTimer(1);
  }
  // An area this test owns, with only the given bytes among 1 to 4 set.
  static void Bytes(StatusArea& area, const char* name, size_t size, std::initializer_list<size_t> bytes) {
    if (!area.valid()) {
      ASSERT_EQ(area.Create(name, size, GetProgramDataDirectory()), StatusAreaResult::Created);
    }
    for (size_t b = 1; b < 5; ++b) area.Set(b, 0);
    for (size_t b : bytes) area.Set(b, 1);
  }
  void GatewayBytes(std::initializer_list<size_t> bytes) {
    Bytes(gatewayArea_, kGatewayStatusAreaName, kGatewayStatusAreaSize, bytes);
  }
  void CentreBytes(std::initializer_list<size_t> bytes) {
    Bytes(centreArea_, kPavoStatusAreaName, kPavoStatusAreaSize, bytes);
  }
  // A gateway area a dead owner left: the object with byte 2 set, its lock free.
  void LeftOverGatewayArea() {
    // Builds the object directly from the name StatusArea derives. Only the web-port-failed byte
    // is set, and no lock is taken. The descriptor closes at scope end, but the object stays until
    // Remove.
    const std::string name = StatusArea::ObjectName(kGatewayStatusAreaName, GetProgramDataDirectory());
    UniqueFd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT, 0660));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), kGatewayStatusAreaSize), 0);
    const uint8_t set = 1;
    ASSERT_EQ(::pwrite(fd.get(), &set, 1, kStatusWebPortFailed), 1);
  }
  void Flag(const std::string& name, bool held) { flags_.Add(name, held); }
  std::string Text(const char* id) { return page_->Text(id); }
  bool Red(const char* id) { return page_->At(id).red; }
  bool Enabled(const char* id) { return page_->At(id).enabled; }

  QueueDataFolder data_;
  ScriptedPort port_;
  std::unique_ptr<FormModel> page_;
  PavodllApi centreApi_{};
  bool withPavodll_ = true;
  int binds_ = 0;  // the library's bindings, and those not yet released
  int held_ = 0;
  bool installed_ = false;
  bool running_ = false;
  std::vector<std::string> calls_;
  StatusArea gatewayArea_, centreArea_;
  configtest::SmppFlagFiles flags_;
};

// Each case sets the service flags and the area's bytes, opens a new page and checks the gateway
// line, its colour, the service box and the two buttons.
TEST_F(StatusPage, GatewayLineFollowsTheServiceAndItsArea) {
  struct Case {
    const char* what;
    bool installed, running;
    std::initializer_list<size_t> bytes;
    bool leftOver;
    const char* line;
    bool red, startEnabled, stopEnabled;
  };
  const Case cases[] = {
      {"not installed", false, false, {}, false, kNotInstalled, true, false, false},
      {"not running", true, false, {}, false, kNotActive, true, true, false},
      {"both ports failing: the web's first", true, true, {2, 4}, false, "ERROR:  Web Port already in use", true,
       false, true},
      {"SMPP port failing", true, true, {4}, false, "ERROR:  SMPP Server Port already in use", true, false, true},
      {"running", true, true, {1, 3}, false, kActive, false, false, true},
      {"running, an area nobody holds", true, true, {}, true, kActive, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    installed_ = c.installed;
    running_ = c.running;
    // Areas are prepared only for running cases, either left over or with bytes, so the
    // not-running cases see none.
    gatewayArea_.Close();
    if (c.leftOver) {
      LeftOverGatewayArea();
    } else if (c.running) {
      GatewayBytes(c.bytes);
    }
    Open(StatusForm::kStatus);
    EXPECT_EQ(Text("gatewayStatus"), c.line);
    EXPECT_EQ(Red("gatewayStatus"), c.red);
    EXPECT_EQ(page_->Checked("gatewayService"), c.installed);
    EXPECT_EQ(Enabled("gatewayStart"), c.startEnabled);
    EXPECT_EQ(Enabled("gatewayStop"), c.stopEnabled);
    // Removes the area so the next case starts without the object.
    StatusArea::Remove(kGatewayStatusAreaName, GetProgramDataDirectory());
  }
}

TEST_F(StatusPage, ConnectionsListLinksAndRoutesInErrorWithinTheBuffer) {
  installed_ = running_ = true;
  // Links come from the ModemN keys, and each route is a directory under VASPOUT.
  data_.Ini("TARSK", "Modem1", "SMPP - a:1");
  data_.Ini("TARSK", "Modem2", "HTTP - b:2");
  data_.Ini("TARSK", "Modem3", "COM3:");
  SetLinkErrorState("SMPP - a:1", "bind refused");
  SetLinkErrorState("COM3:", kProbe);
  const std::string routes = GetVASPConfigDirectory() + "VASPOUT/";
  fs::create_directories(routes + ".x");
  fs::create_directories(routes + "r1");
  // The ".x" route's error never appears in the detail.
  SetRouteErrorState(".x", "hidden");
  SetRouteErrorState("r1", "timeout");

  Open(StatusForm::kStatus);
  EXPECT_EQ(Text("connections"), "ERROR");
  // The detail is text: the port shows it as such, the probe included.
  EXPECT_EQ(Text("connectionsDetail"), std::string("SMPP - a:1 : bind refused\r\nCOM3: : ") + kProbe +
                                           "\r\nPAVO Route r1 : timeout\r\n");
  for (const char* id : {"connections", "connectionsDetail"}) EXPECT_TRUE(Red(id)) << id;

  // Longer than the buffer: cut below 1,024 bytes.
  for (unsigned n = 4; n < 12; ++n) {
    const std::string link = "HTTP - more:" + std::to_string(n);
    data_.Ini("TARSK", ("Modem" + std::to_string(n)).c_str(), link.c_str());
    SetLinkErrorState(link, std::string(150, 'e'));
  }
  Tick();
  EXPECT_EQ(Text("connectionsDetail").size(), 1023u);

  // Errors gone, keys with gaps: all well.
  for (const char* link : {"SMPP - a:1", "HTTP - b:2", "COM3:"}) SetLinkErrorState(link, "");
  for (unsigned n = 4; n < 12; ++n) SetLinkErrorState("HTTP - more:" + std::to_string(n), "");
  SetRouteErrorState("r1", "");
  // Modem2 emptied and Modem150 after a gap still leave every link without an error, so the line
  // reads OK.
  data_.Ini("TARSK", "Modem2", "");
  data_.Ini("TARSK", "Modem150", "SMPP - far:1");
  Tick();
  EXPECT_EQ(Text("connections"), "All Connections OK");
  EXPECT_EQ(Text("connectionsDetail"), "");
  EXPECT_FALSE(Red("connections"));

  // With the gateway stopped, the connection line turns to its down text whatever the files say.
  running_ = false;
  Tick();
  EXPECT_EQ(Text("connections"), kConnectionsDown);
  EXPECT_TRUE(Red("connections"));
}

TEST_F(StatusPage, QueueCountersAndClients) {
  installed_ = running_ = true;
  GatewayBytes({3});
  // The clock is fixed at the third day of the year, so the counters span the turn of the year.
  const time_t jan3 = LocalTime(2024, 1, 3);
  ClockForTests clock([jan3] { return static_cast<int64_t>(jan3) * 1000; });
  const std::string stats = GetPrivateDataDirectory() + "STATS/";
  // Reading each pair as a day from 0 and a count: today's 3 comes from day 2. The second column
  // adds day 364 of the previous year, giving 14. The third also adds day 340, giving 114.
  WriteFileText(stats + "SMSSENT-2024.CTR", CounterFileFixture({{2, 3}, {0, 1}}));
  WriteFileText(stats + "SMSSENT-2023.CTR", CounterFileFixture({{364, 10}, {340, 100}}));
  // The VASP row sums both MMSIN files: 1 today, and 1 + 2 = 3 over the other columns.
  WriteFileText(stats + "MMSIN-VASP-2024.CTR", CounterFileFixture({{2, 1}}));
  WriteFileText(stats + "MMSIN-MODEM-2024.CTR", CounterFileFixture({{1, 2}}));
  // Only held flag files count as clients, so the stale one is left out and the count is 2.
  Flag("127.0.0.1-5000-T-a.FLG", true);
  Flag("127.0.0.1-5001-R-b.FLG", true);
  Flag("127.0.0.1-5002-T-gone.FLG", false);
  // With a threshold of 5, a size of 5 stays plain and 6 turns red. A threshold of 0 never turns
  // the count red.
  data_.Ini("TARSK", "AlertEMailQueueSize", "5");

  // A size of 0 shows as "Empty".
  Program().outboundQueueSize = 0;
  Open(StatusForm::kStatus);
  EXPECT_EQ(Text("queue"), "Empty");
  EXPECT_FALSE(Red("queue"));
  // Row 1 is "SMS Sent:", row 6 "MMS Processed (VASP):" (both kinds), row 0 has no files.
  const auto& counters = page_->At("counters").rows;
  ASSERT_EQ(counters.size(), 11u);
  EXPECT_EQ(counters[1], (std::vector<std::string>{"SMS Sent:", "3", "14", "114"}));
  EXPECT_EQ(counters[6], (std::vector<std::string>{"MMS Processed (VASP):", "1", "3", "3"}));
  EXPECT_EQ(counters[0], (std::vector<std::string>{"SMS Submitted:", "", "", ""}));
  EXPECT_EQ(counters[9][0], "MMS Sent (SMTP):");
  EXPECT_EQ(Text("smppClients"), "2");
  EXPECT_TRUE(Enabled("smppView"));

  struct Case {
    uint32_t size;
    const char* text;
    bool red;
  };
  for (const Case& c : {Case{5, "5", false}, Case{6, "6", true}}) {
    Program().outboundQueueSize = c.size;
    Tick();
    EXPECT_EQ(Text("queue"), c.text);
    EXPECT_EQ(Red("queue"), c.red);
  }
  data_.Ini("TARSK", "AlertEMailQueueSize", "0");
  Tick();
  EXPECT_FALSE(Red("queue"));

  // The SMPP server down: no count.
  GatewayBytes({});
  Tick();
  EXPECT_EQ(Text("smppClients"), "");
  EXPECT_FALSE(Enabled("smppView"));
}

TEST_F(StatusPage, CentreLineFromLibraryAndArea) {
  installed_ = running_ = true;
  Open(StatusForm::kStatus);
  EXPECT_EQ(Text("centreStatus"), kNotInstalled);
  FakeCentre::installed = true;
  Tick();
  EXPECT_EQ(Text("centreStatus"), kNotActive);
  EXPECT_TRUE(Enabled("centreStart"));
  FakeCentre::active = true;
  // With both HTTP and SMTP bytes set, the HTTP error is reported.
  CentreBytes({2, 4});
  Tick();
  EXPECT_EQ(Text("centreStatus"), "ERROR:  HTTP Port already in use");
  CentreBytes({4});
  Tick();
  EXPECT_EQ(Text("centreStatus"), "ERROR:  SMTP Port already in use");
  EXPECT_TRUE(Red("centreStatus"));
  CentreBytes({1, 3});
  Tick();
  EXPECT_EQ(Text("centreStatus"), kActive);
  EXPECT_FALSE(Red("centreStatus"));
  EXPECT_TRUE(Enabled("centreStop"));

  // Without the library: the group disabled, the line as it was.
  withPavodll_ = false;
  FakeCentre::active = false;
  Tick();
  EXPECT_EQ(Text("centreStatus"), kActive);
  for (const char* id : {"centreService", "centreStart", "centreStop"}) EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(StatusPage, ServiceButtonsAskAndTheTimerFollowsTheService) {
  const BoxRequest sure{"Are you sure?", "Remove Service", BoxButtons::kYesNoCancel, BoxIcon::kQuestion, 1};
  installed_ = true;
  Open(StatusForm::kStatus);
  // Declined: nothing removed, the box on again.
  port_.Expect(sure, kIdNo);
  page_->Perform("gatewayService", CommandKind::kClick, "");
  EXPECT_TRUE(page_->Checked("gatewayService"));
  EXPECT_TRUE(calls_.empty());

  page_->Perform("gatewayStart", CommandKind::kClick, "");
  Tick();
  EXPECT_EQ(Text("gatewayStatus"), kActive);
  page_->Perform("gatewayStop", CommandKind::kClick, "");
  Tick();
  EXPECT_EQ(Text("gatewayStatus"), kNotActive);
  port_.Expect(sure, kIdYes);
  // Yes removes the service. Clicking the unchecked box again installs it without a question.
  page_->Perform("gatewayService", CommandKind::kClick, "");
  EXPECT_FALSE(page_->Checked("gatewayService"));
  page_->Perform("gatewayService", CommandKind::kClick, "");
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "stop", "remove", "install"}));

  FakeCentre::installed = true;
  Tick();
  // Cancel on the centre's question removes nothing.
  port_.Expect(sure, kIdCancel);
  page_->Perform("centreService", CommandKind::kClick, "");
  EXPECT_EQ(FakeCentre::removes, 0);
  page_->Perform("centreStart", CommandKind::kClick, "");
  EXPECT_TRUE(FakeCentre::active);

  for (const char* button : {"queueView", "eventLog", "alerts", "smppView"}) {
    page_->Perform(button, CommandKind::kClick, "");
  }
  EXPECT_EQ(calls_.back(), "alerts");
  // "smppView" adds nothing because no gateway area was made, giving start, stop, remove, install
  // and the three dialogs.
  EXPECT_EQ(calls_.size(), 7u);  // the SMPP clients' view is greyed while the server is down
}

TEST_F(StatusPage, RestartQuestionAfterAnApply) {
  installed_ = running_ = true;
  Program().configurationChanged = 1;
  Program().configurationApplied = 1;
  // The question comes at Open. No clears the changed mark but keeps the applied one, so the next
  // tick asks again.
  port_.Expect(Question("Configuration changes have been applied, do you wish to restart the service for the "
                        "changes to take effect?",
                        BoxButtons::kYesNo),
               kIdNo);
  Open(StatusForm::kStatus);
  EXPECT_EQ(Program().configurationChanged.load(), 0);
  EXPECT_EQ(Program().configurationApplied.load(), 1);
  port_.Expect(Question("Configuration changes have been applied, do you wish to restart the service for the "
                        "changes to take effect?",
                        BoxButtons::kYesNo),
               kIdYes);
  // Yes restarts the service and clears the applied mark; the following tick asks nothing.
  Tick();
  EXPECT_EQ(calls_, std::vector<std::string>{"restart"});
  EXPECT_EQ(Program().configurationApplied.load(), 0);
  Tick();  // asked once only
}

TEST_F(StatusPage, ServiceFormReportsAPortConflictOncePerClick) {
  const BoxRequest conflict{
      "Gateway is not active.  Port number for web interface in use by another application.\r\n\r\n"
      "Please change the port number on the Web page of this dialog.",
      kProductTitle, BoxButtons::kOk, BoxIcon::kError, 0};
  installed_ = running_ = true;
  // Byte 2 reports the web port in use, which the short form shows as the conflict box.
  GatewayBytes({2});
  Program().configurationChanged = 1;
  Program().configurationApplied = 1;
  port_.Expect(conflict, kIdOk);
  Open(StatusForm::kService);
  // The short form has neither the status line nor the logs button.
  EXPECT_EQ(page_->Find("gatewayStatus"), nullptr);
  EXPECT_EQ(page_->Find("viewLogs"), nullptr);
  Tick();
  // Two ticks after Open show no second box: the conflict is reported once.
  Tick();
  // The short page leaves the apply's marks to the sheet's close.
  EXPECT_EQ(Program().configurationChanged.load(), 1);
  port_.Expect(BoxRequest{"Are you sure?", "Remove Service", BoxButtons::kYesNoCancel, BoxIcon::kQuestion, 1}, kIdNo);
  port_.Expect(conflict, kIdOk);
  // A click on the service box, declined here, lets the next tick report the conflict again.
  page_->Perform("gatewayService", CommandKind::kClick, "");
  Tick();
}

TEST_F(StatusPage, ServiceFormBindsTheCentreAfreshEachTick) {
  withPavodll_ = false;
  Open(StatusForm::kService);
  // The first binding fails, so the group starts disabled.
  EXPECT_FALSE(page_->At("centreService").enabled);
  // The centre installed while the page is open: the next tick finds it.
  withPavodll_ = true;
  FakeCentre::installed = true;
  Tick();
  EXPECT_TRUE(page_->At("centreService").enabled);
  EXPECT_TRUE(page_->At("centreService").checked);
  Tick();
  // Each tick binds the library again, so a library installed while the page is open is found.
  // After two ticks the count is 2.
  EXPECT_EQ(binds_, 2);
  EXPECT_EQ(held_, 0);  // released at the end of each tick
  // The start button binds the library for that click only and then releases it.
  page_->Perform("centreStart", CommandKind::kClick, "");
  EXPECT_TRUE(FakeCentre::active);
  EXPECT_EQ(held_, 0);
}

TEST_F(StatusPage, OutboundQueueCountInBothForms) {
  const std::string q = GetQSubDirectory();
  EXPECT_EQ(q, GetProgramDataDirectory() + "Q/");
  // The files mix case in extensions and depth. The ".TMP" file is never a request.
  for (const char* file : {"1.REQ", "2.req", "x.TMP", "user/3.REQ", "user/###0001/4.REQ", "MMSQ__a/5.REQ"}) {
    WriteFileText(q + file, "x");
  }
  WriteFileText(GetPrivateDataDirectory() + "STATS/SMSQSIZE.CTR", CounterFileFixture({{0, 7}}));
  // Without CacheQSize: the root and the first level, from 0.
  EXPECT_EQ(CountOutboundQueue(), 4u);
  // With it: the gauge and the notification directories; the root's files are the gauge's.
  data_.Ini("TARSK", "CacheQSize", "Yes");
  // With it, the 7 from SMSQSIZE.CTR stand for the root, and one request from the sub-directories
  // is added, giving 8.
  EXPECT_EQ(CountOutboundQueue(), 8u);
  // A sub-directory's name cannot leave the root.
  EXPECT_EQ(GetQSubDirectory("a:b/c"), q + "a-b-c/");
  EXPECT_EQ(GetQSubDirectory(".."), q + "-/");
}

}  // namespace
