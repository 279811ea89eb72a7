// The gateway's SMPP server for client applications: the listener threads,
// one session thread per connection (bind check against the gateway
// accounts, the account's limits, its flag file, delivery of the account's
// queued messages, revalidation, idle limit) and the process-wide list of
// live sessions that Corvale's activity callback keeps. main starts the
// listeners; the intake of submissions is smpp_server_intake.h.
#pragma once

#include <cstdint>
#include <string>

#include "outside/halvec/halvec.h"
#include "shared/http/listener_runner.h"

// Connections not yet bound give way to newer ones past these caps; bound
// sessions hold their threads for as long as they last.
constexpr ListenerLimits kSmppListenerLimits{4096, 256, 64};

void ThreadListenForSMPPConnections(int listenSocket);
void ThreadListenForSSLSMPPConnections(int listenSocket);
// The session on an accepted connection (with its SSL session, or null); it
// takes the socket from the listener runner's books, which it tells once the
// session is bound, and ends both.
void InternalProcessSMPPConnection(ListenerConnection& connection, HalvecSession session);

// The session list, keyed by socket.
bool AddSMPPSession(int socket);
void RemoveSMPPSession(int socket);
void TouchSMPPSession(int socket);
void MarkSMPPSessionUnbound(int socket);
uint32_t GetSMPPSessionActivity(int socket);  // 0 when not listed
bool IsSMPPSessionUnbound(int socket);

// Logins refused since the last accepted one.
uint32_t FailedSMPPLoginCount();

// The flag file of a session: <active users>/<address>-<port>-<kind>-<account>.FLG,
// with any path separator of the account written as "-".
std::string ActiveSMPPUserFlagPath(const std::string& address, unsigned port, char kind, const std::string& account);

// Tests: the seconds a new connection has to bind (120 unless set; 0 restores it).
void SetSMPPBindWaitForTests(int seconds);
// Tests: the caps of listeners started from now on (null restores kSmppListenerLimits).
void SetSMPPListenerLimitsForTests(const ListenerLimits* limits);
