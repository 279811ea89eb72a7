// The centre's character-set conversions (see character_sets.h).
#include "centre/core/character_sets.h"

#include <cstdio>
#include <optional>

#include "codec/quoted_printable.h"
#include "codec/ucs2.h"
#include "shared/encoding/code_pages.h"
#include "shared/text/text_util.h"

namespace {

constexpr char kEscape = 0x1B;
constexpr char32_t kMostCodePoint = 0x10FFFF;

struct NamedEntity {
  std::string_view name;  // with its ";"
  char32_t value;
};
// Each name includes its ";", so the case-insensitive prefix match also checks the terminator.
constexpr NamedEntity kEntities[] = {{"quot;", 34}, {"amp;", 38}, {"apos;", 39}, {"lt;", 60},
                                     {"gt;", 62},   {"nbsp;", 160}, {"shy;", 173}};

// Returns -1 for a non-digit, which ends the digit loop in DecodeHTMLEntities. Letters count only
// when hex is set.
int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Code point 0, surrogates and values above U+10FFFF are refused, so such entities are left as
// written.
bool Writable(char32_t value) { return value != 0 && value <= kMostCodePoint && !(value >= 0xD800 && value <= 0xDFFF); }

// The ISO-2022-JP escape at text[i], 1 for one-byte text, 2 for two-byte text, 0 for none.
int EscapeMode(std::string_view text, size_t i) {
  // An escape needs two more bytes after ESC. An ESC in the last two bytes is plain text.
  if (text[i] != kEscape || i + 2 >= text.size()) return 0;
  const std::string_view s = text.substr(i + 1, 2);
  if (s == "(B" || s == "(J") return 1;
  if (s == "$@" || s == "$B") return 2;
  return 0;
}

// The iconv name a character set is read with: the ISO 8859 sets other than
// Latin-1 by their own tables, whose letters the Windows code pages of the
// built-in table place elsewhere; the rest by its code page.
std::optional<std::string> ToUTF8(std::string_view charset, std::string_view octets) {
  // No conversion (nullopt) for UTF-8, an empty name or an unknown code page. Callers then keep or
  // refuse the octets.
  if (charset.empty() || TextEqualsNoCase(charset, "utf-8")) return std::nullopt;
  const unsigned codePage = CharsetToCodePage(charset);
  if (codePage == 0) return std::nullopt;
  if (TextStartsWithNoCase(charset, "iso-8859-") && !TextEqualsNoCase(charset, "iso-8859-1"))
    if (auto text = CharsetOctetsToUTF8(octets, std::string(charset))) return text;
  return CodePageToUTF8(octets, codePage);
}

}  // namespace

void CutUTF8(std::string& text, size_t size) {
  if (size == 0) {
    text.clear();
    return;
  }
  // The text already fits when its length plus NUL is at most size.
  if (text.size() <= size - 1) return;
  size_t end = size - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

void DecodeHTMLEntities(std::string& text) {
  for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at)) {
    size_t i = at + 1;
    std::optional<char32_t> value;
    if (i < text.size() && text[i] == '#') {
      const bool hex = i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
      i += hex ? 2 : 1;
      const size_t digits = i;
      char32_t v = 0;
      for (int d; i < text.size() && (d = DigitValue(text[i], hex)) >= 0; ++i)
        v = v > kMostCodePoint ? v : v * (hex ? 16 : 10) + static_cast<char32_t>(d);
      // "&#;" or "&#x;" with no digits leaves value empty, so the text is kept.
      if (i > digits) value = v;
    } else {
      for (const NamedEntity& e : kEntities) {
        if (TextStartsWithNoCase(std::string_view(text).substr(i), e.name)) {
          value = e.value;
          i += e.name.size() - 1;  // onto the ";"
          break;
        }
      }
    }
    if (!value || i >= text.size() || text[i] != ';' || !Writable(*value)) {
      // The search resumes after what was scanned, or one byte on when nothing was.
      at = i > at ? i : at + 1;
      continue;
    }
    std::string form;
    AppendUTF8(*value, form);
    text.replace(at, i + 1 - at, form);
    // Skipping the inserted form keeps decoded text from being decoded again: "&amp;lt;" becomes
    // "&lt;", not "<".
    at += form.size();
  }
}

void EscapeXML(std::string& text, size_t size) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : nullptr;
    if (entity == nullptr) continue;
    const std::string_view replacement(entity);
    // The new length is the old one minus the replaced byte plus the entity, plus the NUL. For
    // example, "a&b" becoming "a&amp;b" needs 8 bytes.
    if (text.size() - 1 + replacement.size() + 1 > size) {
      text[i] = '-';
      continue;
    }
    std::printf("Before: xmlString=%s\r\n", text.c_str());
    text.replace(i, 1, replacement);
    std::printf("After: xmlString=%s\r\n", text.c_str());
    i += replacement.size() - 1;
    std::printf("Next: xmlString=%s\r\n", text.c_str() + i + 1);
  }
}

bool ConvertJISToShiftJIS(std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool twoByte = false, seen = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (const int mode = EscapeMode(text, i)) {
      twoByte = mode == 2;
      seen = true;
      // Together with the loop's ++i, this skips all three bytes of the escape.
      i += 2;
      continue;
    }
    if (twoByte && i + 1 < text.size()) {
      const unsigned j1 = static_cast<unsigned char>(text[i]), j2 = static_cast<unsigned char>(text[++i]);
      // JIS X 0208 row to Shift_JIS lead byte. For example, the pair 30 21 gives (0x31)/2 + 0x70 =
      // 0x88, and since 0x30 is even the trail byte is 0x21 + 0x7E = 0x9F, so the output is 88 9F.
      out += static_cast<char>((j1 + 1) / 2 + (j1 > 0x5E ? 0xB0 : 0x70));
      out += static_cast<char>(j2 + ((j1 & 1) != 0 ? (j2 >= 0x60 ? 0x20 : 0x1F) : 0x7E));
    } else {
      // One-byte text, and a lone last byte in two-byte mode, are copied unchanged.
      out += text[i];
    }
  }
  // Without any escape the text is left as it was, so callers can try other decodings.
  if (seen) text = std::move(out);
  return seen;
}

bool ConvertCharsetToUTF8(std::string& charset, std::string& text, size_t size) {
  if (text.empty()) return false;
  // The charset is renamed so that ToUTF8 reads the converted bytes as Shift_JIS.
  if (TextEqualsNoCase(charset, "ISO-2022-JP") && ConvertJISToShiftJIS(text)) charset = "shift-jis";
  std::optional<std::string> converted = ToUTF8(charset, text);
  if (!converted) return false;
  text = std::move(*converted);
  CutUTF8(text, size);
  return true;
}

void DecodeHeaderToUTF8(std::string& value, size_t size) {
  // The work is done on a copy, so value changes only when escapes are found. If the Shift_JIS
  // conversion then fails, value keeps its original bytes, cut to size.
  std::string jis = value;
  if (ConvertJISToShiftJIS(jis)) {
    std::string charset = "shift-jis";
    if (ConvertCharsetToUTF8(charset, jis, size)) value = std::move(jis);
    CutUTF8(value, size);
    return;
  }
  EncodedWordRules rules;
  rules.otherLetterAsQ = true;
  rules.textToNextQuestionMark = true;
  rules.blanksBetweenKept = true;
  rules.convert = [](std::string_view charset, std::string_view octets) {
    // An unknown character set keeps the word's raw octets instead of dropping them.
    return ToUTF8(charset, octets).value_or(std::string(octets));
  };
  value = DecodeEncodedWords(value, rules).text;
  CutUTF8(value, size);
}
