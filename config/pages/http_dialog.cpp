// The HTTP connection dialog (see http_dialog.h).
#include "config/pages/http_dialog.h"

#include <algorithm>
#include <cstdlib>

#include "platform/net.h"
#include "shared/encoding/code_pages.h"
#include "shared/http/http_client.h"
#include "shared/http/tls_stream.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/link_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kShownChars = 8192;
constexpr int kCloseSeconds = 2;  // the test waits this long for the peer to close
// Deadline for the TLS handshake in RunTest.
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
// Charset selected when none is stored, and written back as an empty value when chosen.
constexpr const char* kUtf8 = "utf-8";

// One Server Type choice: choosing it fills both templates and, when auth is 0 or 1, sets the
// credentials box.
struct Preset {
  const char* name;
  const char* text;
  const char* binary;
  int auth;  // 1 checked, 0 unchecked, -1 unchanged
};
// Order is the combo's order; the index of "Custom" must stay equal to kCustom.
constexpr Preset kPresets[] = {
    {"Qiv SMS", "/?PhoneNumber=@@PhoneNumber@@&Text=@@Text@@",
     "/?PhoneNumber=@@PhoneNumber@@&Binary=1&Data=@@Data@@&UDH=@@UDH@@&pid=@@pid@@&dcs=@@dcs@@", 1},
    {"BT Ignite",
     "/IgniteSolns/sms-bin/wapper.pl?user=@@UserName@@&pass=@@Password@@&number=@@PhoneNumber@@&message=@@Text@@",
     "/IgniteSolns/sms-bin/wapper.pl?user=@@UserName@@&pass=@@Password@@&number=@@PhoneNumber@@&binary=1&message=@@"
     "UDH@@@@Data@@",
     0},
    {"Custom", "", "", -1},
};
constexpr int kCustom = 2;

// Replaces the first "%s" with host and the first "%u" with port: ("server %s:%u", "gw1", 8080)
// gives "server gw1:8080". The pattern must hold both, since replace at npos throws
// std::out_of_range.
std::string Format(std::string pattern, const std::string& host, unsigned port) {
  pattern.replace(pattern.find("%s"), 2, host);
  pattern.replace(pattern.find("%u"), 2, std::to_string(port));
  return pattern;
}

class HttpDialog : public ConnectionDialog {
 public:
  // The SSL box is hidden when the context has no SSL, and the proxy field starts disabled until
  // "Use HTTP Proxy" is checked. The charset names are sorted case-insensitively, then utf-8 is
  // selected, or the first name if utf-8 is not listed.
  HttpDialog(ConnectionDialogContext context, std::string& buffer)
      : ConnectionDialog("HTTP Connection", "HTTP - ", std::move(context), buffer) {
    set_shownChars(kShownChars);
    Add(EditControl("host", "Host Name:", "", 250));
    Add(EditControl("port", "Port Number:", "80", 5));
    Add(EditControl("user", "User Name:", "", 150));
    Control password = EditControl("password", "Password:", "", 150);
    password.kind = ControlKind::kPassword;
    Add(std::move(password));
    Add(EditControl("templateText", "URL Template Text:", "", 500));
    Add(EditControl("templateBinary", "URL Template Binary:", "", 500));
    std::vector<std::string> presets;
    for (const Preset& p : kPresets) presets.push_back(p.name);
    Add(ComboBoxControl("serverType", "Server Type:", std::move(presets)));
    Add(CheckBoxControl("useAuth", "Send login credentials using HTTP Authorization headers", false));
    AddSenderGroup(500);
    Control ssl = CheckBoxControl("useSSL", "Use SSL (https://)", false);
    ssl.visible = this->context().sslAvailable;
    Add(std::move(ssl));
    Add(CheckBoxControl("removePlus", "Remove '+' from Recipient phone number", false));
    Add(CheckBoxControl("sendLong", "Send long messages without segmentation", false));
    Add(CheckBoxControl("useProxy", "Use HTTP Proxy", false));
    Control proxy = EditControl("proxy", "Proxy Server:", "", 500);
    proxy.enabled = false;
    Add(std::move(proxy));
    Add(EditControl("threads", "Max Connections:", "1", 10));
    Add(CheckBoxControl("longAsText", "Use 7-bit binary encoding for long text messages", true));
    Add(CheckBoxControl("unicodeAsText", "Use hex encoding for Unicode messages", true));
    Control charset;
    charset.id = "charset";
    charset.kind = ControlKind::kComboBox;
    charset.label = "Character Set:";
    charset.items = CharsetNames();
    std::sort(charset.items.begin(), charset.items.end(),
              [](const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) < 0; });
    Add(std::move(charset));
    SelectCharset(kUtf8);
    AddRoutingGroup();
    AddOkCancel();
  }

 protected:
  bool StopsService() const override { return false; }

  // A new item keeps the constructor's defaults. For a stored one, port 0 shows as 80 and an empty
  // thread count as 1. The two encoding boxes are inverted: a stored "Yes" leaves them unchecked.
  void Fill() override {
    if (!editing()) return;
    SetText("host", host());
    SetText("port", std::to_string(serverPort() != 0 ? serverPort() : 80));
    SetText("user", Shown(http_row::userName));
    SetText("password", Shown(http_row::password));
    SetText("templateText", Shown(http_row::templateText));
    SetText("templateBinary", Shown(http_row::templateBinary));
    SetChecked("useAuth", config::IsYes(Shown(http_row::useAuth)));
    FillSender();
    SetChecked("useSSL", config::IsYes(Shown(http_row::useSSL)));
    SetChecked("removePlus", config::IsYes(Shown(http_row::removePlus)));
    SetChecked("sendLong", config::IsYes(Shown(http_row::sendLongMessage)));
    const std::string proxy = Shown(http_row::proxy);
    SetChecked("useProxy", !proxy.empty());
    SetText("proxy", proxy);
    Enable("proxy", !proxy.empty());
    const std::string threads = Shown(link_row::ThreadCount);
    SetText("threads", threads.empty() ? "1" : threads);
    SetChecked("longAsText", !config::IsYes(Shown(http_row::longTextAsText)));
    SetChecked("unicodeAsText", !config::IsYes(Shown(http_row::unicodeAsText)));
    const std::string charset = Shown(http_row::Charset);
    SelectCharset(charset.empty() ? kUtf8 : charset);
    FillRouting();
    // Filling the templates counts as editing them; the stored preset is selected after.
    SelectPreset(kCustom);
    // The stored type is matched case-insensitively; an empty or unknown type leaves Custom
    // selected.
    const std::string type = Shown(http_row::ServerType);
    for (int i = 0; i < static_cast<int>(std::size(kPresets)); ++i)
      if (!type.empty() && TextEqualsNoCase(type, kPresets[i].name)) SelectPreset(i);
  }

  void Command(const std::string& id, CommandKind kind) override {
    if (id == "serverType" && kind == CommandKind::kSelect) {
      // A selection of -1 is taken as the first preset. Choosing Custom empties both templates and
      // leaves the credentials box as it is.
      const Preset& p = kPresets[static_cast<size_t>(std::max(At("serverType").selected, 0))];
      SetText("templateText", p.text);
      SetText("templateBinary", p.binary);
      if (p.auth >= 0) SetChecked("useAuth", p.auth == 1);
    } else if ((id == "templateText" || id == "templateBinary") && kind == CommandKind::kChange) {
      SelectPreset(kCustom);  // an operator's edit, nothing emptied
    } else if (id == "useProxy") {
      // Any command from the box, not only a click, re-syncs the proxy field's enabled state.
      Enable("proxy", Checked("useProxy"));
    }
  }

  // The variable names are matched case-insensitively. For example,
  // "/?n=@@PhoneNumber@@&t=@@Text@@" passes as the text template but fails as the binary one,
  // which also needs @@UDH@@, @@UDHBin@@ or @@DataBin@@.
  bool CheckFields() override {
    if (Checked("useProxy") && Text("proxy").empty()) return Fail("Field is required", "proxy");
    for (const char* id : {"templateText", "templateBinary"}) {
      const std::string t = Text(id);
      if (t.empty()) return Fail("Field is required", id);
      if (!Has(t, "@@PhoneNumber@@")) return Fail("Template must contain @@PhoneNumber@@ parameter!", id);
      if (!Has(t, "@@Text@@") && !Has(t, "@@Data@@") && !Has(t, "@@DataBin@@"))
        return Fail("Template must contain @@Text@@ or @@Data@@ or @@DataBin@@ parameter!", id);
    }
    const std::string b = Text("templateBinary");
    if (!Has(b, "@@UDH@@") && !Has(b, "@@UDHBin@@") && !Has(b, "@@DataBin@@"))
      return Fail("Template must contain @@UDH@@ or @@UDHBin@@ parameter!", "templateBinary");
    return true;
  }

  // Only a TCP connect is made, to the proxy when it is checked and otherwise to host:port; the
  // TLS handshake is tried only without a proxy. The proxy port stays 80 unless SplitHostPort sets
  // it.
  bool RunTest() override {
    net::Opened socket = net::OpenSocket(AF_INET);
    if (!socket) return Fail("General socket error", "host");
    const bool viaProxy = Checked("useProxy");
    if (viaProxy) {
      std::string proxyHost;
      int proxyPort = 80;
      SplitHostPort(Text("proxy"), proxyHost, proxyPort);
      if (ConnectToServer(socket.fd.get(), proxyHost.c_str(), proxyPort) != 0) {
        return Fail(Format("Unable to connect to proxy server %s:%u", proxyHost, static_cast<unsigned>(proxyPort)),
                    "proxy");
      }
    } else if (ConnectToServer(socket.fd.get(), host().c_str(), static_cast<int>(serverPort())) != 0) {
      return Fail(Format("Unable to connect to server %s:%u", host(), serverPort()), "host");
    }
    if (!viaProxy && Checked("useSSL") && context().sslAvailable) {
      std::string diagnostic;
      // The handshake's host name is the host up to any '#': "gw.host#2" gives "gw.host", and a
      // host without '#' is used whole.
      auto tls = TlsStream::Connect(socket.fd.get(), host().substr(0, host().find('#')),
                                    Deadline::After(kHandshakeLimit), diagnostic);
      if (!tls) {
        // The socket is closed before reporting, on this path as on the success path.
        CloseSocketGracefully(std::move(socket.fd), kCloseSeconds);
        return Fail("Unable to negotiate SSL/TLS connection with server\r\n\r\n" + diagnostic, "host");
      }
    }
    CloseSocketGracefully(std::move(socket.fd), kCloseSeconds);
    Information("HTTP Connection OK.\r\nSend a test message to verify proper configuration.");
    return true;
  }

  // The boolean keys differ in form: useAuth and useSSL are written as "Yes"/"No", others as "Yes"
  // or empty. useSSL is "Yes" only when SSL is available. A thread count of 0 or non-numeric text
  // ("abc") is written as "1", and "4x" as "4". utf-8 is stored empty, matching Fill's fallback.
  void AppendEntries() override {
    Changed(http_row::userName, Text("user"));
    Changed(http_row::password, Text("password"));
    Changed(http_row::templateText, Text("templateText"));
    Changed(http_row::templateBinary, Text("templateBinary"));
    Changed(http_row::ServerType, Text("serverType"));
    Changed(http_row::useAuth, Checked("useAuth") ? "Yes" : "No");
    AppendSender();
    Changed(http_row::useSSL, Checked("useSSL") && context().sslAvailable ? "Yes" : "No");
    Changed(http_row::removePlus, Checked("removePlus") ? "Yes" : "");
    Changed(http_row::sendLongMessage, Checked("sendLong") ? "Yes" : "");
    Changed(http_row::proxy, Checked("useProxy") ? Text("proxy") : std::string());
    const unsigned long threads = std::strtoul(Text("threads").c_str(), nullptr, 10);
    Changed(link_row::ThreadCount, threads == 0 ? std::string("1") : std::to_string(threads));
    Changed(http_row::longTextAsText, Checked("longAsText") ? "" : "Yes");
    Changed(http_row::unicodeAsText, Checked("unicodeAsText") ? "" : "Yes");
    const std::string charset = Text("charset");
    Changed(http_row::Charset, TextEqualsNoCase(charset, kUtf8) ? std::string() : charset);
    AppendRouting();
  }

 private:
  static bool Has(const std::string& text, const char* variable) {
    return config::FindStringNoCase(text, variable) != std::string_view::npos;
  }
  // Shows the error against the field and returns false, so checks can return it directly.
  bool Fail(const std::string& text, const char* field) {
    Error(text, field);
    return false;
  }
  // Selection and value are set together; the index must be within the preset list.
  void SelectPreset(int index) {
    Control& c = At("serverType");
    c.selected = index;
    c.value = c.items[static_cast<size_t>(index)];
  }
  // Falls back to the first name, or to -1 and an empty value when the list is empty.
  void SelectCharset(const std::string& name) {
    Control& c = At("charset");
    c.selected = c.items.empty() ? -1 : 0;
    for (size_t i = 0; i < c.items.size(); ++i)
      if (TextEqualsNoCase(c.items[i], name)) c.selected = static_cast<int>(i);
    c.value = c.selected >= 0 ? c.items[static_cast<size_t>(c.selected)] : std::string();
  }
};

}  // namespace

// Returns 1 on OK and 0 otherwise, never -1.
int RunHttpDialog(UiPort& port, ConnectionDialogContext context, std::string& buffer) {
  HttpDialog dialog(std::move(context), buffer);
  return port.Modal(dialog) == kIdOk ? 1 : 0;
}
