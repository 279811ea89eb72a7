// The SMPP connection dialogs (see smpp_dialog.h).
#include "config/pages/smpp_dialog.h"

#include <cstdlib>
#include <optional>

#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "shared/frame/section_names.h"
#include "shared/http/http_client.h"
#include "shared/http/tls_stream.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/link_settings.h"
#include "shared/frame/product_title.h"
#include "shared/text/text_util.h"

namespace {

// This is the length limit given to the main text fields. The port field gets 5 instead.
constexpr size_t kField = 150;
// This is the number of seconds the test waits for the peer to close the socket.
constexpr int kCloseSeconds = 2;  // the test waits this long for the peer to close
// This is the deadline for the TLS handshake of the test connection.
constexpr auto kHandshakeLimit = std::chrono::seconds(30);

// The advanced table's keys in order.
constexpr const SettingRow* kAdvancedRows[] = {
    &smpp_row::wdpAdaptation, &smpp_row::useTLV,    &smpp_row::EMSServiceType, &smpp_row::singleConnection,
    &smpp_row::GSMPack,       &smpp_row::LongSMSAlt, &smpp_row::SourceTON,      &smpp_row::SourceNPI,
    &smpp_row::DestTON,       &smpp_row::DestNPI,    &smpp_row::BindTON,        &smpp_row::BindNPI,
    &smpp_row::keepAliveSeconds, &smpp_row::senderPort, &smpp_row::receiverPort, &smpp_row::SMSCCharset,
    &smpp_row::windowSize};

// Shown is the combo text and stored is the value kept in settings. "Default" stores an empty
// value.
struct CharsetChoice {
  const char* shown;
  const char* stored;
};
// The order here is the order of the combo items, so a selected index maps straight back to its
// stored value.
constexpr CharsetChoice kCharsets[] = {
    {"Default", ""}, {"IA5 (GSM)", "IA5"}, {"iso-8859-1 (Latin)", "iso-8859-1"}, {"Telstra ASCII 437", "Telstra"}};

// "local[:remote]".
struct Ports {
  unsigned local = 0;
  unsigned remote = 0;
};
// This parses "local[:remote]". For example, "2775:2776" gives local 2775 and remote 2776, and
// "2775" gives remote 0. Empty or non-numeric parts read as 0 through strtoul.
Ports ParsePorts(const std::string& text) {
  Ports p;
  p.local = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
  const size_t colon = text.find(':');
  if (colon != std::string::npos) p.remote = static_cast<unsigned>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
  return p;
}

// This replaces the first "%s", then the first "%u". For example, ("at %s:%u", "smsc", 2775) gives
// "at smsc:2775".
std::string Format(const char* pattern, const std::string& a, unsigned b) {
  std::string out = pattern;
  out.replace(out.find("%s"), 2, a);
  out.replace(out.find("%u"), 2, std::to_string(b));
  return out;
}

// The [SMPP] fallbacks the bind reads: the test's values written for the
// bind and the operator's own put back afterwards, whatever the outcome.
class ScratchKeys {
 public:
  // Empty values are skipped, so such keys are neither written nor restored.
  ScratchKeys(const std::string& addressRange, const std::string& bindTon, const std::string& bindNpi) {
    Set(smpp_row::addressRange, addressRange);
    Set(smpp_row::BindTON, bindTon);
    Set(smpp_row::BindNPI, bindNpi);
  }
  // This restores each key written by Set. A key that was absent before is written back as absent.
  ~ScratchKeys() {
    const std::string file = SMSIniGetFilename();
    for (const auto& [key, previous] : saved_) {
      // The operator's value back, or the key gone again when there was none.
      (void)IniWriteProfileString(file.c_str(), "SMPP", key, previous ? previous->c_str() : nullptr);
    }
  }
  ScratchKeys(const ScratchKeys&) = delete;
  ScratchKeys& operator=(const ScratchKeys&) = delete;

 private:
  // Presence is found by scanning the section's keys, because a key stored with an empty value and
  // a missing key both read back as "". Only that scan tells a restore to write "" apart from a
  // restore to delete.
  void Set(const SettingRow& row, const std::string& value) {
    if (value.empty()) return;
    const std::string file = SMSIniGetFilename();
    bool present = false;
    for (const auto& [key, v] : IniGetSection(file.c_str(), "SMPP")) present = present || TextEqualsNoCase(key, row.key);
    std::optional<std::string> previous;
    if (present) previous = IniGetString(file.c_str(), "SMPP", row.key, "");
    saved_.emplace_back(row.key, std::move(previous));
    (void)IniWriteProfileString(file.c_str(), "SMPP", row.key, value.c_str());
  }
  // This holds the key names and the operator's earlier values; an empty optional means the key
  // was absent.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// This is the SMPP connection dialog. It fills from the stored section when editing, tests by
// binding to the server, and writes its fields plus the advanced text as entries.
class SmppDialog : public ConnectionDialog {
 public:
  SmppDialog(const CorvaleShellApi* corvale, ConnectionDialogContext context, std::string& buffer)
      : ConnectionDialog("SMPP Connection", "SMPP - ", std::move(context), buffer), corvale_(corvale) {
    for (const char* v : {"v3.3", "v3.4"}) {
      Control c;
      c.id = v;
      c.kind = ControlKind::kRadio;
      c.label = v;
      c.radioGroup = "version";
      c.group = "SMPP Version:";
      // Version 3.4 starts checked; Fill changes it only when editing.
      c.checked = std::string(v) == "v3.4";
      Add(std::move(c));
    }
    Add(EditControl("host", "Server Host Name:", "", kField));
    Add(EditControl("port", "Server Port:", "", 5));
    Add(EditControl("user", "User Name:", "", kField));
    Control password = EditControl("password", "Password:", "", kField);
    password.kind = ControlKind::kPassword;
    Add(std::move(password));
    Add(EditControl("addressRange", "Address Range:", "", kField));
    Add(EditControl("systemType", "System Type:", "", kField));
    AddSenderGroup(500);
    Add(CheckBoxControl("receive", "Receive SMS Messages", false));
    AddLocalUser("Route SMS to Local User:");
    Add(CheckBoxControl("receiveMMS", "Recieve MMS Messages", false));
    Control ssl = CheckBoxControl("useSSL", "Use SSL/TLS", false);
    // The SSL/TLS box appears only when SSL is available. The value is also gated on this when
    // saved and tested.
    ssl.visible = this->context().sslAvailable;
    Add(std::move(ssl));
    Add(ButtonControl("mmsSettings", "MMS Settings"));
    AddRoutingGroup();
    Add(ButtonControl("advanced", "Advanced Settings"));
    AddOkCancel();
  }

 protected:
  void Fill() override {
    // A new connection starts with the advanced text named "SMPP - TBD" and holding the single
    // entry LongSMSAlt=Yes.
    advanced_ = "SMPP - TBD\tLongSMSAlt=Yes";
    if (editing()) {
      // Only a stored "v3.3" selects 3.3; any other value, empty included, shows 3.4.
      const bool v33 = Shown(smpp_row::interfaceVersion) == "v3.3";
      SetChecked("v3.3", v33);
      SetChecked("v3.4", !v33);
      SetText("host", host());
      // A port of 0 leaves the field blank.
      if (serverPort() != 0) SetText("port", std::to_string(serverPort()));
      SetText("user", Shown(smpp_row::systemId));
      SetText("password", Shown(smpp_row::password));
      SetText("addressRange", Shown(smpp_row::addressRange));
      SetText("systemType", Shown(smpp_row::systemType));
      FillSender();
      SetChecked("receive", config::IsYes(Shown(smpp_row::receive)));
      FillLocalUser();
      SetChecked("receiveMMS", config::IsYes(Shown(link_row::ReceiveMMS)));
      SetChecked("useSSL", config::IsYes(Shown(smpp_row::useSSL)));
      FillRouting();
      // When editing, the advanced text is rebuilt from the stored entries under the name "SMPP -
      // host:port", keeping only the advanced keys.
      advanced_ = SmppAdvancedText("SMPP - " + host0(), entries());
    }
    // This runs in both cases so that the receive-dependent controls match the boxes just set.
    EnableReceive();
  }

  void Command(const std::string& id, CommandKind kind) override {
    if (id == "receive" || id == "receiveMMS") EnableReceive();
    if (id == "advanced" && kind == CommandKind::kClick) {
      std::string text = advanced_;
      SmppAdvancedDialog dialog(text);
      // The advanced dialog edits a copy, and the copy is kept only when it ends with OK.
      if (FormModel::port().Modal(dialog) == kIdOk) advanced_ = text;
    }
  }

  bool RunTest() override {
    // When no Corvale interface is given, the connection is accepted without a test.
    if (corvale_ == nullptr) return true;  // listed without Corvale: accepted untested
    const SplitItem adv = SplitSettingsString(advanced_);
    // Each advanced value is read from the pending advanced text first. Failing that, it comes
    // from the stored section when editing, and is empty for a new connection.
    auto advancedValue = [&](const SettingRow& row) {
      std::string value;
      if (GetPendingSetting(adv.entries, row.key, value)) return value;
      return editing() ? StoredSetting(openedSection(), row) : std::string();
    };
    const bool transceiver = config::IsYes(advancedValue(smpp_row::singleConnection));
    const Ports sender = ParsePorts(advancedValue(smpp_row::senderPort));
    const Ports receiver = ParsePorts(advancedValue(smpp_row::receiverPort));
    const std::string bindTon = advancedValue(smpp_row::BindTON);
    const std::string bindNpi = advancedValue(smpp_row::BindNPI);
    const bool receive = Checked("receive");
    // A receive-only link has receive on, no transceiver, and no traffic or routes to send. For
    // such a link the sender bind is skipped.
    const bool receiveOnly = receive && !transceiver && !AnyTraffic() && RouteCount() == 0;
    if (!receiveOnly) {
      if (!Pass(sender, transceiver ? SMPP_BIND_TRANSCEIVER : SMPP_BIND_TRANSMITTER,
                "Unable to bind to local SMPP sender port %u", "Unable to login to SMPP server with specified parameters.\r\n",
                bindTon, bindNpi)) {
        return false;
      }
    }
    // A transceiver receives over the sender's bind, so a separate receiver bind is tested only
    // for non-transceiver links that receive.
    if (receive && !transceiver) {
      if (!Pass(receiver, SMPP_BIND_RECEIVER, "Unable to bind to local SMPP receiver port %u",
                "Unable to login to SMPP server with specified parameters to receive messages.\r\n", bindTon, bindNpi)) {
        return false;
      }
    }
    Information("SMPP Connection OK");
    return true;
  }

  void AppendEntries() override {
    const bool receive = Checked("receive");
    Changed(smpp_row::interfaceVersion, Checked("v3.3") ? "v3.3" : "v3.4");
    Changed(smpp_row::systemId, Text("user"));
    Changed(smpp_row::password, Text("password"));
    Changed(smpp_row::addressRange, Text("addressRange"));
    Changed(smpp_row::systemType, Text("systemType"));
    AppendSender();
    Changed(smpp_row::receive, receive ? "Yes" : "No");
    // Turning receive off also clears the local route and sets MMS receipt to "No".
    Changed(link_row::RouteLocal, receive ? LocalUser() : std::string());
    Changed(link_row::ReceiveMMS, receive && Checked("receiveMMS") ? "Yes" : "No");
    // SSL is stored as "Yes" only when it is checked and also available.
    Changed(smpp_row::useSSL, Checked("useSSL") && context().sslAvailable ? "Yes" : "No");
    AppendRouting();
    AppendAdvanced();
  }

 private:
  // The host the dialog opened with (the section the stored values come from).
  std::string host0() const { return host() + ":" + std::to_string(serverPort()); }

  void AppendAdvanced();

  // MMS settings need both receive and MMS receipt checked.
  void EnableReceive() {
    const bool receive = Checked("receive");
    Enable("routeLocal", receive);
    Enable("receiveMMS", receive);
    Enable("mmsSettings", receive && Checked("receiveMMS"));
  }

  // This reports the text through Error with the "host" field, then returns false so that test
  // steps can end with return Fail(...).
  bool Fail(const std::string& text) {
    Error(text, "host");
    return false;
  }

  // One test bind runs in order: open a socket bound to the local port, connect, optionally
  // negotiate TLS, bind with the fields, unbind, close. Each failing step closes what is open and
  // reports its own text.
  bool Pass(const Ports& ports, int command, const char* bindText, const char* loginText, const std::string& bindTon,
            const std::string& bindNpi) {
    net::Opened socket = net::OpenSocket(AF_INET, std::string(), static_cast<uint16_t>(ports.local));
    if (!socket) {
      // Only a failure to bind the local port gets the port-specific text; any other socket
      // failure is reported as a general error.
      if (socket.failedStep != net::Step::kBind) return Fail("General socket error");
      std::string text = bindText;
      return Fail(text.replace(text.find("%u"), 2, std::to_string(ports.local)));
    }
    const std::string& server = host();
    // A remote port given in the advanced "local:remote" value overrides the dialog's server port.
    const unsigned port = ports.remote != 0 ? ports.remote : serverPort();
    if (corvale_->SMPPConnect(socket.fd.get(), nullptr, server.c_str(), static_cast<int>(port)) != 0) {
      return Fail(Format("Unable to connect to SMPP server at %s:%u", server, port));
    }
    std::unique_ptr<TlsStream> tls;
    if (Checked("useSSL") && context().sslAvailable) {
      std::string diagnostic;
      // The TLS peer name is the host up to any '#'. For example, "smsc#2" gives "smsc".
      tls = TlsStream::Connect(socket.fd.get(), server.substr(0, server.find('#')),
                               Deadline::After(kHandshakeLimit), diagnostic);
      if (!tls) {
        CloseSocketGracefully(std::move(socket.fd), kCloseSeconds);
        return Fail(Format("Unable to negotiate SSL/TLS connection with SMPP server at %s:%u\r\n\r\n", server, port) +
                    diagnostic);
      }
    }
    // The version is passed to the bind and the unbind as 0x33 or 0x34.
    const int version = Checked("v3.3") ? 0x33 : 0x34;
    const SMPPSession session = tls ? tls->Session() : nullptr;
    int result = 0;
    {
      // The scope ends right after the bind, so the operator's [SMPP] keys are back before any
      // result box is shown.
      ScratchKeys scratch(Text("addressRange"), bindTon, bindNpi);
      result = corvale_->SMPPBind(socket.fd.get(), session, nullptr, version, command, Text("user").c_str(),
                                  Text("password").c_str(), Text("systemType").c_str());
    }
    if (result != 0) {
      const std::string text = corvale_->SMPPErrorText(result);
      // The TLS stream runs over this socket and is released before the socket closes.
      tls.reset();
      CloseSocketGracefully(std::move(socket.fd), kCloseSeconds);
      return Fail(loginText + text);
    }
    (void)corvale_->SMPPUnbind(socket.fd.get(), session, nullptr, version);
    tls.reset();
    CloseSocketGracefully(std::move(socket.fd), kCloseSeconds);
    return true;
  }

  const CorvaleShellApi* corvale_;
  std::string advanced_;
};

void SmppDialog::AppendAdvanced() {
  // Everything from the first tab of the advanced settings text.
  AppendRaw(SplitSettingsString(advanced_).entries);
}

}  // namespace

// This keeps only the keys of the advanced table, in table order, with their values from the
// entries. Keys that are absent are omitted, and any other keys are dropped.
std::string SmppAdvancedText(const std::string& name, const std::string& entries) {
  SettingsStringBuilder text(name);
  for (const SettingRow* row : kAdvancedRows) {
    std::string value;
    if (GetPendingSetting(entries, row->key, value)) text.Append(row->key, value);
  }
  return text.text();
}

SmppAdvancedDialog::SmppAdvancedDialog(std::string& text)
    : FormModel("SMPP Advanced Configuration Options"), text_(text) {
  const SplitItem item = SplitSettingsString(text_);
  name_ = item.name;
  entries_ = item.entries;
  // The section holding the stored values follows from the name at the head of the text.
  section_ = ConnectionSectionName(name_);
  Add(CheckBoxControl("wdp", "Use WDP Adaptation for WAP Push and MMS Notifications (required for CDMA)", false));
  Add(CheckBoxControl("tlv", "Use TLV parameters for port numbers and segmentation", false));
  Add(CheckBoxControl("ems", "Use WEMT teleservice (CDMA) for EMS Messages", false));
  Add(EditControl("emsType", "Service Type:", "", 249));
  Add(CheckBoxControl("transceiver", "Send and Receive Messages over the same connection (SMPP Transceiver)", false));
  Add(CheckBoxControl("gsmPack", "Encode text messages with 7-bit packed encoding", false));
  Add(CheckBoxControl("longPacked", "Encode long text messages with 7-bit packed encoding", false));
  const char* group = "Custom TON + NPI Settings (leave blank for defaults)";
  for (const auto& [id, label] : {std::pair{"sourceTon", "Source TON:"}, std::pair{"sourceNpi", "Source NPI:"},
                                  std::pair{"destTon", "Dest TON:"}, std::pair{"destNpi", "Dest NPI:"},
                                  std::pair{"bindTon", "Bind TON:"}, std::pair{"bindNpi", "Bind NPI:"}}) {
    Add(EditControl(id, label, "", 99, group));
  }
  Add(EditControl("keepAlive", "Keep-alive interval:", "", 99));
  Add(EditControl("senderPort", "Sender or Transceiver Port:", "", 99));
  Add(EditControl("receiverPort", "Receiver Port:", "", 99));
  std::vector<std::string> charsets;
  for (const CharsetChoice& c : kCharsets) charsets.push_back(c.shown);
  Add(ComboBoxControl("charset", "SMSC Character Set:", std::move(charsets)));
  Add(CheckBoxControl("windowing", "Enable SMPP Async Mode (windowing)", false));
  Add(EditControl("windowSize", "Window Size (packets):", "", 99));
  Control ok = ButtonControl("ok", "OK");
  ok.defaultButton = true;
  Add(std::move(ok));
  Add(ButtonControl("cancel", "Cancel"));
}

namespace {
// A key present in the pending entries wins, even with an empty value. Otherwise the stored value
// is used, cut to 500 characters.
std::string ShownIn(const std::string& entries, const std::string& section, const SettingRow& row) {
  std::string value;
  if (GetPendingSetting(entries, row.key, value)) return value;
  return StoredSetting(section, row).substr(0, 500);
}
}  // namespace

void SmppAdvancedDialog::OnInit() {
  auto shown = [&](const SettingRow& row) { return ShownIn(entries_, section_, row); };
  SetChecked("wdp", config::IsYes(shown(smpp_row::wdpAdaptation)));
  SetChecked("tlv", config::IsYes(shown(smpp_row::useTLV)));
  const std::string ems = shown(smpp_row::EMSServiceType);
  SetChecked("ems", !ems.empty());
  // An empty service type leaves the box unchecked but fills the field with "WEMT", ready if the
  // box is checked.
  SetText("emsType", ems.empty() ? "WEMT" : ems);
  SetChecked("transceiver", config::IsYes(shown(smpp_row::singleConnection)));
  SetChecked("gsmPack", config::IsYes(shown(smpp_row::GSMPack)));
  // The box reads the opposite of LongSMSAlt: an empty or "No" LongSMSAlt shows it checked.
  SetChecked("longPacked", !config::IsYes(shown(smpp_row::LongSMSAlt)));
  SetText("sourceTon", shown(smpp_row::SourceTON));
  SetText("sourceNpi", shown(smpp_row::SourceNPI));
  SetText("destTon", shown(smpp_row::DestTON));
  SetText("destNpi", shown(smpp_row::DestNPI));
  SetText("bindTon", shown(smpp_row::BindTON));
  SetText("bindNpi", shown(smpp_row::BindNPI));
  const std::string keepAlive = shown(smpp_row::keepAliveSeconds);
  // An empty keep-alive is shown as 58. OnOk treats 58 as equal to an empty stored value.
  SetText("keepAlive", keepAlive.empty() ? "58" : keepAlive);
  SetText("senderPort", shown(smpp_row::senderPort));
  SetText("receiverPort", shown(smpp_row::receiverPort));
  const std::string charset = shown(smpp_row::SMSCCharset);
  Control& c = At("charset");
  c.selected = 0;
  // The search starts after "Default" because that entry stores an empty value. Any unknown stored
  // charset falls back to index 0.
  for (size_t i = 1; i < std::size(kCharsets); ++i)
    if (TextEqualsNoCase(charset, kCharsets[i].stored)) c.selected = static_cast<int>(i);
  c.value = c.items[static_cast<size_t>(c.selected)];
  const std::string window = shown(smpp_row::windowSize);
  const unsigned long size = std::strtoul(window.c_str(), nullptr, 10);
  // Windowing shows as on only when the size parses to a nonzero number. For example, "abc" or "0"
  // gives off with a blank field.
  SetChecked("windowing", size != 0);
  SetText("windowSize", size != 0 ? window : std::string());
  Enable("emsType", Checked("ems"));
  Enable("windowSize", Checked("windowing"));
}

void SmppAdvancedDialog::OnCommand(const std::string& id, CommandKind kind) {
  if (kind != CommandKind::kClick) return;
  if (id == "ems") Enable("emsType", Checked("ems"));
  if (id == "windowing") {
    Enable("windowSize", Checked("windowing"));
    // Turning windowing on with a blank or zero size fills in 5.
    if (Checked("windowing") && std::strtoul(Text("windowSize").c_str(), nullptr, 10) == 0) SetText("windowSize", "5");
  }
  if (id == "ok") OnOk();
  if (id == "cancel") OnCancel();
}

void SmppAdvancedDialog::OnOk() {
  for (const Control& c : controls()) {
    // Any text field holding a field break is refused before anything is built, and the dialog
    // stays open.
    if (c.kind == ControlKind::kEdit && HasFieldBreak(c.value)) return RejectField(c.id, kInvalidCharacter, kProductTitle);
  }
  SettingsStringBuilder out(name_);
  // Each value is written only when it differs, ignoring case, from the stored value. An empty
  // stored value is compared as emptyAs. For example, keep-alive "58" against nothing stored adds
  // no entry.
  auto changed = [&](const SettingRow& row, const std::string& value, const std::string& emptyAs = {}) {
    std::string stored = StoredSetting(section_, row);
    if (stored.empty()) stored = emptyAs;
    if (!TextEqualsNoCase(value, stored)) out.Append(row.key, value);
  };
  auto box = [&](const char* id) { return Checked(id) ? std::string("Yes") : std::string(); };
  changed(smpp_row::wdpAdaptation, box("wdp"));
  changed(smpp_row::useTLV, box("tlv"));
  changed(smpp_row::EMSServiceType, Checked("ems") ? Text("emsType") : std::string());
  changed(smpp_row::singleConnection, box("transceiver"));
  changed(smpp_row::GSMPack, box("gsmPack"));
  // The inversion matches OnInit: a checked box stores "No".
  changed(smpp_row::LongSMSAlt, Checked("longPacked") ? "No" : "Yes");
  changed(smpp_row::SourceTON, Text("sourceTon"));
  changed(smpp_row::SourceNPI, Text("sourceNpi"));
  changed(smpp_row::DestTON, Text("destTon"));
  changed(smpp_row::DestNPI, Text("destNpi"));
  changed(smpp_row::BindTON, Text("bindTon"));
  changed(smpp_row::BindNPI, Text("bindNpi"));
  changed(smpp_row::keepAliveSeconds, Text("keepAlive"), "58");
  changed(smpp_row::senderPort, Text("senderPort"));
  changed(smpp_row::receiverPort, Text("receiverPort"));
  // A selection of -1 is taken as "Default".
  changed(smpp_row::SMSCCharset, kCharsets[static_cast<size_t>(std::max(At("charset").selected, 0))].stored);
  changed(smpp_row::windowSize, Checked("windowing") ? Text("windowSize") : std::string());
  text_ = out.text();
  EndDialog(kIdOk);
}

int RunSmppDialog(UiPort& port, const CorvaleShellApi* corvale, ConnectionDialogContext context, std::string& buffer) {
  SmppDialog dialog(corvale, std::move(context), buffer);
  // This returns 1 when the dialog ended with OK and 0 for any other ending.
  return port.Modal(dialog) == kIdOk ? 1 : 0;
}
