// The connections page (see connections_page.h).
#include "config/pages/connections_page.h"

#include <vector>

#include "config/frame/program_state.h"
#include "config/pages/account_dialog.h"
#include "config/pages/connection_list_apply.h"
#include "config/pages/connection_settings_string.h"
#include "config/pages/connection_type_dialog.h"
#include "config/pages/http_dialog.h"
#include "config/pages/mms_settings_dialog.h"
#include "config/pages/modem_dialogs.h"
#include "config/pages/modem_test.h"
#include "config/pages/smpp_dialog.h"
#include "config/pages/ucp_cimd_dialog.h"
#include "config/service/gateway_service.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/product_title.h"
#include "shared/frame/section_names.h"
#include "shared/queue/alerts.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr unsigned kStatusTimer = 1;
constexpr unsigned kRefreshTicks = 3;      // the status lines every 3 s of the 1 s timer
constexpr size_t kStatusNameChars = 500;   // names as the status refresh reads them
constexpr size_t kStatusDetailBytes = 32768;
constexpr size_t kPinChars = 20;

constexpr const char* kDialogPrefixes[] = {"", "SMPP - ", "HTTP - ", "UCP - ", "CIMD - "};

BoxRequest Box(std::string text, BoxButtons buttons, BoxIcon icon, std::string title = kProductTitle) {
  return BoxRequest{std::move(text), std::move(title), buttons, icon, 0};
}

class ConnectionsPage : public ConfigPage {
 public:
  // Every control is unmarked, so using them does not mark the page changed. The page calls
  // MarkChanged itself when items_ changes. items_ holds each full item text, name and pending
  // entries, while the list shows names only.
  explicit ConnectionsPage(ConnectionSources sources)
      : ConfigPage(sources.corvale ? "SMSC" : "Modems"), s_(std::move(sources)) {
    Add(Unmarked(LabelControl("listLabel", "SMSC Connections:")));
    Control list;
    list.id = "list";
    list.kind = ControlKind::kList;
    list.columns = {ListColumn{"", 0}};
    Add(Unmarked(std::move(list)));
    for (const auto& [id, label] : {std::pair{"properties", "&Properties"}, std::pair{"test", "&Test"},
                                    std::pair{"remove", "&Remove"}, std::pair{"add", "&Add"},
                                    std::pair{"stats", "&Stats"}}) {
      Add(Unmarked(ButtonControl(id, label)));
    }
    Add(Unmarked(LabelControl("none", kNoConnectionsText)));
    Add(Unmarked(LabelControl("queue", "")));
    Add(Unmarked(LabelControl("status", "")));
    Control details = LabelControl("details", "");
    details.kind = ControlKind::kMultiline;
    details.enabled = false;
    Add(Unmarked(std::move(details)));
  }

  void OnInit() override {
    items_ = ReadConnectionList(kSettingsStringChars);
    ShowList(items_.empty() ? -1 : 0);
    // The 1-second timer drives both the status refresh and the restart offer.
    port().SetTimer(*this, kStatusTimer, std::chrono::milliseconds(1000));
  }
  void OnDestroy() override { port().KillTimer(*this, kStatusTimer); }
  void OnSetActive() override { forceRefresh_ = true; }

  // Leaving the page with no connections needs a Yes. No and Cancel keep the page.
  bool OnKillActive() override {
    if (!items_.empty()) return true;
    return port().Box(Box(kNoConnectionsQuestion, BoxButtons::kYesNoCancel, BoxIcon::kWarning)) == kIdYes;
  }

  int ApplyKeys() override {
    ListApplyResult result = ApplyConnectionList(items_);
    if (!result.written) {
      // The pending entries stay in the items: the next Apply writes them.
      (void)port().Box(Box("Unable to write the configuration file " + tarsk::Place().file +
                               ".\r\n\r\nThe connection changes were not saved.",
                           BoxButtons::kOk, BoxIcon::kError));
      return kApplyInvalidNoChangePage;
    }
    // After a successful write the items are bare names, their entries now stored, and the
    // selection stays where it was.
    const int selected = At("list").selected;
    items_ = std::move(result.items);
    ShowList(selected);
    // This lets the next timer tick offer to restart the service.
    applied_ = true;
    return kApplyNoError;
  }

  void OnTimer(unsigned id) override {
    if (id != kStatusTimer) return;
    RestartOffer();
    // A refresh runs when forced by activation, on every third tick, or if the page has never
    // refreshed.
    if (forceRefresh_ || ++ticks_ >= kRefreshTicks || !refreshed_) Refresh();
  }

  void OnCommand(const std::string& id, CommandKind kind) override {
    // Activating a list row opens its properties.
    if (id == "list" && kind == CommandKind::kActivate) return Properties();
    if (kind != CommandKind::kClick) return;
    if (id == "add") AddConnection();
    else if (id == "properties") Properties();
    else if (id == "remove") Remove();
    else if (id == "test") Test();
    else if (id == "stats") Stats();
  }

 private:
  static Control Unmarked(Control c) {
    c.marksChange = false;
    return c;
  }

  std::string Name(size_t index) const { return SplitSettingsString(items_[index]).name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < items_.size(); ++i) names.push_back(Name(i));
    return names;
  }

  void ShowList(int select) {
    Control& list = At("list");
    list.rows.clear();
    for (size_t i = 0; i < items_.size(); ++i) list.rows.push_back({Name(i)});
    // The selection is clamped into range. Removing the first item passes -1, which selects row 0.
    list.selected = items_.empty() ? -1 : std::min(std::max(select, 0), static_cast<int>(items_.size()) - 1);
    const bool any = !items_.empty();
    // With no items, the list and its buttons are hidden and the "none" label is shown.
    for (const char* id : {"listLabel", "list", "properties", "test", "remove", "stats"}) Show(id, any);
    Show("none", !any);
  }

  // The selected item's index, or -1 after "No connection selected".
  int Selected() {
    const int selected = At("list").selected;
    if (selected >= 0 && selected < static_cast<int>(items_.size())) return selected;
    (void)port().Box(Box("No connection selected", BoxButtons::kOk, BoxIcon::kError));
    return -1;
  }

  void AddConnection() {
    int kind = static_cast<int>(ConnectionKind::kModem);
    // Without the connection type chooser, only a modem can be added.
    if (s_.corvale) {
      kind = ChooseConnectionType(port(), s_.brevik, s_.talvorn);
      if (kind < 0) return;
    }
    std::string buffer;
    const int result = kind == static_cast<int>(ConnectionKind::kModem)
                           ? s_.addModemDialog(*this, buffer)
                           : s_.connectionDialog(*this, static_cast<ConnectionKind>(kind), buffer, Names());
    // A result of 0 or less, or an empty buffer, means nothing was added.
    if (result <= 0 || buffer.empty()) return;
    items_.push_back(std::move(buffer));
    ShowList(static_cast<int>(items_.size()) - 1);
    MarkChanged();
  }

  // Takes a dialog's result for the item: replaced when it returned a changed text.
  void Replace(size_t index, int result, std::string& buffer) {
    // The comparison ignores case, so a dialog result that differs only in case is dropped.
    if (result <= 0 || buffer.empty() || TextEqualsNoCase(buffer, items_[index])) return;
    items_[index] = std::move(buffer);
    ShowList(static_cast<int>(index));
    MarkChanged();
  }

  void Properties() {
    const int index = Selected();
    if (index < 0) return;
    std::string buffer = items_[index];
    const int kind = ConnectionKindOf(buffer);
    // Items with no known dialog prefix are modems and open in the routing dialog.
    const int result = kind < 0 ? s_.routingDialog(*this, buffer)
                                : s_.connectionDialog(*this, static_cast<ConnectionKind>(kind), buffer, Names());
    Replace(static_cast<size_t>(index), result, buffer);
  }

  void Remove() {
    const int index = Selected();
    if (index < 0) return;
    // The confirmation box is titled with the connection's name.
    if (port().Box(Box("Remove connection from the selected list?", BoxButtons::kYesNoCancel, BoxIcon::kQuestion,
                       Name(static_cast<size_t>(index)))) != kIdYes) {
      return;
    }
    items_.erase(items_.begin() + index);
    ShowList(index - 1);
    MarkChanged();
  }

  void Stats() {
    const int index = Selected();
    if (index >= 0) s_.statistics(*this, Name(static_cast<size_t>(index)));
  }

  void Test() {
    const int index = Selected();
    if (index < 0) return;
    const int kind = ConnectionKindOf(items_[index]);
    if (kind >= 0) {
      // "TEST:" makes the dialog run its OK at once. If the test renames the item or adds entries,
      // Replace takes the new text.
      std::string buffer = "TEST:" + items_[index];
      const int result = s_.connectionDialog(*this, static_cast<ConnectionKind>(kind), buffer, Names());
      return Replace(static_cast<size_t>(index), result, buffer);
    }
    TestModem(static_cast<size_t>(index));
  }

  void TestModem(size_t index) {
    const std::string name = Name(index);
    // When entry points are available, the modem is borrowed from the running service for
    // modemWaitSeconds, and the service is not stopped. A zero handle means the modem stayed busy.
    if (const OrbellApi* orbell = s_.orbell ? s_.orbell() : nullptr) {
      port().BeginBusy();
      const uintptr_t handle = orbell->ModemAllocate(name.c_str(), s_.modemWaitSeconds, nullptr);
      port().EndBusy();
      if (handle == 0) {
        (void)port().Box(Box("Modem is in use by the QivSMS service.\r\n\r\nPlease try again later.", BoxButtons::kOk,
                             BoxIcon::kError));
        return;
      }
      RunModemTest(index);
      orbell->ModemRelease(handle);
      return;
    }
    // Otherwise the service is stopped only while it is running and the operator agrees. It is
    // started again after the test.
    if (!s_.service.gatewayRunning()) return RunModemTest(index);
    if (port().Box(Box("Service must be temporarily stopped to permit the connection to be tested.\r\n\r\nContinue?",
                       BoxButtons::kYesNo, BoxIcon::kQuestion)) != kIdYes) {
      return;
    }
    Busy([&] { s_.service.stopGateway(port()); });
    RunModemTest(index);
    Busy([&] { s_.service.startGateway(port()); });
  }

  void RunModemTest(size_t index) {
    const SplitItem item = SplitSettingsString(items_[index]);
    std::string pin;
    // A pending PIN entry is used even when empty; only its absence falls back to the stored
    // value. The PIN is then cut to kPinChars.
    if (!GetPendingSetting(item.entries, modem_row::pin.key, pin)) {
      const SettingPlace section{tarsk::Place().file, ConnectionSectionName(item.name)};
      pin = RawSetting(section, modem_row::pin);
    }
    pin.resize(std::min(pin.size(), kPinChars));
    if (s_.testModem(*this, item.name, pin)) return;
    if (port().Box(Box("Modem is not functioning properly.  It will be removed from the selected list.",
                       BoxButtons::kOkCancel, BoxIcon::kError)) != kIdOk) {
      return;
    }
    // Not a change of the operator's: Cancel does not ask about it, the next Apply writes it.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    // The previous row is selected, clamped by ShowList.
    ShowList(static_cast<int>(index) - 1);
  }

  template <typename F>
  void Busy(F action) {
    port().BeginBusy();
    action();
    port().EndBusy();
  }

  void RestartOffer() {
    ProgramState& program = Program();
    // The offer is made once per apply, and is held back while statusDialogEnabled is nonzero.
    // Without configurationApplied set, it is dropped.
    if (!applied_ || program.statusDialogEnabled.load() != 0) return;
    applied_ = false;
    if (program.configurationApplied.load() == 0) return;
    program.configurationChanged = 0;
    if (!s_.service.gatewayRunning()) return;
    if (port().Box(Box("Configuration changes have been applied, do you wish to restart the service for the changes "
                       "to take effect?",
                       BoxButtons::kYesNo, BoxIcon::kQuestion)) == kIdYes) {
      // configurationApplied is cleared only when the restart is accepted.
      Busy([&] { s_.service.restartGateway(port()); });
      program.configurationApplied = 0;
    }
  }

  void Refresh() {
    forceRefresh_ = false;
    refreshed_ = true;
    ticks_ = 0;
    // The queue line reads "Empty" for 0, "1 message" for 1 and "N messages" above that.
    const uint32_t queued = Program().outboundQueueSize.load();
    (void)SetItemTextIfChanged("queue", queued == 0 ? std::string("Outbound Message Queue:  Empty")
                                                    : "Outbound Message Queue:  " + std::to_string(queued) +
                                                          (queued > 1 ? " messages" : " message"));
    std::string details;
    std::string status = "SMSC Status:  Service is NOT active";
    if (s_.service.gatewayInstalled() && s_.service.gatewayRunning()) {
      // Names come from the stored list, not items_, so pending changes do not appear. A line that
      // would bring the details to kStatusDetailBytes stops the listing.
      for (const std::string& name : ReadConnectionList(kStatusNameChars)) {
        const std::string error = GetLinkErrorState(name);
        if (error.empty()) continue;
        const std::string line = name + " : " + error + "\r\n";
        if (details.size() + line.size() >= kStatusDetailBytes) break;
        details += line;
      }
      status = details.empty() ? "SMSC Status:  All Connections OK" : "SMSC Status:  ERROR";
    }
    (void)SetItemTextIfChanged("status", status);
    // The status is red for every text except "All Connections OK", including when the service is
    // not active.
    At("status").red = status != "SMSC Status:  All Connections OK";
    if (Text("details") != details) SetText("details", details);
  }

  ConnectionSources s_;
  std::vector<std::string> items_;
  bool applied_ = false;
  bool forceRefresh_ = false;
  bool refreshed_ = false;
  unsigned ticks_ = 0;
};

int OpenMMSSettings(UiPort& port, const std::string& displayName) {
  return ShowMMSSettings(port, displayName, RealMMSSettingsSources());
}

}  // namespace

// The search starts at 1 because index 0 is the modem's empty prefix, which would match any text.
// The index found is the ConnectionKind value that callers cast to.
int ConnectionKindOf(const std::string& item) {
  for (int k = 1; k < static_cast<int>(std::size(kDialogPrefixes)); ++k) {
    if (TextStartsWithNoCase(item, kDialogPrefixes[k])) return k;
  }
  return -1;
}

ConnectionSources RealConnectionSources() {
  ConnectionSources s;
  s.service = RealServiceSources();
  s.corvale = Corvale() != nullptr;
  s.brevik = Brevik() != nullptr;
  s.talvorn = Talvorn() != nullptr;
  s.orbell = [] { return OrbellEntryPoints(); };
  s.connectionDialog = [](FormModel& page, ConnectionKind kind, std::string& buffer,
                          const std::vector<std::string>& names) {
    // A fresh context is built on each opening, so the listed names are those of this call.
    ConnectionDialogContext context;
    context.listedNames = names;
    context.service = RealServiceSources();
    context.sslAvailable = Program().sslAvailable.load() != 0;
    context.accounts = &GatewayAccountNames;
    context.mmsSettings = &OpenMMSSettings;
    switch (kind) {
      case ConnectionKind::kSmpp: return RunSmppDialog(page.port(), Corvale(), std::move(context), buffer);
      case ConnectionKind::kHttp: return RunHttpDialog(page.port(), std::move(context), buffer);
      case ConnectionKind::kUcp: return RunUcpDialog(page.port(), Brevik(), std::move(context), buffer);
      case ConnectionKind::kCimd: return RunCimdDialog(page.port(), Talvorn(), std::move(context), buffer);
      // An unknown kind returns -1, which callers treat as no result.
      default: return -1;
    }
  };
  // The routing dialog gets only the account names; its context has no listed names.
  s.routingDialog = [](FormModel& page, std::string& buffer) {
    ConnectionDialogContext context;
    context.accounts = &GatewayAccountNames;
    return RunModemDialog(page.port(), std::move(context), &OpenMMSSettings, buffer);
  };
  // The add-modem dialog leaves out the modems the page lists.
  s.addModemDialog = [](FormModel& page, std::string& buffer) {
    std::vector<std::string> listed;
    // The list rows hold the display names ShowList put there.
    for (const auto& row : page.At("list").rows) listed.push_back(row.at(0));
    return RunAddModemDialog(page.port(), RealAddModemSources(listed), buffer);
  };
  s.statistics = [](FormModel& page, const std::string& name) { ShowConnectionStats(page.port(), name); };
  s.testModem = [](FormModel& page, const std::string& name, const std::string& pin) {
    return TestModem(page.port(), name, pin);
  };
  return s;
}

std::unique_ptr<ConfigPage> MakeConnectionsPage(ConnectionSources sources) {
  return std::make_unique<ConnectionsPage>(std::move(sources));
}

std::unique_ptr<FormModel> MakeConnectionsPage() { return MakeConnectionsPage(RealConnectionSources()); }
