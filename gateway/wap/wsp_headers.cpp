// WSP header encoding: one table of the well-known header lines in the order
// they are matched, and a value writer per kind.
#include "gateway/wap/wsp_headers.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/wsp_numbers.h"
#include "shared/text/date_parse.h"
#include "shared/text/text_util.h"

namespace {

// Picks which value writer EncodeLine calls for a matched row; Skip drops the line altogether.
enum class ValueKind { Challenge, Date, Cache, Pragma, Text, Range, AcceptRanges, Application, AppId, PushFlag, Skip };

struct HeaderRow {
  std::string_view name;    // compared without regard to case, a colon after it (but "J-", "A-", "X-")
  uint8_t code;             // 0: none (application header, skipped line)
  ValueKind kind;
};

// The first matching row decides, so the order matters ("X-WAP-..." before "X-").
// A well-known field's row: its name from the field table and a colon.
#define WSP_ROW(field, kind) {kWSPFieldNames[kWSPField##field], WSPFieldOctet(kWSPField##field), ValueKind::kind}
// Rows with code 0 never write their own code: Set-Cookie and the "J-", "A-", "X-" families are
// written as application headers with their name as text, and Content-Type lines are dropped.
constexpr std::array<HeaderRow, 23> kHeaderRows = {{
    WSP_ROW(WwwAuthenticate, Challenge),
    WSP_ROW(ProxyAuthenticate, Challenge),
    WSP_ROW(Date, Date),
    WSP_ROW(Expires, Date),
    WSP_ROW(IfModifiedSince, Date),
    WSP_ROW(CacheControl, Cache),
    WSP_ROW(Pragma, Pragma),
    WSP_ROW(ContentBase, Text),
    WSP_ROW(LastModified, Date),
    WSP_ROW(Etag, Text),
    WSP_ROW(Referer, Text),
    WSP_ROW(Location, Text),
    WSP_ROW(ContentRangeV13, Range),
    WSP_ROW(AcceptRanges, AcceptRanges),
    {kWSPFieldNames[kWSPFieldSetCookie], 0, ValueKind::Application},
    WSP_ROW(XWapContentUri, Text),
    WSP_ROW(XWapInitiatorUri, Text),
    WSP_ROW(XWapApplicationId, AppId),
    WSP_ROW(PushFlag, PushFlag),
    {"J-", 0, ValueKind::Application},
    {"A-", 0, ValueKind::Application},
    {"X-", 0, ValueKind::Application},
    {kWSPFieldNames[kWSPFieldContentType], 0, ValueKind::Skip},
}};
#undef WSP_ROW
// EncodeLine writes this code instead of the row's own when encodingVersion is 2 or less.
constexpr uint8_t kContentRangeOldCode = WSPFieldOctet(kWSPFieldContentRange);  // encoding version 1.2 and before

constexpr size_t kApplicationIdChars = 499;
constexpr size_t kRealmChars = 249;

// Only the space character is skipped; tabs remain part of the value.
std::string_view SkipSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at the start; nothing when there are none. Wraps like a C
// conversion would not: values past 32 bits are cut to their low bits.
std::optional<uint32_t> LeadingNumber(std::string_view& text) {
  // The digits are consumed from text and the rest is left in it: "12/34" gives 12 and leaves
  // "/34"; "abc" gives nothing and leaves text unchanged.
  if (text.empty() || !IsDigit(text.front())) return std::nullopt;
  uint32_t n = 0;
  while (!text.empty() && IsDigit(text.front())) {
    n = n * 10 + static_cast<uint32_t>(text.front() - '0');
    text.remove_prefix(1);
  }
  return n;
}

void AppendText(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// A field whose value is a value length and the octets it counts.
void AppendLengthValue(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& value) {
  out.push_back(code);
  EncodeValueLength(static_cast<uint32_t>(value.size()), out);
  out.insert(out.end(), value.begin(), value.end());
}

// HTTP dates name GMT: the fields are taken as UTC.
void WriteDate(std::vector<uint8_t>& out, uint8_t code, std::string_view value) {
  // A date that cannot be parsed writes nothing at all, not even the field code.
  const auto seconds = HTTPDateSeconds(value);
  if (!seconds) return;
  out.push_back(code);
  EncodeLongInteger(*seconds, out);
}

void WriteChallenge(std::vector<uint8_t>& out, uint8_t code, std::string_view value) {
  // Only Basic challenges are encoded; the prefix check guarantees at least 5 characters for
  // substr(5). With "Realm=", one leading quote is dropped and the realm ends at the next quote or
  // after 249 characters: `Basic realm="x y"` gives "x y". Without it the rest of the line is
  // taken uncut.
  if (!TextStartsWithNoCase(value, "Basic")) return;
  std::string_view realm = SkipSpaces(value.substr(5));
  if (TextStartsWithNoCase(realm, "Realm=")) {
    realm.remove_prefix(6);
    if (!realm.empty() && (realm.front() == '"' || realm.front() == '\'')) realm.remove_prefix(1);
    realm = realm.substr(0, std::min(realm.find_first_of("\"'"), kRealmChars));
  }
  std::vector<uint8_t> v{kWSPBasicChallenge};
  AppendText(v, realm);
  AppendLengthValue(out, code, v);
}

void WriteCache(std::vector<uint8_t>& out, std::string_view value) {
  const uint8_t cacheControl = WSPFieldOctet(kWSPFieldCacheControl);
  // Directives that take a number need "=" right after their name; missing digits count as 0. A
  // number below 128 is a short integer (60 becomes 0xBC), and a larger one is a long integer;
  // both are wrapped in a value length.
  for (const WSPCacheDirective& d : kWSPCacheDirectives) {
    if (!d.number || !TextStartsWithNoCase(value, d.name) || value.substr(d.name.size(), 1) != "=") continue;
    std::string_view rest = SkipSpaces(value.substr(d.name.size() + 1));
    const uint32_t n = LeadingNumber(rest).value_or(0);
    std::vector<uint8_t> v{d.octet};
    if (n < 128) {
      v.push_back(static_cast<uint8_t>(0x80 | n));
    } else {
      EncodeLongInteger(n, v);
    }
    AppendLengthValue(out, cacheControl, v);
    return;
  }
  // Directives without a number match by prefix alone and take no length; a value that matches no
  // directive writes nothing.
  for (const WSPCacheDirective& d : kWSPCacheDirectives) {
    if (d.number || !TextStartsWithNoCase(value, d.name)) continue;
    out.push_back(cacheControl);
    out.push_back(d.octet);
    return;
  }
}

// "bytes" first-byte-pos ... "/" ("*" | entity-length)
void WriteRange(std::vector<uint8_t>& out, uint8_t code, std::string_view value) {
  // For "bytes 0-99/200", first is 0, the characters up to "/" are skipped (so the last byte
  // position is not encoded), and 200 becomes the length. A control character before "/", or no
  // "/" at all, drops the header.
  if (!TextStartsWithNoCase(value, "bytes")) return;
  std::string_view rest = SkipSpaces(value.substr(5));
  const std::optional<uint32_t> first = LeadingNumber(rest);
  if (!first) return;
  while (!rest.empty() && rest.front() != '/') {
    if (static_cast<unsigned char>(rest.front()) < ' ') return;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return;
  rest.remove_prefix(1);
  std::vector<uint8_t> v;
  EncodeUintvar(*first, v);
  if (!rest.empty() && rest.front() == '*') {
    v.push_back(kWSPUnknownLength);
  } else if (const std::optional<uint32_t> length = LeadingNumber(rest)) {
    EncodeUintvar(*length, v);
  } else {
    return;
  }
  AppendLengthValue(out, code, v);
}

// The name runs up to the first colon and is written as text, followed by the value with its
// leading spaces skipped; a line with no colon writes nothing.
void WriteApplicationHeader(std::vector<uint8_t>& out, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  AppendText(out, line.substr(0, colon));
  AppendText(out, SkipSpaces(line.substr(colon + 1)));
}

// The sign and digits a C conversion reads, kept to 7 bits.
uint8_t PushFlagValue(std::string_view value) {
  // The sign is applied in unsigned arithmetic and then masked: "-1" gives 0xFFFFFFFF & 0x7F =
  // 0x7F, "+5" gives 5, and no digits give 0.
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  const uint32_t n = LeadingNumber(value).value_or(0);
  return static_cast<uint8_t>((negative ? 0u - n : n) & 0x7F);
}

// The first row whose name begins the line decides. A non-family row also needs a colon right
// after its name, or the next row is tried, so "Dates: x" does not match Date.
void EncodeLine(std::string_view line, std::vector<uint8_t>& out, int encodingVersion) {
  for (const HeaderRow& row : kHeaderRows) {
    if (!TextStartsWithNoCase(line, row.name)) continue;
    // For family rows the value is not used: WriteApplicationHeader takes the whole line so that
    // the name is kept.
    const bool family = row.name.ends_with('-');  // "X-" and the like: the name alone
    if (!family && line.substr(row.name.size(), 1) != ":") continue;
    const std::string_view value = SkipSpaces(line.substr(row.name.size() + (family ? 0 : 1)));
    switch (row.kind) {
      case ValueKind::Challenge: WriteChallenge(out, row.code, value); break;
      case ValueKind::Date: WriteDate(out, row.code, value); break;
      case ValueKind::Cache: WriteCache(out, value); break;
      case ValueKind::Pragma:
        if (TextStartsWithNoCase(value, kWSPCacheDirectives[0].name)) out.insert(out.end(), {row.code, kWSPNoValue});
        break;
      case ValueKind::Text:
        out.push_back(row.code);
        AppendText(out, value);
        break;
      case ValueKind::Range:
        WriteRange(out, encodingVersion <= 2 ? kContentRangeOldCode : row.code, value);
        break;
      case ValueKind::AcceptRanges:
        if (TextStartsWithNoCase(value, "bytes")) out.insert(out.end(), {row.code, kWSPAcceptRangesBytes});
        break;
      case ValueKind::Application: WriteApplicationHeader(out, line); break;
      case ValueKind::AppId:
        out.push_back(row.code);
        EncodeApplicationId(value, out);
        break;
      // The flag is written as a short integer: 0x80 with the 7-bit value.
      case ValueKind::PushFlag: out.insert(out.end(), {row.code, static_cast<uint8_t>(0x80 | PushFlagValue(value))}); break;
      case ValueKind::Skip: break;
    }
    return;
  }
  // A line that matches no row goes in as raw octets when it is hex text, and otherwise as an
  // application header.
  if (IsHexText(line)) {  // the caller never passes an empty line
    const std::vector<uint8_t> octets = OctetsFromHex(line);
    out.insert(out.end(), octets.begin(), octets.end());
    return;
  }
  WriteApplicationHeader(out, line);
}

}  // namespace

// The value is cut to 499 characters, and a known application name becomes its number. "0x" and
// hex digits are converted to decimal text, so "0x10" becomes "16" and is written as an integer
// value; "0x" with a zero value or no digits leaves empty text, written as a lone NUL. Text that
// does not start with a nonzero number is written as text.
void EncodeApplicationId(std::string_view value, std::vector<uint8_t>& out) {
  value = value.substr(0, kApplicationIdChars);
  std::string text(value);
  if (const unsigned number = WSPPushApplicationNumber(value); number != 0) text = std::to_string(number);
  if (TextStartsWithNoCase(text, "0x")) {
    size_t end = 2;
    while (end < text.size() && IsHexDigit(text[end])) ++end;
    const uint32_t n = HexToInt(text.substr(2, end - 2).c_str());
    text = n == 0 ? std::string() : std::to_string(n);
  }
  std::string_view digits(text);
  if (const std::optional<uint32_t> n = LeadingNumber(digits); n && *n != 0) {
    EncodeIntegerValue(*n, out);
  } else {
    AppendText(out, text);
  }
}

void EncodeWSPHeaders(std::string_view headerText, std::vector<uint8_t>& out, int encodingVersion) {
  // Everything from the first NUL on is ignored.
  headerText = headerText.substr(0, headerText.find('\0'));
  size_t at = 0;
  while (at < headerText.size()) {
    while (at < headerText.size() && static_cast<unsigned char>(headerText[at]) <= ' ') ++at;
    if (at >= headerText.size()) break;
    const size_t end = headerText.find_first_of("\r\n", at);
    EncodeLine(headerText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at), out,
               encodingVersion);
    // The next line starts after the next LF; when there is none, the loop ends after this line.
    const size_t lf = headerText.find('\n', at);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
}

// Text with 8-bit characters is prefixed with a value length that counts the charset octet and the
// NUL as well (5 characters give a length of 7), and then the charset as a short integer; ASCII
// text is written as plain NUL-terminated text.
void EncodeStringValue(std::vector<uint8_t>& out, std::string_view text) {
  if (HasEightBitChars(text)) {
    EncodeValueLength(static_cast<uint32_t>(text.size() + 2), out);
    out.push_back(static_cast<uint8_t>(0x80 | GetCharsetCode("utf-8")));
  }
  AppendText(out, text);
}
