// The multimedia settings dialog and its dial-up test (see mms_settings_dialog.h).
#include "config/pages/mms_settings_dialog.h"

#include <algorithm>
#include <array>

#include "config/frame/form_model.h"
#include "config/pages/connection_list_apply.h"
#include "config/pages/connection_settings_string.h"
#include "config/pages/ip_pattern.h"
#include "config/pages/modem_test.h"
#include "config/pages/settings_write.h"
#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/operator_presets.h"
#include "shared/frame/product_title.h"
#include "shared/frame/section_names.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/status_figures.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/settings/vasp_settings.h"
#include "shared/text/text_util.h"

namespace {

// Length limit for edit fields and for values read back from the settings file.
constexpr size_t kFieldChars = 500;
// Fields used by the connection test are cut to this many bytes.
constexpr size_t kTestChars = 250;
constexpr size_t kErrorMessageChars = 500;
// Seconds passed to ModemAllocate when reserving the modem for the test.
constexpr unsigned kAllocateSeconds = 30;
// First modem item, meaning no modem; OnOk stores it as an empty setting.
constexpr const char* kNone = "(none)";
// A dial-up entry starting with this names a modem; the rest of the entry is the modem's name.
constexpr const char* kModemPrefix = "Modem: ";
// MMSRouting prefix for delivery to a local user: "localuser:" followed by the user name.
constexpr const char* kLocalUserPrefix = "localuser:";
constexpr const char* kRequired = "Field is required!";

// Every message box here carries the product title.
BoxRequest Box(std::string text, BoxButtons buttons, BoxIcon icon) {
  return BoxRequest{std::move(text), kProductTitle, buttons, icon, 0};
}

Control Radio(std::string id, std::string label) {
  Control c = CheckBoxControl(std::move(id), std::move(label), false);
  c.kind = ControlKind::kRadio;
  // All four routing options share one radio group.
  c.radioGroup = "routing";
  return c;
}
// Matches without regard to case; on a match both selected and value take the item's own spelling,
// on no match the control is unchanged and false is returned.
bool SelectItem(Control& c, const std::string& text) {
  for (size_t i = 0; i < c.items.size(); ++i) {
    if (TextEqualsNoCase(c.items[i], text)) {
      c.selected = static_cast<int>(i);
      c.value = c.items[i];
      return true;
    }
  }
  return false;
}
// Empty when nothing, or an out-of-range index, is selected.
std::string Chosen(const Control& c) {
  return c.selected >= 0 && c.selected < static_cast<int>(c.items.size()) ? c.items[static_cast<size_t>(c.selected)]
                                                                          : std::string();
}
// Cuts bytes, not characters.
std::string Cut(std::string text, size_t chars) {
  if (text.size() > chars) text.resize(chars);
  return text;
}

// The dial-up entries Orbell lists, NUL-ended names in its buffer.
std::vector<std::string> DialUpEntries(const OrbellApi& orbell) {
  // One byte beyond the list's size stays NUL, so the last name is always terminated.
  std::vector<char> buffer(kOrbellEntryListSize + 1, '\0');
  (void)orbell.RasLoadListOrComboBox(buffer.data(), 1);
  std::vector<std::string> names;
  // Names follow each other, each ended by NUL; an empty name (two NULs in a row) or the end of
  // the list stops the scan.
  for (size_t at = 0; at < kOrbellEntryListSize && buffer[at] != '\0';) {
    names.emplace_back(buffer.data() + at);
    at += names.back().size() + 1;
  }
  return names;
}

class MMSSettingsDialog : public FormModel {
 public:
  // name_ is declared before place_, so it is already set when ConnectionSectionName reads it.
  MMSSettingsDialog(std::string displayName, MMSSettingsSources sources, const OrbellApi* orbell)
      : FormModel("MMS Settings"),
        name_(std::move(displayName)),
        place_{tarsk::Place().file, ConnectionSectionName(name_)},
        s_(std::move(sources)),
        orbell_(orbell) {
    Add(EditControl("mmsURL", "MMS Server URL:", "", kFieldChars));
    Add(Radio("toInbox", "Receive to MMS-IN Directory"));
    Add(Radio("toMM7", "Route via MM7"));
    Add(ComboBoxControl("mm7Route", ""));
    Add(Radio("toEmail", "Forward to E-Mail Address"));
    Add(EditControl("email", "", "", kFieldChars));
    Add(Radio("toLocal", "Route to Local User:"));
    Add(ComboBoxControl("localUser", ""));
    Add(CheckBoxControl("useDial", "Use Specific Network Connection (GPRS Modem)", false));
    // The network controls carry the group "Network".
    const char* group = "Network";
    Add(ComboBoxControl("dialUp", "Network Connection:", {}, group));
    Add(EditControl("wapGateway", "WAP Gateway IP Address:", "", kFieldChars, group));
    Add(LabelControl("modemNote",
                     "If the GPRS network connection uses a modem configured for SMS use by QivSMS, please specify it "
                     "below.",
                     group));
    Add(ComboBoxControl("useModem", "Modem Used:", {}, group));
    Add(EditControl("apn", "GPRS APN:", "", kFieldChars, group));
    Add(EditControl("apnLogin", "Login Name:", "", kFieldChars, group));
    Control pass = EditControl("apnPass", "Password:", "", kFieldChars, group);
    pass.kind = ControlKind::kPassword;
    Add(std::move(pass));
    Add(ButtonControl("testConnection", "Test Connection", group));
    Control lookup = ButtonControl("lookup", "&Lookup Operator Settings");
    // The lookup button shows only when an operator list is available.
    lookup.visible = OperatorSettingsListAvailable() != 0;
    Add(std::move(lookup));
    Control ok = ButtonControl("ok", "OK");
    ok.defaultButton = true;
    Add(std::move(ok));
    Add(ButtonControl("cancel", "Cancel"));
  }

  void OnInit() override {
    // Without Orbell the connection list stays empty.
    if (orbell_ != nullptr) At("dialUp").items = DialUpEntries(*orbell_);
    Control& modem = At("useModem");
    // "(none)" is always first; addModem skips a name matching any item without regard to case, so
    // a modem from several sources appears once, in its first spelling.
    modem.items = {kNone};
    auto addModem = [&](const std::string& n) {
      for (const std::string& listed : modem.items)
        if (TextEqualsNoCase(listed, n)) return;
      modem.items.push_back(n);
    };
    if (s_.namedModems) for (const std::string& n : s_.namedModems()) addModem(n);
    for (const std::string& item : ReadConnectionList(kSettingsStringChars)) {
      const std::string n = SplitSettingsString(item).name;
      // Only connection-list names starting with COM and holding a ':' are offered as modems.
      if (TextStartsWithNoCase(n, "COM") && n.find(':') != std::string::npos) addModem(n);
    }
    if (s_.comPorts) for (const std::string& n : s_.comPorts()) addModem(n);
    SelectItem(modem, kNone);

    const std::string url = Stored(link_row::MMSURL);
    SetText("mmsURL", url);
    // With no stored URL and no "Modem: <name>" dial-up entry, a connection named COM...
    // preselects itself as the modem.
    if (url.empty() && !SelectItem(At("dialUp"), kModemPrefix + name_) && TextStartsWithNoCase(name_, "COM")) {
      SelectItem(modem, name_);  // the operator agreed to use the port itself
    }
    SetChecked("useDial", config::IsYes(Stored(link_row::UseDial)));
    SetText("wapGateway", Stored(link_row::WAPGatewayIP));
    SetText("apn", Stored(link_row::APN));
    SetText("apnLogin", Stored(link_row::APNLogin));
    SetText("apnPass", Stored(link_row::APNPass));
    // The stored profile and modem override the defaults only when non-empty; a stored value not
    // in the list leaves the earlier choice.
    if (const std::string v = Stored(link_row::DialUpProfile); !v.empty()) SelectItem(At("dialUp"), v);
    if (const std::string v = Stored(link_row::UseModem); !v.empty()) SelectItem(modem, v);

    Control& routes = At("mm7Route");
    if (s_.mm7Routes) routes.items = s_.mm7Routes();
    Control& users = At("localUser");
    // The empty first item lets no local user be chosen.
    users.items = {""};
    if (s_.smtpAccounts) for (const std::string& a : s_.smtpAccounts()) users.items.push_back(a);

    const std::string routing = Stored(link_row::MMSRouting);
    // Tested in order: "localuser:" with a listed user, any '@' as an e-mail address, then a
    // listed MM7 route; anything else, empty included, checks the inbox option, and
    // "localuser:bob" with bob unlisted falls through to the later tests.
    const char* choice = "toInbox";
    if (TextStartsWithNoCase(routing, kLocalUserPrefix) &&
        SelectItem(users, routing.substr(std::string_view(kLocalUserPrefix).size()))) {
      choice = "toLocal";
    } else if (routing.find('@') != std::string::npos) {
      choice = "toEmail";
      SetText("email", routing);
    } else if (!routing.empty() && SelectItem(routes, routing)) {
      choice = "toMM7";
    }
    for (const char* id : {"toInbox", "toMM7", "toEmail", "toLocal"}) SetChecked(id, std::string_view(id) == choice);
    // Set before Rules; until now a dialUp selection does not copy credentials through
    // PickedConnection.
    opened_ = true;
    Rules();
  }

  void OnCommand(const std::string& id, CommandKind kind) override {
    // OK and Cancel return here without Rules; every other command refreshes the enabled states
    // afterwards.
    if (kind == CommandKind::kClick && id == "ok") return OnOk();
    if (kind == CommandKind::kClick && id == "cancel") return OnCancel();
    if (kind == CommandKind::kClick && id == "testConnection" && orbell_ != nullptr) TestConnection();
    if (kind == CommandKind::kClick && id == "lookup") Lookup();
    if (kind == CommandKind::kSelect && id == "dialUp" && opened_ && orbell_ != nullptr) PickedConnection();
    Rules();
  }

  void OnOk() override {
    for (const char* id : {"mmsURL", "email", "wapGateway", "apn", "apnLogin", "apnPass"}) {
      // Any field holding a control character is rejected and nothing is written.
      if (HoldsControlCharacter(Text(id))) return RejectField(id, kInvalidCharacter, kProductTitle);
    }
    std::string url = Text("mmsURL");
    if (TextStartsWithNoCase(url, "http://")) url.erase(0, 7);
    std::string routing;
    // E-mail text without '@', or no local user chosen, leaves routing empty, which removes
    // MMSRouting so the inbox applies on the next open.
    if (Checked("toMM7")) routing = Chosen(At("mm7Route"));
    else if (Checked("toEmail") && Text("email").find('@') != std::string::npos) routing = Text("email");
    else if (Checked("toLocal") && !Chosen(At("localUser")).empty()) routing = kLocalUserPrefix + Chosen(At("localUser"));
    const bool dial = Checked("useDial");
    std::vector<IniChange> changes;
    auto put = [&](const SettingRow& row, std::string value) {
      // An empty value becomes nullopt, which removes the key rather than writing an empty one.
      changes.push_back(SettingChange(place_, row, value.empty() ? std::nullopt : std::optional(std::move(value))));
    };
    put(link_row::MMSURL, url);
    put(link_row::MMSRouting, routing);
    put(link_row::UseDial, dial ? "Yes" : "No");
    std::string gateway = Text("wapGateway");
    // The normalised address replaces the text only when NormaliseIPAddress succeeds; otherwise
    // the text is stored as typed.
    if (std::string normal = gateway; NormaliseIPAddress(normal)) gateway = normal;
    const std::string modem = Chosen(At("useModem"));
    // With useDial clear, every network key is cleared.
    put(link_row::WAPGatewayIP, dial ? gateway : "");
    put(link_row::DialUpProfile, dial ? Chosen(At("dialUp")) : "");
    // "(none)" is stored as no modem.
    put(link_row::UseModem, dial && modem != kNone ? modem : "");
    put(link_row::APN, dial ? Text("apn") : "");
    put(link_row::APNLogin, dial ? Text("apnLogin") : "");
    put(link_row::APNPass, dial ? Text("apnPass") : "");
    // A failed write leaves the dialog open.
    if (!WriteSettingChanges(*this, place_.file, changes)) return;
    EndDialog(kIdOk);
  }

 private:
  // A missing key reads as empty; values are cut to kFieldChars.
  std::string Stored(const SettingRow& row) const { return Cut(RawSetting(place_, row), kFieldChars); }

  void Rules() {
    Enable("mm7Route", Checked("toMM7"));
    // With no MM7 routes the MM7 option is disabled.
    Enable("toMM7", !At("mm7Route").items.empty());
    Enable("email", Checked("toEmail"));
    Enable("localUser", Checked("toLocal"));
    Enable("useDial", orbell_ != nullptr);
    const bool network = orbell_ != nullptr && Checked("useDial");
    // Without Orbell, or with useDial clear, the whole network group is disabled.
    for (const char* id : {"dialUp", "wapGateway", "modemNote", "useModem", "apn", "apnLogin", "apnPass",
                           "testConnection"}) {
      Enable(id, network);
    }
    // Overrides the loop for apn: enabled only when the dial-up entry names a modem.
    Enable("apn", network && TextStartsWithNoCase(Chosen(At("dialUp")), "Modem:"));
  }

  void PickedConnection() {
    const std::string entry = Chosen(At("dialUp"));
    std::array<char, 256> user{}, password{}, modem{};
    // Credentials are copied only when the call returns nonzero and gives a user or a password, so
    // an entry without them keeps the typed values.
    if (orbell_->RasGetUserAndPassword(entry.c_str(), user.data(), user.size(), password.data(), password.size()) !=
            0 &&
        (user[0] != '\0' || password[0] != '\0')) {
      SetText("apnLogin", user.data());
      SetText("apnPass", password.data());
    }
    // The modem is picked only if its name is in the list; otherwise the earlier choice stays.
    if (orbell_->RasGetModemName(entry.c_str(), modem.data(), modem.size()) != 0) SelectItem(At("useModem"), modem.data());
  }

  void Lookup() {
    std::array<char, kOperatorSettingSize> apn{}, login{}, password{}, gateway{}, url{};
    // The operators are offered in this program's modal chooser.
    OperatorSettingsChooser chooser{[](void* ui, const std::vector<std::string>& names) {
                                      return static_cast<UiPort*>(ui)->Choose("Select Operator", names);
                                    },
                                    &port()};
    // A zero result changes nothing; otherwise all five fields are overwritten and useDial is
    // ticked.
    if (ChooseOperatorSettings(&chooser, apn.data(), login.data(), password.data(), gateway.data(), url.data()) ==
        0) {
      return;
    }
    SetText("apn", apn.data());
    SetText("apnLogin", login.data());
    SetText("apnPass", password.data());
    SetText("wapGateway", gateway.data());
    SetText("mmsURL", url.data());
    SetChecked("useDial", true);
  }

  void Refuse(const char* text, const char* field) { RejectField(field, text, kProductTitle); }

  void TestConnection();

  std::string name_;
  SettingPlace place_;
  MMSSettingsSources s_;
  const OrbellApi* orbell_;
  bool opened_ = false;
};

void MMSSettingsDialog::TestConnection() {
  std::string gateway = Cut(Text("wapGateway"), kTestChars);
  const std::string apn = Cut(Text("apn"), kTestChars);
  const std::string login = Cut(Text("apnLogin"), kTestChars);
  const std::string password = Cut(Text("apnPass"), kTestChars);
  const std::string entry = Chosen(At("dialUp"));
  // A missing required field is rejected and the test returns before any modem is touched.
  if (entry.empty()) return Refuse(kRequired, "dialUp");
  if (gateway.empty()) return Refuse(kRequired, "wapGateway");
  if (TextStartsWithNoCase(gateway, "http://")) gateway.erase(5, 2);
  // Normalising works on a copy, so the gateway is dialled as typed; it passes when it normalises
  // or starts with "http:".
  if (std::string normal = gateway; !NormaliseIPAddress(normal) && !TextStartsWithNoCase(gateway, "http:")) {
    return Refuse("Invalid IP Address", "wapGateway");
  }
  UiPort& ui = port();
  // From here every return ends the busy box first.
  ui.BeginBusy();  // the wait box: "Connection test in progress."
  const std::string modem = Chosen(At("useModem"));
  uintptr_t handle = 0;
  // A modem is reserved only when one other than (none) is chosen; if allocation fails the test
  // stops.
  if (!modem.empty() && modem != kNone) {
    handle = orbell_->ModemAllocate(modem.c_str(), kAllocateSeconds, nullptr);
    if (handle == 0) {
      ui.EndBusy();
      (void)ui.Box(Box("Unable to allocate modem, modem in use by QivSMS", BoxButtons::kOk, BoxIcon::kInformation));
      return;
    }
  }
  // Releases at most once, since the handle is reset to 0.
  auto release = [&] {
    if (handle != 0) orbell_->ModemRelease(handle);
    handle = 0;
  };
  // The GPRS check runs only when Orbell offers ModemGetCIDForAPN, an APN is given and the entry
  // names a modem.
  if (orbell_->ModemGetCIDForAPN != nullptr && !apn.empty() && TextStartsWithNoCase(entry, kModemPrefix)) {
    const std::string modemName = entry.substr(std::string_view(kModemPrefix).size());
    // Only the low 16 bits of the result are used.
    auto cid = [&](int assign) { return orbell_->ModemGetCIDForAPN(modemName.c_str(), apn.c_str(), assign) & 0xFFFF; };
    // First asked with 0; on 0, asked with 1: if that also gives 0 a warning shows and the test
    // goes on, and if it gives a value while asking with 0 still gives 0, the driver's init
    // strings are updated when Orbell can.
    if (cid(0) == 0) {
      if (cid(1) == 0) {
        (void)ui.Box(Box("Warning:  Modem is not responding to GPRS commands.  Testing will continue.",
                         BoxButtons::kOk, BoxIcon::kWarning));
      } else if (cid(0) == 0 && orbell_->ModemDriverUpdateInitStrings != nullptr) {
        if (orbell_->ModemDriverUpdateInitStrings(modemName.c_str(), apn.c_str()) != 0) {
          // Yes ends the test with the modem released; No goes on to dial.
          if (ui.Box(Box("QivSMS has updated your modem driver settings to enable GPRS connectivity.\r\n\r\nYour "
                         "system must be rebooted to apply these updates.\r\n\r\nDo you wish to reboot now?",
                         BoxButtons::kYesNo, BoxIcon::kQuestion)) == kIdYes) {
            // The host is never restarted from here: the operator restarts it.
            release();
            ui.EndBusy();
            (void)ui.Box(Box("Please restart your system before continuing", BoxButtons::kOk, BoxIcon::kInformation));
            return;
          }
        } else {
          (void)ui.Box(Box("Warning:  Modem is not responding properly to GPRS commands.  Testing will continue.",
                           BoxButtons::kOk, BoxIcon::kWarning));
        }
      }
    }
  }
  // A successful dial is hung up at once.
  const int result = orbell_->WSPRasDial(entry.c_str(), apn.c_str(), login.c_str(), password.c_str(), gateway.c_str());
  if (result == 0) (void)orbell_->WSPRasHangUp(entry.c_str());
  // Released before the result box, so the modem is free while it shows.
  release();
  ui.EndBusy();
  if (result == 0) {
    (void)ui.Box(Box("Connection Test OK!", BoxButtons::kOk, BoxIcon::kInformation));
    return;
  }
  if (result == 1) {
    (void)ui.Box(Box("Unable to connect to WAP Gateway", BoxButtons::kOk, BoxIcon::kError));
    return;
  }
  std::string text = "Connection Failed";
  // Only results 600–799 add the error number and, when the lookup returns 0, its text; other
  // failures show "Connection Failed" alone.
  if (result >= 600 && result <= 799) {
    text += "\r\nRAS Error " + std::to_string(result) + "\r\n";
    if (orbell_->WSPRasGetErrorString != nullptr) {
      std::array<char, kErrorMessageChars> error{};
      if (orbell_->WSPRasGetErrorString(result, error.data(), error.size()) == 0) text += error.data();
    }
  }
  (void)ui.Box(Box(Cut(text, kErrorMessageChars - 1), BoxButtons::kOk, BoxIcon::kError));
}

}  // namespace

std::vector<std::string> MM7RouteNames(const std::string& vaspOutFolder) {
  std::vector<std::string> names;
  for (const std::string& route : RouteDirectories(vaspOutFolder, DotNames::kSkipped)) {
    // Route names holding control characters are left out.
    if (HoldsControlCharacter(route)) continue;
    const std::string ini = vaspOutFolder + route + "/VASP.INI";
    // Only routes whose VASP.INI names MM7, in any case, are offered.
    if (TextEqualsNoCase(vasp::Protocol(ini), "MM7")) names.push_back(route);
  }
  return names;
}

MMSSettingsSources RealMMSSettingsSources() {
  MMSSettingsSources s;
  s.orbell = [] { return OrbellEntryPoints(); };
  s.namedModems = &ListTAPIModems;
  s.comPorts = &OpenableComPorts;
  s.mm7Routes = [] { return MM7RouteNames(GetVASPConfigDirectory() + "VASPOUT/"); };
  s.smtpAccounts = [] {
    std::vector<std::string> names;
    SMSUserFileHandle file = nullptr;
    // An open failure or a null handle gives an empty list.
    if (SMSOpenUserFile(&file, SMS_USERFILE_READ) == 0 || file == nullptr) return names;
    GatewayUserRecord record{};
    // Records are read by index until SMSGetUserRecord returns 0; only users with SMTP login
    // enabled are offered.
    for (int i = 0; SMSGetUserRecord(file, i, &record) != 0; ++i) {
      if (record.smtpLoginEnabled != 0) names.emplace_back(record.userName);
    }
    SMSCloseUserFile(file);
    return names;
  };
  return s;
}

int ShowMMSSettings(UiPort& port, const std::string& displayName, MMSSettingsSources sources) {
  // An empty name opens nothing and returns 0.
  if (displayName.empty()) return 0;
  const OrbellApi* orbell = sources.orbell ? sources.orbell() : nullptr;
  const SettingPlace place{tarsk::Place().file, ConnectionSectionName(displayName)};
  // Warns only for a COM... name with no stored URL and no "Modem: <name>" dial-up entry; any
  // answer but Yes returns 0 without opening the dialog.
  if (RawSetting(place, link_row::MMSURL).empty() && TextStartsWithNoCase(displayName, "COM")) {
    bool modemEntry = false;
    if (orbell != nullptr) {
      for (const std::string& e : DialUpEntries(*orbell)) modemEntry = modemEntry || TextEqualsNoCase(e, kModemPrefix + displayName);
    }
    if (!modemEntry &&
        port.Box(Box(kCOMPortWarning, BoxButtons::kYesNoCancel, BoxIcon::kWarning)) != kIdYes) {
      return 0;
    }
  }
  MMSSettingsDialog dialog(displayName, std::move(sources), orbell);
  // 1 only when OK saved the settings; otherwise 0.
  return port.Modal(dialog) == kIdOk ? 1 : 0;
}
