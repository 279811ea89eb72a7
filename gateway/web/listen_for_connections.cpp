// The web listener threads (plain and SSL) on the shared listener runner, and
// the connection threads it starts, served by the HTTP server frame through
// the web interface's route tables.
#include "gateway/web/listen_for_connections.h"

#include <chrono>

#include "gateway/core/gateway_threads.h"
#include "gateway/web/multipart_form.h"
#include "gateway/web/web_connection.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/http/http_server.h"
#include "shared/http/listener_runner.h"

namespace {

// A change to TARSK.INI made by another program is seen by the next request
// begun this long after it at the latest; this process's own writes at once.
constexpr std::chrono::milliseconds kWebSettingsRecheck{1000};

HttpServerOptions WebOptions(bool tls) {
  HttpServerOptions o;
  o.routes = WebRoutes(tls);
  // A request that never came whole is not acted on: no half-read submission.
  o.answerIncomplete = false;
  o.requestWait = std::chrono::seconds(10);
  o.silenceSeconds = 10;
  o.spoolFolder = &RequestBodyFolder;
  o.tls = tls;
  o.handshakeWait = std::chrono::seconds(30);
  o.handshakeTag = "ThreadProcessSSLConnection";
  o.refusalTag = "ThreadProcessConnection";
  return o;
}

void ListenerBody(int listenSocket, const char* tag, bool tls) {
  static const HttpServerOptions plain = WebOptions(false);
  static const HttpServerOptions secure = WebOptions(true);
  const HttpServerOptions& options = tls ? secure : plain;
  ListenerRunner runner(tag, kWebListenerLimits, &StartServiceThread);
  runner.Run(
      listenSocket,
      [&options](ListenerConnection& connection) {
        ThreadFrame frame("InternalProcessConnection");
        TraceLineBatch traceBatch;  // a connection's lines leave together, and before each wait
        // The settings files are looked at once for the connection's requests
        // (again when one is older than the recheck), not at each of their reads.
        IniReadBatch settings(kWebSettingsRecheck);
        WriteDebugLogF("ThreadProcessConnection", "Processing connection from %s...", connection.peer().c_str());
        (void)ServeHttpConnection(connection, options);  // the count is for other listeners
        WriteDebugLog("ThreadProcessConnection", "Request processing complete");
      },
      [](UniqueFd socket) { CloseSocketGracefully(std::move(socket), 1); });
}

}  // namespace

void ThreadListenForConnections(int listenSocket) {
  ThreadFrame frame("ThreadListenForConnections");
  ListenerBody(listenSocket, "ThreadListenForConnections", false);
}

void ThreadListenForSSLConnections(int listenSocket) {
  // Registered under this spelling: the status pages and tools look for it.
  ThreadFrame frame("ThreadLsitenForSSLConnections");
  ListenerBody(listenSocket, "ThreadListenForSSLConnections", true);
}
