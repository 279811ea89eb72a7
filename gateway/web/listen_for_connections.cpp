// The web listener threads: accept with a 30-second wait and start one
// connection thread per accepted socket. Until the request handler exists,
// InternalProcessConnection here answers every request with "501".
#include "gateway/web/listen_for_connections.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "gateway/core/listeners.h"
#include "platform/net.h"
#include "platform/stream.h"
#include "shared/frame/library_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/tls_stream.h"

namespace {

constexpr std::chrono::seconds kRequestWait{10};
constexpr std::chrono::seconds kCloseDrain{1};
constexpr size_t kRequestHeadLimit = 16384;
constexpr std::chrono::seconds kHandshakeWait{30};
// The answer is short: a client that does not take it within this is gone.
constexpr std::chrono::seconds kAnswerWait{30};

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
void ReadRequestHead(net::Stream& stream) {
  std::string head;
  char buffer[2048];
  const net::IoLimits limits{Deadline::After(kRequestWait), std::chrono::milliseconds(0), &StopRequested};
  while (head.size() < kRequestHeadLimit && head.find("\r\n\r\n") == std::string::npos &&
         head.find("\n\n") == std::string::npos) {
    const net::IoResult r = stream.ReadSome(buffer, limits);
    if (!r.ok()) return;
    head.append(buffer, r.done);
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

void ThreadProcessConnection(int socket) {
  {
    net::SocketStream stream(socket);
    InternalProcessConnection(stream);
  }
  CloseConnection(socket);
}

void ThreadProcessSSLConnection(int socket) {
  // A client that connects and never completes the handshake must not hold
  // the thread (and with it the shutdown) for longer than this.
  std::string diagnostic;
  std::unique_ptr<TlsStream> stream = TlsStream::Accept(socket, Deadline::After(kHandshakeWait), diagnostic);
  if (!stream) {
    WriteDebugLog("ThreadProcessSSLConnection", diagnostic.c_str());
    ::close(socket);
    return;
  }
  InternalProcessConnection(*stream);
  stream.reset();  // the session ends before the socket closes
  CloseConnection(socket);
}

void InternalProcessConnection(net::Stream& stream) {
  ThreadFrame frame("InternalProcessConnection");
  WriteDebugLogF("ThreadProcessConnection", "Processing connection from %s...",
                 net::PeerAddressText(stream.Socket()).c_str());
  ReadRequestHead(stream);
  (void)stream.WriteAll(std::string_view("HTTP/1.0 501 Not Implemented\r\n"
                                         "Content-Type: text/plain\r\n"
                                         "Content-Length: 16\r\n"
                                         "Connection: close\r\n"
                                         "\r\n"
                                         "Not Implemented\n"),
                        {Deadline::After(kAnswerWait), std::chrono::milliseconds(0), &StopRequested});  // the connection closes either way
}
