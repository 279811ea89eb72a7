// PDU transport of Corvale: sending whole PDUs and the link check. Every
// wait on a session's socket goes through platform/net.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "smpp/corvale.h"

namespace corvale {

// Octets sent, or -1. With a usable SSL session one sslSend carries it all.
int SendData(int socket, SMPPSession session, std::span<const uint8_t> data);

// 1 while the connection looks alive, 0 when it failed or the peer closed it
// (then the sending direction is shut down).
int CheckLinkStatus(int socket);

// The same check, telling an idle socket from one with octets waiting.
enum class LinkState { Down, Idle, Readable };
LinkState CheckLinkState(int socket);

// A request or answer sent with its dump in the debug log. False, traced
// under tag as failText, when not all of it went.
[[nodiscard]] bool SendTraced(int socket, SMPPSession session, std::span<const uint8_t> pdu, const char* tag,
                              const char* failText);

// The read loop's answer to a PDU it read (dumped when asked). It goes out
// even when the peer has half-closed meanwhile.
void SendAnswer(int socket, SMPPSession session, std::span<const uint8_t> pdu, bool dump);

}  // namespace corvale
