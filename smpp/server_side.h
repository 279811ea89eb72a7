// The server side of Corvale: the session of a client application bound to
// the gateway's own SMPP service. The gateway's session thread drives it
// through the SMPPServer* exports; the library keeps only the socket's
// sequence counter.
#pragma once

#include <cstdint>

#include "smpp/corvale.h"
#include "smpp/read_loop.h"
#include "smpp/submission.h"

namespace corvale {

// The read loop's tables of the server side: a bound client's session
// (submissions to the server receive callback, the activity callback for
// every PDU) and the wait for its bind (submissions refused as not bound).
const SessionMode& ServerMode();
const SessionMode& BindWaitMode();

[[nodiscard]] int ServerWaitForLogin(int socket, SMPPSession session, int seconds, char* systemId, int systemIdSize,
                                     char* password, int passwordSize, uint32_t* sequence, int* commandId,
                                     int* interfaceVersion);
[[nodiscard]] int ServerAcceptLogin(int socket, SMPPSession session, uint32_t sequence, int bindCommandId,
                                    int interfaceVersion);
[[nodiscard]] int ServerRejectLogin(int socket, SMPPSession session, uint32_t sequence, int bindCommandId);
void ServerYield(int socket, SMPPSession session, int seconds, const char* account, int* socketError);
[[nodiscard]] int ServerEnquireLink(int socket, SMPPSession session, const char* account);
// deliver_sm to the bound client: command_status of deliver_sm_resp, -2, -3.
[[nodiscard]] int ServerSubmitMessage(int socket, SMPPSession session, const char* account,
                                      const OutgoingMessage& message);

}  // namespace corvale
