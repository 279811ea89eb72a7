// The web listener threads: accept with a 30-second wait and start one
// connection thread per accepted socket. Until the request handler exists,
// InternalProcessConnection here answers every request with "501".
#include "gateway/web/listen_for_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gateway/core/listeners.h"
#include "shared/frame/library_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr int kRequestWaitMs = 10000;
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

long long NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000ll + ts.tv_nsec / 1000000;
}

// Reads the request head (up to the empty line, a size limit or a time limit)
// so that closing the connection does not reset it before the answer is read.
void ReadRequestHead(int socket, HalvecSession session, const HalvecApi* ssl) {
  std::string head;
  char buffer[2048];
  long long deadline = NowMs() + kRequestWaitMs;
  while (head.size() < kRequestHeadLimit && head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos && !StopRequested.load()) {
    bool pending = session && ssl && ssl->sslDataPending(session) > 0;
    if (!pending) {
      long long left = deadline - NowMs();
      if (left <= 0) return;
      pollfd p{socket, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
      if (r < 0) return;
      if (r == 0) continue;
    }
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
  char buffer[512];
  long long deadline = NowMs() + 1000;
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{socket, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    if (::recv(socket, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::close(socket);
}

std::string PeerAddress(int socket) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  char dotted[INET_ADDRSTRLEN] = "";
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET)
    ::inet_ntop(AF_INET, &sa.sin_addr, dotted, sizeof dotted);
  return dotted;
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
  WriteDebugLogF("ThreadProcessConnection", "Processing connection from %s...", PeerAddress(socket).c_str());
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
