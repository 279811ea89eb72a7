// The SSL side of the HTTP routines: whether Halvec is usable in this process
// and the session calls the connection and client code make through it.
// Used by the HTTP server connection I/O, the HTTP client and their callers.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>

#include "outside/halvec/halvec.h"
#include "platform/deadline.h"
#include "shared/frame/library_binding.h"

// Halvec's table when SSL is usable (bound and sslInitLib non-zero), else
// nullptr. The first call binds and initialises; later calls are cheap.
const HalvecApi* HttpSslApi();

// Session I/O: with a session and SSL usable through Halvec, else plain
// socket calls (sends never raise SIGPIPE). Results as send/recv: bytes, 0 at
// the end of the stream, -1 on an error.
[[nodiscard]] long SessionSend(int socket, HalvecSession session, const void* data, size_t length);
[[nodiscard]] long SessionRecv(int socket, HalvecSession session, void* buffer, size_t length);
// Decrypted bytes waiting in the session (0 without one or without SSL).
int SessionPending(HalvecSession session);
// Ends the session (when there is one and SSL is usable) and sets it to 0.
void FreeSession(HalvecSession& session);
// The next handshake on the calling thread ends by deadline (Halvec's own
// 30 seconds are the longest in any case).
void LimitNextHandshake(const Deadline& deadline);
// Client handshake on a connected socket, checking the certificate against
// host when Halvec offers the optional host call. 0 with diagnostic on failure.
HalvecSession StartClientSession(int socket, const std::string& host, std::string& diagnostic);
// A read through an SSL session blocks until a whole record is there (or the
// session's own stall limit passes). While this lives, the caller's limit
// bounds that wait instead; the socket's setting is restored at the end.
// Nothing without a session.
class SessionReceiveLimit {
 public:
  SessionReceiveLimit(int socket, HalvecSession session, long long limitMs);
  ~SessionReceiveLimit();
  SessionReceiveLimit(const SessionReceiveLimit&) = delete;
  SessionReceiveLimit& operator=(const SessionReceiveLimit&) = delete;

 private:
  int socket_;
  timeval saved_{};
  bool active_ = false;
};
