// The web listener threads: accept with a 30-second wait and start one
// connection thread per accepted socket. Until the request handler exists,
// InternalProcessConnection here answers every request with "501".
#include "gateway/web/listen_for_connections.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "gateway/core/listeners.h"
#include "platform/net.h"
#include "shared/frame/library_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr std::chrono::seconds kRequestWait{10};
constexpr std::chrono::seconds kCloseDrain{1};
constexpr size_t kRequestHeadLimit = 16384;
constexpr int kHandshakeWaitSeconds = 30;

// Receive and send time limits of a blocking socket; 0 removes them.
void SetSocketTimeouts(int socket, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void ListenerBody(int listenSocket, const char* tag, void (*connection)(int)) {
  RunAcceptLoop(listenSocket, tag, [tag, connection](int socket) {
    if (!StartGatewayThread([socket, connection] { connection(socket); })) {
      WriteDebugLog(tag, "Error starting thread");
      ::close(socket);
    }
  });
}

// Reads the request head (up to the empty line, a size limit or a time limit)
// so that closing the connection does not reset it before the answer is read.
void ReadRequestHead(int socket, HalvecSession session, const HalvecApi* ssl) {
  std::string head;
  char buffer[2048];
  const Deadline deadline = Deadline::After(kRequestWait);
  while (head.size() < kRequestHeadLimit && head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos && !StopRequested.load()) {
    bool pending = session && ssl && ssl->sslDataPending(session) > 0;
    if (!pending && net::WaitReadable(socket, deadline, &StopRequested) != net::Status::kOk) return;
    long n = session ? ssl->sslRecv(session, buffer, sizeof buffer)
                     : ::recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
}

void SendAll(int socket, HalvecSession session, const HalvecApi* ssl, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    long n = session ? ssl->sslSend(session, data.data() + sent, static_cast<int>(data.size() - sent))
                     : ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Ends our side first and lets the client's last bytes drain briefly, so the
// answer is not lost to a reset.
void CloseConnection(int socket) {
  ::shutdown(socket, SHUT_WR);
  (void)net::Drain(socket, {Deadline::After(kCloseDrain)});  // what the client still sends is of no use
  ::close(socket);
}

}  // namespace

void ThreadListenForConnections(int listenSocket) {
  ThreadFrame frame("ThreadListenForConnections");
  ListenerBody(listenSocket, "ThreadListenForConnections", &ThreadProcessConnection);
}

void ThreadListenForSSLConnections(int listenSocket) {
  // Registered under this spelling: the status pages and tools look for it.
  ThreadFrame frame("ThreadLsitenForSSLConnections");
  ListenerBody(listenSocket, "ThreadListenForSSLConnections", &ThreadProcessSSLConnection);
}

void ThreadProcessConnection(int socket) { InternalProcessConnection(socket, nullptr); }

void ThreadProcessSSLConnection(int socket) {
  const HalvecApi* ssl = LoadHalvecLibrary();
  char diagnostic[kHalvecDiagnosticSize] = {};
  // A client that connects and never completes the handshake must not hold
  // the thread (and with it the shutdown) for longer than this.
  SetSocketTimeouts(socket, kHandshakeWaitSeconds);
  HalvecSession session = ssl ? ssl->sslAcceptSession(socket, diagnostic) : nullptr;
  SetSocketTimeouts(socket, 0);
  if (!session) {
    WriteDebugLog("ThreadProcessSSLConnection", diagnostic);
    ::close(socket);
    return;
  }
  InternalProcessConnection(socket, session);
}

void InternalProcessConnection(int socket, HalvecSession session) {
  ThreadFrame frame("InternalProcessConnection");
  const HalvecApi* ssl = session ? LoadHalvecLibrary() : nullptr;
  WriteDebugLogF("ThreadProcessConnection", "Processing connection from %s...", net::PeerAddressText(socket).c_str());
  ReadRequestHead(socket, session, ssl);
  SendAll(socket, session, ssl,
          "HTTP/1.0 501 Not Implemented\r\n"
          "Content-Type: text/plain\r\n"
          "Content-Length: 16\r\n"
          "Connection: close\r\n"
          "\r\n"
          "Not Implemented\n");
  if (session) ssl->sslFreeSession(session);
  CloseConnection(socket);
}
