// Header blocks and header values of HTTP requests and responses (see
// http_headers.h). Used by the HTTP server connection I/O, the HTTP client
// and the web interfaces.
#include "shared/http/http_headers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/base64.h"
#include "codec/byte_words.h"
#include "shared/text/text_util.h"

namespace {

bool IsBlankOrCR(char c) { return c == ' ' || c == '\r'; }

// Offset of the body and the offset of a lone CR that ends the block (npos when none).
size_t ScanHeaderBlock(std::string_view s, size_t* loneCR, size_t from = 0) {
  if (loneCR) *loneCR = std::string_view::npos;
  size_t lineStart = from;
  while (lineStart < s.size()) {
    if (lineStart > 0 && s[lineStart] == '\r') {
      if (lineStart + 1 >= s.size()) return std::string_view::npos;  // the next byte decides
      if (s[lineStart + 1] != '\n') {
        if (loneCR) *loneCR = lineStart;
        return lineStart + 1;
      }
    }
    const size_t lf = s.find('\n', lineStart);
    if (lf == std::string_view::npos) return std::string_view::npos;
    if (std::all_of(s.begin() + static_cast<long>(lineStart), s.begin() + static_cast<long>(lf), IsBlankOrCR))
      return lf + 1;
    lineStart = lf + 1;
  }
  return std::string_view::npos;
}

// The first place from pos up to last holding a byte below 0x20, else
// last. Eight bytes at a time while none of them is one: every lookup of a
// callback's answer walks its whole header block.
size_t NextControlByte(std::string_view s, size_t pos, size_t last) {
  for (; pos + 8 <= last; pos += 8)
    if (byte_words::HasByteBelow(byte_words::Load(s.data() + pos), 0x20)) break;
  while (pos < last && static_cast<unsigned char>(s[pos]) >= 0x20) ++pos;
  return pos;
}

size_t SkipSpaces(std::string_view s, size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// Copies from pos up to the first byte for which stop() holds, at most max bytes.
template <typename Stop>
std::string TakeUntil(std::string_view s, size_t pos, size_t max, Stop stop) {
  std::string out;
  while (pos < s.size() && out.size() < max && !stop(static_cast<unsigned char>(s[pos]))) out += s[pos++];
  return out;
}

}  // namespace

size_t FindHeaderBlockEnd(std::string_view buffer) { return ScanHeaderBlock(buffer, nullptr); }

size_t NormalizeHeaderBlock(std::string& buffer, size_t fromLine) {
  size_t loneCR;
  const size_t end = ScanHeaderBlock(buffer, &loneCR, std::min(fromLine, buffer.size()));
  if (loneCR != std::string::npos) buffer[loneCR] = '\n';
  const size_t limit = end == std::string::npos ? buffer.size() : end;
  std::replace(buffer.begin() + static_cast<long>(std::min(fromLine, limit)), buffer.begin() + static_cast<long>(limit), '\0', ' ');
  return end;
}

size_t GetRequestHeaderLength(std::string_view buffer) {
  const size_t end = FindHeaderBlockEnd(buffer);
  return end == std::string_view::npos ? buffer.size() : end;
}

size_t FindHTTPBody(std::string_view buffer) { return FindHeaderBlockEnd(buffer); }

size_t GetResponseHeaderLength(std::string_view buffer) {
  for (size_t lf = buffer.find('\n'); lf != std::string_view::npos; lf = buffer.find('\n', lf + 1)) {
    if (lf + 1 < buffer.size() && buffer[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < buffer.size() && buffer[lf + 1] == '\r' && buffer[lf + 2] == '\n') return lf + 3;
  }
  return 0;
}

std::string_view HeaderBlockOf(std::string_view buffer) {
  const size_t end = FindHeaderBlockEnd(buffer);
  return end == std::string_view::npos ? buffer : buffer.substr(0, end);
}

namespace {

size_t FindHeaderInBlock(std::string_view block, std::string_view name) {
  if (name.empty() || name.size() > block.size()) return std::string_view::npos;
  const size_t last = block.size() - name.size();
  // A line starts at the beginning and after every control byte.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  const char first = lower(name[0]), end = lower(name.back());
  // The name's last character ("Content-Length:"'s colon) sets apart the
  // lines that share its first one before a whole comparison.
  for (size_t pos = 0; pos <= last; pos = NextControlByte(block, pos, last) + 1) {
    if (lower(block[pos]) == first && lower(block[pos + name.size() - 1]) == end &&
        TextStartsWithNoCase(block.substr(pos), name))
      return pos + name.size();
  }
  return std::string_view::npos;
}

}  // namespace

size_t FindHeaderAtLineStart(std::string_view buffer, std::string_view name) {
  return FindHeaderInBlock(HeaderBlockOf(buffer), name);
}

// The value ends at a control character, and the block ends with one (or
// with the buffer), so it is read within the block.
std::string GetHeaderValueInBlock(std::string_view block, std::string_view name, size_t size) {
  const size_t at = FindHeaderInBlock(block, name);
  if (at == std::string_view::npos || size == 0) return "";
  return TakeUntil(block, SkipSpaces(block, at), size - 1, [](unsigned char c) { return c < 0x20; });
}

std::string GetHeaderValue(std::string_view buffer, std::string_view name, size_t size) {
  return GetHeaderValueInBlock(HeaderBlockOf(buffer), name, size);
}

std::string FindHeaderValue(std::string_view message, std::string_view name, size_t size) {
  const size_t end = FindHeaderBlockEnd(message);
  if (end == std::string_view::npos || size == 0) return "";
  const std::string_view block = message.substr(0, end);
  std::string key(name.substr(0, 497));
  if (key.empty() || key.back() != ':') key += ':';
  const size_t at = FindStringNoCase(block, key);
  if (at == std::string_view::npos) return "";
  return TakeUntil(block, SkipSpaces(block, at + key.size()), size - 1, [](unsigned char c) { return c < 0x20; });
}

uint64_t GetContentLength(std::string_view buffer) {
  return ParseContentLength(GetHeaderValue(buffer, "Content-Length:", 64));
}

uint64_t ParseContentLength(std::string_view value) {
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

std::string GetUserAgent(std::string_view request) {
  const size_t at = FindHeaderAtLineStart(request, "User-agent:");
  if (at == std::string_view::npos) return "";
  return TakeUntil(request, SkipSpaces(request, at), 100, [](unsigned char c) { return c < 0x20; });
}

std::string GetHostHeader(std::string_view request) {
  const size_t at = FindHeaderAtLineStart(request, "Host:");
  if (at == std::string_view::npos) return "";
  return TakeUntil(request, SkipSpaces(request, at), 100, [](unsigned char c) { return c <= 0x20; });
}

void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  const size_t at = FindHeaderAtLineStart(request, "Authorization:");
  if (at == std::string_view::npos) return;
  size_t pos = SkipSpaces(request, at);
  if (!TextStartsWithNoCase(request.substr(pos), "Basic")) return;
  pos += 5;
  if (pos < request.size() && request[pos] != ' ' && request[pos] != '\t') return;  // "Basicx" is another scheme
  pos = SkipSpaces(request, pos);
  const std::string encoded = TakeUntil(request, pos, 250, [](unsigned char c) { return c < 0x20; });
  const std::string decoded = DecodeBase64(encoded);
  const size_t colon = decoded.find(':');
  user = decoded.substr(0, std::min<size_t>(colon, 187));
  if (colon != std::string::npos) password = decoded.substr(colon + 1, 187);
}

bool ParseHttpStatusLine(std::string_view buffer, HttpStatusLine& line) {
  line = HttpStatusLine();
  size_t pos = 0;
  while (pos < buffer.size() && buffer[pos] == ' ') ++pos;
  if (!TextStartsWithNoCase(buffer.substr(pos), "HTTP/")) return false;
  const size_t versionStart = pos;
  while (pos < buffer.size() && static_cast<unsigned char>(buffer[pos]) > ' ') ++pos;
  line.version = buffer.substr(versionStart, pos - versionStart);
  while (pos < buffer.size() && buffer[pos] == ' ') ++pos;
  unsigned code = 0;
  for (size_t digits = 0; pos < buffer.size() && buffer[pos] >= '0' && buffer[pos] <= '9'; ++pos, ++digits) {
    if (digits == 5) return true;
    code = code * 10 + static_cast<unsigned>(buffer[pos] - '0');
  }
  line.code = code > 65535 ? 0 : static_cast<int>(code);
  return true;
}

int GetHTTPStatusCode(std::string_view buffer) {
  HttpStatusLine line;
  return ParseHttpStatusLine(buffer, line) ? line.code : 0;
}

size_t FindBytes(std::string_view buffer, std::string_view pattern) {
  if (pattern.empty()) return std::string_view::npos;
  return buffer.find(pattern);
}

std::string MaskedForTrace(std::string_view text) {
  std::string out(text);
  // A Password= value ends where a parameter value ends; a header's at its line end.
  struct Secret {
    std::string_view name;
    const char* ends;
    bool lineStart;
  };
  constexpr Secret kSecrets[] = {{"Password=", "&? \r\n", false},
                                   {"/localSystem=", "&? \r\n", false},  // the loop-back post's key
                                   {"Authorization:", "\r\n", true},
                                   {"Proxy-Authorization:", "\r\n", true}};
  for (const Secret& secret : kSecrets) {
    // Each name ends in "=" or ":", which no case folding changes: a text
    // without that character cannot hold the name (most paths and URLs).
    if (out.find(secret.name.back()) == std::string::npos) continue;
    size_t from = 0;
    for (size_t at; (at = FindStringNoCase(std::string_view(out).substr(from), secret.name)) != std::string::npos;) {
      at += from;
      const size_t value = at + secret.name.size();
      from = value;
      if (secret.lineStart && at > 0 && out[at - 1] != '\n') continue;
      size_t end = out.find_first_of(secret.ends, value);
      if (end == std::string::npos) end = out.size();
      if (end > value) out.replace(value, end - value, "*");
      from = value + 1;
    }
  }
  return out;
}

std::string UrlForTrace(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t hostEnd = std::min(url.find_first_of("/\\", start), url.size());
  const size_t at = url.substr(0, hostEnd).rfind('@');
  if (at == std::string_view::npos || at < start) return MaskedForTrace(url);
  const size_t colon = url.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return MaskedForTrace(url);
  return std::string(url.substr(0, colon + 1)) + "****" + MaskedForTrace(url.substr(at));
}
