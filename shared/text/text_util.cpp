// Small text routines shared by the gateway, the centre and the SMPP library:
// settings, blanks, hex digits, case-insensitive search, host and URL texts.
// Everything here works on caller memory and never writes past a given size.
#include "shared/text/text_util.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "codec/byte_words.h"

namespace {

// Only ASCII A-Z are folded; bytes of 128 and above compare as they are.
inline unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The caller guarantees that at + pattern.size() <= text.size().
bool EqualsNoCaseAt(std::string_view text, size_t at, std::string_view pattern) {
  for (size_t k = 0; k < pattern.size(); ++k)
    if (Lower(static_cast<unsigned char>(text[at + k])) != Lower(static_cast<unsigned char>(pattern[k]))) return false;
  return true;
}

// Case-insensitive plain substring search. Traces mask every request head
// with it, so only likely places are compared: those holding the pattern's
// first character without case (found by memchr), else its first letter in
// either case.
size_t PlainFindNoCase(std::string_view text, std::string_view pattern) {
  // An empty pattern is found at 0.
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return std::string_view::npos;
  const size_t last = text.size() - pattern.size();
  const auto hasCase = [](char c) {
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'z';
  };
  // k is the first pattern byte that is not a letter. That byte has only one spelling, so memchr
  // can jump to its next occurrence j, and the match is checked at j - k. For example, "ab1" in
  // "xAB1": k is 2, '1' is found at 3, and the compare at 1 succeeds.
  const size_t k = static_cast<size_t>(std::find_if_not(pattern.begin(), pattern.end(), hasCase) - pattern.begin());
  if (k < pattern.size()) {
    // j covers the places byte k can sit while the whole pattern still fits, from k to last + k.
    for (size_t j = k; j <= last + k; ++j) {
      const void* hit = std::memchr(text.data() + j, pattern[k], last + k + 1 - j);
      if (hit == nullptr) break;
      j = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      if (EqualsNoCaseAt(text, j - k, pattern)) return j - k;
    }
    return std::string_view::npos;
  }
  // For an all-letter pattern, every position holding the first letter in either case is compared.
  const unsigned char lower = Lower(static_cast<unsigned char>(pattern[0]));
  const unsigned char upper = lower - ('a' - 'A');
  for (size_t i = 0; i <= last; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c == lower || c == upper) && EqualsNoCaseAt(text, i, pattern)) return i;
  }
  return std::string_view::npos;
}

// The template rule: only "@@" markers are looked at, opening and closing
// markers alternate from the start, and a run of more than two "@" is text
// followed by the opening marker.
size_t TemplateFindNoCase(std::string_view text, std::string_view pattern) {
  // The pattern is compared only at an opening "@@"; the next "@@" is taken as that field's close
  // and skipped with it. For example, looking for "@@B@@" in "@@A@@ @@B@@", position 0 fails, the
  // close at 3 is passed and 6 matches. In "@@@Name@@", "@@Name@@" matches at 1.
  size_t p = 0;
  for (;;) {
    size_t open = text.find("@@", p);
    if (open == std::string_view::npos) return open;
    while (open + 2 < text.size() && text[open + 2] == '@') ++open;
    if (open + pattern.size() <= text.size() && TextEqualsNoCase(text.substr(open, pattern.size()), pattern))
      return open;
    size_t close = text.find("@@", open + 2);
    if (close == std::string_view::npos) return close;
    p = close + 2;
  }
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Returns the text after the first blank run and one optional '-' with its blanks, so "1 - Smith"
// gives "Smith". An entry without a blank gives the empty text.
std::string_view AfterFirstWord(const char* s) {
  if (!s) return {};
  const char* blank = std::strchr(s, ' ');
  if (!blank) return {};
  const char* p = blank;
  while (*p == ' ') ++p;
  if (*p == '-') {
    ++p;
    while (*p == ' ') ++p;
  }
  return p;
}

// Bytes compare as unsigned after folding; when one text is a prefix of the other, the shorter
// sorts first.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool TextEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool TextStartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && TextEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Digits are read up to the first non-digit, and the value saturates at UINT32_MAX. The 64-bit
// accumulator cannot overflow because it never exceeds that limit before the multiply. An empty
// text or a leading non-digit gives 0.
uint32_t ParseLeadingDecimal(std::string_view text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = std::min<uint64_t>(v * 10 + static_cast<unsigned>(c - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(v);
}

// Zeros fill up to width, but a longer number is not cut: 7 with width 3 gives "007", and 1234
// with width 3 gives "1234".
void AppendZeroPadded(std::string& out, unsigned value, int width) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int n = static_cast<int>(end - digits); n < width; ++n) out += '0';
  out.append(digits, end);
}

// Only the first byte is tested for Y, y or 1, so "yes" and "10" both count as yes. Otherwise the
// whole text must be "true" or "on" in any case.
int IsYes(std::string_view t) {
  if (t.empty()) return 0;
  if (t[0] == 'Y' || t[0] == 'y' || t[0] == '1') return 1;
  return (TextEqualsNoCase(t, "TRUE") || TextEqualsNoCase(t, "On")) ? 1 : 0;
}

int IsYes(const char* text) { return text ? IsYes(std::string_view(text)) : 0; }

// Works like IsYes, except that "On" is not accepted.
int config::IsYes(std::string_view t) {
  if (t.empty()) return 0;
  if (t[0] == 'Y' || t[0] == 'y' || t[0] == '1') return 1;
  return TextEqualsNoCase(t, "TRUE") ? 1 : 0;
}

// Unlike the global form, an empty pattern is not found, and "@@" patterns are searched as plain
// text.
size_t config::FindStringNoCase(std::string_view text, std::string_view pattern) {
  return pattern.empty() ? std::string_view::npos : PlainFindNoCase(text, pattern);
}

size_t config::FindStringNoCaseEnd(std::string_view text, std::string_view pattern) {
  const size_t at = FindStringNoCase(text, pattern);
  return at == std::string_view::npos ? at : at + pattern.size();
}

// Returns 0 for a byte that does not begin a well-formed sequence, a truncated tail or a bad
// continuation byte included. For example, C0 80 is overlong, ED A0 80 is a surrogate, and F4 90
// 80 80 lies past U+10FFFF.
size_t Utf8Length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  if (i >= text.size()) return 0;
  const unsigned char lead = byte(i);
  size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
  if (n == 2 && lead < 0xC2) return 0;
  if (n == 3 && ((lead == 0xE0 && byte(i + 1) < 0xA0) || (lead == 0xED && byte(i + 1) >= 0xA0))) return 0;
  if (n == 4 && ((lead == 0xF0 && byte(i + 1) < 0x90) || lead > 0xF4 || (lead == 0xF4 && byte(i + 1) >= 0x90)))
    return 0;
  return n;
}

// Each byte that starts no valid sequence becomes one U+FFFD, and decoding resumes at the next
// byte.
std::string Utf8Replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

// A byte that starts no valid sequence counts as one character, and the result never exceeds
// text.size().
size_t Utf8CharacterBytes(std::string_view text, size_t characters) {
  size_t i = 0;
  for (size_t c = 0; c < characters && i < text.size(); ++c) {
    const size_t n = Utf8Length(text, i);
    i += n == 0 ? 1 : n;
  }
  return i;
}

// Skips only ' ', not tabs; SkipWhiteSpace below skips every byte up to 0x20 but stops at NUL.
const char* SkipBlanks(const char* text) {
  if (!text) return nullptr;
  while (*text == ' ') ++text;
  return text;
}
char* SkipBlanks(char* text) { return const_cast<char*>(SkipBlanks(static_cast<const char*>(text))); }

const char* SkipWhiteSpace(const char* text) {
  if (!text) return nullptr;
  while (*text && static_cast<unsigned char>(*text) <= 0x20) ++text;
  return text;
}
char* SkipWhiteSpace(char* text) { return const_cast<char*>(SkipWhiteSpace(static_cast<const char*>(text))); }

// Every byte up to 0x20 counts as a trailing blank here, tabs and line ends included.
void TrimTrailingBlanks(char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 0x20) text[--n] = '\0';
}

void TrimTrailingBlanks(std::string& text) {
  size_t n = text.size();
  while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= 0x20) --n;
  text.resize(n);
}

// Returns where the blank was, now the terminator, or null when there is none; the text behind it
// stays in the buffer.
char* CutAtBlank(char* text) {
  if (!text) return nullptr;
  char* blank = std::strchr(text, ' ');
  if (blank) *blank = '\0';
  return blank;
}

char CharToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }
char CharToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// An "@@" pattern follows the template marker rule. Every other pattern goes to the plain search,
// the empty one included, which is found at 0.
size_t FindStringNoCase(std::string_view text, std::string_view pattern) {
  if (pattern.size() >= 2 && pattern[0] == '@' && pattern[1] == '@') return TemplateFindNoCase(text, pattern);
  return PlainFindNoCase(text, pattern);
}

const char* FindStringNoCase(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  size_t at = FindStringNoCase(std::string_view(text), std::string_view(pattern));
  return at == std::string_view::npos ? nullptr : text + at;
}
char* FindStringNoCase(char* text, const char* pattern) {
  return const_cast<char*>(FindStringNoCase(static_cast<const char*>(text), pattern));
}

// Always uses the plain search, even for an "@@" pattern; an empty pattern gives text itself.
const char* FindStringNoCaseEnd(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  std::string_view p(pattern);
  size_t at = PlainFindNoCase(text, p);
  return at == std::string_view::npos ? nullptr : text + at + p.size();
}
char* FindStringNoCaseEnd(char* text, const char* pattern) {
  return const_cast<char*>(FindStringNoCaseEnd(static_cast<const char*>(text), pattern));
}

// used counts the bytes before the NUL, and room leaves one byte for the terminator. For example,
// with size 8 holding "abc", 4 bytes of "defgh" are taken, giving "abcdefg".
void AppendBounded(char* buffer, const char* text, size_t size) {
  if (!buffer || !text || size == 0) return;
  size_t used = strnlen(buffer, size);
  if (used >= size) {  // not terminated within its size: terminate it, add nothing
    buffer[size - 1] = '\0';
    return;
  }
  size_t room = size - 1 - used;
  size_t n = strnlen(text, room);
  std::memcpy(buffer + used, text, n);
  buffer[used + n] = '\0';
}

// With size 1 only the NUL is written.
void CopyBounded(char* out, std::string_view text, size_t size) {
  if (!out || size == 0) return;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n) std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void AppendEscapedCRLF(std::string& out, std::string_view text) {
  // Runs without a character to escape are copied whole.
  while (!text.empty()) {
    // Eight bytes to a test while none is to be escaped (queue data is long
    // hexadecimal text), then byte by byte.
    size_t at = 0;
    // The word loop only skips ahead; once it stops, the byte loop finds the exact first byte to
    // escape.
    for (; at + 8 <= text.size(); at += 8) {
      const uint64_t word = byte_words::Load(text.data() + at);
      if (byte_words::HasByte(word, '\r') || byte_words::HasByte(word, '\n') || byte_words::HasByte(word, '\\')) break;
    }
    while (at < text.size() && text[at] != '\r' && text[at] != '\n' && text[at] != '\\') ++at;
    out.append(text.substr(0, at));
    if (at == text.size()) return;
    out += '\\';
    // CR becomes backslash-r, LF becomes backslash-n, and a backslash becomes two backslashes, so
    // UnescapeCRLF restores the text exactly.
    out += text[at] == '\r' ? 'r' : text[at] == '\n' ? 'n' : '\\';
    text.remove_prefix(at + 1);
  }
}

std::string EscapeCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendEscapedCRLF(out, text);
  return out;
}

std::string UnescapeCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash before any other byte, or at the end, is kept as it is.
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == 'r' || n == 'n' || n == '\\') {
        out += n == 'r' ? '\r' : n == 'n' ? '\n' : '\\';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Entries are split at commas, and blanks after a comma are skipped but blanks before one are
// kept. So "a, b" holds "b", but "a ,b" does not hold "a".
int InCommaList(const char* value, const char* list) {
  if (!value || !list) return 0;
  std::string_view v(value), rest(list);
  for (;;) {
    size_t comma = rest.find(',');
    if (TextEqualsNoCase(rest.substr(0, comma), v)) return 1;
    if (comma == std::string_view::npos) return 0;
    rest.remove_prefix(comma + 1);
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  }
}

int CompareTextNoCase(const char* a, const char* b) {
  return Sign(CompareNoCase(a ? a : "", b ? b : ""));
}

// For qsort-style sorting of an array of char pointers: each argument points to one element.
int CompareStringPtrNoCase(const void* a, const void* b) {
  const char* x = *static_cast<const char* const*>(a);
  const char* y = *static_cast<const char* const*>(b);
  return CompareTextNoCase(x, y);
}

int CompareStringPtrAfterFirstWord(const void* a, const void* b) {
  return CompareNoCase(AfterFirstWord(*static_cast<const char* const*>(a)),
                       AfterFirstWord(*static_cast<const char* const*>(b)));
}

// host gets everything before the first ':', and port is left unchanged when there is none. Digits
// after the colon are read up to the first non-digit, so "host:8080/x" gives 8080 and "host:"
// gives 0. Reading stops once the value passes 0xFFFFFF.
void SplitHostPort(std::string_view text, std::string& host, int& port) {
  size_t colon = text.find(':');
  host.assign(text.substr(0, colon));
  if (colon == std::string_view::npos) return;
  long v = 0;
  for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > 0xFFFFFF) break;  // far beyond any port; stop before overflowing
  }
  port = static_cast<int>(v);
}

void SplitHostPort(const char* text, char* host, size_t hostSize, int* port) {
  std::string h;
  // port is both input and output: without a colon the caller's own value comes back.
  int p = port ? *port : 0;
  SplitHostPort(text ? std::string_view(text) : std::string_view(), h, p);
  CopyBounded(host, h, hostSize);
  if (port) *port = p;
}

std::string GetURLHost(std::string_view url) {
  if (url.size() >= 7 && TextEqualsNoCase(url.substr(0, 7), "http://"))
    url.remove_prefix(7);
  else if (url.size() >= 8 && TextEqualsNoCase(url.substr(0, 8), "https://"))
    url.remove_prefix(8);
  url = url.substr(0, url.find('\\'));
  url = url.substr(0, url.find('/'));
  return std::string(url);
}

void GetURLHost(const char* url, char* host, size_t hostSize) {
  CopyBounded(host, GetURLHost(url ? std::string_view(url) : std::string_view()), hostSize);
}

// Returns whatever follows the last '/' or '\', or the whole path when it has neither.
std::string GetFileNamePart(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

void GetFileNamePart(const char* path, char* name, size_t nameSize) {
  CopyBounded(name, GetFileNamePart(path ? std::string_view(path) : std::string_view()), nameSize);
}

int IsDottedIPAddress(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 0x20) t.remove_suffix(1);
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  unsigned parts[4] = {0, 0, 0, 0};
  int dots = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '.') {
      if (++dots > 3) return 0;
    } else if (c >= '0' && c <= '9') {
      parts[dots] = parts[dots] * 10 + static_cast<unsigned>(c - '0');
      if (parts[dots] > 255) return 0;
    } else {
      return 0;
    }
  }
  return (dots == 3 && parts[0] != 0) ? 1 : 0;
}

int IsDottedIPAddress(char* text) {
  if (!text) return 0;
  // The trailing blanks are removed from the caller's buffer as well.
  TrimTrailingBlanks(text);
  return IsDottedIPAddress(std::string_view(text));
}

namespace {
bool EnclosedPair(char first, char last) {
  return (first == '"' && last == '"') || (first == '\'' && last == '\'') || (first == '<' && last == '>');
}
}  // namespace

void StripEnclosingQuotes(std::string& text) {
  size_t b = 0, e = text.size();
  // Matching ends are removed pair by pair, so "'"x"'" gives x and "<a>" gives a. Ends that do not
  // pair, as in ""x'", stay.
  while (e - b >= 2 && EnclosedPair(text[b], text[e - 1])) {
    ++b;
    --e;
  }
  text = text.substr(b, e - b);
}

void StripEnclosingQuotes(char* text) {
  if (!text) return;
  std::string s(text);
  StripEnclosingQuotes(s);
  // The stripped text is never longer than the original, so it fits back into the buffer.
  std::memmove(text, s.data(), s.size());
  text[s.size()] = '\0';
}

// Tab, CR, LF and 0x7F all count as control characters.
bool HoldsControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}
