// The modem dialogs (see modem_dialogs.h).
#include "config/pages/modem_dialogs.h"

#include <algorithm>

#include "config/pages/account_dialog.h"
#include "config/pages/modem_test.h"
#include "shared/queue/counter_file.h"
#include "shared/frame/product_title.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// Longest PIN the edit boxes of both dialogs accept; IsValidPin still requires every character to
// be a digit.
constexpr size_t kPinChars = 20;
constexpr size_t kModemRouteLines = 10000;

// An out-of-range index leaves the control untouched, so on an empty list the selection stays at
// whatever the caller set, such as the -1 that OnInit stores just before.
void Select(Control& c, size_t index) {
  if (index >= c.items.size()) return;
  c.selected = static_cast<int>(index);
  c.value = c.items[index];
}

void AddOkCancel(FormModel& form, const char* okId, const char* okLabel) {
  Control ok = ButtonControl(okId, okLabel);
  ok.defaultButton = true;
  form.Add(std::move(ok));
  form.Add(ButtonControl("cancel", "Cancel"));
}

// ---- Add Modem --------------------------------------------------------------------------------

class AddModemDialog : public FormModel {
 public:
  // The caller's buffer is held by reference, so it must outlive the dialog; it is written only
  // when the test passes.
  AddModemDialog(AddModemSources sources, std::string& buffer)
      : FormModel("Add Modem"), s_(std::move(sources)), buffer_(buffer) {
    Add(ComboBoxControl("modem", "Select Available Modem:", {}));
    Add(EditControl("pin", "Modem PIN:", "", kPinChars));
    Add(LabelControl("pinNote", "(if required)"));
    AddOkCancel(*this, "testAdd", "Test and Add Modem");
  }

  // Offers named modems first, then COM ports, dropping any name already in the connections list
  // (compared without case), so a connection is never offered twice. With nothing left to offer,
  // the selection stays -1 and Test and Add does nothing.
  void OnInit() override {
    buffer_.clear();
    std::vector<std::string> offered;
    auto add = [&](std::string name) {
      for (const std::string& listed : s_.listedNames)
        if (TextEqualsNoCase(listed, name)) return;
      offered.push_back(std::move(name));
    };
    if (s_.namedModems) for (std::string& n : s_.namedModems()) add(std::move(n));
    if (s_.comPorts) for (std::string& n : s_.comPorts()) add(std::move(n));
    Control& c = At("modem");
    c.items = std::move(offered);
    c.selected = -1;
    c.value.clear();
    Select(c, 0);
  }

  // Cancel and Test and Add act on clicks only; Enter reaches TestAndAdd through OnOk.
  void OnCommand(const std::string& id, CommandKind kind) override {
    if (kind != CommandKind::kClick) return;
    if (id == "cancel") return OnCancel();
    if (id == "testAdd") TestAndAdd();
  }
  void OnOk() override { TestAndAdd(); }

 private:
  // The buffer is set only when the PIN holds digits alone and the test returns true; a failed
  // test leaves it as OnInit cleared it and keeps the dialog open. For example, "COM3:" with PIN
  // 1234 gives "COM3:\tPIN=1234".
  void TestAndAdd() {
    const Control& c = At("modem");
    if (c.selected < 0 || c.selected >= static_cast<int>(c.items.size())) return;
    const std::string name = c.items[static_cast<size_t>(c.selected)];
    const std::string pin = Text("pin");
    if (!IsValidPin(pin) || HoldsControlCharacter(pin)) return RejectField("pin", kInvalidPinText, kProductTitle);
    if (!s_.testModem || !s_.testModem(port(), name, pin)) return;  // the test showed why
    buffer_ = pin.empty() ? name : name + "\tPIN=" + pin;
    EndDialog(kIdOk);
  }

  AddModemSources s_;
  std::string& buffer_;
};

// ---- Modem Connection -------------------------------------------------------------------------

class ModemDialog : public ConnectionDialog {
 public:
  ModemDialog(ConnectionDialogContext context, std::string& buffer)
      : ConnectionDialog("Modem Connection", "", std::move(context), buffer) {
    name_ = buffer.substr(0, buffer.find('\t'));  // the item text up to its first tab names the modem
    set_maxRouteLines(kModemRouteLines);
    set_shownChars(8192);
    Add(EditControl("phone", "Phone Number:", "", 500));
    Add(EditControl("pin", "Modem PIN:", "", kPinChars));
    Add(LabelControl("pinNote", "(if required)"));
    Add(ComboBoxControl("smsAccess", "SMS Access:", {"Default", "GSM", "GPRS"}));
    Add(CheckBoxControl("receiveSMS", "Receive SMS Messages", false));
    Add(CheckBoxControl("receiveMMS", "Receive MMS Messages", false));
    AddLocalUser("Route SMS to local user:");
    Add(ComboBoxControl("storage", "SMS Message Storage:", std::vector<std::string>(std::begin(kStorageChoices),
                                                                           std::end(kStorageChoices))));
    Add(ButtonControl("mmsSettings", "MMS Settings"));
    AddRoutingGroup();
    AddOkCancel();
  }

 protected:
  // Values come from the connection's shown settings; for the two reception flags an empty value
  // falls back to the tarsk place, so a connection without its own key shows that setting.
  void Fill() override {
    if (name_.empty()) return;  // an empty text: only "Default" access
    SetText("phone", Shown(modem_row::phoneNumber));
    SetText("pin", Shown(modem_row::pin));
    const std::string access = Shown(modem_row::smsAccess);
    // "GPRS" selects entry 2, "GSM" entry 1, and anything else, including empty, "Default".
    Select(At("smsAccess"), TextEqualsNoCase(access, "GPRS") ? 2 : TextEqualsNoCase(access, "GSM") ? 1 : 0);
    FillLocalUser();
    std::string sms = Shown(modem_row::ReceiveSMS);
    if (sms.empty()) sms = RawSetting(tarsk::Place(), modem_tarsk_row::ReceiveSMS);
    std::string mms = Shown(modem_row::receiveMMS);
    if (mms.empty()) mms = RawSetting(tarsk::Place(), tarsk::row::ReceiveMMS);
    SetChecked("receiveSMS", config::IsYes(sms));
    SetChecked("receiveMMS", config::IsYes(mms));
    const std::string to = Shown(modem_row::receiveTo);
    // receiveTo picks the storage entry: "ME" Device Memory, "SM" SIM Card, "Direct" the fourth
    // entry, or the fifth when allowPhase2Plus is yes; anything else is Default. AppendEntries
    // writes the reverse mapping.
    size_t storage = 0;
    if (TextEqualsNoCase(to, "ME")) storage = 1;
    else if (TextEqualsNoCase(to, "SM")) storage = 2;
    else if (TextEqualsNoCase(to, "Direct")) storage = config::IsYes(Shown(modem_row::allowPhase2Plus)) ? 4 : 3;
    Select(At("storage"), storage);
    FillRouting();
    // Applies the enabling rules once the checkboxes hold their loaded state.
    Rules();
  }

  // A control character in the phone, PIN or route text, or a PIN with a non-digit, stops OK with
  // the matching error on that field.
  bool CheckFields() override {
    for (const char* id : {"phone", "pin", "route"}) {
      if (HoldsControlCharacter(Text(id))) return Error(kInvalidCharacter, id), false;
    }
    if (!IsValidPin(Text("pin"))) return Error(kInvalidPinText, "pin"), false;
    return true;
  }
  bool StopsService() const override { return false; }
  bool RunTest() override { return true; }  // the modem dialog has no test

  // The two tables are indexed by storage entry, so entry 4 writes receiveTo "Direct" with
  // allowPhase2Plus "Yes", and entry 0 writes both empty. A selection of -1 clamps to entry 0.
  void AppendEntries() override {
    static constexpr const char* kReceiveTo[] = {"", "ME", "SM", "Direct", "Direct"};
    static constexpr const char* kPhase2[] = {"", "", "", "No", "Yes"};
    const int access = At("smsAccess").selected;
    const bool sms = Checked("receiveSMS");
    const size_t storage = static_cast<size_t>(std::clamp(At("storage").selected, 0, 4));
    Changed(modem_row::phoneNumber, Text("phone"));
    Changed(modem_row::pin, Text("pin"));
    // Default access is written as an empty value, not as the word.
    Changed(modem_row::smsAccess, access == 2 ? "GPRS" : access == 1 ? "GSM" : "");
    Changed(link_row::RouteLocal, LocalUser());
    Changed(modem_row::ReceiveSMS, sms ? "Yes" : "No");
    // MMS reception is stored as yes only while SMS reception is on, matching Rules, which
    // disables the MMS box without SMS.
    Changed(modem_row::receiveMMS, sms && Checked("receiveMMS") ? "Yes" : "No");
    Changed(modem_row::receiveTo, kReceiveTo[storage]);
    Changed(modem_row::allowPhase2Plus, kPhase2[storage]);
    AppendRouting();
  }

  // Every command, whatever its id or kind, re-applies the enabling rules.
  void Command(const std::string& id, CommandKind kind) override {
    Rules();
  }

 private:
  // Storage, local-user routing and MMS reception all depend on SMS reception; the MMS Settings
  // button also needs MMS reception checked.
  void Rules() {
    const bool sms = Checked("receiveSMS");
    for (const char* id : {"storage", "routeLocal", "receiveMMS"}) Enable(id, sms);
    Enable("mmsSettings", sms && Checked("receiveMMS"));
  }

  std::string name_;
};

}  // namespace

// The list of names is copied in, while the modem lists and the test run only when the dialog
// opens or tests.
AddModemSources RealAddModemSources(const std::vector<std::string>& listedNames) {
  AddModemSources s;
  s.listedNames = listedNames;
  s.namedModems = &ListTAPIModems;
  s.comPorts = &OpenableComPorts;
  s.testModem = [](UiPort& port, const std::string& name, const std::string& pin) {
    return TestModem(port, name, pin);
  };
  return s;
}

int RunAddModemDialog(UiPort& port, AddModemSources sources, std::string& buffer) {
  AddModemDialog dialog(std::move(sources), buffer);
  return port.Modal(dialog) == kIdOk ? 1 : 0;
}

int RunModemDialog(UiPort& port, ConnectionDialogContext context, MMSSettingsOpener mmsSettings, std::string& buffer) {
  // The opener goes into the context before the dialog is built, so the dialog receives it with
  // the rest of the context.
  context.mmsSettings = std::move(mmsSettings);
  ModemDialog dialog(std::move(context), buffer);
  return port.Modal(dialog) == kIdOk ? 1 : 0;
}

void ShowConnectionStats(UiPort& port, const std::string& displayName) {
  // Each year the statistics dialog asks for maps to this connection's counter file for that year;
  // the name is captured by value.
  StatisticsDialog dialog([displayName](int year) { return GetLinkCounterFileName(displayName, year); });
  (void)port.Modal(dialog);
}
