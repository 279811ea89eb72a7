// Sending, the link check and the socket wait of Corvale. Sends go through
// the stream: a peer that stops reading gets 30 s without progress before
// the send fails.
#include "smpp/transport.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "platform/stream.h"
#include "shared/http/tls_stream.h"
#include "smpp/debug_log.h"
#include "smpp/library_frame.h"

namespace corvale {
namespace {

constexpr std::chrono::seconds kSendStall{30};  // a send that makes no progress this long fails

}  // namespace

int SendData(int socket, SMPPSession session, std::span<const uint8_t> data) {
  const net::IoLimits limits{Deadline::Never(), kSendStall};
  if (UseSsl(session)) {
    TlsStream stream(socket, session, SslApi(), TlsStream::Ownership::kBorrowed);
    const net::IoResult r = stream.WriteAll(data, limits);
    return r.ok() ? static_cast<int>(r.done) : -1;
  }
  if (data.empty()) return 0;
  net::SocketStream stream(socket);
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  size_t sent = 0;
  while (sent < bytes.size()) {
    const net::IoResult r = stream.WriteSome(bytes.substr(sent), limits);
    if (!r.ok()) {
      errno = r.error;
      WriteSocketTrace(socket, "SendData", FormatText("Error on send data %u", static_cast<unsigned>(errno)));
      return -1;
    }
    sent += r.done;
    if (sent < data.size()) {
      WriteSocketTrace(socket, "SendData",
                       FormatText("Sent %u bytes of %u total", static_cast<unsigned>(sent),
                                  static_cast<unsigned>(data.size())));
    }
  }
  return static_cast<int>(sent);
}

Peek PeekSocket(int socket, std::span<uint8_t> into, int* count) {
  for (;;) {
    const long n = net::PeekNow(socket, std::span<char>(reinterpret_cast<char*>(into.data()), into.size()));
    if (n >= 0) {
      *count = static_cast<int>(n);
      return Peek::Seen;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Peek::Nothing;
    if (errno == EBADF || errno == ENOTSOCK) return Peek::BadSocket;
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0) return Peek::Failed;
    *count = waiting;
    return Peek::Seen;
  }
}

LinkState CheckLinkState(int socket) {
  constexpr const char* kTag = "SMPPCheckLinkStatus";
  // Nothing to read is an idle link, an octet a readable one, the end of the
  // stream a closed one.
  uint8_t octet = 0;
  int waiting = 0;
  switch (PeekSocket(socket, std::span<uint8_t>(&octet, 1), &waiting)) {
    case Peek::Nothing:
      return LinkState::Idle;
    case Peek::BadSocket:
      WriteSocketTrace(socket, kTag, FormatText("SMPP Debug:  select failed, WSAGetLastError reports %lu", LastSocketError()));
      return LinkState::Down;
    case Peek::Failed:
      WriteSocketTrace(socket, kTag,
                       FormatText("SMPP Debug:  ioctlsocket failed, WSAGetLastError reports %lu", LastSocketError()));
      return LinkState::Down;
    case Peek::Seen:
      break;
  }
  if (waiting > 0) return LinkState::Readable;
  ::shutdown(socket, SHUT_WR);
  WriteSocketTrace(socket, kTag, "SMPP Debug:  ioctlsocket failed, no data");
  return LinkState::Down;
}

int CheckLinkStatus(int socket) { return CheckLinkState(socket) != LinkState::Down ? 1 : 0; }

bool SendTraced(int socket, SMPPSession session, std::span<const uint8_t> pdu, const char* tag, const char* failText) {
  TracePDU(Direction::Sent, socket, pdu);
  if (SendData(socket, session, pdu) < static_cast<int>(pdu.size())) {
    WriteSocketTrace(socket, tag, failText);
    return false;
  }
  return true;
}

void SendAnswer(int socket, SMPPSession session, std::span<const uint8_t> pdu, bool dump) {
  if (dump) TracePDU(Direction::Sent, socket, pdu);
  SendData(socket, session, pdu);
}

}  // namespace corvale
