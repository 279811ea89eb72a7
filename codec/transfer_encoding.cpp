// MIME transfer encodings (see transfer_encoding.h).
#include "codec/transfer_encoding.h"


#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>

#include "codec/base64.h"
#include "codec/byte_words.h"
#include "codec/hex.h"
#include "platform/huge_pages.h"

namespace {

constexpr int kMostMarks = 20;
constexpr size_t kMostLineChars = 80;
constexpr size_t kSoftBreakAfter = 79;
constexpr size_t kBase64LineChars = 80;

constexpr bool NeedsEscape(unsigned char c) { return (c < 0x20 && c != 0x1B) || c == '=' || c >= 0x80; }

void CopyBack(const std::string& out, size_t cut, char* text) {
  std::memcpy(text, out.data(), cut);
  text[cut] = '\0';
}

constexpr std::array<unsigned char, 256> kHexValue = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const int v = HexDigitOrNone(static_cast<char>(c));
    t[c] = v < 0 ? 255 : static_cast<unsigned char>(v);
  }
  return t;
}();

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<unsigned char, 256> kBase64Value = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = 255;
  for (unsigned v = 0; v < 64; ++v) t[static_cast<unsigned char>(kBase64Alphabet[v])] = static_cast<unsigned char>(v);
  return t;
}();

void EncodeGroup(unsigned a, unsigned b, unsigned c, char* o) {
  o[0] = kBase64Alphabet[a >> 2];
  o[1] = kBase64Alphabet[((a & 3) << 4) | (b >> 4)];
  o[2] = kBase64Alphabet[((b & 15) << 2) | (c >> 6)];
  o[3] = kBase64Alphabet[c & 63];
}

// A group of n (1-4) characters of which some may lie outside the alphabet:
// the octets up to the first that is missing.
char* DecodeShortGroup(const unsigned char* in, size_t n, char* o) {
  const unsigned a = kBase64Value[in[0]];
  const unsigned b = n > 1 ? kBase64Value[in[1]] : 255;
  if (a == 255 || b == 255) return o;
  *o++ = static_cast<char>((a << 2) | (b >> 4));
  const unsigned c = n > 2 ? kBase64Value[in[2]] : 255;
  if (c == 255) return o;
  *o++ = static_cast<char>(((b & 15) << 4) | (c >> 2));
  const unsigned d = n > 3 ? kBase64Value[in[3]] : 255;
  if (d == 255) return o;
  *o++ = static_cast<char>(((c & 3) << 6) | d);
  return o;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(line[i]) != LowerAscii(prefix[i])) return false;
  return true;
}

bool OnlyBlanks(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

// Octets that only count when they make a line long: printable ones but
// the ".", which matters at a line's start.
constexpr std::array<bool, 256> kPlainText = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0x20; c <= 0x7F; ++c) t[c] = c != '.';
  return t;
}();

TransferEncoding SelectTransferEncoding(std::string_view data, bool mm7, bool qpAllowedForMM7) {
  int marks = 0;
  // Where the current line began: a line's first octet is at lineStart, and
  // its 81st character is a long line's mark.
  size_t lineStart = 0;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t i = 0; i < data.size() && marks < kMostMarks; ++i) {
    if (kPlainText[in[i]]) {
      // A run of plain text takes one look-up an octet; its last octet is
      // the one furthest along the line.
      size_t end = i + 1;
      while (end < data.size() && kPlainText[in[end]]) ++end;
      if (end - 1 - lineStart >= kMostLineChars) marks = std::max(marks, 1);
      i = end - 1;
      continue;
    }
    const unsigned char c = in[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      else marks = std::max(marks, 1);
      lineStart = i + 1;
      continue;
    }
    if (c == '.' && i == lineStart) return TransferEncoding::kBase64;
    if (c == 0) return TransferEncoding::kBase64;
    if (c == '\t') marks = std::max(marks, 1);
    else if (c < 0x20 || c > 0x7F) ++marks;
    else if (i - lineStart >= kMostLineChars) marks = std::max(marks, 1);
  }
  if (marks == 0) return TransferEncoding::kUnchanged;
  if (marks >= kMostMarks) return TransferEncoding::kBase64;
  if (mm7 && !qpAllowedForMM7) return TransferEncoding::kUnchanged;
  return TransferEncoding::kQuotedPrintable;
}

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Every octet's plain or escaped form in the three low bytes, in memory
// order, and its length in the next byte: one four-byte store writes it.
// kDependsOnNeighbours marks the octets whose form the general step picks
// (a line end, a blank before one, a dot that starts a line).
constexpr uint32_t kDependsOnNeighbours = 1u << 31;
constexpr uint32_t QpForm(unsigned c, bool escaped) {
  if (!escaped) return c | 1u << 24;
  return '=' | static_cast<uint32_t>(kUpperHex[c >> 4]) << 8 | static_cast<uint32_t>(kUpperHex[c & 15]) << 16 | 3u << 24;
}
constexpr bool DependsOnNeighbours(unsigned c) { return c == '\r' || c == '\n' || c == ' ' || c == '.'; }
constexpr std::array<uint32_t, 256> kQpForm = [] {
  std::array<uint32_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c)
    t[c] = QpForm(c, NeedsEscape(static_cast<unsigned char>(c))) | (DependsOnNeighbours(c) ? kDependsOnNeighbours : 0);
  return t;
}();
constexpr std::array<uint32_t, 256> kQpEscapedForm = [] {
  std::array<uint32_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = QpForm(c, true);
  return t;
}();

// Stores a form and moves past its characters (the output has three spare
// characters behind its end for the store's last bytes).
static_assert(std::endian::native == std::endian::little);
char* PutForm(char* o, uint32_t form) {
  std::memcpy(o, &form, 4);  // little-endian: the characters in order
  return o + ((form >> 24) & 3);
}

// Encodes data from `from` until at least `to` (a CR LF pair that straddles
// it is taken whole) into o, continuing the line at column; returns where it
// stopped and moves o past what it wrote. Look-ahead reads the whole data,
// so pieces join seamlessly.
size_t EncodeQuotedPrintable(std::string_view data, size_t from, size_t to, bool escapeLeadingDot, size_t& column,
                             char*& o) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  const size_t size = data.size();
  size_t i = from;
  while (i < to) {
    // The run up to the line's soft break stores each octet's form without a
    // branch, four at a time while none of them depends on its neighbours;
    // the general step below takes the one that does.
    if (column < kSoftBreakAfter) {
      const size_t end = std::min(to, i + (kSoftBreakAfter - column));
      const size_t start = i;
      while (i + 4 <= end) {
        const uint32_t a = kQpForm[in[i]], b = kQpForm[in[i + 1]], c = kQpForm[in[i + 2]], d = kQpForm[in[i + 3]];
        if ((a | b | c | d) & kDependsOnNeighbours) break;
        o = PutForm(PutForm(PutForm(PutForm(o, a), b), c), d);
        i += 4;
      }
      for (uint32_t form; i < end && !((form = kQpForm[in[i]]) & kDependsOnNeighbours); ++i) o = PutForm(o, form);
      column += i - start;
      if (i == to) break;
    }
    const unsigned char c = in[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < size && in[i + 1] == '\n') ++i;
      std::memcpy(o, "\r\n", 2);
      o += 2;
      column = 0;
      ++i;
      continue;
    }
    if (column == kSoftBreakAfter) {
      std::memcpy(o, "=\r\n", 3);
      o += 3;
      column = 0;
    }
    bool escaped = false;
    if (c == ' ') escaped = i + 1 < size && (in[i + 1] == '\r' || in[i + 1] == '\n');
    else if (c == '.') escaped = column == 0 && escapeLeadingDot;
    o = PutForm(o, escaped ? kQpEscapedForm[c] : kQpForm[c]);
    ++column;
    ++i;
  }
  return i;
}

// An upper bound of the encoded length: every octet that is not plain text
// may take three characters, and a soft break comes at most once per 79
// octets. Counted in blocks of fixed length, which the compiler turns into
// vector compares.
size_t QuotedPrintableBound(std::string_view data) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  auto notPlain = [](unsigned char c) -> unsigned { return (c <= ' ') | (c >= 0x80) | (c == '=') | (c == '.'); };
  size_t count = 0, i = 0;
  constexpr size_t kBlock = 64;
  for (; i + kBlock <= data.size(); i += kBlock) {
    unsigned block = 0;
    for (size_t k = 0; k < kBlock; ++k) block += notPlain(in[i + k]);
    count += block;
  }
  for (; i < data.size(); ++i) count += notPlain(in[i]);
  return data.size() + 2 * count + 3 * (data.size() / kSoftBreakAfter + 1);
}

// Octets of input per piece of the piecewise encoders, and the room their
// output needs: three characters an octet, a soft break per line, the last
// octet of a straddling CR LF, and the writer's spare characters.
constexpr size_t kPieceOctets = 16 * 1024;
constexpr size_t kQpPieceRoom = kPieceOctets * 3 + (kPieceOctets / kSoftBreakAfter + 2) * 3 + 8;
// Base64 pieces are whole lines: 60 octets, 80 characters and CR LF.
constexpr size_t kBase64LineOctets = kBase64LineChars / 4 * 3;
constexpr size_t kBase64PieceLines = kPieceOctets / kBase64LineOctets;

// Whole base64 lines of the octets (a multiple of 60), each with its CR LF;
// the end of what was written.
// The two characters of every 12 bits, in memory order: a group of three
// octets is two look-ups and two stores.
constexpr std::array<uint16_t, 4096> kBase64Pairs = [] {
  std::array<uint16_t, 4096> t{};
  for (unsigned v = 0; v < 4096; ++v)
    t[v] = static_cast<uint16_t>(static_cast<unsigned char>(kBase64Alphabet[v >> 6]) |
                                 static_cast<unsigned char>(kBase64Alphabet[v & 63]) << 8);
  return t;
}();

char* EncodeBase64WholeLines(const unsigned char* in, size_t octets, char* o) {
  for (size_t left = octets; left >= kBase64LineOctets; left -= kBase64LineOctets) {
    for (size_t g = 0; g < kBase64LineOctets; g += 3, in += 3, o += 4) {
      const unsigned bits = static_cast<unsigned>(in[0]) << 16 | static_cast<unsigned>(in[1]) << 8 | in[2];
      std::memcpy(o, &kBase64Pairs[bits >> 12], 2);
      std::memcpy(o + 2, &kBase64Pairs[bits & 0xFFF], 2);
    }
    *o++ = '\r';
    *o++ = '\n';
  }
  return o;
}

// The last, partial line (fewer than 60 octets), padded; a last group that
// fills its line still gets the line end. groups: the whole input's.
char* EncodeBase64Tail(const unsigned char* in, size_t left, size_t groups, char* o) {
  for (; left >= 3; left -= 3, in += 3, o += 4) EncodeGroup(in[0], in[1], in[2], o);
  if (left > 0) {
    EncodeGroup(in[0], left > 1 ? in[1] : 0, 0, o);
    o[3] = '=';
    if (left == 1) o[2] = '=';
    o += 4;
    if (groups % (kBase64LineChars / 4) == 0) {
      *o++ = '\r';
      *o++ = '\n';
    }
  }
  return o;
}

// out grown to size for an encoder to write over; a large output on huge
// pages, since touching its fresh memory a page at a time costs more than
// the encoding.
void GrowForEncoder(std::string& out, size_t size) {
  if (size > out.capacity()) {
    out.reserve(size);
    AdviseHugePages(out.data(), out.capacity());
  }
  out.resize(size);
}

}  // namespace

void AppendQuotedPrintableLines(std::string& out, std::string_view data, bool escapeLeadingDot) {
  // Sized once from the bound and cut to what was written: one pass over the data.
  const size_t start = out.size();
  GrowForEncoder(out, start + QuotedPrintableBound(data) + 3);
  char* o = out.data() + start;
  size_t column = 0;
  (void)EncodeQuotedPrintable(data, 0, data.size(), escapeLeadingDot, column, o);
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string QuotedPrintableEncodeLines(std::string_view data, bool escapeLeadingDot) {
  std::string out;
  AppendQuotedPrintableLines(out, data, escapeLeadingDot);
  return out;
}

void QuotedPrintableEncode(char* text, size_t size) {
  if (!text || size == 0) return;
  const std::string out = QuotedPrintableEncodeLines(std::string_view(text, strnlen(text, size - 1)));
  size_t cut = std::min(out.size(), size - 1);
  if (cut < out.size()) {
    // Never leave half an escape, soft break or line end behind.
    if (cut >= 1 && (out[cut - 1] == '=' || out[cut - 1] == '\r')) cut -= 1;
    else if (cut >= 2 && out[cut - 2] == '=') cut -= 2;
    if (cut >= 1 && out[cut - 1] == '=') cut -= 1;  // "=" of a soft break before a cut CR
  }
  CopyBack(out, cut, text);
}

namespace {

// How many "=" the first kSample characters of a text hold (all of a line),
// counted in blocks of fixed length, which the compiler turns into vector
// compares.
constexpr size_t kSample = 256;
size_t CountEqualsAtStart(const unsigned char* in, size_t size) {
  size = std::min(size, kSample);
  size_t count = 0, i = 0;
  constexpr size_t kBlock = 64;
  for (; i + kBlock <= size; i += kBlock) {
    uint8_t block = 0;
    for (size_t k = 0; k < kBlock; ++k) block = static_cast<uint8_t>(block + (in[i + k] == '='));
    count += block;
  }
  for (; i < size; ++i) count += in[i] == '=';
  return count;
}

// The decoder's steps while three characters remain; i and o move on.
// An octet and an escape take no branch (which of them comes next is as
// good as random in encoded binary data): the escape's value or the octet is
// stored by a mask, and the input moves on by three or one. How far depends
// only on whether the octet is "=", so one step waits for one load, not for
// the hex digits' look-ups; an "=" without two hex digits behind it (a soft
// break, or an "=" kept as it is) leaves that path. With kCopyPlainRuns,
// eight octets without an "=" (most of a text) are first copied at once.
template <bool kCopyPlainRuns>
char* DecodeQuotedPrintableSteps(const unsigned char* in, size_t size, size_t& i, char* o) {
  while (i + 2 < size) {
    if constexpr (kCopyPlainRuns) {
      if (i + 8 <= size) {
        const uint64_t word = byte_words::Load(in + i);
        if (!byte_words::HasByte(word, '=')) {
          std::memcpy(o, &word, 8);  // o never passes i: the room holds it
          o += 8;
          i += 8;
          continue;
        }
      }
    }
    const unsigned c = in[i];
    const unsigned equals = c == '=';
    const unsigned hi = kHexValue[in[i + 1]], lo = kHexValue[in[i + 2]];
    if ((hi | lo) & (0u - equals) & 0xF0) [[unlikely]] {  // a digit's look-up is 255 when it is none
      if (in[i + 1] == '\r' || in[i + 1] == '\n') {
        i += (in[i + 1] == '\r' && in[i + 2] == '\n') ? 3 : 2;
      } else {
        *o++ = '=';
        ++i;
      }
      continue;
    }
    const unsigned mask = 0u - equals;
    *o++ = static_cast<char>((c & ~mask) | ((hi << 4 | lo) & mask));
    i += 1 + 2 * equals;
  }
  return o;
}

}  // namespace

size_t QuotedPrintableDecodeTo(std::string_view text, char* out) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  char* o = out;
  size_t i = 0;
  // Encoded binary data is mostly escapes, a text mostly runs of plain
  // octets: the runs are worth looking for only when "=" is rare (the start
  // tells; either way gives the same octets).
  o = CountEqualsAtStart(in, size) * 8 > std::min(size, kSample) ? DecodeQuotedPrintableSteps<false>(in, size, i, o)
                                                                  : DecodeQuotedPrintableSteps<true>(in, size, i, o);
  for (; i < size; ++i) {
    if (in[i] == '=' && i + 1 < size && (in[i + 1] == '\r' || in[i + 1] == '\n')) break;  // a soft break ends it
    *o++ = static_cast<char>(in[i]);
  }
  return static_cast<size_t>(o - out);
}

std::string QuotedPrintableDecode(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(QuotedPrintableDecodeTo(text, out.data()));
  return out;
}

size_t QuotedPrintableDecodeInPlace(char* text) {
  if (!text) return 0;
  const size_t length = std::strlen(text);
  const std::string out = QuotedPrintableDecode(std::string_view(text, length));
  CopyBack(out, out.size(), text);  // never longer than the input
  return out.size();
}

void AppendBase64Lines(std::string& out, std::string_view data) {
  const size_t groups = (data.size() + 2) / 3;
  const size_t chars = groups * 4;
  const size_t start = out.size();
  GrowForEncoder(out, start + chars + (chars / kBase64LineChars) * 2);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  const size_t whole = data.size() / kBase64LineOctets * kBase64LineOctets;
  char* o = EncodeBase64WholeLines(in, whole, out.data() + start);
  o = EncodeBase64Tail(in + whole, data.size() - whole, groups, o);
  out.resize(static_cast<size_t>(o - out.data()));
}

std::string Base64EncodeLines(std::string_view data) {
  std::string out;
  AppendBase64Lines(out, data);
  return out;
}

bool QuotedPrintableEncodePieces(std::string_view data, bool escapeLeadingDot,
                                 const std::function<bool(std::string_view)>& write) {
  std::string room(kQpPieceRoom, '\0');
  size_t column = 0;
  for (size_t i = 0; i < data.size();) {
    char* o = room.data();
    i = EncodeQuotedPrintable(data, i, std::min(data.size(), i + kPieceOctets), escapeLeadingDot, column, o);
    if (!write(std::string_view(room.data(), static_cast<size_t>(o - room.data())))) return false;
  }
  return true;
}

bool Base64EncodePieces(std::string_view data, const std::function<bool(std::string_view)>& write) {
  std::string room(kBase64PieceLines * (kBase64LineChars + 2), '\0');
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  const size_t groups = (data.size() + 2) / 3;
  size_t left = data.size();
  while (left > 0) {
    const size_t lines = std::min(left / kBase64LineOctets, kBase64PieceLines);
    char* o = EncodeBase64WholeLines(in, lines * kBase64LineOctets, room.data());
    in += lines * kBase64LineOctets;
    left -= lines * kBase64LineOctets;
    if (lines < kBase64PieceLines) {  // the rest is less than a line
      o = EncodeBase64Tail(in, left, groups, o);
      left = 0;
    }
    if (!write(std::string_view(room.data(), static_cast<size_t>(o - room.data())))) return false;
  }
  return true;
}

std::string BreakLinesAfterTags(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '>') continue;
    if (i + 1 < text.size() && text[i + 1] == '\r') ++i;
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out += "\r\n";
  }
  return out;
}

void BreakLinesAfterTags(char* text, size_t size) {
  if (!text || size == 0) return;
  const std::string out = BreakLinesAfterTags(std::string_view(text, strnlen(text, size - 1)));
  size_t cut = std::min(out.size(), size - 1);
  if (cut < out.size() && cut >= 1 && out[cut - 1] == '\r') cut -= 1;
  CopyBack(out, cut, text);
}

size_t Base64DecodeGroupsTo(std::string_view text, char* out, bool lastGroupShort, size_t* taken) {
  const size_t whole = text.size() / 4 * 4;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out;
  size_t i = 0;
  for (; i < whole; i += 4) {
    const unsigned a = kBase64Value[in[i]], b = kBase64Value[in[i + 1]];
    const unsigned c = kBase64Value[in[i + 2]], d = kBase64Value[in[i + 3]];
    if ((a | b | c | d) < 64) {
      const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
      o[0] = static_cast<char>(v >> 16);
      o[1] = static_cast<char>(v >> 8);
      o[2] = static_cast<char>(v);
      o += 3;
      continue;
    }
    o = DecodeShortGroup(in + i, 4, o);
  }
  if (lastGroupShort && i < text.size()) {
    o = DecodeShortGroup(in + i, text.size() - i, o);
    i = text.size();
  }
  if (taken) *taken = i;
  return static_cast<size_t>(o - out);
}

size_t Base64DecodeWholeGroups(std::string_view text, std::string& out, bool lastGroupShort) {
  const size_t start = out.size();
  out.resize(start + (text.size() + 3) / 4 * 3);
  size_t taken = 0;
  out.resize(start + Base64DecodeGroupsTo(text, out.data() + start, lastGroupShort, &taken));
  return taken;
}

bool IsBoundaryLine(std::string_view line, std::string_view boundary) {
  if (boundary.empty() || !StartsWithNoCase(line, boundary)) return false;
  std::string_view rest = line.substr(boundary.size());
  if (rest.substr(0, 2) == "--") rest.remove_prefix(2);
  return OnlyBlanks(rest);
}

bool IsClosingBoundaryLine(std::string_view line, std::string_view boundary) {
  if (boundary.empty() || !StartsWithNoCase(line, boundary)) return false;
  const std::string_view rest = line.substr(boundary.size());
  return rest.substr(0, 2) == "--" && OnlyBlanks(rest.substr(2));
}
