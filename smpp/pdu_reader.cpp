// The PDU reader (see pdu_reader.h). It takes exactly the 4-octet length
// first and then only the octets of that PDU, so a following PDU stays in the
// socket; a length outside 16..65536 is refused before anything of its body
// is read, and one over 4096 is read only to be thrown away.
#include "smpp/pdu_reader.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/net.h"
#include "shared/http/tls_stream.h"
#include "smpp/debug_log.h"
#include "smpp/library_frame.h"
#include "smpp/transport.h"

namespace corvale {
namespace {

constexpr std::chrono::seconds kPduComplete{15};  // a PDU must complete within this after its first octets

bool BytesWaiting(int socket, int* count) {
  int n = 0;
  if (::ioctl(socket, FIONREAD, &n) != 0) return false;
  *count = n;
  return true;
}

// On a plain socket a look (PeekSocket) tells how many octets are waiting (0
// when the peer has closed) and gives the length field when it is whole: it
// never waits, so a 0-second read needs no wait first, and a PDU that is all
// there is then read in one go.
using Look = Peek;

int SslPending(SMPPSession session) { return UseSsl(session) ? SslApi()->sslDataPending(session) : 0; }

enum class ReadEnd { Done, NothingYet, WaitFailed, TimedOut, Closed, RecvFailed };

// Reads exactly `count` octets before `deadline`, never more. With SSL only
// the session can say what is there; with firstMayBeEmpty, a first read that
// finds nothing (TLS housekeeping only) ends with NothingYet.
ReadEnd ReadExact(int socket, SMPPSession session, uint8_t* into, size_t count, Deadline deadline, size_t& got,
                  bool firstMayBeEmpty = false) {
  got = 0;
  if (!UseSsl(session)) {
    net::IoResult r = net::ReadExact(socket, std::span<uint8_t>(into, count), net::IoLimits{deadline});
    got = r.done;
    errno = r.error;
    switch (r.status) {
      case net::Status::kOk: return ReadEnd::Done;
      case net::Status::kTimedOut: return ReadEnd::TimedOut;
      case net::Status::kClosed: return ReadEnd::Closed;
      case net::Status::kStopped:
      case net::Status::kFailed: return ReadEnd::RecvFailed;
    }
  }
  // The wait is for the socket; the read then takes only what the session
  // has at once, since records without data (a session ticket) wake the wait too.
  TlsStream stream(socket, session, SslApi(), TlsStream::Ownership::kBorrowed);
  bool first = true;
  while (got < count) {
    const net::Status waited = stream.WaitReadable(deadline);
    if (waited == net::Status::kTimedOut) return ReadEnd::TimedOut;
    if (waited != net::Status::kOk) return ReadEnd::WaitFailed;
    const net::IoResult r =
        stream.ReadSome(std::span<char>(reinterpret_cast<char*>(into) + got, count - got), {Deadline::Now()});
    // errno stays as the session's call left it (0 after a TLS error): the trace reports that.
    if (r.status == net::Status::kTimedOut) {
      if (first && firstMayBeEmpty) return ReadEnd::NothingYet;
      first = false;
      continue;
    }
    first = false;
    if (r.status == net::Status::kClosed) return ReadEnd::Closed;
    if (!r.ok()) return ReadEnd::RecvFailed;
    got += r.done;
  }
  return ReadEnd::Done;
}

// The rest of a PDU whose length was read: what the reader makes of how the
// read ended, with the read loop's trace for it.
ReadOutcome BodyEnd(int socket, ReadEnd end, const PduBuffer& buffer) {
  switch (end) {
    case ReadEnd::Done:
      return ReadOutcome::Pdu;
    case ReadEnd::Closed:
    case ReadEnd::NothingYet:
      LoopTrace(socket, "SMPP Debug:  ioctlsocket 2 failed, no data");
      return ReadOutcome::Closed;
    case ReadEnd::RecvFailed:
      LoopTrace(socket, FormatText("SMPP Debug:  recv 2 failed, WSAGetLastError reports %lu", LastSocketError()));
      return ReadOutcome::Failed;
    case ReadEnd::WaitFailed:
      LoopTrace(socket, FormatText("SMPP Debug:  select 2 failed, WSAGetLastError reports %lu", LastSocketError()));
      return ReadOutcome::Failed;
    case ReadEnd::TimedOut:
      LoopTrace(socket, "SMPP Timeout A");
      TracePDU(Direction::Received, socket, buffer.pdu());
      return ReadOutcome::Abandoned;
  }
  return ReadOutcome::Failed;
}

// The rest of a PDU too long for the buffer: its header is kept, the body
// read and dropped, so the link stays in step.
ReadOutcome Discard(int socket, SMPPSession session, uint32_t length, Deadline deadline, PduBuffer& buffer) {
  size_t got = 0;
  ReadEnd end = ReadExact(socket, session, buffer.bytes.data() + 4, kPduHeaderSize - 4, deadline, got);
  buffer.length = 4 + got;
  if (end != ReadEnd::Done) return BodyEnd(socket, end, buffer);
  uint8_t scrap[kMaxPduSize];
  for (size_t left = length - kPduHeaderSize; left > 0; left -= got) {
    end = ReadExact(socket, session, scrap, std::min(left, sizeof scrap), deadline, got);
    if (end != ReadEnd::Done) return BodyEnd(socket, end, buffer);
  }
  LoopTrace(socket, FormatText("SMPP Debug:  SMPP packet of %u bytes exceeds max length, read and dropped", length));
  return ReadOutcome::Oversized;
}

}  // namespace

void LoopTrace(int socket, const std::string& text) { WriteSocketTrace(socket, "WaitForResponseSMPP", text); }

ReadOutcome ReadPdu(int socket, SMPPSession session, Deadline wait, PduBuffer& buffer, const net::WakeFlag* wake,
                    bool* woken) {
  buffer.bytes.fill(0);
  buffer.length = 0;
  for (;;) {
    const bool poll = wait.Expired();
    const bool plain = !UseSsl(session);
    int waiting = 0;
    uint8_t field[4] = {0, 0, 0, 0};

    // A length field an earlier look saw, still unread, needs neither a look
    // nor a wait; otherwise a plain socket that may not be waited on is only
    // looked at.
    Look look = Look::Nothing;
    bool looked = false;
    if (plain) {
      if (const size_t known = SeenHead(socket, field); known >= sizeof field) {
        waiting = static_cast<int>(known);  // at most what one look takes
        look = Look::Seen;
        looked = true;
      } else if (poll) {
        look = PeekSocket(socket, field, &waiting);
        looked = true;
        if (look == Look::Nothing) return ReadOutcome::NothingYet;
      }
    }

    // Wait for data (decrypted data waiting inside the SSL session counts).
    if (look == Look::BadSocket || (!looked && SslPending(session) <= 0)) {
      bool wokenNow = false;
      net::Status r = look == Look::BadSocket ? net::Status::kFailed
                      : wake != nullptr       ? net::WaitReadableOrWoken(socket, *wake, wait, &wokenNow)
                                              : net::WaitReadable(socket, wait);
      if (wokenNow) {
        *woken = true;
        return ReadOutcome::NothingYet;
      }
      if (r == net::Status::kTimedOut) return ReadOutcome::NothingYet;
      if (r != net::Status::kOk) {
        LoopTrace(socket, FormatText("SMPP Debug:  select failed, WSAGetLastError reports %lu", LastSocketError()));
        return ReadOutcome::Failed;
      }
    }

    // How much is waiting; nothing at all means the peer has closed.
    if (!looked) {
      if (plain) {
        look = PeekSocket(socket, field, &waiting);
        if (look == Look::Nothing) waiting = 0;  // woken with nothing to read: as an empty count
      } else {
        look = BytesWaiting(socket, &waiting) ? Look::Seen : Look::Failed;
      }
    }
    if (look == Look::Failed || look == Look::BadSocket) {
      LoopTrace(socket, FormatText("SMPP Debug:  ioctlsocket failed, WSAGetLastError reports %lu", LastSocketError()));
      return ReadOutcome::Failed;
    }
    if (waiting == 0) {
      int pending = SslPending(session);
      if (pending != 0 && pending != -1) waiting = pending;
    }
    if (waiting == 0) {
      (void)net::Shutdown(socket, net::Shut::kSending);
      LoopTrace(socket, "SMPP Debug:  ioctlsocket failed, no data");
      return ReadOutcome::Closed;
    }

    // A length field still in transit: a poll leaves it for the next turn;
    // a wait takes it and the rest of the PDU within the PDU's time.
    if (plain && waiting < 4 && poll) {
      LoopTrace(socket, "SMPP Debug:  ioctlsocket failed, not enough data");
      return ReadOutcome::NothingYet;
    }

    const Deadline pduDeadline = Deadline::After(kPduComplete);
    size_t got = 0;
    if (const uint32_t seen = LoadU32(field); plain && waiting >= 4 && seen >= kPduHeaderSize &&
                                               seen <= kMaxPduSize) {
      // The length was seen: the whole PDU, length field included, in one read.
      ReadEnd whole = ReadExact(socket, session, buffer.bytes.data(), seen, pduDeadline, got);
      if (whole == ReadEnd::Done) {
        TookFromHead(socket, seen);
      } else {
        ForgetHead(socket);
      }
      buffer.length = got;
      if (whole == ReadEnd::Done || got >= 4) return BodyEnd(socket, whole, buffer);
      // Not even the length field came: as a failed read of the field.
      if (whole == ReadEnd::RecvFailed || whole == ReadEnd::WaitFailed) {
        LoopTrace(socket, FormatText("SMPP Debug:  recv failed, WSAGetLastError reports %lu", LastSocketError()));
        return ReadOutcome::Failed;
      }
      LoopTrace(socket, "SMPP Debug:  recv failed, not enough data");
      return ReadOutcome::Abandoned;
    }
    if (plain) ForgetHead(socket);  // read otherwise than whole from what was seen
    ReadEnd end = ReadExact(socket, session, buffer.bytes.data(), 4, pduDeadline, got, UseSsl(session));
    if (end == ReadEnd::NothingYet) {
      // Only TLS housekeeping arrived: nothing of a PDU is waiting.
      if (poll) return ReadOutcome::NothingYet;
      continue;
    }
    if (end == ReadEnd::RecvFailed || end == ReadEnd::WaitFailed) {
      LoopTrace(socket, FormatText("SMPP Debug:  recv failed, WSAGetLastError reports %lu", LastSocketError()));
      return ReadOutcome::Failed;
    }
    if (end != ReadEnd::Done) {
      LoopTrace(socket, "SMPP Debug:  recv failed, not enough data");
      return ReadOutcome::Abandoned;
    }
    buffer.length = 4;

    // A length no PDU may have: its body stays unread and the link is out of
    // step, so the caller is told to drop it.
    const uint32_t length = LoadU32(buffer.bytes.data());
    if (length > kMaxDiscardedPduSize) {
      LoopTrace(socket, "SMPP Debug:  recv failed, SMPP packet size exceeds max length");
      return ReadOutcome::Failed;
    }
    if (length < kPduHeaderSize) {
      LoopTrace(socket, "SMPP Debug:  recv failed, SMPP packet size below header length");
      return ReadOutcome::Failed;
    }
    if (length > kMaxPduSize) return Discard(socket, session, length, pduDeadline, buffer);

    // The rest of the PDU, within 15 s of its length field.
    end = ReadExact(socket, session, buffer.bytes.data() + 4, length - 4, pduDeadline, got);
    buffer.length = 4 + got;
    return BodyEnd(socket, end, buffer);
  }
}

}  // namespace corvale
