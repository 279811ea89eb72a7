// One request as the HTTP server frame read it, parsed once: method, request
// target with its path and query, header lines with a look-up that ignores
// case, the body, the peer, Basic credentials and the form's parameters.
// Handlers of the gateway's web port and of the centre's servers read it.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mapped_file.h"

class HttpForm;

class HttpServerRequest {
 public:
  HttpServerRequest();
  ~HttpServerRequest();
  // Views point into raw: neither copied nor moved.
  HttpServerRequest(const HttpServerRequest&) = delete;
  HttpServerRequest& operator=(const HttpServerRequest&) = delete;

  // Takes what the frame read (the header block, NUL bytes already blanks,
  // then the body with any chunked framing removed) and parses it. False
  // when there is no request line ("METHOD target [HTTP/x.y]"); the raw text
  // stays readable either way. The head state is kept.
  bool Parse(std::string raw, std::string peer = {});
  // The body is the first length bytes of the file (a body the frame kept on
  // disk), read through a mapping that goes with the request. False when it
  // cannot be mapped.
  [[nodiscard]] bool MapBody(int fd, uint64_t length);

  // What the frame read, head and body, unless the body is in a file.
  const std::string& Raw() const { return raw_; }
  std::string_view RequestLine() const { return requestLine_; }
  std::string_view Method() const { return method_; }
  std::string_view Target() const { return target_; }   // as sent, "%XX" left as it is
  std::string_view Path() const { return path_; }       // the target up to "?"
  std::string_view Query() const { return query_; }     // after "?", "" without one
  std::string_view Version() const { return version_; } // "HTTP/1.1"; "" for a request line without one
  bool IsHttp11() const { return version_ == "HTTP/1.1"; }
  // The value of the first header line of that name (any case), blanks
  // around it removed; "" when absent (see HasHeader).
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  const std::vector<std::pair<std::string_view, std::string_view>>& Headers() const { return headers_; }
  std::string_view Head() const { return std::string_view(raw_).substr(0, headerLength_); }
  std::string_view Body() const { return body_; }
  const std::string& Peer() const { return peer_; }
  // The peer's source port (0 when not known).
  uint16_t PeerPort() const { return peerPort_; }
  void SetPeerPort(uint16_t port) { peerPort_ = port; }
  // "Authorization: Basic ..." decoded and split at the first ":"; empty when absent.
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // The client asks to keep the connection: HTTP/1.1 without "Connection:
  // close", or HTTP/1.0 with "Connection: keep-alive".
  bool WantsKeepAlive() const;
  // The parameters of the request line and the body, found at the first
  // call (see http_form.h); valid while the request is.
  const HttpForm& Form() const;

  // What a route's head check learned of the request before its body was
  // read, for its handler (see HttpRoute::headCheck); empty without one.
  std::any& HeadState() { return headState_; }
  const std::any& HeadState() const { return headState_; }

 private:
  std::string raw_;
  std::string peer_;
  uint16_t peerPort_ = 0;
  size_t headerLength_ = 0;
  MappedFile mappedBody_;
  std::string_view body_;
  std::any headState_;
  std::string_view requestLine_, method_, target_, path_, query_, version_;
  std::vector<std::pair<std::string_view, std::string_view>> headers_;
  std::string user_, password_;
  mutable std::unique_ptr<HttpForm> form_;
};
