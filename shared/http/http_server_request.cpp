// Parsing a request the server frame read (see http_server_request.h).
#include "shared/http/http_server_request.h"

#include <cstdint>

#include "shared/http/http_form.h"
#include "shared/http/http_headers.h"
#include "shared/text/text_util.h"

namespace {

// Strips blanks and tabs at both ends, and a CR only at the end, so a header line split at "\n"
// loses the CR of its "\r\n".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The cast keeps bytes above 0x7F, which are negative as a signed char, from counting as
// separators.
bool AtOrBelowBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The next word of line, which loses it and the separators after it. A word
// ends at any character at or below a blank: a CR or a tab inside the target
// never becomes part of the path or the query.
std::string_view NextWord(std::string_view& line) {
  size_t end = 0;
  while (end < line.size() && !AtOrBelowBlank(line[end])) ++end;
  std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  while (!line.empty() && AtOrBelowBlank(line.front())) line.remove_prefix(1);
  return word;
}

}  // namespace

HttpServerRequest::HttpServerRequest() = default;
HttpServerRequest::~HttpServerRequest() = default;

bool HttpServerRequest::Parse(std::string raw, std::string peer) {
  raw_ = std::move(raw);
  peer_ = std::move(peer);
  requestLine_ = method_ = target_ = path_ = query_ = version_ = {};
  headers_.clear();
  form_.reset();
  user_.clear();
  password_.clear();
  const size_t body = FindHTTPBody(raw_);
  // Without a body separator the whole text is head and the body is empty.
  headerLength_ = body == std::string::npos ? raw_.size() : body;
  // Any earlier mapping is dropped, so the body is again a view into raw_.
  mappedBody_ = MappedFile();
  body_ = std::string_view(raw_).substr(headerLength_);

  std::string_view head(raw_.data(), headerLength_);
  size_t lineEnd = head.find('\n');
  // The request line runs to the first "\n", or over the whole head when there is none.
  requestLine_ = Trim(head.substr(0, lineEnd));
  std::string_view rest = requestLine_;
  method_ = NextWord(rest);
  target_ = NextWord(rest);
  version_ = NextWord(rest);
  // "/a?b=1" gives path "/a" and query "b=1"; "/a" leaves the query empty, since substr up to npos
  // keeps the whole target.
  const size_t question = target_.find('?');
  path_ = target_.substr(0, question);
  if (question != std::string_view::npos) query_ = target_.substr(question + 1);

  while (lineEnd != std::string_view::npos) {
    const size_t start = lineEnd + 1;
    lineEnd = head.find('\n', start);
    // A last line without "\n" runs to the end of the head.
    const std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    const size_t colon = line.find(':');
    // A line without a colon, or starting with one, is skipped; this includes the blank line that
    // ends the head.
    if (colon == std::string_view::npos || colon == 0) continue;
    headers_.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  GetBasicAuthorization(Head(), user_, password_);
  // rest must be empty, so "GET / HTTP/1.1 x" fails, while "GET /" passes with no version.
  return !method_.empty() && !target_.empty() && rest.empty();
}

bool HttpServerRequest::MapBody(int fd, uint64_t length) {
  form_.reset();
  body_ = {};
  // The SIZE_MAX check stops the cast from cutting a length that does not fit size_t. Any earlier
  // form and body are dropped first, so a failed map leaves an empty body.
  if (length > SIZE_MAX || !mappedBody_.Map(fd, static_cast<size_t>(length))) return false;
  body_ = mappedBody_.View();
  return true;
}

std::string_view HttpServerRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers_) {
    if (TextEqualsNoCase(n, name)) return v;
  }
  return {};
}

bool HttpServerRequest::HasHeader(std::string_view name) const {
  for (const auto& h : headers_) {
    if (TextEqualsNoCase(h.first, name)) return true;
  }
  return false;
}

bool HttpServerRequest::WantsKeepAlive() const {
  const std::string_view connection = Header("Connection");
  // "close" anywhere in the value, in any case, ends an HTTP/1.1 connection; any version other
  // than 1.1 and 1.0 never keeps the connection.
  if (IsHttp11()) return FindStringNoCase(connection, "close") == std::string_view::npos;
  return version_ == "HTTP/1.0" && FindStringNoCase(connection, "keep-alive") != std::string_view::npos;
}

const HttpForm& HttpServerRequest::Form() const {
  // Built from this request at the first call; Parse and MapBody drop it, so it is built again
  // from the new body.
  if (!form_) form_ = std::make_unique<HttpForm>(*this);
  return *form_;
}
