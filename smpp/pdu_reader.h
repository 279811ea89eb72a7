// The PDU reader of Corvale: one whole PDU from the socket (or its SSL
// session), or why none, within a deadline. The read loop (read_loop.h)
// dispatches what it reads; nothing else reads a session's socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/deadline.h"
#include "platform/net.h"
#include "smpp/corvale.h"
#include "smpp/pdu.h"

namespace corvale {

// One received PDU. The reader clears it before each read and never writes
// more than kMaxPduSize octets.
struct PduBuffer {
  std::array<uint8_t, kMaxPduSize + 1> bytes{};
  size_t length = 0;
  std::span<const uint8_t> pdu() const { return std::span<const uint8_t>(bytes.data(), length); }
  PduHeader header() const { return ReadHeader(pdu()); }
};

enum class ReadOutcome {
  Pdu,         // one whole PDU (16..kMaxPduSize octets) in the buffer
  Oversized,   // a PDU of up to kMaxDiscardedPduSize octets was read and thrown away; its header is in the buffer
  NothingYet,  // no PDU began before the deadline (a poll also leaves a partial length field unread)
  Closed,      // the peer ended the stream: the sending direction is shut down
  Failed,      // a socket error, or a length no PDU may have: the link is out of step
  Abandoned,   // a PDU began but did not complete within its 15 s; the part is traced
};

// A line of the read loop's trace (tag "WaitForResponseSMPP"): the reader's
// and every mode's handler's.
void LoopTrace(int socket, const std::string& text);

// Reads one PDU: waits until `wait` for its first octets, then gives the
// whole PDU 15 s. A poll (a wait that has already passed) takes a PDU only
// once its length field is all there. A set wake flag, when given, ends the
// wait for the first octets too (NothingYet, *woken true). Writes the read
// loop's traces.
[[nodiscard]] ReadOutcome ReadPdu(int socket, SMPPSession session, Deadline wait, PduBuffer& buffer,
                                  const net::WakeFlag* wake = nullptr, bool* woken = nullptr);

}  // namespace corvale
