// WSP values written as header-file text (see mms_values.h).
#include "codec/mms_values.h"

#include "codec/wsp_numbers.h"

namespace {
// Upper bound on the source octets taken into one encoded word; octets past it are dropped, not
// carried into a second word.
constexpr size_t kEncodedWordChars = 99;
}  // namespace

void AppendOneLine(std::string& out, std::string_view text) {
  // Written in place: status values (a notification's hex among them) pass here.
  const size_t start = out.size();
  // The output is resized once and filled through a pointer, because each input character maps to
  // exactly one output character and the length is known up front.
  out.resize(start + text.size());
  char* to = out.data() + start;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    *to++ = (u < 0x20 || u == 0x7F) ? ' ' : c;
  }
}

std::string OneLine(std::string_view text) {
  std::string out;
  AppendOneLine(out, text);
  return out;
}

std::string EncodedWord(std::string_view charset, std::string_view text, QBlank blank) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "=?";
  out += charset;
  out += "?Q?";
  // Worked example: charset "utf-8" and text "a?b" give "=?utf-8?Q?a=3Fb?=", since "?" is escaped
  // and the letters are kept.
  for (char c : text.substr(0, kEncodedWordChars)) {
    const auto u = static_cast<unsigned char>(c);
    if (u == ' ' && blank == QBlank::Underscore) {
      out += '_';
    } else if (u < 0x20 || u >= 0x7F || c == '?' || c == '_' || c == '=') {
      out += '=';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += "?=";
  return out;
}

std::string EncodedWord(uint32_t mibEnum, std::string_view text, QBlank blank) {
  return EncodedWord(GetCharsetName(mibEnum), text, blank);
}
