// The state of one web request on its connection thread, handed from the web
// frame to every handler: who asked, the account it runs as, the uploads, and
// the answer. A handler starts its answer with Answer(status) and fills it;
// the frame writes it once the handler returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/http/http_form.h"
#include "shared/http/http_headers.h"  // MaskedForTrace, for the handlers' traces
#include "shared/http/http_server.h"

struct AccountThrottle;

// A request's bytes traced under Debug=Yes: the first 4 KB and the length,
// so that a large post costs neither minutes nor the log's disk.
constexpr size_t kMostTracedRequestBytes = 4096;

struct WebRequestContext {
  // The request as read, with its form.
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

  // The request's parameters, found once (see shared/http/http_form.h).
  const HttpForm& form() const { return request->Form(); }

  // Starts the answer with its status (anything answered before is
  // replaced): the head as given, the connection closed after it.
  HttpAnswer& Answer(HttpStatus status);
  HttpAnswer& answer() { return answer_; }
  bool answered() const { return answered_; }

  // The status of a refusal: 200 in its place for a browser, so that the
  // browser shows the error page.
  HttpStatus Refusal(HttpStatus status) const;

  // Moves the answer out for the frame. False when nothing was answered.
  bool TakeAnswer(HttpAnswer& answer);

 private:
  HttpAnswer answer_;
  bool answered_ = false;
};
