// HTTP header blocks: where a request's or response's header block ends, and
// the values of its header lines (Content-Length, Host, User-Agent, Basic
// credentials, the status code). Used by the web interface, the SMPP and link
// threads, the HTTP client and the multimedia centre's front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Request header block end: a line ends at its LF; the block ends with the
// first line that is empty or holds only blanks and CRs, so CR LF CR LF and
// LF LF both end it; a CR right after a LF that is followed by something other
// than a LF also ends it (old clients). Returns the offset of the body, npos
// while the block has not ended (a CR that is the last byte received waits).
size_t FindHeaderBlockEnd(std::string_view buffer);
// The same, and turns that lone CR into a LF and NUL bytes of the header block
// into blanks, so that C-string readers of the request see the whole block.
// fromLine: a line start up to which an earlier call has already looked.
size_t NormalizeHeaderBlock(std::string& buffer, size_t fromLine = 0);
// Offset of the body; the whole length while the block has not ended.
size_t GetRequestHeaderLength(std::string_view buffer);
// Offset of the body, npos while the block has not ended.
size_t FindHTTPBody(std::string_view buffer);
// Response header block: ends at the first LF followed by CR LF or by LF.
// Offset of the body, 0 while incomplete.
size_t GetResponseHeaderLength(std::string_view buffer);

// Offset just after "Name:" where it stands at the start of a line of the
// header block (any case); npos when absent. Lines of the body never match.
size_t FindHeaderAtLineStart(std::string_view buffer, std::string_view name);
// Value of the first header line "Name:" (name with its colon): blanks after
// the colon skipped, up to the first control character, at most size - 1
// characters. Empty when absent.
std::string GetHeaderValue(std::string_view buffer, std::string_view name, size_t size);
// The part of a buffer those two search: its header block when it has ended,
// else all of it. Several lookups in one answer find the block once and look
// in it with GetHeaderValueInBlock, which does not look for its end again.
std::string_view HeaderBlockOf(std::string_view buffer);
std::string GetHeaderValueInBlock(std::string_view block, std::string_view name, size_t size);
// The plain-substring form the accounting callbacks use for their extra
// headers: name (cut at 497 characters, ":" added when it has none) found
// anywhere in a complete header block (any case), blanks after it skipped,
// up to the first control character, at most size - 1 characters. Empty when
// absent or while the block has not ended.
std::string FindHeaderValue(std::string_view message, std::string_view name, size_t size);
// Content-Length of the header block; 0 when absent or not a number.
uint64_t GetContentLength(std::string_view buffer);
// The same of a Content-Length value already read: its leading digits
// (UINT64_MAX when they overflow).
uint64_t ParseContentLength(std::string_view value);
std::string GetUserAgent(std::string_view request);   // at most 100 characters
std::string GetHostHeader(std::string_view request);  // at most 100, ends at a blank
// "Authorization: Basic ..." decoded and split at the first ":" (at most 187
// characters each); both empty when absent.
void GetBasicAuthorization(std::string_view request, std::string& user, std::string& password);
// An "HTTP/" status line at the start of a response (leading blanks skipped):
// its version ("HTTP/1.1") and code (0 when no number of at most 5 digits
// up to 65535 follows). False when the response does not begin so.
struct HttpStatusLine {
  std::string_view version;
  int code = 0;
};
[[nodiscard]] bool ParseHttpStatusLine(std::string_view buffer, HttpStatusLine& line);
// Status code of an "HTTP/" status line at the start (leading blanks skipped), or 0.
int GetHTTPStatusCode(std::string_view buffer);
// First position of pattern in the buffer (case-sensitive, NUL bytes allowed), npos when absent.
size_t FindBytes(std::string_view buffer, std::string_view pattern);

// A request or URL text for a trace line: the values of "Password="
// parameters, of the loop-back post's "/localSystem=" and of Authorization and
// Proxy-Authorization headers as "*".
std::string MaskedForTrace(std::string_view text);
// A URL for a trace line: as MaskedForTrace, and a password written in its
// "user:password@" part as "****".
std::string UrlForTrace(std::string_view url);
