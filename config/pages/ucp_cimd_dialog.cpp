// The UCP/EMI and CIMD2 connection dialogs (see ucp_cimd_dialog.h). The two
// differ in a few fields, the order of their entries and the library that
// logs in; the rest is one dialog.
#include "config/pages/ucp_cimd_dialog.h"

#include <cstdlib>
#include <functional>

#include "platform/net.h"
#include "shared/http/http_client.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/link_settings.h"
#include "shared/text/text_util.h"

namespace {

// Width limit for the host, user, password and sender-prefix fields; the port fields get 5
// characters.
constexpr size_t kField = 150;
constexpr int kCloseSeconds = 2;  // the test waits this long for the peer to close

// What differs between the two kinds.
struct TextSmscKind {
  // Window title, passed to ConnectionDialog along with prefix.
  const char* title;
  const char* prefix;
  // Used to word the failure and success messages of RunTest, so the same text serves both kinds.
  const char* protocol;  // "UCP" or "CIMD" in the messages
  // Set for UCP/EMI and clear for CIMD2. It decides which fields are added, filled, checked and
  // written, and the order AppendEntries writes them in.
  bool ucp;              // LocalPort and ReceivePort (UCP/EMI) or SenderPrefix (CIMD2)
  // Returns 0 on success; any other value makes RunTest refuse the host.
  std::function<int(int socket, const char* host, unsigned port)> connect;
  // Returns 0 on success; any other value is handed to errorText and shown under the login failure
  // message.
  std::function<int(int socket, const char* user, const char* password)> login;
  std::function<std::string(int code)> errorText;
};

// Puts host and port into the message's first %s and first %u, e.g. "server at %s:%u" with host
// "gw1" and port 3000 gives "server at gw1:3000".
std::string Replaced(std::string pattern, const std::string& host, unsigned port) {
  pattern.replace(pattern.find("%s"), 2, host);
  pattern.replace(pattern.find("%u"), 2, std::to_string(port));
  return pattern;
}

// A port field: 0 when empty, -1 when given but not 1 to 65535.
long PortField(const std::string& text) {
  if (text.empty()) return 0;
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  return n == 0 || n > 65535 ? -1 : static_cast<long>(n);
}

// A number field returned as its number, empty for 0 or blank.
std::string NumberOrEmpty(const std::string& text) {
  // Examples: "30" and "0030" give "30"; "", "0" and "x" give "", so a blank or zero field leaves
  // the key empty.
  const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
  return n == 0 ? std::string() : std::to_string(n);
}

// The one dialog for both protocols. kind_ carries every difference, and the base ConnectionDialog
// supplies the host, port, sender, local-user and routing parts.
class TextSmscDialog : public ConnectionDialog {
 public:
  TextSmscDialog(TextSmscKind kind, ConnectionDialogContext context, std::string& buffer)
      : ConnectionDialog(kind.title, kind.prefix, std::move(context), buffer), kind_(std::move(kind)) {
    // The Add order sets the field order: UCP gets localPort and receivePort, CIMD2 gets
    // senderPrefix instead.
    Add(EditControl("host", "Server Host Name:", "", kField));
    Add(EditControl("port", "Server Port:", "", 5));
    Add(EditControl("user", "User Name:", "", kField));
    Add(EditControl("password", "Password:", "", kField));  // not masked in these dialogs
    if (kind_.ucp) Add(EditControl("localPort", "Local Port:", "", 5));
    Add(EditControl("sender", "Sender Address:", "", 500));
    if (!kind_.ucp) Add(EditControl("senderPrefix", "Sender Address Prefix:", "", kField));
    // Shown ticked and disabled, so the user sees the setting but cannot change it here.
    Control override = CheckBoxControl("override", "Allow Sender Address Override", true);
    override.enabled = false;
    Add(std::move(override));
    Add(EditControl("keepAlive", "Keep-alive:", "", 5));
    Add(LabelControl("keepAliveUnit", "seconds (blank=disable)"));
    Add(CheckBoxControl("receive", "Receive SMS Messages", false));
    if (kind_.ucp) Add(EditControl("receivePort", "Receive Port:", "", 5));
    AddLocalUser("Route SMS to Local User:");
    Add(CheckBoxControl("receiveMMS", "Receive MMS Messages", false));
    Add(ButtonControl("mmsSettings", "MMS Settings"));
    AddRoutingGroup();
    AddOkCancel();
  }

 protected:
  void Fill() override {
    // A new connection keeps the empty defaults. A stored server port of 0 also leaves the port
    // field blank instead of showing "0".
    if (editing()) {
      SetText("host", host());
      if (serverPort() != 0) SetText("port", std::to_string(serverPort()));
      SetText("user", Shown(ucp_row::userName));
      SetText("password", Shown(ucp_row::password));
      if (kind_.ucp) SetText("localPort", Shown(ucp_row::localPort));
      FillSender();
      if (!kind_.ucp) SetText("senderPrefix", Shown(ucp_row::SenderPrefix));
      SetText("keepAlive", Shown(ucp_row::keepAliveSeconds));
      SetChecked("receive", config::IsYes(Shown(ucp_row::receive)));
      if (kind_.ucp) SetText("receivePort", Shown(ucp_row::receivePort));
      FillLocalUser();
      SetChecked("receiveMMS", config::IsYes(Shown(link_row::ReceiveMMS)));
      FillRouting();
    }
    // Runs for new connections as well, so with receive unticked the receive-dependent controls
    // start disabled.
    EnableReceive();
  }

  void Command(const std::string& id, CommandKind) override {
    // Ticking either box can change what is enabled, because mmsSettings needs both receive and
    // receiveMMS.
    if (id == "receive" || id == "receiveMMS") EnableReceive();
  }

  bool CheckFields() override {
    // CIMD2 has no port fields of its own to check.
    if (!kind_.ucp) return true;
    // A blank local port passes (PortField gives 0); only a given value outside 1 to 65535 is
    // refused.
    if (PortField(Text("localPort")) < 0) return Fail("Invalid Port Number", "localPort");
    // The receive port is checked only when receiving is on, because it is ignored and cleared
    // otherwise.
    if (Checked("receive") && PortField(Text("receivePort")) < 0) return Fail("Invalid Port Number", "receivePort");
    return true;
  }

  bool RunTest() override {
    // CIMD2, or a blank UCP local port, opens the socket with port 0.
    const unsigned localPort = kind_.ucp ? static_cast<unsigned>(PortField(Text("localPort"))) : 0;
    net::Opened socket = net::OpenSocket(AF_INET, std::string(), static_cast<uint16_t>(localPort));
    if (!socket) {
      // A failure at any step other than bind is reported against the host field; only a bind
      // failure points to the local port.
      if (socket.failedStep != net::Step::kBind) return Fail("General socket error", "host");
      return Fail("Unable to bind to local UCP port " + std::to_string(localPort), "localPort");
    }
    const std::string protocol = kind_.protocol;
    // The clients get the host as typed, "#n" included.
    if (kind_.connect(socket.fd.get(), host().c_str(), serverPort()) != 0) {
      return Fail(Replaced("Unable to connect to " + protocol + " server at %s:%u", host(), serverPort()), "host");
    }
    // Logs in with the user and password as typed now, not the stored values, so the test checks
    // what OK would save.
    const int result = kind_.login(socket.fd.get(), Text("user").c_str(), Text("password").c_str());
    // The socket is closed before the result is looked at, so it is released on failure as well as
    // on success.
    CloseSocketGracefully(std::move(socket.fd), kCloseSeconds);
    if (result != 0) {
      return Fail("Unable to login to " + protocol + " server with specified parameters.\r\n" + kind_.errorText(result),
                  "host");
    }
    Information(protocol + " Connection OK");
    return true;
  }

  void AppendEntries() override {
    // When receiving is off, the local user and MMS keys are written empty or "No" whatever the
    // controls show.
    const bool receive = Checked("receive");
    const std::string localUser = receive ? LocalUser() : std::string();
    const std::string mms = receive && Checked("receiveMMS") ? "Yes" : "No";
    const std::string keepAlive = NumberOrEmpty(Text("keepAlive"));
    Changed(ucp_row::userName, Text("user"));
    Changed(ucp_row::password, Text("password"));
    Changed(ucp_row::receive, receive ? "Yes" : "No");
    // The two branches write the same kinds of keys in a different order per protocol; keep each
    // order when adding keys.
    if (kind_.ucp) {
      Changed(link_row::ReceiveMMS, mms);
      Changed(ucp_row::localPort, NumberOrEmpty(Text("localPort")));
      // Cleared when receiving is off, so a stale receive port does not stay stored.
      Changed(ucp_row::receivePort, receive ? NumberOrEmpty(Text("receivePort")) : std::string());
      Changed(link_row::RouteLocal, localUser);
      Changed(ucp_row::keepAliveSeconds, keepAlive);
    } else {
      Changed(link_row::RouteLocal, localUser);
      Changed(link_row::ReceiveMMS, mms);
      Changed(ucp_row::keepAliveSeconds, keepAlive);
      Changed(ucp_row::SenderPrefix, Text("senderPrefix"));
    }
    AppendSender();
    AppendRouting();
  }

 private:
  void EnableReceive() {
    const bool receive = Checked("receive");
    Enable("routeLocal", receive);
    Enable("receiveMMS", receive);
    if (kind_.ucp) Enable("receivePort", receive);
    // MMS Settings only makes sense when both receiving and MMS receiving are on.
    Enable("mmsSettings", receive && Checked("receiveMMS"));
  }

  // Returns false so that callers can write "return Fail(...)" in a check.
  bool Fail(const std::string& text, const char* field) {
    Error(text, field);
    return false;
  }

  TextSmscKind kind_;
};

// Building a std::string from a null pointer is undefined, so a null error text becomes "".
std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

int Run(UiPort& port, TextSmscKind kind, ConnectionDialogContext context, std::string& buffer) {
  TextSmscDialog dialog(std::move(kind), std::move(context), buffer);
  // Any result other than OK, including a close, counts as Cancel (0).
  return port.Modal(dialog) == kIdOk ? 1 : 0;
}

}  // namespace

int RunUcpDialog(UiPort& port, const BrevikShellApi* brevik, ConnectionDialogContext context, std::string& buffer) {
  // Returns before any dialog is built when Brevik is not bound, leaving buffer untouched.
  if (brevik == nullptr) return -1;
  // The lambdas capture the library pointer, which must stay valid while the modal dialog runs
  // inside Run.
  TextSmscKind kind{"UCP/EMI Connection", "UCP - ", "UCP", true,
                    [brevik](int s, const char* host, unsigned p) { return brevik->UCPConnect(s, "", host, p); },
                    [brevik](int s, const char* user, const char* pw) { return brevik->UCPBind(s, "", user, pw); },
                    [brevik](int code) { return TextOf(brevik->UCPErrorText(code)); }};
  return Run(port, std::move(kind), std::move(context), buffer);
}

int RunCimdDialog(UiPort& port, const TalvornShellApi* talvorn, ConnectionDialogContext context, std::string& buffer) {
  // The same early -1 for a missing Talvorn binding.
  if (talvorn == nullptr) return -1;
  // The Talvorn calls take the empty string first and the socket second, the reverse of the Brevik
  // calls above.
  TextSmscKind kind{"CIMD2 Connection", "CIMD - ", "CIMD", false,
                    [talvorn](int s, const char* host, unsigned p) { return talvorn->CIMDConnect("", s, host, p); },
                    [talvorn](int s, const char* user, const char* pw) { return talvorn->CIMDBind("", s, user, pw); },
                    [talvorn](int code) { return TextOf(talvorn->CIMDErrorText(code)); }};
  return Run(port, std::move(kind), std::move(context), buffer);
}
