// "@@" template substitution for URLs, command lines, XML and plain texts.
// Each form builds the whole result in a std::string and copies it back cut
// to the caller's size, so nothing is written past the caller's buffer.
#include "shared/text/template.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <algorithm>
#include <array>
#include <type_traits>

#include "codec/ucs2.h"
#include "platform/write_all.h"
#include "shared/text/text_util.h"

namespace {

using Transform = void (*)(std::string& out, std::string_view value);

void AsIs(std::string& out, std::string_view value) { out.append(value); }

bool KeptInURL(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // The zero-byte test is needed because strchr finds the set's own terminator for a NUL, which
  // would otherwise count as kept.
  return std::strchr("$'()-./:=@[]^_`{|}~\x7F", c) != nullptr && c != 0;
}

// Every other byte becomes "%" and two hex digits, high nibble first; a blank, for example,
// becomes %20.
void URLEscape(std::string& out, std::string_view value) {
  for (unsigned char c : value) {
    if (KeptInURL(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HexDigitChar(c >> 4));
      out.push_back(HexDigitChar(c & 15));
    }
  }
}

// Bytes 0x01-0x1F turn into blanks before the caret test, so they never get a caret. Every other
// byte, 0x7F included, passes unchanged apart from the caret.
void CommandLineEscape(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c >= 0x01 && c <= 0x1F) {
      out.push_back(' ');
      continue;
    }
    if (c == '&' || c == '<' || c == '>' || c == '^' || c == '|') out.push_back('^');
    out.push_back(c);
  }
}

// One pass over the text: the search resumes behind each replaced pattern.
std::string Substitute(std::string_view text, std::string_view pattern, std::string_view value, Transform transform) {
  // The value is transformed once, before the search, and that same result is inserted at each
  // match.
  std::string out;
  std::string transformed;
  transform(transformed, value);
  size_t pos = 0;
  for (;;) {
    // The search runs on the text behind pos, so for an "@@" pattern the pairing of markers starts
    // afresh after each replacement.
    size_t at = FindStringNoCase(text.substr(pos), pattern);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at));
    out.append(transformed);
    // An empty plain pattern is found at 0 each time and would never move pos, which is why both
    // callers refuse empty patterns.
    pos += at + pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string URLEncoded(std::string_view value) {
  std::string out;
  URLEscape(out, value);
  return out;
}

// Each round searches every field from pos and keeps the earliest hit. On a tie the field listed
// first wins, since only a strictly smaller position replaces it. For example, fields "@@A@@" and
// "@@B@@" over "x@@B@@y@@A@@" insert B's value, then A's. Work grows with the number of fields
// times the number of matches.
std::string ReplaceFields(std::string_view text, std::span<const TemplateField> fields) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t best = std::string_view::npos;
    const TemplateField* found = nullptr;
    for (const TemplateField& f : fields) {
      // An empty pattern would match at pos every round without advancing it.
      if (f.pattern.empty()) continue;
      const size_t at = FindStringNoCase(text.substr(pos), f.pattern);
      if (at < best) {
        best = at;
        found = &f;
      }
    }
    if (found == nullptr) break;
    out.append(text.substr(pos, best));
    out.append(found->value);
    pos += best + found->pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

void SubstituteInPlace(std::string& text, std::string_view pattern, std::string_view value, Transform transform) {
  if (pattern.empty()) return;
  text = Substitute(text, pattern, value, transform);
}

// strnlen keeps the read inside size even when the buffer holds no NUL, and CopyBounded cuts the
// result to size - 1 bytes.
void SubstituteInBuffer(char* buffer, const char* pattern, const char* value, size_t size, Transform transform) {
  if (!buffer || !pattern || !*pattern || size == 0) return;
  try {
    std::string result = Substitute(std::string_view(buffer, strnlen(buffer, size)), pattern, value ? value : "", transform);
    CopyBounded(buffer, result, size);
  } catch (const std::bad_alloc&) {
    // No room for the result: the buffer stays as it was.
  }
}

// ---- XML form -------------------------------------------------------------------

constexpr size_t kMaxFieldWidth = 65536;  // a field width beyond this is a broken template

// Only ASCII letters change case, so every form keeps the variable's length, which SubstituteCased
// relies on when it steps over a match.
std::string Cased(std::string_view s, bool upper) {
  std::string r(s);
  for (char& c : r) c = upper ? CharToUpper(c) : CharToLower(c);
  return r;
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte begins a character.
bool StartsUTF8Character(unsigned char c) { return (c & 0xC0) != 0x80; }

// A set of bytes as a table: a run is scanned four bytes to a test.
using ByteSet = std::array<bool, 256>;

// The length of the run of bytes outside stops that text begins with.
size_t RunOutside(std::string_view text, const ByteSet& stops) {
  // The bitwise "|" tests all four bytes without branching between them. The byte loop after it
  // then finds the exact stop inside the flagged group or in the tail.
  const auto stop = [&](size_t k) { return stops[static_cast<unsigned char>(text[k])]; };
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4)
    if (stop(i) | stop(i + 1) | stop(i + 2) | stop(i + 3)) break;
  while (i < text.size() && !stop(i)) ++i;
  // Equals text.size() when no byte of text is in stops.
  return i;
}

constexpr ByteSet kNamedEntityBytes = [] {
  ByteSet set{};
  for (char c : std::string_view("\"&<>")) set[static_cast<unsigned char>(c)] = true;
  return set;
}();

// Escaped value cut to width characters and padded to it (width 0: as it is).
std::string XMLField(std::string_view value, size_t width, bool rightAligned) {
  // With width 0 nothing is counted or padded, so the runs between the four special bytes are
  // appended whole.
  std::string field;
  if (width == 0) {
    // No characters to count: the runs between escapes go in whole.
    field.reserve(value.size() + value.size() / 8);
    for (size_t from = 0; from < value.size();) {
      const size_t at = from + RunOutside(value.substr(from), kNamedEntityBytes);
      field.append(value.substr(from, at - from));
      if (at == value.size()) break;
      switch (value[at]) {
        case '"': field += "&quot;"; break;
        case '&': field += "&amp;"; break;
        case '<': field += "&lt;"; break;
        default: field += "&gt;"; break;
      }
      from = at + 1;
    }
    return field;
  }
  // Characters are counted at their lead bytes, and the cut happens only at a lead byte, so a
  // multi-byte character is never split. For example, "ab<c" with width 3 gives "ab&lt;", and with
  // width 6 gives "ab&lt;c" plus two blanks.
  size_t chars = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (StartsUTF8Character(c)) {
      if (width > 0 && chars == width) break;
      ++chars;
    }
    switch (c) {
      case '"': field += "&quot;"; break;
      case '&': field += "&amp;"; break;
      case '<': field += "&lt;"; break;
      case '>': field += "&gt;"; break;
      default: field.push_back(static_cast<char>(c));
    }
  }
  if (width > chars) {
    std::string pad(width - chars, ' ');
    field = rightAligned ? pad + field : field + pad;
  }
  return field;
}

using FieldMaker = std::string (*)(std::string_view value, size_t width, bool rightAligned);

// The one finder of variables in their three spellings: the earliest of them,
// its width suffix taken with it when widths count; the search goes on
// behind the inserted text.
std::string SubstituteCased(std::string_view text, std::string_view variable, std::string_view value, bool widths,
                            FieldMaker make) {
  // Each of the three spellings is matched byte for byte. When the variable is already all lower
  // or upper case, two forms coincide, which only repeats a search.
  const std::string forms[3] = {std::string(variable), Cased(variable, false), Cased(variable, true)};
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = std::string_view::npos;
    for (const std::string& f : forms) at = std::min(at, text.find(f, pos));
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    size_t p = at + variable.size();
    size_t width = 0;
    bool rightAligned = false;
    // After the ':', an optional '-' and any digits are consumed even when no digit follows, so
    // "@@X@@:" loses its colon and gets width 0. Digits stop adding once the width passes 65536,
    // which then becomes the cap. "@@X@@:-5" gives a right-aligned field of 5.
    if (widths && p < text.size() && text[p] == ':') {
      ++p;
      if (p < text.size() && text[p] == '-') {
        rightAligned = true;
        ++p;
      }
      for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        if (width <= kMaxFieldWidth) width = width * 10 + static_cast<size_t>(text[p] - '0');
      if (width > kMaxFieldWidth) width = kMaxFieldWidth;
    }
    out.append(make(value, width, rightAligned));
    pos = p;
  }
  out.append(text.substr(pos));
  return out;
}

std::string XMLWidthField(std::string_view value, size_t width, bool rightAligned) {
  return XMLField(value, width, rightAligned);
}
// The width is ignored; ReplacePattern passes widths false, so no suffix is parsed for this maker
// anyway.
std::string PlainField(std::string_view value, size_t, bool) { return std::string(value); }
std::string XMLNumericField(std::string_view value, size_t width, bool rightAligned) {
  return XMLNumericEscaped(value, false, width, rightAligned);
}

std::string SubstituteXML(std::string_view text, std::string_view variable, std::string_view value) {
  return SubstituteCased(text, variable, value, true, XMLWidthField);
}

void SubstituteCasedInBuffer(char* buffer, const char* variable, const char* value, size_t size, bool widths,
                             FieldMaker make) {
  if (!buffer || !variable || !*variable || size == 0) return;
  try {
    std::string result =
        SubstituteCased(std::string_view(buffer, strnlen(buffer, size)), variable, value ? value : "", widths, make);
    CopyBounded(buffer, result, size);
  } catch (const std::bad_alloc&) {
    // No room for the result: the buffer stays as it was.
  }
}

// True when units i, i+1 and i+2 all equal c, with i + 2 inside the text.
template <typename Units>
bool At(Units units, size_t i, char16_t c) {
  return i + 2 < units.size() && units[i] == c && units[i + 1] == c && units[i + 2] == c;
}

// The code units written as they are outside raw markup, whatever the form.
constexpr std::array<bool, 128> kPlainXMLUnits = [] {
  // The set is printable ASCII plus CR and LF, less the bytes that get escaped, '$' (doubled for
  // WML) and the brackets that may open or close raw markup. TAB is left out because WML turns it
  // into a blank.
  std::array<bool, 128> plain{};
  for (unsigned u = 0x20; u < 0x7F; ++u) plain[u] = true;
  for (char c : std::string_view("\"&'<>$[]")) plain[static_cast<unsigned char>(c)] = false;
  plain['\r'] = plain['\n'] = true;
  return plain;
}();
constexpr bool PlainXMLUnit(char16_t u) { return u < 128 && kPlainXMLUnits[u]; }
// NUL and bytes of 128 and above are not plain, so a run outside this set is ASCII without NUL, as
// XMLNumericEscaped needs.
constexpr ByteSet kNotPlainBytes = [] {
  ByteSet set{};
  for (unsigned b = 0; b < set.size(); ++b) set[b] = !PlainXMLUnit(static_cast<char16_t>(b));
  return set;
}();

// The number is written in decimal, so U+00E9 becomes "&#233;".
void AppendNumber(std::string& out, uint32_t n) {
  out += "&#";
  out += std::to_string(n);
  out += ';';
}

// The escape over 16-bit code units, or over the bytes of a text that is all
// ASCII without NUL (each byte its own code unit).
template <typename Units>
std::string EscapeUnits(Units units, bool forWML, size_t width, bool rightAligned) {
  // written grows by one per loop round, so a surrogate pair, a "[[[" and a "]]]" each count as
  // one unit toward width.
  std::string out;
  out.reserve(units.size() + 16);
  int raw = 0;  // depth of raw markup
  size_t written = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (width > 0 && written == width) break;
    ++written;
    const char16_t u = static_cast<char16_t>(units[i]);
    // The fast path is taken only without a width and outside raw markup, because it neither
    // counts units nor tracks brackets. i is set to the run's last unit so that the loop's
    // increment lands after it.
    if (width == 0 && raw == 0 && PlainXMLUnit(u)) {
      // A run of plain units needs no look at its neighbours.
      size_t end = i + 1;
      if constexpr (std::is_same_v<Units, std::string_view>) {
        end += RunOutside(units.substr(end), kNotPlainBytes);
        out.append(units.substr(i, end - i));
      } else {
        while (end < units.size() && PlainXMLUnit(static_cast<char16_t>(units[end]))) ++end;
        for (size_t k = i; k < end; ++k) out.push_back(static_cast<char>(units[k]));
      }
      i = end - 1;
      continue;
    }
    // A "[" not followed by two more is no plain unit, so it reaches the switch's default and is
    // written as itself.
    if (At(units, i, u'[')) {
      ++raw;
      out += '<';
      i += 2;
      continue;
    }
    if (At(units, i, u']')) {
      if (raw > 0) --raw;
      out += '>';
      i += 2;
      continue;
    }
    const char16_t next = i + 1 < units.size() ? static_cast<char16_t>(units[i + 1]) : u'\0';
    const bool pair = u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
    // For example, D83D followed by DE00 gives 0x1F600, written below as "&#128512;".
    const uint32_t character = pair ? 0x10000u + ((u - 0xD800u) << 10) + (next - 0xDC00u) : u;
    if (pair) ++i;
    // In the byte form every character here is below 0x80, so the single char write is enough;
    // only the 16-bit form needs UTF-8 conversion.
    if (raw > 0) {
      // Raw markup keeps its characters, written back as UTF-8 (control
      // characters as blanks, as outside it).
      if (character < 0x20 && character != '\t' && character != '\r' && character != '\n') {
        out += ' ';
        continue;
      }
      if constexpr (std::is_same_v<Units, std::u16string_view>) {
        if (character >= 0x80) {
          out += UCS2ToUTF8(pair ? units.substr(i - 1, 2) : units.substr(i, 1));
          continue;
        }
      }
      out += static_cast<char>(character);
      continue;
    }
    switch (character) {
      case '"': out += "&quot;"; continue;
      case '&': out += "&amp;"; continue;
      case '\'': out += "&apos;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '$':
        out += forWML ? "$$" : "$";
        continue;
      case '\t':
        out += forWML ? ' ' : '\t';
        continue;
      default: break;
    }
    // A high surrogate without its low half, or a stray low one, becomes U+FFFD, written
    // "&#65533;".
    if (character >= 0xD800 && character <= 0xDFFF) AppendNumber(out, 0xFFFD);  // a lone surrogate
    else if (character >= 0x80) AppendNumber(out, character);
    else if (character < 0x20 && character != '\r' && character != '\n') out += ' ';
    else out += static_cast<char>(character);
  }
  // Padding is added only when the units ran out before width was reached.
  if (width > written) {
    const std::string pad(width - written, ' ');
    out = rightAligned ? pad + out : out + pad;
  }
  return out;
}

}  // namespace

std::string XMLNumericEscaped(std::string_view value, bool forWML, size_t width, bool rightAligned) {
  // A text of plain bytes alone, the usual one, is its own escape; the bytes
  // of a plain run are ASCII without NUL.
  const size_t plain = RunOutside(value, kNotPlainBytes);
  // A text of plain bytes alone with no width comes back unchanged. Otherwise, the bytes after the
  // plain prefix decide whether the byte form is enough or the text must be converted to 16-bit
  // units.
  if (plain == value.size() && width == 0) return std::string(value);
  const bool ascii = std::none_of(value.begin() + static_cast<std::ptrdiff_t>(plain), value.end(), [](char c) {
    return c == '\0' || static_cast<unsigned char>(c) >= 0x80;
  });
  if (ascii) return EscapeUnits(value, forWML, width, rightAligned);
  const std::u16string units = UTF8ToUCS2(value, value.size() + 1);
  return EscapeUnits(std::u16string_view(units), forWML, width, rightAligned);
}

// With widths false, a ":N" after the pattern stays in the text.
void ReplacePattern(char* buffer, const char* pattern, const char* replacement, size_t size) {
  SubstituteCasedInBuffer(buffer, pattern, replacement, size, false, PlainField);
}
void ReplacePattern(std::string& text, std::string_view pattern, std::string_view replacement) {
  if (!pattern.empty()) text = SubstituteCased(text, pattern, replacement, false, PlainField);
}

void ReplaceAllXMLNumeric(char* buffer, const char* variable, const char* value, size_t size) {
  SubstituteCasedInBuffer(buffer, variable, value, size, true, XMLNumericField);
}
void ReplaceAllXMLNumeric(std::string& text, std::string_view variable, std::string_view value) {
  if (!variable.empty()) text = SubstituteCased(text, variable, value, true, XMLNumericField);
}

// The count is of escaped bytes, so it can exceed text.size().
size_t WriteWMLText(int fd, std::string_view text) {
  const std::string out = XMLNumericEscaped(text, true);
  return WriteAll(fd, out) ? out.size() : 0;
}

void ReplaceAll(char* buffer, const char* pattern, const char* replacement, size_t size) {
  SubstituteInBuffer(buffer, pattern, replacement, size, AsIs);
}
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  SubstituteInPlace(text, pattern, replacement, AsIs);
}

void ReplaceAllURLEncoded(char* buffer, const char* pattern, const char* replacement, size_t size) {
  SubstituteInBuffer(buffer, pattern, replacement, size, URLEscape);
}
void ReplaceAllURLEncoded(std::string& text, std::string_view pattern, std::string_view replacement) {
  SubstituteInPlace(text, pattern, replacement, URLEscape);
}

void ReplaceAllCommandLine(char* buffer, const char* pattern, const char* replacement, size_t size) {
  SubstituteInBuffer(buffer, pattern, replacement, size, CommandLineEscape);
}
void ReplaceAllCommandLine(std::string& text, std::string_view pattern, std::string_view replacement) {
  SubstituteInPlace(text, pattern, replacement, CommandLineEscape);
}

// Width 0 takes XMLField's uncounted path.
std::string XMLEscaped(std::string_view value) { return XMLField(value, 0, false); }

void ReplaceAllXMLEscaped(std::string& text, std::string_view variable, std::string_view replacement) {
  if (variable.empty()) return;
  text = SubstituteXML(text, variable, replacement);
}

void ReplaceAllXMLEscaped(char* buffer, const char* variable, const char* replacement, size_t size) {
  SubstituteCasedInBuffer(buffer, variable, replacement, size, true, XMLWidthField);
}
