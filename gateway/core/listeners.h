// The gateway's listening sockets: web, SSL web, SMPP server, SSL SMPP server
// (TCP, bound to GetBindAddress of [TARSK] IPAddress) and the UDP port 2948 of MMS notifications
// over IP. main opens and owns them; the listener threads borrow them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gateway/core/gateway_settings.h"
#include "platform/unique_fd.h"
#include "shared/frame/listen_socket.h"

constexpr uint16_t kDefaultWebPort = 8800;
constexpr uint16_t kWapPushUdpPort = 2948;

// The listening sockets of the process, as main opened them.
struct GatewayListeners {
  UniqueFd web, webSSL, smpp, smppSSL, udp;
  uint16_t webPort = 0, webPortSSL = 0, smppPort = 0, smppPortSSL = 0;  // as the sockets report them

  void ShutdownAll();  // wake the listener threads
  void CloseAll();     // after the threads have ended
};

// At start-up: the plain web socket when web names a port, then the SSL one
// when webSSL does (a port 0 is not configured; an invalid one counts as a
// port that cannot be opened). False means the gateway cannot
// run (plain socket failed, or neither opened): status byte 2 is set and the
// once-a-day event written; the caller exits. On success status byte 1 is set
// and the start lines traced.
[[nodiscard]] bool OpenWebListeners(const PortSetting& web, const PortSetting& webSSL, GatewayListeners& listeners);
// At start-up, only when Corvale is bound: reads
// SMPPPort and, with a certificate, SMPPPortSSL into settings; a port that
// cannot be opened is reported (event, status byte 4) and left out.
void OpenSmppListeners(GatewaySettings& settings, GatewayListeners& listeners);
// UDP port 2948 on any address; false (traced) when it cannot be bound.
[[nodiscard]] bool OpenWapPushListener(GatewayListeners& listeners);

// "%s service started." and one "  Using ... port %u." per open listener.
std::string ServiceStartedText(const GatewayListeners& listeners);
