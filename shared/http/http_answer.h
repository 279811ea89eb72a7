// The answer a handler gives and the HTTP server frame writes: a status from
// the table below, header lines in their order, and a body or an open file.
// Handlers never write a status line: the frame does, from the status, so it
// always knows what it answered. Used by the gateway's web port, the centre's
// servers and the configuration program's pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

// X(name, code, "reason"): each status with the reason text this system sends
// with it. A code may have several rows where pages name it differently.
#define HTTP_STATUSES(X)                                            \
  X(kContinue, 100, "Continue")                                     \
  X(kOk, 200, "OK")                                                 \
  X(kCreated, 201, "Created")                                       \
  X(kAccepted, 202, "Accepted")                                     \
  X(kNoContent, 204, "No Content")                                  \
  X(kPartialContent, 206, "Partial Content")                        \
  X(kMovedPermanently, 301, "Moved Permanently")                    \
  X(kFound, 302, "Found")                                           \
  X(kRedirect, 302, "Redirect")                                     \
  X(kSeeOther, 303, "See Other")                                    \
  X(kNotModified, 304, "Not Modified")                              \
  X(kTemporaryRedirect, 307, "Temporary Redirect")                  \
  X(kBadRequest, 400, "Bad Request")                                \
  X(kUnauthorized, 401, "Unauthorized")                             \
  X(kAuthorizationRequired, 401, "Authorization Required")          \
  X(kAuthRequired, 401, "Auth Required")                            \
  X(kForbidden, 403, "Forbidden")                                   \
  X(kNotFound, 404, "Not Found")                                    \
  X(kFileNotFound, 404, "File Not Found")                           \
  X(kMethodNotAllowed, 405, "Method Not Allowed")                   \
  X(kRequestTimeout, 408, "Request Timeout")                        \
  X(kLengthRequired, 411, "Length Required")                        \
  X(kRequestTooLarge, 413, "Request Entity Too Large")              \
  X(kUriTooLong, 414, "Request-URI Too Long")                       \
  X(kUnsupportedMediaType, 415, "Unsupported Media Type")           \
  X(kHeaderFieldsTooLarge, 431, "Request Header Fields Too Large")  \
  X(kInternalServerError, 500, "Internal Server Error")             \
  X(kInternalError, 500, "Internal Error")                          \
  X(kNotImplemented, 501, "Not Implemented")                        \
  X(kServiceUnavailable, 503, "Service Unavailable")                \
  X(kVersionNotSupported, 505, "HTTP Version Not Supported")

enum class HttpStatus : uint8_t {
#define HTTP_STATUS_NAME(name, code, reason) name,
  HTTP_STATUSES(HTTP_STATUS_NAME)
#undef HTTP_STATUS_NAME
};

int HttpStatusCode(HttpStatus status);
std::string_view HttpStatusReason(HttpStatus status);
// The status line of an answer in the given version (version, code, reason);
// only the server frame writes it.
std::string HttpAnswerStatusLine(HttpStatus status, std::string_view version);

struct HttpHeader {
  std::string name;
  std::string value;
};

// The pages' cache lines: kNoCache the submission, list and provisioning
// pages', kRevalidate the status pages'.
enum class NoCacheForm { kNoCache, kRevalidate };

struct HttpAnswer {
  HttpStatus status = HttpStatus::kOk;
  // Sent as given ("Name: value"), in this order.
  std::vector<HttpHeader> headers;
  // The headers above are the whole head: the frame adds nothing. Pages
  // whose head is fixed line by line set it.
  bool headAsGiven = false;
  // Otherwise the frame adds what the headers lack: Content-Type (this one,
  // else the type of contentName's extension, else none), Content-Length (of
  // the body or the file) and, when the connection ends, "Connection: close".
  std::string contentType;
  std::string contentName;
  std::string body;
  // Sent after the head in place of the body, and closed with the answer.
  UniqueFd file;
  // The file's bytes that go out: exactly this many (the length the head
  // announced, even while the file grows); the whole file by default.
  uint64_t fileLength = UINT64_MAX;
  bool closeConnection = false;  // end the connection after this answer
  // Written only after this long, without holding the connection's thread,
  // and the connection ends with it (a refused login's delay). Not with a file.
  std::chrono::milliseconds hold{0};

  HttpAnswer& Header(std::string_view name, std::string_view value);
  // A line of the body: the text and CR LF.
  HttpAnswer& Line(std::string_view text);
  // The cache lines of the pages (see NoCacheForm).
  HttpAnswer& NoCache(NoCacheForm form = NoCacheForm::kNoCache);
  // Each line of a plain text body, after "<contentTypeName>: text/plain".
  HttpAnswer& PlainLines(std::string_view contentTypeName, const std::vector<std::string>& lines);
  // The open file as the body (length: exactly that many bytes).
  HttpAnswer& File(UniqueFd fd, uint64_t length = UINT64_MAX);
  bool HasHeader(std::string_view name) const;
};

// The head the frame writes for an answer to a request of version
// ("HTTP/1.1"). keepOpen: the connection stays open after it.
std::string HttpAnswerHead(const HttpAnswer& answer, std::string_view version, bool keepOpen);
