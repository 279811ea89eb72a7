// "=XX" escaping (see quoted_printable.h).
#include "codec/quoted_printable.h"

#include <cstring>
#include <optional>

#include "codec/base64.h"
#include "codec/hex.h"

namespace {
// ESC (0x1B) is the only control character kept as it is. CR, LF and tab are escaped like the
// rest.
bool NeedsEscape(unsigned char c) { return (c < 0x20 && c != 0x1B) || c == '=' || c >= 0x80; }
}  // namespace

std::string QuotedPrintableEscape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves room for the worst case, in which every octet becomes three characters.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (NeedsEscape(c)) {
      out.push_back('=');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool QuotedPrintableEscape(char* text, size_t size) {
  if (!text || size == 0) return false;
  // strnlen stops at size - 1, so an unterminated buffer is not read past its last byte, which is
  // kept for the NUL.
  std::string out = QuotedPrintableEscape(std::string_view(text, strnlen(text, size - 1)));
  size_t n = out.size();
  // Worked example: "a=b" escapes to "a=3Db". With size 4 only 3 characters fit; out[1] is "=", so
  // n drops to 1, the buffer holds "a" and false is returned.
  bool whole = n <= size - 1;
  if (!whole) {
    n = size - 1;
    // Do not leave half an escape at the end.
    if (n >= 1 && out[n - 1] == '=') n -= 1;
    else if (n >= 2 && out[n - 2] == '=') n -= 2;
  }
  std::memcpy(text, out.data(), n);
  text[n] = '\0';
  return whole;
}

namespace {

std::string QDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
      out += static_cast<char>(HexDigitOrNone(text[i + 1]) * 16 + HexDigitOrNone(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

struct EncodedWord {
  // end lies one past the word's last character, so the caller resumes scanning there.
  size_t start = 0, end = 0;  // "=?" ... "?=" inclusive
  std::string charset;
  std::string text;
};

// A candidate whose charset is longer than this is skipped by the lenient scan.
constexpr size_t kMostCharsetChars = 100;

// The centre's form of a word (see EncodedWordRules).
std::optional<EncodedWord> NextLenientWord(std::string_view text, size_t from, const EncodedWordRules& rules) {
  // A rejected candidate moves the search one past its "=?", so a later "=?" inside it can still
  // start a word.
  for (size_t start = text.find("=?", from); start != std::string_view::npos; start = text.find("=?", start + 1)) {
    const size_t q1 = text.find('?', start + 2);
    if (q1 == std::string_view::npos || q1 - start - 2 > kMostCharsetChars || q1 + 1 >= text.size()) continue;
    const char letter = text[q1 + 1];
    const bool base64 = letter == 'B' || letter == 'b';
    // For a letter other than B or Q the payload starts at the letter itself, which is how the
    // letter lands in the decoded text.
    size_t payload = q1 + 1;
    if (base64 || letter == 'Q' || letter == 'q') {
      if (q1 + 2 >= text.size() || text[q1 + 2] != '?') continue;
      payload = q1 + 3;
    } else if (!rules.otherLetterAsQ) {
      continue;
    }
    size_t close = text.find('?', payload);
    EncodedWord w;
    w.start = start;
    if (close == std::string_view::npos) {
      close = text.size();
      w.end = close;
    } else {
      // The word ends after "?=" when "=" follows the "?", and otherwise after the "?" alone.
      // Example: "=?x?Q?a_b" has no closing "?", so the payload "a_b" runs to the end and decodes
      // to "a b".
      w.end = close + 1 < text.size() && text[close + 1] == '=' ? close + 2 : close + 1;
    }
    w.charset = std::string(text.substr(start + 2, q1 - start - 2));
    const std::string_view encoded = text.substr(payload, close - payload);
    w.text = base64 ? DecodeBase64(encoded) : QDecode(encoded);
    return w;
  }
  return std::nullopt;
}

// The encoded word at or after from; nothing when there is none.
std::optional<EncodedWord> NextWord(std::string_view text, size_t from) {
  for (size_t start = text.find("=?", from); start != std::string_view::npos; start = text.find("=?", start + 1)) {
    const size_t q1 = text.find('?', start + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') continue;
    const char encoding = text[q1 + 1];
    if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b') continue;
    // In the strict form, a word whose "?=" is missing ends the whole search instead of trying
    // later candidates.
    const size_t close = text.find("?=", q1 + 3);
    if (close == std::string_view::npos) return std::nullopt;
    EncodedWord w;
    w.start = start;
    w.end = close + 2;
    w.charset = std::string(text.substr(start + 2, q1 - start - 2));
    const std::string_view payload = text.substr(q1 + 3, close - q1 - 3);
    w.text = encoding == 'Q' || encoding == 'q' ? QDecode(payload) : DecodeBase64(payload);
    return w;
  }
  return std::nullopt;
}

}  // namespace

DecodedHeaderText DecodeEncodedWords(std::string_view text) { return DecodeEncodedWords(text, EncodedWordRules{}); }

DecodedHeaderText DecodeEncodedWords(std::string_view text, const EncodedWordRules& rules) {
  DecodedHeaderText out;
  size_t at = 0;
  bool afterWord = false;
  for (;;) {
    // The words are found in order; at moves past each one, so no text is scanned twice.
    const auto w = rules.textToNextQuestionMark ? NextLenientWord(text, at, rules) : NextWord(text, at);
    if (!w) break;
    // A gap made only of blanks is dropped only after a word. The text before the first word is
    // always kept, because afterWord is still false there.
    std::string_view between = text.substr(at, w->start - at);
    if (!rules.blanksBetweenKept && afterWord && between.find_first_not_of(" \t\r\n") == std::string_view::npos)
      between = {};
    out.text += between;
    // convert is only called for a non-empty decoded word.
    out.text += rules.convert && !w->text.empty() ? rules.convert(w->charset, w->text) : w->text;
    // The first word's charset is kept even when later words name another one.
    if (out.charset.empty()) out.charset = w->charset;
    at = w->end;
    afterWord = true;
  }
  // The text after the last word is kept unchanged. With no word at all, the whole text comes back
  // and charset stays empty.
  out.text += text.substr(at);
  return out;
}
