// Request parameters of the request line and of form bodies (see
// http_parameters.h). Used by the web interfaces and the HTTP link threads.
#include "shared/http/http_parameters.h"

#include <cctype>
#include <vector>

#include "shared/http/http_headers.h"
#include "shared/http/http_server_request.h"
#include "shared/text/text_util.h"

namespace {

enum class Where { kRequestLine, kBody };

// Text is a view into the caller's request, so a Match is only good while that buffer lives.
struct Match {
  std::string_view text;  // the request line or the body
  size_t nameStart;       // where the name begins in text
  size_t valueStart;      // after "=" (or after the prefix for name searches)
  Where where;
};

// The request line runs from the start up to the first byte below 0x20, so its CR or LF ends it:
// "GET /a?x=1 HTTP/1.1\r\n..." gives "GET /a?x=1 HTTP/1.1".
std::string_view RequestLine(std::string_view request) {
  size_t end = 0;
  while (end < request.size() && static_cast<unsigned char>(request[end]) >= 0x20) ++end;
  return request.substr(0, end);
}

// While the header block has not ended the body is empty, so only the request line is searched.
std::string_view Body(std::string_view request) {
  const size_t start = FindHTTPBody(request);
  return start == std::string_view::npos ? std::string_view() : request.substr(start);
}

// Every whole-name occurrence of name (followed by "=" unless prefix) in order.
void FindAll(std::string_view text, Where where, std::string_view name, bool prefix, std::vector<Match>& out) {
  if (name.empty()) return;
  // Position 0 always counts as a boundary. In "GET /p?a=1&ba=2" the name "a" matches only after
  // "?", since "ba" begins with "b" and "a" inside it follows "b", not a boundary.
  for (size_t pos = 0; pos + name.size() <= text.size(); ++pos) {
    if (pos > 0) {
      const char before = text[pos - 1];
      const bool boundary = before == '?' || before == '&' ||
                            (where == Where::kRequestLine && (before == '/' || before == '\\'));
      if (!boundary) continue;
    }
    if (!TextStartsWithNoCase(text.substr(pos), name)) continue;
    const size_t after = pos + name.size();
    // A prefix match needs no "="; NameOf reads the name from nameStart.
    if (prefix) {
      out.push_back({text, pos, after, where});
    } else if (after < text.size() && text[after] == '=') {
      out.push_back({text, pos, after + 1, where});
    }
  }
}

// Where parameters are looked for: the request line and the body.
struct Sources {
  std::string_view line, body;
};
Sources Split(std::string_view request) { return {RequestLine(request), Body(request)}; }
Sources Split(const HttpServerRequest& request) { return {request.RequestLine(), request.Body()}; }

// Request-line matches come first in the vector, so the n-th match counts through the line and
// then the body.
std::vector<Match> Matches(Sources in, std::string_view name, bool prefix, bool bodyOnly) {
  std::vector<Match> all;
  if (!bodyOnly) FindAll(in.line, Where::kRequestLine, name, prefix, all);
  FindAll(in.body, Where::kBody, name, prefix, all);
  return all;
}

void TrimTrailing(std::string& s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
}

// The value at the match: up to "?" or "&" (and a blank where endAtBlank), decoded, cut, trimmed.
std::string ReadValue(const Match& m, bool endAtBlank, size_t size) {
  std::string out;
  // A size of 0 or 1 leaves room for nothing, so the value comes back empty.
  const size_t max = size ? size - 1 : 0;
  const std::string_view t = m.text;
  for (size_t i = m.valueStart; i < t.size() && out.size() < max; ++i) {
    const char c = t[i];
    if (c == '?' || c == '&' || (endAtBlank && c == ' ')) break;
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(t[i + 2]))) {
      out += static_cast<char>(HexDigitValue(t[i + 1]) * 16 + HexDigitValue(t[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Trimming comes after decoding, so an encoded trailing blank goes too: "a%20" gives "a".
  TrimTrailing(out);
  return out;
}

int NthValue(Sources request, std::string_view name, int n, std::string& out, size_t size, bool bodyOnly) {
  out.clear();
  const std::vector<Match> all = Matches(request, name, false, bodyOnly);
  // n of 0 or 1 both take the first match; n = 3 takes index 2.
  const size_t index = n <= 1 ? 0 : static_cast<size_t>(n - 1);
  if (index >= all.size()) return 0;
  const Match& m = all[index];
  // A body match read by the general lookups keeps its blanks; body-only reads and request-line
  // matches stop at one. Returns 1 on a match even when the value is empty.
  out = ReadValue(m, bodyOnly || m.where == Where::kRequestLine, size);
  return 1;
}

int NameOf(Sources request, std::string_view prefix, int n, std::string& out, size_t size) {
  out.clear();
  const std::vector<Match> all = Matches(request, prefix, true, false);
  const size_t index = n <= 1 ? 0 : static_cast<size_t>(n - 1);
  // A size of 0 fails here, since size - 1 would wrap around.
  if (index >= all.size() || size == 0) return 0;
  const Match& m = all[index];
  // The name is copied raw, with no "%XX" or "+" decoding, up to size - 1 characters.
  for (size_t i = m.nameStart; i < m.text.size() && out.size() < size - 1; ++i) {
    const char c = m.text[i];
    if (c == '=' || c == '?' || c == '&') break;
    out += c;
  }
  return out.empty() ? 0 : 1;
}

int PostValue(Sources request, std::string_view name, int n, std::string& out, size_t size) {
  // The found flag is dropped: a field present with an empty value returns 0, as an absent one
  // does.
  NthValue(request, name, n, out, size, true);
  return out.empty() ? 0 : 1;
}

}  // namespace

// These overloads search the raw request text on every call, finding the request line and the end
// of the header block again each time.
int GetRequestParameter(std::string_view request, std::string_view name, std::string& out, size_t size) {
  return NthValue(Split(request), name, 1, out, size, false);
}
int GetRequestParameterNth(std::string_view request, std::string_view name, int n, std::string& out, size_t size) {
  return NthValue(Split(request), name, n, out, size, false);
}
int GetRequestParameterName(std::string_view request, std::string_view prefix, int n, std::string& out, size_t size) {
  return NameOf(Split(request), prefix, n, out, size);
}
int ParsePostValue(std::string_view request, std::string_view name, std::string& out, size_t size) {
  return PostValue(Split(request), name, 1, out, size);
}
int ParsePostValueNth(std::string_view request, std::string_view name, int n, std::string& out, size_t size) {
  return PostValue(Split(request), name, n, out, size);
}

// These overloads take the request line and body the parsed request already holds, so a handler
// reading several fields does not search the headers again.
int GetRequestParameter(const HttpServerRequest& request, std::string_view name, std::string& out, size_t size) {
  return NthValue(Split(request), name, 1, out, size, false);
}
int GetRequestParameterNth(const HttpServerRequest& request, std::string_view name, int n, std::string& out,
                           size_t size) {
  return NthValue(Split(request), name, n, out, size, false);
}
int GetRequestParameterName(const HttpServerRequest& request, std::string_view prefix, int n, std::string& out,
                            size_t size) {
  return NameOf(Split(request), prefix, n, out, size);
}
int ParsePostValue(const HttpServerRequest& request, std::string_view name, std::string& out, size_t size) {
  return PostValue(Split(request), name, 1, out, size);
}
int ParsePostValueNth(const HttpServerRequest& request, std::string_view name, int n, std::string& out,
                      size_t size) {
  return PostValue(Split(request), name, n, out, size);
}
