// Opening and closing an SMPP session of a link.
#include "gateway/links/smpp_connection.h"

#include <algorithm>
#include <cstdio>

#include "gateway/core/gateway_settings.h"
#include "gateway/links/smpp_socket_options.h"
#include "outside/halvec/halvec.h"
#include "platform/net.h"
#include "shared/http/halvec_binding.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

// TLS diagnostics go under this tag whatever tag the caller passes.
constexpr const char* kTag = "ThreadProcessModem";

// The TLS library is loaded only when the gateway settings mark SSL usable. Otherwise this returns
// nullptr and every TLS step is skipped.
const HalvecApi* UsableSsl() { return g_GatewaySettings.sslUsable ? LoadHalvecLibrary() : nullptr; }

}  // namespace

bool OpenSmppConnection(const CorvaleApi* api, const std::string& link, const SmppSet& s, const std::string& host,
                        int linkPort, bool receiver, int bindCommand, SmppConnection& c, std::string& failure,
                        const char* tag) {
  char text[600];
  // Starts from an empty connection, so a failed attempt leaves neither socket nor session behind.
  c = SmppConnection();
  if (api == nullptr) {
    failure = "SMPP Failure -- Support DLL CORVALE.DLL did not initialize";
    return false;
  }
  // The receiver flag selects which pair of configured ports this attempt uses.
  uint32_t localPort = receiver ? s.receiverPort.local : s.senderPort.local;
  uint32_t remotePort = receiver ? s.receiverPort.remote : s.senderPort.remote;
  // Binds locally when either a bind address or a local port is configured; otherwise the system
  // picks the local end.
  const bool bindLocal = !s.bindAddress.empty() || localPort != 0;
  // A local port above 65535 cannot be bound, so no socket is opened for it.
  net::Opened opened = localPort > 65535 ? net::Opened{}
                       : bindLocal       ? net::OpenSocket(AF_INET, s.bindAddress, static_cast<uint16_t>(localPort))
                                         : net::OpenSocket(AF_INET);
  // A failure to create the socket is reported apart from a failure to bind it.
  if (opened.failedStep == net::Step::kSocket) {
    failure = "SMPP Failure -- General Socket Error";
    return false;
  }
  if (!opened) {
    snprintf(text, sizeof text, "SMPP Failure -- Unable to bind to SMPP %s port %u", receiver ? "receiver" : "sender",
             localPort);
    failure = text;
    return false;
  }
  if (localPort != 0) WriteDebugLogF(tag, "Debug:  SMPP %s port bound to %u", receiver ? "receiver" : "sender", localPort);
  const int sock = opened.fd.get();
  // A configured remote port overrides the port in the link name. For example, 0 falls back to
  // linkPort.
  int port = remotePort != 0 ? static_cast<int>(remotePort) : linkPort;
  if (api->SMPPConnect(sock, link.c_str(), host.c_str(), port) != 0) {
    snprintf(text, sizeof text, "SMPP Failure -- Unable to connect to SMPP server at %s:%u", host.c_str(),
             static_cast<unsigned>(port));
    failure = text;
    (void)net::CloseGracefully(std::move(opened.fd));
    return false;
  }
  const HalvecApi* ssl = UsableSsl();
  // TLS runs only when the library is usable and the link asks for it; otherwise the session stays
  // nullptr and SMPP runs in plain text.
  if (ssl != nullptr && s.useSSL) {
    char diagnostic[kHalvecDiagnosticSize] = {};
    c.session = ssl->sslInitSession(sock, diagnostic);
    if (c.session == nullptr) {
      snprintf(text, sizeof text,
               "SMPP Failure -- Unable to negotiate SSL/TLS connection with SMPP server at %s:%u", host.c_str(),
               static_cast<unsigned>(port));
      failure = text;
      WriteDebugLog(kTag, diagnostic);
      (void)net::CloseGracefully(std::move(opened.fd));
      return false;
    }
    // Non-empty diagnostics from a successful handshake are traced as well.
    if (diagnostic[0] != '\0') WriteDebugLog(kTag, diagnostic);
  }
  // The bind goes over the TLS session when there is one, else over the plain socket.
  int status = api->SMPPBind(sock, c.session, link.c_str(), static_cast<int>(s.interfaceVersion), bindCommand,
                             s.systemId.c_str(), s.password.c_str(), s.systemType.c_str());
  if (status != 0) {
    // A bind the library could not build never reached the SMSC: say so, not a refusal.
    failure = std::string(status == SMPP_ERR_NOT_SENT
                              ? "SMPP Failure -- Bind not sent to SMPP server, check the link's parameters:  "
                              : "SMPP Failure -- Unable to login to SMPP server with specified parameters:  ") +
              api->SMPPErrorText(status);
    // The session is freed before its socket is closed.
    if (c.session != nullptr && ssl != nullptr) ssl->sslFreeSession(c.session);
    c.session = nullptr;
    (void)net::CloseGracefully(std::move(opened.fd));
    return false;
  }
  // The socket passes to c only here, after a successful bind. The raw sock stays valid for the
  // options call below.
  c.socket = std::move(opened.fd);
  WriteDebugLogF(tag, "SMPP connection OK %s", link.c_str());
  SetSMPPSocketOptions(sock);
  return true;
}

void CloseSmppConnection(const CorvaleApi* api, const std::string& link, const SmppSet& s, SmppConnection& c,
                         bool unbind) {
  // Nothing open means nothing to do, so a second close is harmless.
  if (!c.socket) return;
  // The unbind is skipped when the caller does not ask for it or the library is absent; the
  // session and socket are still released.
  if (unbind && api != nullptr) api->SMPPUnbind(c.fd(), c.session, link.c_str(), static_cast<int>(s.interfaceVersion));
  const HalvecApi* ssl = UsableSsl();
  if (c.session != nullptr && ssl != nullptr) ssl->sslFreeSession(c.session);
  c.session = nullptr;
  (void)net::CloseGracefully(std::move(c.socket));  // what the SMSC still sends is of no use
}

// A plain connection has no session and so never reports pending data.
bool SmppDataPending(const SmppConnection& c) {
  const HalvecApi* ssl = c.session != nullptr ? UsableSsl() : nullptr;
  return ssl != nullptr && ssl->sslDataPending(c.session) > 0;
}

void SplitLinkAddress(const std::string& link, std::string& host, int& port) {
  host.clear();
  port = 0;
  // Skips the seven characters of the "SMPP - " prefix. For example, "SMPP - host:2775" gives
  // "host" and 2775, and a name shorter than the prefix leaves an empty remainder.
  SplitHostPort(std::string_view(link).substr(std::min<size_t>(7, link.size())), host, port);
}
