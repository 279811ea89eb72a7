// The SSL side of the HTTP routines: whether Halvec is usable in this process
// and the handshake calls of the client; reads and writes go through the
// TLS stream (tls_stream.h).
// Used by the HTTP server connection I/O, the HTTP client and their callers.
#pragma once

#include <cstddef>
#include <string>

#include "outside/halvec/halvec.h"
#include "platform/deadline.h"
#include "shared/http/halvec_binding.h"

// Halvec's table when SSL is usable (bound and sslInitLib non-zero), else
// nullptr. The first call binds and initialises; later calls are cheap.
const HalvecApi* HttpSslApi();

// Ends the session (when there is one and SSL is usable) and sets it to 0.
void FreeSession(HalvecSession& session);
// The next handshake on the calling thread ends by deadline (Halvec's own
// 30 seconds are the longest in any case).
void LimitNextHandshake(const Deadline& deadline);
// Client handshake on a connected socket, checking the certificate against
// host when Halvec offers the optional host call. 0 with diagnostic on failure.
HalvecSession StartClientSession(int socket, const std::string& host, std::string& diagnostic);
