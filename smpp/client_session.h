// The client session of Corvale towards an SMSC: connect the caller's
// socket, bind as receiver, transmitter or transceiver, enquire_link, yield,
// unbind. The caller owns the socket (and any SSL session) and closes it.
#pragma once

#include <netinet/in.h>

#include <string>

#include "smpp/corvale.h"
#include "smpp/read_loop.h"

namespace corvale {

constexpr int kConnectTimeoutMs = 30000;  // one address may take this long to answer

// One connect attempt on the caller's socket, bounded in time; the socket's
// own blocking mode is kept, and a failed attempt is dissolved so the next
// address can be tried on the same socket.
bool ConnectOnce(int socket, const sockaddr_in& addr, int timeoutMs = kConnectTimeoutMs);

// The read loop's table for a client session: deliveries from the SMSC
// (deliver_sm, data_sm) go to the client receive callback and are answered
// with what became of them.
const SessionMode& ClientMode();

// "10.1.2.3", "10.*.0.1:2775" -> normalised in place and true; false for
// anything else (names, parts above 255 other than "*", a first part of 0).
bool ParseDottedAddress(std::string& text);

// 0 connected, 1 not. host#n connects to host. Each address of a name is
// tried once, starting at one chosen by the tick count.
[[nodiscard]] int ConnectToServer(int socket, const char* host, int port);

[[nodiscard]] int Connect(int socket, const char* section, const char* host, int port);
[[nodiscard]] int Bind(int socket, SMPPSession session, const char* section, int interfaceVersion, int bindCommandId,
                       const char* systemId, const char* password, const char* systemType);
[[nodiscard]] int EnquireLink(int socket, SMPPSession session, const char* section);
[[nodiscard]] int Unbind(int socket, SMPPSession session, const char* section);
void Yield(int socket, SMPPSession session, const char* section, int seconds, int* socketError);

}  // namespace corvale
