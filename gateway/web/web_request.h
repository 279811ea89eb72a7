// The state of one web request on its connection thread, handed from the web
// frame to every handler: who asked, the account it runs as, the uploads, and
// what has been answered. Handlers send their pages through it line by line,
// as the pages are fixed; the frame turns what was sent into the connection's
// answer once the handler returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/http/http_server.h"

struct AccountThrottle;

struct WebRequestContext {
  // The request as read; once a multipart body has been rewritten, the
  // rewritten request (parameters are read from this one).
  const HttpServerRequest* request = nullptr;
  bool tls = false;               // the connection has a TLS session
  std::string clientAddress;      // dotted, at most 15 characters
  std::string path;               // request line's second word, at most 1,024 characters, query included
  bool post = false;
  bool browser = false;           // the User-agent holds "Mozilla"
  std::string account;            // empty: none; "localsystem" for the local system account
  std::string password;
  std::string forcedSenders;      // the account record's comma list
  uint8_t webMenuOption = 0;      // the account record's byte, 0 without a record
  AccountThrottle* pacing = nullptr;  // the account's pacing record, taken by the frame
  std::string uploadDirectory;    // this request's own upload folder (ends "/"), empty without uploads
  std::vector<std::string> submitInfo;  // "MessageID=%s, Recipient=%s"
  std::string pendingTrace;       // traced when the request ends

  // What the Parts send with SendLine (text and CR LF) and SendData (bytes
  // as they are). The first line is the status line, the lines up to the
  // empty one the head; they go out byte for byte.
  void SendLine(std::string_view text);
  void SendData(std::string_view bytes);
  // An open file sent after what was sent so far (the frame closes it).
  void SendFile(int fd);
  // Exactly length bytes of it, the length the head announced.
  void SendFile(int fd, uint64_t length);
  bool answered() const { return answered_; }

  // The status line of a refusal: "HTTP/1.0 200 OK" in its place for a
  // browser, so that the browser shows the error page.
  std::string RefusalStatusLine(std::string_view statusLine) const;

  // Moves what was sent into the connection's answer (fixed head, the
  // connection closed after it). False when nothing was sent.
  bool TakeAnswer(HttpAnswer& answer);

 private:
  std::string sent_;
  int file_ = -1;
  uint64_t fileLength_ = UINT64_MAX;
  bool answered_ = false;
};

// The request text for a trace line: the values of "Password=" parameters
// and of Authorization headers replaced by "*".
std::string MaskedForTrace(std::string_view text);
