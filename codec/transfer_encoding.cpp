// MIME transfer encodings (see transfer_encoding.h).
#include "codec/transfer_encoding.h"

#include <algorithm>
#include <cstring>

#include "codec/base64.h"
#include "codec/hex.h"

namespace {

constexpr int kMostMarks = 20;
constexpr size_t kMostLineChars = 80;
constexpr size_t kSoftBreakAfter = 79;
constexpr size_t kBase64LineChars = 80;

bool NeedsEscape(unsigned char c) { return (c < 0x20 && c != 0x1B) || c == '=' || c >= 0x80; }

void CopyBack(const std::string& out, size_t cut, char* text) {
  std::memcpy(text, out.data(), cut);
  text[cut] = '\0';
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

TransferEncoding SelectTransferEncoding(std::string_view data, bool mm7, bool qpAllowedForMM7) {
  int marks = 0;
  // Where the current line began: a line's first octet is at lineStart, and
  // its 81st character is a long line's mark.
  size_t lineStart = 0;
  for (size_t i = 0; i < data.size() && marks < kMostMarks; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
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

std::string QuotedPrintableEncodeLines(std::string_view data, bool escapeLeadingDot) {
  std::string out;
  out.reserve(data.size() + data.size() / 8 + 16);
  size_t column = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    if (column == kSoftBreakAfter) {
      out += "=\r\n";
      column = 0;
    }
    const bool lineEndFollows = i + 1 == data.size() ? false : (data[i + 1] == '\r' || data[i + 1] == '\n');
    const bool escape = NeedsEscape(c) || (c == ' ' && lineEndFollows) || (c == '.' && column == 0 && escapeLeadingDot);
    if (escape) {
      out.push_back('=');
      out.push_back(HexDigitChar(c >> 4));
      out.push_back(HexDigitChar(c & 15));
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++column;
  }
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

std::string QuotedPrintableDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=') {
      out.push_back(c);
      continue;
    }
    if (i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      out.push_back(static_cast<char>(HexDigitOrNone(text[i + 1]) * 16 + HexDigitOrNone(text[i + 2])));
      i += 2;
    } else if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
      i += (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n') ? 2 : 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

size_t QuotedPrintableDecodeInPlace(char* text) {
  if (!text) return 0;
  const size_t length = std::strlen(text);
  const std::string out = QuotedPrintableDecode(std::string_view(text, length));
  CopyBack(out, out.size(), text);  // never longer than the input
  return out.size();
}

std::string Base64EncodeLines(std::string_view data) {
  const size_t groups = (data.size() + 2) / 3;
  const size_t chars = groups * 4;
  std::string out(chars + (chars / kBase64LineChars) * 2, '\0');
  char* o = out.data();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  size_t onLine = 0;
  while (left > 0) {
    const unsigned a = in[0];
    const unsigned b = left > 1 ? in[1] : 0;
    const unsigned c = left > 2 ? in[2] : 0;
    o[0] = Base64DigitChar(a >> 2);
    o[1] = Base64DigitChar(((a & 3) << 4) | (b >> 4));
    o[2] = left > 1 ? Base64DigitChar(((b & 15) << 2) | (c >> 6)) : '=';
    o[3] = left > 2 ? Base64DigitChar(c & 63) : '=';
    o += 4;
    const size_t used = std::min<size_t>(left, 3);
    in += used;
    left -= used;
    onLine += 4;
    if (onLine == kBase64LineChars) {
      *o++ = '\r';
      *o++ = '\n';
      onLine = 0;
    }
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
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

size_t Base64DecodeWholeGroups(std::string_view text, std::string& out, bool lastGroupShort) {
  const size_t whole = text.size() / 4 * 4;
  const size_t end = lastGroupShort ? text.size() : whole;
  const size_t start = out.size();
  out.resize(start + (end + 3) / 4 * 3);
  char* o = out.data() + start;
  for (size_t i = 0; i < end; i += 4) {
    const size_t n = std::min<size_t>(4, end - i);
    const unsigned a = Base64DigitValue(text[i]);
    const unsigned b = n > 1 ? Base64DigitValue(text[i + 1]) : 255;
    if (a == 255 || b == 255) continue;
    *o++ = static_cast<char>((a << 2) | (b >> 4));
    const unsigned c = n > 2 ? Base64DigitValue(text[i + 2]) : 255;
    if (c == 255) continue;
    *o++ = static_cast<char>(((b & 15) << 4) | (c >> 2));
    const unsigned d = n > 3 ? Base64DigitValue(text[i + 3]) : 255;
    if (d == 255) continue;
    *o++ = static_cast<char>(((c & 3) << 6) | d);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return end;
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
