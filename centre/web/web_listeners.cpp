// The centre's web listeners on the shared listener runner and server frame
// (see web_listeners.h).
#include "centre/web/web_listeners.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "centre/core/centre_settings.h"
#include "centre/core/centre_threads.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/listen_socket.h"
#include "shared/frame/product_title.h"
#include "shared/frame/status_area.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_server.h"
#include "shared/queue/alerts.h"
#include "shared/settings/pavo_settings.h"

namespace {

constexpr uint16_t kDefaultWebPort = 8080;

// The one route until the centre's pages are built.
void NotImplemented(const HttpServerRequest&, HttpAnswer& answer) {
  answer.status = HttpStatus::kNotImplemented;
  answer.closeConnection = true;
}
// The only route; every request the server frame matches to it gets NotImplemented.
constexpr HttpRoute kCentreRoutes[] = {{"", "", true, false, &NotImplemented}};

// The plain and TLS option sets differ only in the tls flag; both share the route table and the
// handshake tag.
HttpServerOptions MakeOptions(bool tls) {
  HttpServerOptions o;
  o.routes = kCentreRoutes;
  o.tls = tls;
  o.handshakeTag = "ThreadProcessSSLConnection";
  return o;
}

// Both option sets are built once, on first use, and live for the whole process. This matters
// because Serve's connection lambda captures the returned reference, which must stay valid for as
// long as any connection runs.
const HttpServerOptions& ServerOptions(bool tls) {
  static const HttpServerOptions plain = MakeOptions(false);
  static const HttpServerOptions secure = MakeOptions(true);
  return tls ? secure : plain;
}

// Blocks in RunCentreAcceptLoop for the life of the listener. Each accepted connection is handled
// by the lambda with the options chosen by tls.
void Serve(const ListenerSlot& slot, const char* tag, bool tls) {
  const HttpServerOptions& options = ServerOptions(tls);
  RunCentreAcceptLoop(slot, tag, "InternalProcessConnection", kCentreWebListenerLimits,
                      [&options](ListenerConnection& connection) {
                        TraceLineBatch traceBatch;  // a connection's lines leave together, and before each wait
                        WriteDebugLogF("InternalProcessConnection", "Processing connection from %s...",
                                       connection.peer().c_str());
                        (void)ServeHttpConnection(connection, options);  // the count is for other callers
                        WriteDebugLog("InternalProcessConnection", "Processing Complete");
                      });
}

// Both the web and the SSL threads report under the tag ThreadListenForConnections, whichever port
// failed.
void ReportWebPortFailure(uint16_t port) {
  char text[256];
  std::snprintf(text, sizeof text, "%s service unable to allocate web port %u.", kProductTitle, unsigned(port));
  ReportListenerFailure("ThreadListenForConnections", text);
}

// Set by StartDynamicListenerOnce and by the dynamic thread itself, so at most one dynamic
// listener is started through StartDynamicListenerOnce.
std::atomic<bool> g_dynamicStarted{false};

}  // namespace

ListenerSlot& WebListenerSlot() {
  static ListenerSlot slot;
  return slot;
}
ListenerSlot& SSLListenerSlot() {
  static ListenerSlot slot;
  return slot;
}
ListenerSlot& DynamicListenerSlot() {
  static ListenerSlot slot;
  return slot;
}

void StartDynamicListenerOnce() {
  // exchange returns the earlier value, so only the first caller sees false and starts the thread.
  // Main (when the web port is 0) and the web thread's first bind failure may both call this;
  // later calls return here.
  if (g_dynamicStarted.exchange(true)) return;
  (void)StartCentreThread("ThreadListenForConnectionsDynamic", &ThreadListenForConnectionsDynamic);  // traced
}

namespace {
// The web or SSL port bound: the status bytes, the trace, then the accept loop.
void ServeBoundWebPort(ListenerSlot& slot, UniqueFd fd, uint16_t port, const char* tag, const char* started, bool tls) {
  // The slot holds the socket before the status bytes announce the port as started, and before
  // Serve blocks.
  slot.Set(std::move(fd));
  SetPavoStatus(kPavoWebPortFailed, 0);
  SetPavoStatus(kPavoWebStarted, 1);
  WriteDebugLogF(tag, "%s%u", started, unsigned(port));
  Serve(slot, tag, tls);
}
}  // namespace

void ThreadListenForConnections() {
  BindRetry rules;
  rules.port = [] {
    const uint16_t port = CentrePortNumber(pavo::WebPort());
    return port == 0 ? kDefaultWebPort : port;
  };
  rules.failed = [](uint16_t port, bool first) {
    // On the first failure the dynamic listener is started, so a port is served while the web port
    // keeps being retried.
    if (first) {
      ReportWebPortFailure(port);
      StartDynamicListenerOnce();
    }
    SetPavoStatus(kPavoWebPortFailed, 1);
  };
  uint16_t port = 0;
  UniqueFd fd = BindListenerWithRetry(rules, port);
  if (fd)
    ServeBoundWebPort(WebListenerSlot(), std::move(fd), port, "ThreadListenForConnections",
                      "Qiv PAVO server started on port number ", false);
}

void ThreadListenForSSLConnections() {
  BindRetry rules;
  rules.port = [] {
    const uint16_t port = CentrePortNumber(pavo::WebPortSSL());
    // An SSL port of 0 gets no default: it is passed on as -1, unlike the 8080 fallback of the
    // plain web port.
    return port == 0 ? -1 : static_cast<int>(port);
  };
  rules.failed = [](uint16_t port, bool first) {
    // Reports the failure, but unlike the plain web port starts no dynamic listener.
    if (first) ReportWebPortFailure(port);
    SetPavoStatus(kPavoWebPortFailed, 1);
  };
  uint16_t port = 0;
  UniqueFd fd = BindListenerWithRetry(rules, port);
  if (fd)
    ServeBoundWebPort(SSLListenerSlot(), std::move(fd), port, "ThreadListenForSSLConnections",
                      "Qiv PAVO server started on SSL/TLS port number ", true);
}

void ThreadListenForConnectionsDynamic() {
  // Marking itself started keeps a later StartDynamicListenerOnce from starting a second copy,
  // even when this thread was started another way.
  g_dynamicStarted.store(true);
  const char* step = nullptr;
  int error = 0;
  // Port 0 lets the system choose. On failure, step names the socket call that failed and error
  // holds its code.
  UniqueFd fd = OpenTcpListener(CentreBindAddress(), 0, &step, &error);
  if (!fd) {
    WriteDebugLogF("ThreadListenForConnectionsDynamic", "Error %d at socket %s", error, step);
    return;
  }
  // The chosen port is read before the descriptor moves into the slot.
  const uint16_t port = SocketPort(fd.get());
  DynamicListenerSlot().Set(std::move(fd));
  WriteDebugLogF("ThreadListenForConnectionsDynamic", "Qiv PAVO server started on dynamic port number %u",
                 unsigned(port));
  // The gateway posts to this port while it is recorded.
  if (PavoIniWriteProfileString("PAVO", "WebPortDynamic", std::to_string(port).c_str()) == 0)
    WriteDebugLog("ThreadListenForConnectionsDynamic", "Error writing WebPortDynamic to PAVO.INI");
  Serve(DynamicListenerSlot(), "ThreadListenForConnectionsDynamic", false);
}
