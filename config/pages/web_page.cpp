// The "Web" page (see web_page.h).
#include "config/pages/web_page.h"

#include <sys/socket.h>

#include <cstdlib>
#include <optional>

#include "config/frame/config_page.h"
#include "config/frame/program_state.h"
#include "config/pages/ip_pattern.h"
#include "config/pages/settings_write.h"
#include "config/pages/smpp_server_dialog.h"
#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "shared/encoding/password_scramble.h"
#include "shared/frame/product_title.h"
#include "shared/settings/ip_restriction_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// At most this many interface addresses are offered in the IP address list.
constexpr size_t kMaxHostAddresses = 100;
// The restriction lists are read with gaps allowed, until this many empty keys.
constexpr unsigned kEmptyKeysToStop = 50;
// Restriction values read back are cut to the same length the entry fields allow.
constexpr size_t kMaskChars = 149;
constexpr long kMaxPort = 65535;
constexpr const char* kWebGroup = "Web Interface";
constexpr const char* kSmppGroup = "SMPP Server";
constexpr const char* kRestrictGroup = "IP Address Restrictions";
constexpr const char* kAdminGroup = "Web Account Administration";

using Option = std::optional<std::string>;

// A field read as a number (atoi's reading: leading digits, else 0).
long Number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }
// "8800" gives "8800"; "", "0" and "abc" give "", so an unset or zero port shows blank.
std::string ShownNumber(const std::string& text) {
  const long n = Number(text);
  return n == 0 ? std::string() : std::to_string(n);
}
// Zero means delete the key rather than write "0".
Option NumberOrDelete(long n) { return n == 0 ? std::nullopt : Option(std::to_string(n)); }
Option TextOrDelete(const std::string& text) { return text.empty() ? std::nullopt : Option(text); }

std::vector<std::string> ResolveIPv4(const std::string& host) {
  std::vector<std::string> out;
  // Port 0 is passed because only the addresses are wanted.
  for (const net::Address& a : net::Resolve(host, 0, AF_INET)) out.push_back(a.Text());
  return out;
}

std::vector<std::string> InterfaceIPv4() {
  std::vector<std::string> out;
  for (const net::InterfaceAddress& a : net::InterfaceAddresses(AF_INET)) {
    if (out.size() == kMaxHostAddresses) break;
    out.push_back(a.address.Text());
  }
  return out;
}

// The non-empty values of a restriction family, read as the gateway's
// writers leave them: gaps skipped until kEmptyKeysToStop keys were empty.
// With the key numbers, so that the apply deletes exactly these.
struct NumberedValue {
  unsigned n;
  std::string value;
};
// The empty counter is a running total, not a run length. With values at keys 1, 2 and 4, the walk
// counts key 3 and keys 5 to 53 as its 50 empties, stops after key 53, and returns 1, 2 and 4.
std::vector<NumberedValue> ReadRestrictions(const SettingRow& row) {
  std::vector<NumberedValue> out;
  const SettingPlace place = ip_restrictions::Place();
  unsigned empty = 0;
  for (unsigned n = 1; empty < kEmptyKeysToStop; ++n) {
    std::string value = RawSetting(place, row, n).substr(0, kMaskChars);
    if (value.empty()) {
      ++empty;
    } else {
      out.push_back({n, std::move(value)});
    }
  }
  return out;
}

Control ListBox(std::string id, std::string group) {
  Control c;
  c.id = std::move(id);
  c.kind = ControlKind::kList;
  c.columns = {ListColumn{"", 0}};
  c.group = std::move(group);
  // Only AddToList and RemoveFromList mark the page changed, and only when the list really
  // changes.
  c.marksChange = false;
  return c;
}

class WebPage : public ConfigPage {
 public:
  // resolve_ and addresses_ provide host lookup and the address choices; MakeWebPage() passes the
  // IPv4 ones.
  WebPage(HostResolver resolve, HostAddresses addresses)
      : ConfigPage("Web"), resolve_(std::move(resolve)), addresses_(std::move(addresses)) {
    Add(EditControl("webPort", "&Port number for web interface:", "", 5, kWebGroup));
    Add(EditControl("webPortSSL", "SS&L port number for web interface:", "", 5, kWebGroup));
    Add(CheckBoxControl("sslRedirect", "SSL Redirect only", false, kWebGroup));
    Control address = ComboBoxControl("ipAddress", "IP &Address for web interface:", {}, kWebGroup);
    address.marksChange = false;  // only a choice that differs from the stored one
    Add(std::move(address));
    Add(CheckBoxControl("webMenu", "Enable &menu driven web interface", true, kWebGroup));
    Add(CheckBoxControl("webAuth", "Require Au&thentication for web interface", false, kWebGroup));
    Add(CheckBoxControl("smppServer", "Enable SMPP &Server", false, kSmppGroup));
    Add(EditControl("smppPort", "Port number for SMPP Server:", "", 5, kSmppGroup));
    Add(EditControl("smppPortSSL", "SSL port number for SMPP Server:", "", 5, kSmppGroup));
    Add(ButtonControl("smppOptions", "SMPP &Options", kSmppGroup));
    // Builds the ids allowedText, allowedAdd, allowed and allowedRemove, then the same four for
    // blocked; OnCommand strips the suffixes to reach the list.
    for (const char* list : {"allowed", "blocked"}) {
      const std::string id = list;
      // Typing a pattern does not mark the page changed; only adding it to a list does.
      Add(EditControl(id + "Text", id == "allowed" ? "Allowed:" : "Blocked:", "", kMaskChars, kRestrictGroup))
          .marksChange = false;
      Add(ButtonControl(id + "Add", "Add", kRestrictGroup));
      Add(ListBox(id, kRestrictGroup));
      Add(ButtonControl(id + "Remove", "Remove", kRestrictGroup));
    }
    Add(CheckBoxControl("admin", "Enable Web Account Administration", false, kAdminGroup));
    Add(EditControl("adminUser", "Admin User Name:", "", 49, kAdminGroup));
    Control password = EditControl("adminPassword", "Admin Password:", "", 49, kAdminGroup);
    password.kind = ControlKind::kPassword;
    Add(std::move(password));
    Add(EditControl("adminIPAddressList", "IP Address Restrictions:", "", 1023, kAdminGroup));
  }

  void OnInit() override {
    const ProgramState& program = Program();
    const SettingPlace place = tarsk::Place();
    // SMPP SSL follows the program's SSL support, while the web SSL controls follow the installed
    // certificate.
    Show("smppPortSSL", program.sslAvailable != 0);
    ShowSslControls();

    const std::string ssl = ShownNumber(RawSetting(place, tarsk::row::WebPortSSL));
    // The web port defaults to 8800 unless the web interface is SSL only.
    const SettingRow webPort{tarsk::row::WebPort.key, ssl.empty() ? "8800" : ""};
    // Example: with WebPortSSL 443 and no WebPort key, the web port field starts blank.
    SetText("webPort", ShownNumber(RawSetting(place, webPort)));
    SetText("webPortSSL", ssl);
    // SSL Redirect is shown ticked only when a plain web port is set.
    SetChecked("sslRedirect", !Text("webPort").empty() && config::IsYes(RawSetting(place, tarsk::row::SSLRedirect)));

    Control& address = At("ipAddress");
    // Index 0 is the all-addresses choice. A stored address that is no longer among the interfaces
    // leaves index 0 selected, while storedAddress_ keeps the stored text.
    address.items = {kAllAddresses};
    for (std::string& a : addresses_()) address.items.push_back(std::move(a));
    storedAddress_ = RawSetting(place, tarsk::row::IPAddress);
    address.selected = 0;
    for (size_t i = 1; i < address.items.size(); ++i)
      if (!storedAddress_.empty() && address.items[i] == storedAddress_) address.selected = static_cast<int>(i);

    SetChecked("webMenu", config::IsYes(RawSetting(place, tarsk::row::WebMenu)));
    SetChecked("webAuth", config::IsYes(RawSetting(place, tarsk::row::WebAuth)));
    SetText("smppPort", ShownNumber(RawSetting(place, tarsk::row::SMPPPort)));
    SetText("smppPortSSL", program.sslAvailable != 0 ? ShownNumber(RawSetting(place, tarsk::row::SMPPPortSSL)) : "");
    // The SMPP server counts as enabled when either SMPP port is set.
    SetChecked("smppServer", !Text("smppPort").empty() || !Text("smppPortSSL").empty());

    for (const auto& [id, row] : {std::pair{"allowed", ip_restrictions::row::Allowed},
                                  std::pair{"blocked", ip_restrictions::row::Blocked}}) {
      Control& list = At(id);
      for (NumberedValue& v : ReadRestrictions(row)) list.rows.push_back({std::move(v.value)});
      list.selected = list.rows.empty() ? -1 : 0;
    }

    const std::string user = RawSetting(place, tarsk::row::AdminUser);
    SetText("adminUser", user);
    SetText("adminPassword", UnscramblePassword(kPasswordScrambleKey, RawSetting(place, tarsk::row::AdminPassword)));
    SetText("adminIPAddressList", RawSetting(place, tarsk::row::AdminIPAddressList));
    // Administration counts as enabled exactly when an admin user name is stored.
    SetChecked("admin", !user.empty());
    EnableControls();
  }

  // Rereads the program state each time the page is shown, so SSL visibility follows the current
  // certificate state.
  void OnSetActive() override { ShowSslControls(); }

  void OnCommand(const std::string& id, CommandKind kind) override {
    if (id == "ipAddress" && kind == CommandKind::kSelect) {
      // Selecting the stored address again does not mark the page changed.
      if (ChosenAddress() != storedAddress_) MarkChanged();
    } else if (kind != CommandKind::kClick) {
      return;
    } else if (id == "smppServer" || id == "admin") {
      EnableControls();
    } else if (id == "allowedAdd" || id == "blockedAdd") {
      // "allowedAdd" minus 3 characters gives "allowed", and "blockedRemove" minus 6 gives
      // "blocked".
      AddToList(id.substr(0, id.size() - 3));
    } else if (id == "allowedRemove" || id == "blockedRemove") {
      RemoveFromList(id.substr(0, id.size() - 6));
    } else if (id == "smppOptions") {
      SmppServerDialog dialog;
      (void)port().Modal(dialog);
    }
  }

  int ApplyKeys() override {
    const ProgramState& program = Program();
    const bool certificate = program.serverCertificateInstalled != 0;
    const bool ssl = program.sslAvailable != 0;
    for (const char* id : {"webPort", "webPortSSL", "smppPort", "smppPortSSL"}) {
      // Only values outside 0 to 65535 are refused; "abc" reads as 0 and passes as no port.
      if (Number(Text(id)) > kMaxPort || Number(Text(id)) < 0) return Refuse(id, "Invalid Port Number");
    }
    const long web = Text("webPort").empty() ? 0 : Number(Text("webPort"));
    // Without a certificate, the SSL web port counts as 0 whatever the field holds.
    const long webSsl = certificate && !Text("webPortSSL").empty() ? Number(Text("webPortSSL")) : 0;
    // At least one web port, plain or SSL, must be non-zero.
    if (web == 0 && webSsl == 0) return Refuse("webPort", "A port number is required to enable the web interface");
    const long smpp = Number(Text("smppPort"));
    const long smppSsl = ssl ? Number(Text("smppPortSSL")) : 0;
    constexpr const char* kUnique = "Port numbers must be unique";
    // Both being 0 was refused above, so this only catches two equal non-zero ports, e.g. 8800 and
    // 8800.
    if (web == webSsl) return Refuse("webPortSSL", kUnique);
    // The SMPP ports are compared whether or not the SMPP server is ticked.
    if (smpp != 0 && (smpp == web || smpp == webSsl)) return Refuse("smppPort", kUnique);
    if (smppSsl != 0 && (smppSsl == web || smppSsl == webSsl || smppSsl == smpp)) return Refuse("smppPortSSL", kUnique);
    // Authentication needs at least one account in the account file, checked through a separate
    // read-only open.
    if (Checked("webAuth") && !AccountsDefined()) {
      return Refuse("webAuth",
                    "No SMS Users are defined.  To enable authentication for the web interface, please define a user "
                    "account on the SMS Users dialog.");
    }
    const bool admin = Checked("admin");
    // A line break would end the key's line and start another of the file.
    for (const char* id : {"adminUser", "adminIPAddressList"}) {
      if (admin && HoldsControlCharacter(Text(id)))
        return Refuse(id, kControlCharacterText);
    }

    const SettingPlace place = tarsk::Place();
    const bool server = Checked("smppServer");
    // SSL Redirect is kept only when an SSL web port is actually written.
    const bool sslWritten = certificate && webSsl != 0;
    std::vector<IniChange> changes = {
        SettingChange(place, tarsk::row::WebAuth, Checked("webAuth") ? "Yes" : "No"),
        SettingChange(place, tarsk::row::WebMenu, Checked("webMenu") ? "Yes" : "No"),
        SettingChange(place, tarsk::row::WebPort, web == 0 ? std::string() : std::to_string(web)),
        SettingChange(place, tarsk::row::WebPortSSL, certificate ? NumberOrDelete(webSsl) : std::nullopt),
        SettingChange(place, tarsk::row::SSLRedirect,
                      sslWritten && Checked("sslRedirect") ? Option("Yes") : std::nullopt),
        SettingChange(place, tarsk::row::IPAddress, TextOrDelete(ChosenAddress())),
        SettingChange(place, tarsk::row::SMPPPort, server ? NumberOrDelete(smpp) : std::nullopt),
        SettingChange(place, tarsk::row::SMPPPortSSL, ssl && server ? NumberOrDelete(smppSsl) : std::nullopt),
    };
    // The restriction changes go between the port keys and the admin keys in the write.
    RestrictionChanges(changes);
    changes.push_back(SettingChange(place, tarsk::row::AdminUser, admin ? TextOrDelete(Text("adminUser")) : std::nullopt));
    changes.push_back(SettingChange(
        place, tarsk::row::AdminPassword,
        admin ? TextOrDelete(ScramblePassword(kPasswordScrambleKey, Text("adminPassword"))) : std::nullopt));
    // With administration off, the user and password keys are deleted but the IP list key is left
    // as stored.
    if (admin)
      changes.push_back(SettingChange(place, tarsk::row::AdminIPAddressList, TextOrDelete(Text("adminIPAddressList"))));
    if (!WriteSettingChanges(*this, place.file, changes)) return kApplyInvalidNoChangePage;
    // Updated only after a successful write, so later selections compare against what is stored
    // now.
    storedAddress_ = ChosenAddress();
    return kApplyNoError;
  }

 private:
  int Refuse(const char* id, const std::string& text) {
    // RejectField receives the field id, the message and the product title.
    RejectField(id, text, kProductTitle);
    return kApplyInvalidNoChangePage;
  }

  void ShowSslControls() {
    const bool certificate = Program().serverCertificateInstalled != 0;
    Show("webPortSSL", certificate);
    Show("sslRedirect", certificate);
    Enable("smppPortSSL", Checked("smppServer") && certificate);
  }

  void EnableControls() {
    const bool server = Checked("smppServer");
    Enable("smppPort", server);
    Enable("smppPortSSL", server && Program().serverCertificateInstalled != 0);
    const bool admin = Checked("admin");
    for (const char* id : {"adminUser", "adminPassword", "adminIPAddressList"}) Enable(id, admin);
  }

  // Index 0, the all-addresses choice, gives "", and TextOrDelete then deletes the IPAddress key.
  std::string ChosenAddress() const {
    const Control* address = Find("ipAddress");
    const int i = address->selected;
    return i <= 0 || static_cast<size_t>(i) >= address->items.size() ? std::string() : address->items[i];
  }

  static bool AccountsDefined() {
    SMSUserFileHandle file = nullptr;
    if (SMSOpenUserFile(&file, SMS_USERFILE_READ) == 0) return false;
    const int count = SMSGetRecordCount(file);
    SMSCloseUserFile(file);
    // A file that fails to open counts as having no accounts.
    return count > 0;
  }

  static bool Listed(const Control& list, const std::string& text) {
    for (const auto& row : list.rows)
      if (CompareTextNoCase(row[0].c_str(), text.c_str()) == 0) return true;
    return false;
  }

  void AddToList(const std::string& list) {
    const std::string field = list + "Text";
    std::string text = Text(field);
    if (text.empty()) return;
    Control& entries = At(list);
    // Text that is already listed is simply cleared from the field, with no message.
    if (Listed(entries, text)) {
      SetText(field, "");
      return;
    }
    // When the text is not accepted as an IP pattern, it is resolved as a host name and the first
    // address found is offered in its place.
    if (!NormaliseIPPattern(text)) {
      port().BeginBusy();
      const std::vector<std::string> found = resolve_(text);
      port().EndBusy();
      if (found.empty()) {
        (void)port().Box(
            BoxRequest{"Host name " + text + " not resolved", kProductTitle, BoxButtons::kOk, BoxIcon::kError, 0});
        return;
      }
      const std::string question = "Host name " + text + " resolves to IP address " + found.front() + ".\r\nAdd to " +
                                   list + " list?";
      if (port().Box(BoxRequest{question, kProductTitle, BoxButtons::kYesNo, BoxIcon::kQuestion, 0}) != kIdYes) return;
      text = found.front();
    }
    // Checked again, because normalising or resolving can turn the text into an entry that is
    // already listed.
    if (!Listed(entries, text)) {
      entries.rows.push_back({text});
      entries.selected = static_cast<int>(entries.rows.size()) - 1;
      MarkChanged();
    }
    SetText(field, "");
  }

  void RemoveFromList(const std::string& list) {
    Control& entries = At(list);
    const int i = entries.selected;
    if (i < 0 || static_cast<size_t>(i) >= entries.rows.size()) return;
    entries.rows.erase(entries.rows.begin() + i);
    // The selection moves to the previous row, e.g. removing row 2 selects 1, and removing row 0
    // keeps 0.
    entries.selected = entries.rows.empty() ? -1 : (i > 0 ? i - 1 : 0);
    MarkChanged();
  }

  // The old keys deleted by the walk that reads them, then the lists written
  // from 1 without gaps: the gateway reads up to the first empty key.
  void RestrictionChanges(std::vector<IniChange>& changes) {
    const SettingPlace place = ip_restrictions::Place();
    for (const auto& [id, row] : {std::pair{"allowed", ip_restrictions::row::Allowed},
                                  std::pair{"blocked", ip_restrictions::row::Blocked}}) {
      for (const NumberedValue& old : ReadRestrictions(row))
        changes.push_back(SettingChange(place, row, std::nullopt, old.n));
      unsigned n = 0;
      for (const auto& entry : At(id).rows) changes.push_back(SettingChange(place, row, entry[0], ++n));
    }
  }

  HostResolver resolve_;
  HostAddresses addresses_;
  // The IPAddress value as last read or written, used to tell whether the combo choice is a real
  // change.
  std::string storedAddress_;
};

}  // namespace

std::unique_ptr<FormModel> MakeWebPage(HostResolver resolve, HostAddresses addresses) {
  return std::make_unique<WebPage>(std::move(resolve), std::move(addresses));
}
// Uses the IPv4 resolver and the interface addresses defined above.
std::unique_ptr<FormModel> MakeWebPage() { return MakeWebPage(ResolveIPv4, InterfaceIPv4); }
