// PDU transport of Corvale: sending, the link check, and WaitForResponseSMPP,
// the one loop that reads PDUs and answers the peer's housekeeping while a
// caller waits for its response. Every operation of the library rests on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "smpp/corvale.h"
#include "smpp/pdu.h"

namespace corvale {

// One received PDU. The loop clears it before each read and never writes
// more than kMaxPduSize octets.
struct PduBuffer {
  std::array<uint8_t, kMaxPduSize + 1> bytes{};
  size_t length = 0;
  std::span<const uint8_t> pdu() const { return std::span<const uint8_t>(bytes.data(), length); }
  PduHeader header() const { return ReadHeader(pdu()); }
};

enum class WaitMode { Client, Server, BindWait };

// The request whose response is awaited: matched on command_id (apart from
// the response bit) and sequence_number.
struct Awaited {
  uint32_t commandId = 0;
  uint32_t sequence = 0;
};

// Octets sent, or -1. With a usable SSL session one sslSend carries it all.
int SendData(int socket, SMPPSession session, std::span<const uint8_t> data);

// 1 while the connection looks alive, 0 when it failed or the peer closed it
// (then the sending direction is shut down).
int CheckLinkStatus(int socket);

// Reads and handles PDUs for up to `seconds` (0: only what is already
// waiting, at most 4 counted PDUs). 1 when the awaited response (or in
// bind-wait mode a bind) is in `buffer`; 0 otherwise. socketError, when
// given, is set to 1 on a socket failure.
int WaitForResponseSMPP(int socket, SMPPSession session, const char* section, std::optional<Awaited> awaited,
                        PduBuffer& buffer, int seconds, WaitMode mode, const char* account, int* socketError);

// A request or answer sent with its dump in the debug log. False, traced
// under tag as failText, when not all of it went.
bool SendTraced(int socket, SMPPSession session, std::span<const uint8_t> pdu, const char* tag, const char* failText);

// WaitForResponseSMPP for the answer to a request, traced under tag: "Got an
// SMPP response" with its dump, or "SMPP response failed". False when none came.
bool AwaitTracedResponse(int socket, SMPPSession session, const char* section, Awaited awaited, PduBuffer& buffer,
                         int seconds, WaitMode mode, const char* account, const char* tag);

// The enquire_link exchange both sides make, traced under "SMPPEnquireLink":
// the request under sequence and the wait for its answer (into buffer). 0 when
// the answer came, else SMPP_ERR_SEND or SMPP_ERR_TIMEOUT.
int EnquireLinkExchange(int socket, SMPPSession session, const char* section, uint32_t sequence, WaitMode mode,
                        const char* account, PduBuffer& buffer);

}  // namespace corvale
