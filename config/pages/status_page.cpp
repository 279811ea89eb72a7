// The "Service" page in its two forms (see status_page.h).
#include "config/pages/status_page.h"

#include <ctime>
#include <string_view>
#include <vector>

#include "config/frame/program_state.h"
#include "config/pages/log_chooser.h"
#include "config/pages/status_dialogs.h"
#include "config/service/gateway_service.h"
#include "shared/frame/product_title.h"
#include "shared/frame/status_area.h"
#include "shared/frame/system_time.h"
#include "shared/queue/alerts.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/status_figures.h"
#include "shared/settings/tarsk_settings.h"

namespace {

// Timer id set in OnInit, matched in OnTimer and killed in OnDestroy.
constexpr unsigned kRefreshTimer = 1;
// Byte limit passed to every AppendConnectionLine call for the detail text.
constexpr size_t kConnectionTextBytes = 1024;

// caption fills the list's first column; kinds is handed unchanged to StatisticsSums.
struct CounterRow {
  const char* caption;
  const char* kinds;
};
// Row order here is the list's row order: Counters rewrites list row i from entry i.
constexpr CounterRow kCounterRows[] = {
    {"SMS Submitted:", "SMSSUBMIT"},          {"SMS Sent:", "SMSSENT"},
    {"SMS Received:", "SMSRECEIVED"},         {"SMS Failed:", "SMSFAILED"},
    {"SMS Retried:", "SMSRETRY"},             {"MMS Processed (User):", "MMSIN-USER"},
    {"MMS Processed (VASP):", "MMSIN-VASP+MMSIN-MODEM"}, {"MMS Sent (PAVO):", "MMSOUT-PAVO"},
    {"MMS Sent (VASP):", "MMSOUT-VASP"},      {"MMS Sent (SMTP):", "MMSOUT-SMTP"},
    {"MMS Retrieved (User):", "MMSRETRIEVED"},
};

constexpr const char* kGatewayGroup = "SMS Gateway Service:";
constexpr const char* kCentreGroup = "PAVO Service:";

// A zero count shows as an empty cell rather than "0".
std::string Cell(uint32_t n) { return n == 0 ? std::string() : std::to_string(n); }

// The gateway's status area bytes 2 to 4; zeros when it does not open.
struct GatewayBytes {
  bool webFailed = false;
  bool smppUp = false;
  bool smppFailed = false;
};
// Opens the gateway's shared status area, reads three flags and closes it again. If it does not
// open, all three flags stay false.
GatewayBytes ReadGatewayBytes() {
  GatewayBytes bytes;
  StatusArea area;
  if (!OpenTarskSharedMemory(area)) return bytes;
  bytes.webFailed = area.data()[kStatusWebPortFailed] != 0;
  bytes.smppUp = area.data()[kStatusSmppStarted] != 0;
  bytes.smppFailed = area.data()[kStatusSmppPortFailed] != 0;
  CloseSharedMemory(area);
  return bytes;
}

class ServicePage : public ConfigPage {
 public:
  // Both forms get the two service groups and the Event Log and Manage Alerts buttons. Only the
  // status form adds the connection, queue, SMPP client and counter controls.
  ServicePage(StatusForm form, ServiceSources sources) : ConfigPage("Service"), form_(form), s_(std::move(sources)) {
    ServiceGroup(kGatewayGroup, "gateway");
    ServiceGroup(kCentreGroup, "centre");
    if (form_ == StatusForm::kStatus) {
      Add(Unmarked(Captioned("connections", "SMSC/PAVO Status:")));
      Control detail = LabelControl("connectionsDetail", "");
      detail.kind = ControlKind::kMultiline;
      detail.enabled = false;
      Add(Unmarked(std::move(detail)));
      Add(Unmarked(Captioned("queue", "Outbound SMS Queue:")));
      Add(Unmarked(ButtonControl("queueView", "View")));
      Add(Unmarked(Captioned("smppClients", "SMPP Client Connections:")));
      Add(Unmarked(ButtonControl("smppView", "View")));
      // The counter rows: caption, today, 7 and 30 days.
      Control counters;
      counters.id = "counters";
      counters.kind = ControlKind::kList;
      counters.columns = {ListColumn{"", 0}, ListColumn{"Today", 0}, ListColumn{"Last 7", 0}, ListColumn{"Last 30", 0}};
      for (const CounterRow& row : kCounterRows) counters.rows.push_back({row.caption, "", "", ""});
      Add(Unmarked(std::move(counters)));
      Add(Unmarked(ButtonControl("viewLogs", "View Log Files")));
    }
    Add(Unmarked(ButtonControl("eventLog", "Event Log")));
    Add(Unmarked(ButtonControl("alerts", "Manage Alerts")));
  }

  // The first Refresh runs at once, then the timer repeats it every 1000 ms.
  void OnInit() override {
    Refresh();
    port().SetTimer(*this, kRefreshTimer, std::chrono::milliseconds(1000));
  }
  void OnTimer(unsigned id) override {
    if (id == kRefreshTimer) Refresh();
  }
  void OnDestroy() override { port().KillTimer(*this, kRefreshTimer); }

  void OnCommand(const std::string& id, CommandKind kind) override {
    if (kind != CommandKind::kClick) return;
    if (id == "gatewayService") {
      GatewayServiceClicked();
    } else if (id == "gatewayStart" && Checked("gatewayService")) {
      if (SaveBeforeActing()) Busy([&] { s_.startGateway(port()); });
    } else if (id == "gatewayStop" && Checked("gatewayService")) {
      Busy([&] { s_.stopGateway(port()); });
    } else if (id == "centreService") {
      CentreServiceClicked();
    } else if (id == "centreStart" && Checked("centreService")) {
      const auto api = s_.pavodll();
      // Nothing starts without a PAVO binding or when the save is refused.
      if (api != nullptr && SaveBeforeActing()) Busy([&] { api->StartPavoService(0); });
    } else if (id == "centreStop" && Checked("centreService")) {
      if (const auto api = s_.pavodll()) Busy([&] { api->StopPavoService(0); });
    } else if (id == "queueView" || id == "smppView" || id == "eventLog" || id == "alerts") {
      // These four ids are passed on as the button name OpenStatusDialog switches on.
      s_.openDialog(*this, id);
    } else if (id == "viewLogs") {
      ChooseAndShowLog(port());
    }
  }

 private:
  // A status text with its caption: both red together.
  static Control Captioned(const char* id, const char* caption) {
    Control c = LabelControl(id, "");
    // The caption rides on the same control, so SetRed colours caption and text together.
    c.label = caption;
    return c;
  }
  static Control Unmarked(Control c) {
    c.marksChange = false;
    return c;
  }
  // Control ids are the prefix plus a suffix: "gateway" gives gatewayService, gatewayStatus,
  // gatewayStart and gatewayStop. The status label exists only in the status form.
  void ServiceGroup(const char* group, const std::string& prefix) {
    Add(Unmarked(CheckBoxControl(prefix + "Service", "Run as a service", false, group)));
    if (form_ == StatusForm::kStatus) Add(Unmarked(LabelControl(prefix + "Status", "", group)));
    Add(Unmarked(ButtonControl(prefix + "Start", "Start", group)));
    Add(Unmarked(ButtonControl(prefix + "Stop", "Stop", group)));
  }
  template <typename F>
  void Busy(F action) {
    // BeginBusy and EndBusy bracket the action on the port.
    port().BeginBusy();
    action();
    port().EndBusy();
  }
  void SetRed(std::string_view id, bool red) { At(id).red = red; }
  void SetStatus(std::string_view id, std::string_view text, bool red) {
    (void)SetItemTextIfChanged(id, text);
    SetRed(id, red);
  }

  bool AreYouSure() {
    // Yes is the only answer that removes the service.
    BoxRequest box{"Are you sure?", "Remove Service", BoxButtons::kYesNoCancel, BoxIcon::kQuestion, 1};
    return port().Box(box) == kIdYes;
  }

  void GatewayServiceClicked() {
    // While this is set, GatewayButtons leaves the checkbox as the user clicked it.
    clickInProgress_ = true;
    if (Checked("gatewayService")) {
      if (SaveBeforeActing()) Busy([&] { (void)s_.installGateway(port()); });
    } else if (AreYouSure()) {
      Busy([&] { (void)s_.removeGateway(port()); });
    }
    clickInProgress_ = false;
    // Re-arms the service form's web-port warning, so it can show once more.
    portConflictReported_ = false;
    // Brings the checkbox back in line with what is really installed, so a refused save or a No
    // restores its earlier state.
    Refresh();
  }

  void CentreServiceClicked() {
    const auto api = s_.pavodll();
    // Without PAVO the click does nothing, and CentreButtons keeps the box disabled.
    if (api == nullptr) return;
    clickInProgress_ = true;
    if (Checked("centreService")) {
      if (SaveBeforeActing()) Busy([&] { (void)api->InstallPavoService(0); });
    } else if (AreYouSure()) {
      Busy([&] { (void)api->RemovePavoService(0); });
    }
    clickInProgress_ = false;
    Refresh();
  }

  void Refresh() {
    // Held for this tick only.
    const std::shared_ptr<const PavodllApi> centre = s_.pavodll();
    const bool installed = s_.gatewayInstalled();
    // Running is asked only when the service is installed, and the status bytes are read only when
    // it runs.
    const bool running = installed && s_.gatewayRunning();
    const GatewayBytes bytes = running ? ReadGatewayBytes() : GatewayBytes{};
    if (form_ == StatusForm::kStatus) {
      RestartQuestion(running);
      Connections(running);
      GatewayLine(installed, running, bytes);
      CentreLine(centre.get());
      QueueLine();
      Counters();
      SmppClients(running && bytes.smppUp);
    } else if (running && !portConflictReported_ && bytes.webFailed) {
      portConflictReported_ = true;
      (void)port().Box(BoxRequest{
          "Gateway is not active.  Port number for web interface in use by another application.\r\n\r\n"
          "Please change the port number on the Web page of this dialog.",
          kProductTitle, BoxButtons::kOk, BoxIcon::kError, 0});
    }
    GatewayButtons(installed, running);
    CentreButtons(centre.get());
  }

  void RestartQuestion(bool running) {
    ProgramState& program = Program();
    // Nothing happens until an apply has been recorded.
    if (program.configurationApplied.load() == 0) return;
    program.configurationChanged = 0;
    if (!running) return;
    // Cleared first: the question's own wait runs no timer, but a second apply meanwhile asks again.
    const int answer = port().Box(BoxRequest{
        "Configuration changes have been applied, do you wish to restart the service for the changes to take "
        "effect?",
        kProductTitle, BoxButtons::kYesNo, BoxIcon::kQuestion, 0});
    // Only Yes restarts the service and clears the applied flag. With No the flag stays set, so
    // the next refresh asks again while the service runs.
    if (answer == kIdYes) {
      Busy([&] { s_.restartGateway(port()); });
      program.configurationApplied = 0;
    }
  }

  void Connections(bool running) {
    std::string text;
    if (running) {
      // Only links reporting an error add a line.
      for (const LinkState& link : LinkStates()) {
        if (!link.error.empty()) (void)AppendConnectionLine(text, {}, link, LineForm::kText, kConnectionTextBytes);
      }
      // Each PAVO route directory under VASPOUT/, dot names skipped, is checked the same way and
      // gets a "PAVO Route " prefix.
      for (const std::string& route : RouteDirectories(GetVASPConfigDirectory() + "VASPOUT/", DotNames::kSkipped)) {
        const LinkState state{route, GetRouteErrorState(route)};
        if (!state.error.empty()) {
          (void)AppendConnectionLine(text, "PAVO Route ", state, LineForm::kText, kConnectionTextBytes);
        }
      }
    }
    // A stopped service gives kConnectionsDown in red. A running one with no error lines gives
    // "All Connections OK" in normal colour; any error line gives "ERROR" in red.
    const std::string word = !running ? kConnectionsDown : text.empty() ? "All Connections OK" : "ERROR";
    const bool red = !running || !text.empty();
    SetStatus("connections", word, red);
    (void)SetItemTextIfChanged("connectionsDetail", text);
    SetRed("connectionsDetail", red);
  }

  void GatewayLine(bool installed, bool running, const GatewayBytes& bytes) {
    // Checked in order, so a failed web port is reported even when the SMPP port failed too.
    if (!installed) return SetStatus("gatewayStatus", kNotInstalled, true);
    if (!running) return SetStatus("gatewayStatus", kNotActive, true);
    if (bytes.webFailed) return SetStatus("gatewayStatus", "ERROR:  Web Port already in use", true);
    if (bytes.smppFailed) return SetStatus("gatewayStatus", "ERROR:  SMPP Server Port already in use", true);
    SetStatus("gatewayStatus", kActive, false);
  }

  void CentreLine(const PavodllApi* api) {
    if (api == nullptr) return;  // the line keeps what it showed
    // The two answers are reduced to one of five states, each with its own text and colour.
    switch (DecideCentreState(api->IsPavoServiceInstalled() != 0, api->IsPavoServiceActive() != 0)) {
      case CentreState::kNotInstalled: return SetStatus("centreStatus", kNotInstalled, true);
      case CentreState::kNotActive: return SetStatus("centreStatus", kNotActive, true);
      case CentreState::kHttpPortInUse: return SetStatus("centreStatus", "ERROR:  HTTP Port already in use", true);
      case CentreState::kSmtpPortInUse: return SetStatus("centreStatus", "ERROR:  SMTP Port already in use", true);
      case CentreState::kActive: return SetStatus("centreStatus", kActive, false);
    }
  }

  void QueueLine() {
    const uint32_t size = Program().outboundQueueSize.load();
    const std::string threshold = RawSetting(tarsk::Place(), tarsk::row::AlertEMailQueueSize);
    const unsigned long limit = std::strtoul(threshold.c_str(), nullptr, 10);
    // Red only when a nonzero threshold is exceeded: with a limit of 100, 101 queued is red and
    // 100 is not. An empty or non-numeric setting gives 0 and never turns red.
    const bool red = limit != 0 && limit < size;
    SetStatus("queue", size == 0 ? std::string("Empty") : std::to_string(size), red);
  }

  void Counters() {
    // One clock reading serves every row, so all sums use the same moment.
    const time_t now = WallClockSeconds();
    for (size_t i = 0; i < std::size(kCounterRows); ++i) {
      const CounterSums sums = StatisticsSums(kCounterRows[i].kinds, now);
      At("counters").rows[i] = {kCounterRows[i].caption, Cell(sums.today), Cell(sums.last7), Cell(sums.last30)};
    }
  }

  void SmppClients(bool shown) {
    // The count and its View button are enabled only while the gateway runs and its SMPP server
    // has started; otherwise the count is blank.
    for (const char* id : {"smppClients", "smppView"}) Enable(id, shown);
    // The live sessions: a flag an ended session left is no connection.
    (void)SetItemTextIfChanged("smppClients", shown ? std::to_string(LiveSmppClients().size()) : std::string());
  }

  void GatewayButtons(bool installed, bool running) {
    // Stop needs a running service, Start an installed but stopped one.
    if (!clickInProgress_) SetChecked("gatewayService", installed);
    Enable("gatewayStop", installed && running);
    Enable("gatewayStart", installed && !running);
  }

  void CentreButtons(const PavodllApi* api) {
    if (api == nullptr) {
      // Without a PAVO binding, all three centre controls are disabled.
      for (const char* id : {"centreService", "centreStart", "centreStop"}) Enable(id, false);
      return;
    }
    const bool installed = api->IsPavoServiceInstalled() != 0;
    // active is asked only when the service is installed.
    const bool active = installed && api->IsPavoServiceActive() != 0;
    // Re-enabled on every refresh that has a binding, undoing a disable left by a refresh without
    // one.
    Enable("centreService", true);
    if (!clickInProgress_) SetChecked("centreService", installed);
    Enable("centreStop", installed && active);
    Enable("centreStart", installed && !active);
  }

  StatusForm form_;
  ServiceSources s_;
  // True only for the length of a service-box click.
  bool clickInProgress_ = false;
  // Keeps the service form's web-port warning from repeating on every tick.
  bool portConflictReported_ = false;
};

}  // namespace

// Each gateway source wraps the matching service call with 0 as its last argument; only pavodll
// differs between the forms.
ServiceSources RealServiceSources(StatusForm form) {
  ServiceSources s;
  s.gatewayInstalled = [] { return IsGatewayServiceInstalled() != 0; };
  s.gatewayRunning = [] { return IsGatewayServiceRunning() != 0; };
  s.installGateway = [](UiPort& port) { return InstallGatewayService(port, 0); };
  s.removeGateway = [](UiPort& port) { return RemoveGatewayService(port, 0); };
  s.startGateway = [](UiPort& port) { StartGatewayService(port, 0); };
  s.stopGateway = [](UiPort& port) { StopGatewayService(port, 0); };
  s.restartGateway = [](UiPort& port) { RestartGatewayService(port, 0); };
  if (form == StatusForm::kService) {
    // The service form binds PAVO afresh on every call, and Refresh holds the result for that tick
    // only.
    s.pavodll = [] { return BindPavodllForUse(); };
  } else {
    // Aliases an empty shared_ptr, so the pointer from Pavodll() is wrapped without ownership and
    // releasing it frees nothing.
    s.pavodll = [] { return std::shared_ptr<const PavodllApi>(std::shared_ptr<void>(), Pavodll()); };
  }
  s.openDialog = [](FormModel& page, const std::string& button) { OpenStatusDialog(page, button); };
  return s;
}

std::unique_ptr<FormModel> MakeServicePage(StatusForm form, ServiceSources sources) {
  return std::make_unique<ServicePage>(form, std::move(sources));
}

std::unique_ptr<FormModel> MakeServicePage() {
  // The status form when statusDialogEnabled is nonzero, the bare service form otherwise.
  const StatusForm form = Program().statusDialogEnabled.load() != 0 ? StatusForm::kStatus : StatusForm::kService;
  return MakeServicePage(form, RealServiceSources(form));
}
