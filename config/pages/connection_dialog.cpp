// The connection dialogs' common part (see connection_dialog.h).
#include "config/pages/connection_dialog.h"

#include <cstdlib>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/product_title.h"
#include "shared/frame/section_names.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

// Upper bound on the numbered Route keys that FillRouting reads and AppendRouting visits. It is at
// least as large as any list room set through set_maxRouteLines, so every line the list can hold
// has a key index.
constexpr unsigned kMaxRoutes = 10000;
// This is item 0 of the local-user combo box. LocalUser maps index 0 to an empty string, so
// choosing this item stores no user.
constexpr const char* kDisabledUser = "(disabled)";

BoxRequest Box(std::string text, BoxButtons buttons, BoxIcon icon) {
  return BoxRequest{std::move(text), kProductTitle, buttons, icon, 0};
}

}  // namespace

// The default passed is "", so a missing key and a key stored empty read the same. Changed relies
// on this when it compares a value with the stored one.
std::string StoredSetting(const std::string& section, const SettingRow& row, unsigned n) {
  return IniGetString(SMSIniGetFilename().c_str(), section.c_str(), row.KeyText(n).c_str(), "");
}

// If the open fails or yields a null handle, the empty list is returned without calling
// SMSCloseUserFile.
std::vector<std::string> GatewayAccountNames() {
  std::vector<std::string> names;
  SMSUserFileHandle file = nullptr;
  if (SMSOpenUserFile(&file, SMS_USERFILE_READ) == 0 || file == nullptr) return names;
  GatewayUserRecord record{};
  // Records are read by index from 0 into the same record. The first index at which
  // SMSGetUserRecord returns 0 ends the list.
  for (int i = 0; SMSGetUserRecord(file, i, &record) != 0; ++i) names.emplace_back(record.userName);
  SMSCloseUserFile(file);
  return names;
}

// Buffer layout: an optional case-sensitive "TEST:", then the display name, then tab-separated
// entries. For example, "TEST:SMPP - host:2775\tK=V" gives testMode_ true, openedName_ "SMPP -
// host:2775", entries_ "\tK=V", host_ "host" and port_ 2775. Text without the prefix, such as the
// empty buffer of a new connection, leaves openedName_ and section_ empty. editing() is then false
// and Shown finds nothing stored.
ConnectionDialog::ConnectionDialog(std::string title, std::string_view prefix, ConnectionDialogContext context,
                                   std::string& buffer)
    : FormModel(std::move(title)), prefix_(prefix), context_(std::move(context)), buffer_(buffer) {
  // The text is parsed from a copy. buffer_ is written only by OnOk, so Cancel leaves the page's
  // item as it was.
  std::string text = buffer_;
  if (text.compare(0, 5, "TEST:") == 0) {
    testMode_ = true;
    text.erase(0, 5);
  }
  if (TextStartsWithNoCase(text, prefix_)) {
    SplitItem item = SplitSettingsString(text);
    openedName_ = std::move(item.name);
    entries_ = std::move(item.entries);
    section_ = ConnectionSectionName(openedName_);
    int port = 0;
    SplitHostPort(std::string_view(openedName_).substr(prefix_.size()), host_, port);
    // A port that does not parse as positive is kept as 0.
    port_ = port > 0 ? static_cast<unsigned>(port) : 0;
  }
}

// In test mode, OnOk runs straight after Fill, so the checks, the test and the result need no
// input. If a check or the test fails, the dialog stays open with its message.
void ConnectionDialog::OnInit() {
  Fill();
  if (testMode_) OnOk();
}

// A pending entry wins even when its value is empty, which is a pending delete and shows as empty.
// Only stored values are cut to shownChars_.
std::string ConnectionDialog::Shown(const SettingRow& row, unsigned n) const {
  std::string value;
  if (GetPendingSetting(entries_, row.KeyText(n), value)) return value;
  if (section_.empty()) return {};
  value = StoredSetting(section_, row, n);
  if (value.size() > shownChars_) value.resize(shownChars_);
  return value;
}

// The comparison is with newSection_, the section of the name being returned, which OnOk sets
// before AppendEntries. When a rename gives a section with nothing stored, every non-empty value
// is appended. A change only in letter case is not recorded.
void ConnectionDialog::Changed(const SettingRow& row, const std::string& value, unsigned n) {
  if (!TextEqualsNoCase(value, StoredSetting(newSection_, row, n))) result_.Append(row.KeyText(n), value);
}

// Used for keys with a default. When the key is missing, storedWhenEmpty stands in for it, so a
// value equal to that default adds no entry.
void ConnectionDialog::Changed(const SettingRow& row, const std::string& value, const std::string& storedWhenEmpty) {
  std::string stored = StoredSetting(newSection_, row);
  if (stored.empty()) stored = storedWhenEmpty;
  if (!TextEqualsNoCase(value, stored)) result_.Append(row.key, value);
}

void ConnectionDialog::Error(const std::string& text, std::string_view field) {
  RejectField(field, text, kProductTitle);
}

void ConnectionDialog::Information(const std::string& text) {
  (void)FormModel::port().Box(Box(text, BoxButtons::kOk, BoxIcon::kInformation));
}

// The opened name never counts as taken, so editing a connection without changing host and port
// keeps its name. Example: with "SMPP - h:2775" listed and not opened, host "h" yields "SMPP -
// h#2:2775", then "#3", and so on. Any "#n" already on the host is cut first, so "h#2" becomes
// "h#3" and not "h#2#2". The loop ends because the listed names are finite.
std::string ConnectionDialog::NumberedName(const std::string& host, unsigned port) const {
  auto nameOf = [&](const std::string& h) { return prefix_ + h + ":" + std::to_string(port); };
  auto taken = [&](const std::string& name) {
    if (TextEqualsNoCase(name, openedName_)) return false;
    for (const std::string& listed : context_.listedNames)
      if (TextEqualsNoCase(listed, name)) return true;
    return false;
  };
  std::string name = nameOf(host);
  if (!taken(name)) return name;
  const std::string base = host.substr(0, host.find('#'));
  for (unsigned n = 2;; ++n) {
    name = nameOf(base + "#" + std::to_string(n));
    if (!taken(name)) return name;
  }
}

// ---- Sender, routing and local user ---------------------------------------------------------

void ConnectionDialog::AddSenderGroup(size_t senderLimit) {
  Add(EditControl("sender", "Sender Address:", "", senderLimit));
  // The override box starts disabled; FillSender and OnCommand enable it only while the sender
  // field has text.
  Control override = CheckBoxControl("override", "Allow Sender Address Override", true);
  override.enabled = false;
  Add(std::move(override));
}

void ConnectionDialog::FillSender() {
  SetText("sender", Shown(link_row::SenderAddress));
  const std::string override = Shown(smpp_row::senderOverride);
  // A missing override key shows as checked.
  SetChecked("override", override.empty() || config::IsYes(override));
  Enable("override", !Text("sender").empty());
}

void ConnectionDialog::AppendSender() {
  Changed(link_row::SenderAddress, Text("sender"));
  // This parses as (empty || checked) ? "Yes" : "No", so an empty sender always stores "Yes".
  Changed(smpp_row::senderOverride, Text("sender").empty() || Checked("override") ? "Yes" : "No");
}

void ConnectionDialog::AddRoutingGroup() {
  const char* group = "Routing";
  Add(CheckBoxControl("anyTraffic", "Support any outbound message traffic", true, group));
  Add(EditControl("route", "Preferred SMSC Connection for:", "", 149, group));
  Add(ButtonControl("routeAdd", "&Add", group));
  Add(ButtonControl("routeRemove", "&Remove", group));
  Control routes;
  routes.id = "routes";
  routes.kind = ControlKind::kList;
  routes.columns = {ListColumn{"", 0}};
  routes.group = group;
  Add(std::move(routes));
}

void ConnectionDialog::FillRouting() {
  // "Support any outbound message traffic" is checked unless RoutePrefOnly is stored or pending as
  // yes.
  SetChecked("anyTraffic", !config::IsYes(Shown(link_row::RoutePrefOnly)));
  Control& routes = At("routes");
  routes.rows.clear();
  // Lines are read from Route1 upward until the first empty value. A gap ends the list, even if
  // higher keys still hold lines.
  for (unsigned n = 1; n <= kMaxRoutes; ++n) {
    std::string line = Shown(link_row::Route, n);
    if (line.empty()) break;
    routes.rows.push_back({std::move(line)});
  }
}

void ConnectionDialog::AppendRouting() {
  // When the box is checked, an empty value is compared. A stored "Yes" then becomes a pending
  // delete of the key.
  Changed(link_row::RoutePrefOnly, Checked("anyTraffic") ? "" : "Yes");
  const auto& rows = At("routes").rows;
  // Every index up to kMaxRoutes is visited, and indices past the list compare an empty value.
  // Lines removed from the end become deletes, and an unchanged list appends nothing. Removing an
  // early line shifts the later ones down, so each shifted key differs and is appended.
  for (unsigned n = 1; n <= kMaxRoutes; ++n)
    Changed(link_row::Route, n <= rows.size() ? rows[n - 1][0] : std::string(), n);
}

void ConnectionDialog::RouteAdd() {
  Control& routes = At("routes");
  const std::string line = Text("route");
  if (line.empty()) return;
  // An empty field is ignored and a field break is refused. A full list, maxRouteLines_ lines, is
  // also refused. A line already listed, compared without regard to case, only clears the field.
  if (HasFieldBreak(line)) return Error(kInvalidCharacter, "route");
  if (routes.rows.size() >= maxRouteLines_) return Error(kMaximumEntries, "route");
  for (const auto& row : routes.rows)
    if (TextEqualsNoCase(row[0], line)) return SetText("route", "");
  routes.rows.push_back({line});
  SetText("route", "");
}

void ConnectionDialog::RouteRemove() {
  Control& routes = At("routes");
  const int selected = routes.selected;
  if (selected < 0 || selected >= static_cast<int>(routes.rows.size())) return;
  routes.rows.erase(routes.rows.begin() + selected);
  // The previous row is selected after a removal. Removing row 0 of 3 selects 0, removing row 2 of
  // 3 selects 1, and removing the last row leaves -1.
  routes.selected = routes.rows.empty() ? -1 : std::max(selected - 1, 0);
}

void ConnectionDialog::AddOkCancel() {
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  Add(std::move(ok));
  Add(ButtonControl("cancel", "Cancel"));
}

void ConnectionDialog::AddLocalUser(const char* label) {
  Control c;
  c.id = "routeLocal";
  c.kind = ControlKind::kComboBox;
  c.label = label;
  c.items.push_back(kDisabledUser);
  // accounts is called once, when the combo box is built. Without it, only "(disabled)" is
  // offered.
  if (context_.accounts) {
    for (std::string& name : context_.accounts()) c.items.push_back(std::move(name));
  }
  c.selected = 0;
  c.value = kDisabledUser;
  Add(std::move(c));
}

void ConnectionDialog::FillLocalUser() {
  Control& c = At("routeLocal");
  const std::string stored = Shown(link_row::RouteLocal);
  // The search starts at 1, so the "(disabled)" item is never matched by stored text. If several
  // names match without regard to case, the last one wins. With no match, "(disabled)" stays
  // selected.
  for (size_t i = 1; i < c.items.size(); ++i) {
    if (TextEqualsNoCase(c.items[i], stored)) {
      c.selected = static_cast<int>(i);
      c.value = c.items[i];
    }
  }
}

std::string ConnectionDialog::LocalUser() const {
  const Control* c = Find("routeLocal");
  // The result is empty when the control is absent or when "(disabled)" or nothing is selected.
  return c == nullptr || c->selected <= 0 ? std::string() : c->items[static_cast<size_t>(c->selected)];
}

// ---- OK ---------------------------------------------------------------------------------------

void ConnectionDialog::OnCommand(const std::string& id, CommandKind kind) {
  // The four fixed buttons return here, so the kind's Command never sees them. Other ids,
  // "mmsSettings" included, also reach Command.
  if (kind == CommandKind::kClick && id == "ok") return OnOk();
  if (kind == CommandKind::kClick && id == "cancel") return OnCancel();
  if (kind == CommandKind::kClick && id == "routeAdd") return RouteAdd();
  if (kind == CommandKind::kClick && id == "routeRemove") return RouteRemove();
  // A new connection has no section for the settings yet.
  if (kind == CommandKind::kClick && id == "mmsSettings" && editing() && context_.mmsSettings)
    (void)context_.mmsSettings(FormModel::port(), openedName_);
  // This runs on every command from "sender", and only in kinds that added the sender group, so
  // the override box follows the field as it is typed.
  if (id == "sender" && Find("override") != nullptr) Enable("override", !Text("sender").empty());
  Command(id, kind);
}

bool ConnectionDialog::CheckCommon() {
  // A tab, CR or LF in any field would add entries, keys or sections.
  for (const Control& c : controls()) {
    const bool text = c.kind == ControlKind::kEdit || c.kind == ControlKind::kPassword;
    // Only visible edit and password fields are checked. The first field holding a break is
    // reported and ends the check.
    if (text && c.visible && HasFieldBreak(c.value)) {
      Error(kInvalidCharacter, c.id);
      return false;
    }
  }
  // Kinds without a "host" control skip the address checks. host_ and port_ then keep what the
  // constructor parsed.
  if (Find("host") == nullptr) return true;  // a modem: named by its device, no address
  if (Text("host").empty()) return Error("Field is required", "host"), false;
  const std::string port = Text("port");
  if (port.empty()) return Error("Field is required", "port"), false;
  char* end = nullptr;
  const unsigned long n = std::strtoul(port.c_str(), &end, 10);
  // The port must lie in 1..65535, so "0" and "70000" are both refused.
  if (n == 0 || n > 65535) return Error("Invalid Port Number", "port"), false;
  // host_ and port_ change only after every check passes. OnOk builds the new name from them.
  host_ = Text("host");
  port_ = static_cast<unsigned>(n);
  return true;
}

bool ConnectionDialog::Test() {
  bool stopped = false;
  // The service is stopped only when the kind asks for it, an existing connection is being edited
  // and the gateway is running. A new connection is tested without stopping anything.
  if (StopsService() && editing() && context_.service.gatewayRunning()) {
    const int answer = FormModel::port().Box(
        Box("Gateway service is active.  Do you wish to temporarily stop the service to test the SMSC connection?",
            BoxButtons::kYesNo, BoxIcon::kQuestion));
    // Answering No returns true, so OnOk goes on and writes the result without a test.
    if (answer != kIdYes) return true;  // accepted without a test
    FormModel::port().BeginBusy();
    context_.service.stopGateway(FormModel::port());
    FormModel::port().EndBusy();
    stopped = true;
  }
  FormModel::port().BeginBusy();
  const bool ok = RunTest();
  FormModel::port().EndBusy();
  // The gateway is restarted only if this call stopped it, whatever the test result.
  if (stopped) {
    FormModel::port().BeginBusy();
    context_.service.startGateway(FormModel::port());
    FormModel::port().EndBusy();
  }
  return ok;
}

void ConnectionDialog::OnOk() {
  // The order matters. The name and newSection_ must be set before Test and AppendEntries, because
  // Changed compares against newSection_. A failed check or test leaves the dialog open and
  // buffer_ untouched.
  if (!CheckCommon() || !CheckFields()) return;
  // A kind without a host keeps the name it was opened with.
  newName_ = Find("host") != nullptr ? NumberedName(host_, port_) : openedName_;
  newSection_ = ConnectionSectionName(newName_);
  if (!Test()) return;
  result_ = SettingsStringBuilder(newName_);
  AppendEntries();
  // A result too long for the page's buffer is refused, never cut. The error is shown against the
  // routing list when there is one, else against the host field.
  if (!result_.Fits()) return Error(kMaximumEntries, Find("routes") ? "routes" : "host");
  buffer_ = result_.text();
  EndDialog(kIdOk);
}
