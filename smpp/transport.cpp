// Sending, the link check and the PDU read loop of Corvale. The loop takes
// exactly the 4-octet length first and then only the octets of that PDU, so a
// following PDU stays in the socket; a length outside 16..4096 is refused
// before anything of its body is read.
#include "smpp/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "smpp/debug_log.h"
#include "smpp/delivery.h"
#include "smpp/library_frame.h"
#include "smpp/server_intake.h"
#include "smpp/settings.h"
#include "smpp/submit_window.h"

namespace corvale {
namespace {

constexpr const char* kLoopTag = "WaitForResponseSMPP";
constexpr int64_t kPduCompleteMs = 15000;   // a PDU must complete within this after its length
constexpr int64_t kSendStallMs = 30000;     // a send that makes no progress this long fails
constexpr int kPollCountedLimit = 4;        // counted PDUs handled by one 0-second poll
constexpr int kPollHandledLimit = 256;      // any PDUs handled by one 0-second poll

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void LoopTrace(int socket, const std::string& text) { WriteSocketTrace(socket, kLoopTag, text); }

unsigned long LastError() { return static_cast<unsigned long>(errno); }

// 1 readable, 0 timed out, -1 failed. poll ignores a negative descriptor
// (it would report a closed socket as quiet, hence alive), so that fails here.
int PollReadable(int socket, int64_t timeoutMs) {
  if (socket < 0) {
    errno = EBADF;
    return -1;
  }
  pollfd p{socket, POLLIN, 0};
  int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(timeoutMs));
    if (r < 0 && errno == EINTR) {
      timeoutMs = deadline - MonotonicMs();
      if (timeoutMs < 0) timeoutMs = 0;
      continue;
    }
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
  }
}

bool BytesWaiting(int socket, int* count) {
  int n = 0;
  if (::ioctl(socket, FIONREAD, &n) != 0) return false;
  *count = n;
  return true;
}

int SslPending(SMPPSession session) { return UseSsl(session) ? SslApi()->sslDataPending(session) : 0; }

// Reads what is there, never blocking: an SSL read on a blocking socket
// would wait for application data when only TLS housekeeping (a session
// ticket) arrived, so the socket is non-blocking for the call. wouldBlock
// tells that nothing could be read yet.
long RecvSome(int socket, SMPPSession session, uint8_t* into, size_t count, bool& wouldBlock) {
  wouldBlock = false;
  if (UseSsl(session)) {
    int flags = ::fcntl(socket, F_GETFL, 0);
    bool restore = flags >= 0 && (flags & O_NONBLOCK) == 0;
    if (restore) ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    errno = 0;
    long r = SslApi()->sslRecv(session, into, static_cast<int>(count));
    int error = errno;
    if (restore) ::fcntl(socket, F_SETFL, flags);
    if (r < 0 && (error == EAGAIN || error == EWOULDBLOCK)) wouldBlock = true;
    errno = error;
    return r;
  }
  for (;;) {
    ssize_t r = ::recv(socket, into, count, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) wouldBlock = true;
    return static_cast<long>(r);
  }
}

enum class ReadEnd { Done, NothingYet, PollFailed, PollTimedOut, OutOfTime, IoctlFailed, Closed, RecvFailed };

// Reads exactly `count` octets before `deadline`, never more: without SSL
// only what the socket says is waiting, with SSL exactly the remainder. With
// firstMayBeEmpty, a first read that finds nothing ends with NothingYet.
ReadEnd ReadExact(int socket, SMPPSession session, uint8_t* into, size_t count, int64_t deadline, size_t& got,
                  bool firstMayBeEmpty = false) {
  got = 0;
  bool first = true;
  while (got < count) {
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) return ReadEnd::OutOfTime;
    if (SslPending(session) <= 0) {
      int r = PollReadable(socket, left);
      if (r < 0) return ReadEnd::PollFailed;
      if (r == 0) return ReadEnd::PollTimedOut;
    }
    size_t want = count - got;
    if (!UseSsl(session)) {
      int waiting = 0;
      if (!BytesWaiting(socket, &waiting)) return ReadEnd::IoctlFailed;
      if (waiting <= 0) return ReadEnd::Closed;
      if (static_cast<size_t>(waiting) < want) want = static_cast<size_t>(waiting);
    }
    bool wouldBlock = false;
    long r = RecvSome(socket, session, into + got, want, wouldBlock);
    if (wouldBlock) {
      if (first && firstMayBeEmpty) return ReadEnd::NothingYet;
      first = false;
      continue;
    }
    first = false;
    if (r == 0) return ReadEnd::Closed;
    if (r < 0) return ReadEnd::RecvFailed;
    got += static_cast<size_t>(r);
  }
  return ReadEnd::Done;
}

// One sslSend. The SSL layer writes on the blocking socket and would wait
// for ever on a peer that stopped reading, so the socket gets a send time
// limit for the call when it has none (the caller's own is kept).
int SendSsl(int socket, SMPPSession session, std::span<const uint8_t> data) {
  timeval old{};
  socklen_t length = sizeof old;
  bool bound = false;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &old, &length) == 0 && old.tv_sec == 0 && old.tv_usec == 0) {
    timeval limit{static_cast<time_t>(kSendStallMs / 1000), 0};
    bound = ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
  }
  int sent = SslApi()->sslSend(session, data.data(), static_cast<int>(data.size()));
  if (bound) ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &old, sizeof old);
  return sent;
}

void SendAnswer(int socket, SMPPSession session, std::span<const uint8_t> pdu, bool dump, bool checkLink = true) {
  if (checkLink && CheckLinkStatus(socket) != 1) return;
  if (dump) TracePDU(Direction::Sent, socket, pdu);
  SendData(socket, session, pdu);
}

void SendNack(int socket, SMPPSession session, uint32_t status, uint32_t sequence) {
  auto nack = HeaderOnlyPdu(cmd::generic_nack, status, sequence);
  SendAnswer(socket, session, nack, true);
}

}  // namespace

int SendData(int socket, SMPPSession session, std::span<const uint8_t> data) {
  if (UseSsl(session)) return SendSsl(socket, session, data);
  if (data.empty()) return static_cast<int>(::send(socket, data.data(), 0, MSG_NOSIGNAL));
  size_t sent = 0;
  int64_t lastProgress = MonotonicMs();
  while (sent < data.size()) {
    ssize_t r = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer is not reading: wait for room, but not for ever.
      int64_t left = kSendStallMs - (MonotonicMs() - lastProgress);
      pollfd p{socket, POLLOUT, 0};
      if (left > 0) {
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      }
      errno = ETIMEDOUT;
    }
    if (r < 1) {
      WriteSocketTrace(socket, "SendData", FormatText("Error on send data %u", static_cast<unsigned>(errno)));
      return -1;
    }
    sent += static_cast<size_t>(r);
    lastProgress = MonotonicMs();
    if (sent < data.size()) {
      WriteSocketTrace(socket, "SendData",
                       FormatText("Sent %u bytes of %u total", static_cast<unsigned>(sent),
                                  static_cast<unsigned>(data.size())));
    }
  }
  return static_cast<int>(sent);
}

int CheckLinkStatus(int socket) {
  constexpr const char* kTag = "SMPPCheckLinkStatus";
  int r = PollReadable(socket, 0);
  if (r == 0) return 1;
  if (r < 0) {
    WriteSocketTrace(socket, kTag, FormatText("SMPP Debug:  select failed, WSAGetLastError reports %lu", LastError()));
    return 0;
  }
  int waiting = 0;
  if (!BytesWaiting(socket, &waiting)) {
    WriteSocketTrace(socket, kTag,
                     FormatText("SMPP Debug:  ioctlsocket failed, WSAGetLastError reports %lu", LastError()));
    return 0;
  }
  if (waiting > 0) return 1;
  ::shutdown(socket, SHUT_WR);
  WriteSocketTrace(socket, kTag, "SMPP Debug:  ioctlsocket failed, no data");
  return 0;
}

int WaitForResponseSMPP(int socket, SMPPSession session, const char* section, std::optional<Awaited> awaited,
                        PduBuffer& buffer, int seconds, WaitMode mode, const char* account, int* socketError) {
  const int64_t start = MonotonicMs();
  const int64_t limitMs = seconds > 0 ? int64_t{seconds} * 1000 : 0;
  auto elapsed = [&] { return MonotonicMs() - start; };
  // A failed or closed link can answer no outstanding windowed submit.
  auto markError = [&] {
    if (socketError) *socketError = 1;
    FailOutstandingSubmits(socket);
  };
  int counted = 0;
  int handled = 0;
  bool lastDropped = false;

  for (;;) {
    // 1. A clean buffer for each PDU.
    buffer.bytes.fill(0);
    buffer.length = 0;
    lastDropped = false;

    // 2. Wait for data (decrypted data waiting inside the SSL session counts).
    if (SslPending(session) <= 0) {
      int64_t timeoutMs = seconds > 0 ? std::max<int64_t>(1, limitMs - elapsed()) : 0;
      int r = PollReadable(socket, timeoutMs);
      if (r < 0) {
        LoopTrace(socket, FormatText("SMPP Debug:  select failed, WSAGetLastError reports %lu", LastError()));
        markError();
        if (seconds > 60) LoopTrace(socket, "SMPP select timeout");
        return 0;
      }
      if (r == 0) {
        int waiting = 0;
        if (seconds == 0 || !BytesWaiting(socket, &waiting) || waiting == 0) {
          if (seconds > 60) LoopTrace(socket, "SMPP select timeout");
          return 0;
        }
        LoopTrace(socket, FormatText("SMPP Debug:  ioctlsocket reports %u bytes to read, but select failed",
                                     static_cast<unsigned>(waiting)));
      }
    }

    // 3. How much is waiting; nothing at all means the peer has closed.
    int waiting = 0;
    if (!BytesWaiting(socket, &waiting)) {
      LoopTrace(socket, FormatText("SMPP Debug:  ioctlsocket failed, WSAGetLastError reports %lu", LastError()));
      markError();
      return 0;
    }
    if (waiting == 0) {
      int pending = SslPending(session);
      if (pending != 0 && pending != -1) waiting = pending;
    }
    if (waiting == 0) {
      ::shutdown(socket, SHUT_WR);
      LoopTrace(socket, "SMPP Debug:  ioctlsocket failed, no data");
      FailOutstandingSubmits(socket);
      return 0;
    }

    // 4. A length field still in transit: wait for the rest of it while time
    // remains, rather than reading a part of it and losing step.
    if (!UseSsl(session) && waiting < 4) {
      if (seconds > 0 && elapsed() < limitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      LoopTrace(socket, "SMPP Debug:  ioctlsocket failed, not enough data");
      return 0;
    }

    // 5. The length field.
    const int64_t pduDeadline = MonotonicMs() + kPduCompleteMs;
    size_t got = 0;
    ReadEnd end = ReadExact(socket, session, buffer.bytes.data(), 4, pduDeadline, got, UseSsl(session));
    if (end == ReadEnd::NothingYet) {
      // Only TLS housekeeping arrived: nothing of a PDU is waiting.
      if (seconds == 0 || elapsed() >= limitMs) return 0;
      continue;
    }
    if (end == ReadEnd::RecvFailed || end == ReadEnd::PollFailed || end == ReadEnd::IoctlFailed) {
      LoopTrace(socket, FormatText("SMPP Debug:  recv failed, WSAGetLastError reports %lu", LastError()));
      markError();
      return 0;
    }
    if (end != ReadEnd::Done) {
      LoopTrace(socket, "SMPP Debug:  recv failed, not enough data");
      return 0;
    }

    // 6. Refuse a length outside what one PDU may be; its body stays unread
    // and the link is out of step, so the caller is told to drop it.
    const uint32_t length = LoadU32(buffer.bytes.data());
    if (length > kMaxPduSize) {
      LoopTrace(socket, "SMPP Debug:  recv failed, SMPP packet size exceeds max length");
      markError();
      return 0;
    }
    if (length < kPduHeaderSize) {
      LoopTrace(socket, "SMPP Debug:  recv failed, SMPP packet size below header length");
      markError();
      return 0;
    }

    // 7. The rest of the PDU, within 15 s of its length field.
    end = ReadExact(socket, session, buffer.bytes.data() + 4, length - 4, pduDeadline, got);
    buffer.length = 4 + got;
    switch (end) {
      case ReadEnd::Done:
        break;
      case ReadEnd::IoctlFailed:
        LoopTrace(socket, FormatText("SMPP Debug:  ioctlsocket 2 failed, WSAGetLastError reports %lu", LastError()));
        markError();
        return 0;
      case ReadEnd::Closed:
      case ReadEnd::NothingYet:
        LoopTrace(socket, "SMPP Debug:  ioctlsocket 2 failed, no data");
        FailOutstandingSubmits(socket);
        return 0;
      case ReadEnd::RecvFailed:
        LoopTrace(socket, FormatText("SMPP Debug:  recv 2 failed, WSAGetLastError reports %lu", LastError()));
        markError();
        return 0;
      case ReadEnd::PollFailed:
        LoopTrace(socket, FormatText("SMPP Debug:  select 2 failed, WSAGetLastError reports %lu", LastError()));
        markError();
        return 0;
      case ReadEnd::PollTimedOut:
        LoopTrace(socket, "SMPP Timeout A");
        TracePDU(Direction::Received, socket, buffer.pdu());
        return 0;
      case ReadEnd::OutOfTime:
        LoopTrace(socket, "SMPP Timeout C");
        TracePDU(Direction::Received, socket, buffer.pdu());
        return 0;
    }
    ++handled;
    const PduHeader h = buffer.header();
    const std::span<const uint8_t> pdu = buffer.pdu();

    // 8. The awaited response (a response: a request of the peer that
    // happens to carry the same number is never taken for it).
    if (awaited && (h.commandId & kResponseBit) != 0 && h.commandId != cmd::generic_nack &&
        (h.commandId & ~kResponseBit) == (awaited->commandId & ~kResponseBit) && h.sequence == awaited->sequence) {
      return 1;
    }

    // 9. Server sessions tell the gateway about every other PDU.
    if (mode == WaitMode::Server) {
      if (SMPPServerActivityCallback activity = ServerActivityCallback()) activity(socket, 0);
    }

    // 10-11. Windowed submit responses first, then the dispatch.
    bool completedSubmit = false;
    // A generic_nack for a windowed submit is its answer too: without this the
    // job would wait for its time-out and be sent again needlessly.
    const bool nackOfWindow =
        h.commandId == cmd::generic_nack && !(awaited && h.sequence == awaited->sequence);
    if (h.commandId == cmd::submit_sm_resp || h.commandId == cmd::data_sm_resp || nackOfWindow) {
      if (CheckSmppSubmitAsyncQ(socket, pdu) == 1) {
        LoopTrace(socket, "SMPP Debug:  received submit or data response");
        TracePDU(Direction::Received, socket, pdu);
        ++counted;
        completedSubmit = true;
      }
    }
    if (!completedSubmit) {
      if (h.commandId == cmd::enquire_link) {
        LoopTrace(socket, "SMPP Debug:  received enquire_link, acknowledging");
        auto answer = HeaderOnlyPdu(cmd::enquire_link_resp, 0, h.sequence);
        SendAnswer(socket, session, answer, false);
      } else if (h.commandId == cmd::generic_nack && awaited && h.sequence == awaited->sequence) {
        LoopTrace(socket, "SMPP Debug:  received generic NACK");
        TracePDU(Direction::Received, socket, pdu);
        return 0;
      } else if (mode == WaitMode::Client && (h.commandId == cmd::deliver_sm || h.commandId == cmd::data_sm)) {
        LoopTrace(socket, "SMPP Debug:  received a deliver message");
        TracePDU(Direction::Received, socket, pdu);
        if (ClientReceiveCallback() != nullptr) {
          // A delivery the gateway could not store is refused with a
          // temporary error, so the SMSC delivers it again.
          uint32_t status = DecodeDelivery(section, pdu).status;
          uint32_t responseId = h.commandId == cmd::data_sm ? cmd::data_sm_resp : cmd::deliver_sm_resp;
          SendAnswer(socket, session, MessageIdResponse(responseId, status, h.sequence, ""), true);
        } else {
          SendNack(socket, session, 3, h.sequence);
        }
        ++counted;
      } else if (h.commandId == cmd::unbind) {
        LoopTrace(socket, "SMPP Debug:  received unbind request");
        TracePDU(Direction::Received, socket, pdu);
        auto answer = HeaderOnlyPdu(cmd::unbind_resp, 0, h.sequence);
        SendAnswer(socket, session, answer, true, false);
        ::shutdown(socket, SHUT_WR);
        ::shutdown(socket, SHUT_RD);
        FailOutstandingSubmits(socket);
        if (mode == WaitMode::Server) {
          if (SMPPServerActivityCallback activity = ServerActivityCallback()) activity(socket, 1);
        }
        return 0;
      } else if (mode == WaitMode::Server && (h.commandId == cmd::submit_sm || h.commandId == cmd::data_sm)) {
        std::string client = PeerAddress(socket);
        LoopTrace(socket, "SMPP Debug:  received a submit message");
        TracePDU(Direction::Received, socket, pdu);
        if (ServerReceiveCallback() != nullptr) {
          std::string messageId;
          int status = DecodeClientSubmission(pdu, client, account, messageId);
          if (status != 0) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            messageId.clear();
          }
          uint32_t responseId = h.commandId == cmd::data_sm ? cmd::data_sm_resp : cmd::submit_sm_resp;
          SendAnswer(socket, session,
                     MessageIdResponse(responseId, static_cast<uint32_t>(status), h.sequence, messageId), true,
                     false);
        } else {
          SendNack(socket, session, 3, h.sequence);
        }
      } else if (mode == WaitMode::BindWait && (h.commandId == cmd::submit_sm || h.commandId == cmd::deliver_sm)) {
        LoopTrace(socket, "SMPP Debug:  received a submit message from a client that has not logged in");
        TracePDU(Direction::Received, socket, pdu);
        SendNack(socket, session, 4, h.sequence);
      } else if (mode == WaitMode::BindWait && IsBindCommand(h.commandId)) {
        LoopTrace(socket, "SMPP Debug:  received bind request");
        TracePDU(Direction::Received, socket, pdu);
        return 1;
      } else if ((h.commandId & kResponseBit) != 0) {
        LoopTrace(socket, "Invalid Packet");
        TracePDU(Direction::Received, socket, pdu);
        if (h.sequence == 0) {
          LoopTrace(socket, "Invalid SMPP sequence number, accepting anyway");
          return 1;
        }
        lastDropped = true;
      } else {
        LoopTrace(socket, FormatText("SMPP Debug:  received unknown command %08X", h.commandId));
        TracePDU(Direction::Received, socket, pdu);
        SendNack(socket, session, 3, h.sequence);
      }
    }

    // 12. End test.
    if (seconds == 0) {
      if (counted >= kPollCountedLimit || handled >= kPollHandledLimit) break;
      continue;
    }
    if (elapsed() >= limitMs) break;
  }
  if (lastDropped && seconds > 60) {
    TracePDU(Direction::Received, socket, buffer.pdu());
    LoopTrace(socket, "SMPP Timeout B");
  }
  return 0;
}

bool SendTraced(int socket, SMPPSession session, std::span<const uint8_t> pdu, const char* tag, const char* failText) {
  TracePDU(Direction::Sent, socket, pdu);
  if (SendData(socket, session, pdu) < static_cast<int>(pdu.size())) {
    WriteSocketTrace(socket, tag, failText);
    return false;
  }
  return true;
}

bool AwaitTracedResponse(int socket, SMPPSession session, const char* section, Awaited awaited, PduBuffer& buffer,
                         int seconds, WaitMode mode, const char* account, const char* tag) {
  if (!WaitForResponseSMPP(socket, session, section, awaited, buffer, seconds, mode, account, nullptr)) {
    WriteSocketTrace(socket, tag, "SMPP response failed");
    return false;
  }
  WriteSocketTrace(socket, tag, "Got an SMPP response");
  TracePDU(Direction::Received, socket, buffer.pdu());
  return true;
}

int EnquireLinkExchange(int socket, SMPPSession session, const char* section, uint32_t sequence, WaitMode mode,
                        const char* account, PduBuffer& buffer) {
  constexpr const char* kTag = "SMPPEnquireLink";
  auto pdu = HeaderOnlyPdu(cmd::enquire_link, 0, sequence);
  if (SendData(socket, session, pdu) < static_cast<int>(pdu.size())) {
    WriteSocketTrace(socket, kTag, "Error sending data during SMPPEnquireLink");
    return SMPP_ERR_SEND;
  }
  if (!WaitForResponseSMPP(socket, session, section, Awaited{cmd::enquire_link, sequence}, buffer,
                           CommandTimeoutSeconds(section), mode, account, nullptr)) {
    WriteSocketTrace(socket, kTag, "SMPP response failed on SMPPEnquireLink");
    return SMPP_ERR_TIMEOUT;
  }
  return 0;
}

}  // namespace corvale
