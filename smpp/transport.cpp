// Sending, the link check and the socket wait of Corvale. Sends without SSL
// never block: a peer that stops reading gets 30 s without progress before
// the send fails.
#include "smpp/transport.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/net.h"
#include "smpp/debug_log.h"
#include "smpp/library_frame.h"

namespace corvale {
namespace {

constexpr std::chrono::seconds kSendStall{30};  // a send that makes no progress this long fails

// One sslSend. The SSL layer writes on the blocking socket and would wait
// for ever on a peer that stopped reading, so the socket gets a send time
// limit for the call when it has none (the caller's own is kept).
int SendSsl(int socket, SMPPSession session, std::span<const uint8_t> data) {
  timeval old{};
  socklen_t length = sizeof old;
  bool bound = false;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &old, &length) == 0 && old.tv_sec == 0 && old.tv_usec == 0) {
    timeval limit{static_cast<time_t>(kSendStall.count()), 0};
    bound = ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
  }
  int sent = SslApi()->sslSend(session, data.data(), static_cast<int>(data.size()));
  if (bound) ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &old, sizeof old);
  return sent;
}

}  // namespace

int SendData(int socket, SMPPSession session, std::span<const uint8_t> data) {
  if (UseSsl(session)) return SendSsl(socket, session, data);
  if (data.empty()) return static_cast<int>(::send(socket, data.data(), 0, MSG_NOSIGNAL));
  size_t sent = 0;
  Deadline stall = Deadline::After(kSendStall);
  while (sent < data.size()) {
    ssize_t r = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer is not reading: wait for room, but not for ever.
      if (net::WaitWritable(socket, stall) == net::Status::kOk) continue;
      errno = ETIMEDOUT;
    }
    if (r < 1) {
      WriteSocketTrace(socket, "SendData", FormatText("Error on send data %u", static_cast<unsigned>(errno)));
      return -1;
    }
    sent += static_cast<size_t>(r);
    stall = Deadline::After(kSendStall);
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
    ssize_t n = ::recv(socket, into.data(), into.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) {
      *count = static_cast<int>(n);
      return Peek::Seen;
    }
    if (errno == EINTR) continue;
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
