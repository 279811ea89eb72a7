// The HTTP server frame the gateway's web ports and the centre's servers run
// their connections in: the TLS handshake within a deadline, then requests
// read whole (ProcessRead's bounds) into an HttpServerRequest, handed to the
// handler a dispatch table names, and the handler's answer written. A
// listener may keep HTTP/1.1 connections (persistent, pipelined, chunked
// request bodies); otherwise one request per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "shared/http/http_answer.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_server_request.h"
#include "shared/http/listener_runner.h"

using HttpHandler = void (*)(const HttpServerRequest& request, HttpAnswer& answer);
// Looks at a request whose head alone has been read (Body() empty): true to
// read its body and hand it to the handler, false when the answer is given
// (sent at once, the body never read, the connection closed). What it
// learned goes into head.HeadState() for the handler; it runs once per
// request.
using HttpHeadCheck = bool (*)(HttpServerRequest& head, HttpAnswer& answer);

// One row of a dispatch table: a method ("" any), a path compared whole or as
// a prefix, with or without regard to case; optionally a check of the head.
struct HttpRoute {
  std::string_view method;
  std::string_view path;
  bool prefix = false;
  bool ignoreCase = false;
  HttpHandler handler = nullptr;
  HttpHeadCheck headCheck = nullptr;
};

// The first row that takes the request; null when none does.
const HttpRoute* FindHttpRoute(std::span<const HttpRoute> table, const HttpServerRequest& request);

// What a listener's frame answered, by status class (1xx to 5xx), and the
// answers that could not be written whole.
struct HttpAnswerCounts {
  std::atomic<uint64_t> byClass[5] = {};
  std::atomic<uint64_t> unsent{0};
  uint64_t Of(int statusClass) const { return statusClass >= 1 && statusClass <= 5 ? byClass[statusClass - 1].load() : 0; }
};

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
  // The folder where bodies above kSpoolBodyAboveBytes are kept while their
  // request lives (unnamed files, within the disk budget); null: in memory.
  std::string (*spoolFolder)() = nullptr;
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
  // Counted for every answer written (or not), when set.
  HttpAnswerCounts* counts = nullptr;
  // Answers of 400 and over are traced under this tag ("Answered 404 Not
  // Found"), when set.
  const char* refusalTag = nullptr;
};

// Serves the connection until it ends, then closes it (the session too).
// Returns the number of requests answered.
int ServeHttpConnection(ListenerConnection& connection, const HttpServerOptions& options);
