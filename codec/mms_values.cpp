// WSP values written as header-file text (see mms_values.h).
#include "codec/mms_values.h"

#include "codec/quoted_printable.h"
#include "codec/wsp_numbers.h"

namespace {
constexpr size_t kEncodedWordChars = 99;
}  // namespace

void AppendOneLine(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? ' ' : c;
  }
}

std::string OneLine(std::string_view text) {
  std::string out;
  AppendOneLine(out, text);
  return out;
}

std::string EncodedWord(uint32_t mibEnum, std::string_view text) {
  std::string out = "=?";
  out += GetCharsetName(mibEnum);
  out += "?Q?";
  out += QuotedPrintableEscape(text.substr(0, kEncodedWordChars));
  out += "?=";
  return out;
}
