// The HTTP server frame the gateway's web ports and the centre's servers run
// their connections in: the TLS handshake within a deadline, then requests
// read whole (ProcessRead's bounds) into an HttpServerRequest, handed to the
// handler a dispatch table names, and the handler's answer written. A
// listener may keep HTTP/1.1 connections (persistent, pipelined, chunked
// request bodies); otherwise one request per connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_server_request.h"
#include "shared/http/listener_runner.h"

// What a handler answers. Many pages are fixed line by line: a handler states
// the status line and the header lines it needs and they go out byte for
// byte; the writer fills in only what the handler leaves to it.
struct HttpAnswer {
  int status = 200;
  // The whole status line ("HTTP/1.0 302 Redirect"); empty: the request's
  // version (HTTP/1.0 at most for a one-request listener), the status and
  // its text from HttpStatusText.
  std::string statusLine;
  // "Name: value" lines, sent as given and in this order.
  std::vector<std::string> headerLines;
  // The header lines above are the whole head: nothing is added.
  bool fixedHead = false;
  // Otherwise added when the lines above lack them: Content-Type (this one,
  // else the type of contentName's extension, else none), Content-Length (of
  // the body or the file) and, when the connection ends, "Connection: close".
  std::string contentType;
  std::string contentName;
  std::string body;
  // An open file sent after the head in place of body (the handler keeps it
  // open until the handler returns... the frame sends it before it closes it).
  int file = -1;
  // The file's bytes that go out: exactly this many (the length the head
  // announced, even while the file grows); the whole file by default.
  uint64_t fileLength = UINT64_MAX;
  bool closeConnection = false;  // end the connection after this answer
};

using HttpHandler = void (*)(const HttpServerRequest& request, HttpAnswer& answer);

// One row of a dispatch table: a method ("" any), a path compared whole or as
// a prefix, with or without regard to case.
struct HttpRoute {
  std::string_view method;
  std::string_view path;
  bool prefix = false;
  bool ignoreCase = false;
  HttpHandler handler = nullptr;
};

// The first row that takes the request; null when none does.
const HttpRoute* FindHttpRoute(std::span<const HttpRoute> table, const HttpServerRequest& request);

// "OK", "Not Found", ...; "Unknown" for a status the table lacks.
const char* HttpStatusText(int status);

// The head that goes out for answer to a request of version ("HTTP/1.1").
// keepOpen: the connection stays open after it.
std::string HttpAnswerHead(const HttpAnswer& answer, std::string_view version, bool keepOpen);

// How a listener's connections are served.
struct HttpServerOptions {
  std::span<const HttpRoute> routes;
  // Keep HTTP/1.1 connections (and 1.0 ones asking "keep-alive") for the next request.
  bool persistent = false;
  // Answer a connection whose request never came whole (time-out, end of
  // stream) through the table as well, with what did come.
  bool answerIncomplete = false;
  // The first request must be whole by then; later ones on a kept connection
  // get keptIdle to begin and this again to complete.
  std::chrono::milliseconds requestWait{std::chrono::seconds(kProcessReadTimeoutSeconds)};
  std::chrono::milliseconds keptIdle{std::chrono::seconds(15)};
  // The longest silence while a request arrives.
  int silenceSeconds = kProcessReadTimeoutSeconds;
  // The answer must be gone by then, a file included.
  std::chrono::milliseconds sendWait{std::chrono::seconds(kSendTimeoutSeconds)};
  uint64_t maxFileBytes = UINT64_MAX;
  // TLS: the handshake must end by this after the connection came.
  bool tls = false;
  std::chrono::milliseconds handshakeWait{std::chrono::seconds(30)};
  // The trace tag of a failed handshake's diagnostic.
  const char* handshakeTag = "HttpServer";
  // Let the client's last bytes drain this long after the answer, so closing
  // does not reset the answer away.
  std::chrono::milliseconds closeDrain{std::chrono::seconds(1)};
};

// Serves the connection until it ends, then closes it (the session too).
// Returns the number of requests answered.
int ServeHttpConnection(ListenerConnection& connection, const HttpServerOptions& options);
