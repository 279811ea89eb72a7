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

enum class ValueKind { Challenge, Date, Cache, Pragma, Text, Range, AcceptRanges, Application, AppId, PushFlag, Skip };

struct HeaderRow {
  std::string_view prefix;  // compared without regard to case
  uint8_t code;             // 0: none (application header, skipped line)
  ValueKind kind;
};

// The first matching row decides, so the order matters ("X-WAP-..." before "X-").
constexpr std::array<HeaderRow, 23> kHeaderRows = {{
    {"WWW-Authenticate:", 0xAD, ValueKind::Challenge},
    {"Proxy-Authenticate:", 0xA0, ValueKind::Challenge},
    {"Date:", 0x92, ValueKind::Date},
    {"Expires:", 0x94, ValueKind::Date},
    {"If-Modified-Since:", 0x97, ValueKind::Date},
    {"Cache-Control:", 0x88, ValueKind::Cache},
    {"Pragma:", 0x9F, ValueKind::Pragma},
    {"Content-base:", 0x8A, ValueKind::Text},
    {"Last-modified:", 0x9D, ValueKind::Date},
    {"ETag:", 0x93, ValueKind::Text},
    {"Referer:", 0xA4, ValueKind::Text},
    {"Location:", 0x9C, ValueKind::Text},
    {"Content-Range:", 0xBE, ValueKind::Range},
    {"Accept-ranges:", 0x84, ValueKind::AcceptRanges},
    {"Set-Cookie:", 0, ValueKind::Application},
    {"X-WAP-Content-URI:", 0xB0, ValueKind::Text},
    {"X-WAP-Initiator-URI:", 0xB1, ValueKind::Text},
    {"X-WAP-Application-ID:", 0xAF, ValueKind::AppId},
    {"Push-Flag:", 0xB4, ValueKind::PushFlag},
    {"J-", 0, ValueKind::Application},
    {"A-", 0, ValueKind::Application},
    {"X-", 0, ValueKind::Application},
    {"Content-type:", 0, ValueKind::Skip},
}};
constexpr uint8_t kContentRangeOldCode = 0x90;  // encoding version 1.2 and before

struct CacheDirective {
  std::string_view prefix;
  uint8_t code;
};
constexpr std::array<CacheDirective, 4> kCacheWithNumber = {{
    {"Max-Age=", 0x82}, {"Max-Stale=", 0x83}, {"Min-Fresh=", 0x84}, {"S-maxage=", 0x8B}}};
constexpr std::array<CacheDirective, 7> kCacheAlone = {{
    {"No-Cache", 0x80}, {"No-Store", 0x81}, {"Only-if-cached", 0x85}, {"Public", 0x86}, {"Private", 0x87},
    {"No-transform", 0x88}, {"Must-revalidate", 0x89}}};

// The registry's application names for the numbers 1 to 10.
constexpr std::array<std::string_view, 10> kApplicationIds = {
    "x-wap-application:push.sia", "x-wap-application:wml.ua",     "x-wap-application:wta.ua",
    "x-wap-application:mms.ua",   "x-wap-application:push.syncml", "x-wap-application:loc.ua",
    "x-wap-application:syncml.dm", "x-wap-application:drm.ua",    "x-wap-application:emn.ua",
    "x-wap-application:wv.ua"};
constexpr size_t kApplicationIdChars = 499;
constexpr size_t kRealmChars = 249;

std::string_view SkipSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at the start; nothing when there are none. Wraps like a C
// conversion would not: values past 32 bits are cut to their low bits.
std::optional<uint32_t> LeadingNumber(std::string_view& text) {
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
  const auto seconds = HTTPDateSeconds(value);
  if (!seconds) return;
  out.push_back(code);
  EncodeLongInteger(*seconds, out);
}

void WriteChallenge(std::vector<uint8_t>& out, uint8_t code, std::string_view value) {
  if (!TextStartsWithNoCase(value, "Basic")) return;
  std::string_view realm = SkipSpaces(value.substr(5));
  if (TextStartsWithNoCase(realm, "Realm=")) {
    realm.remove_prefix(6);
    if (!realm.empty() && (realm.front() == '"' || realm.front() == '\'')) realm.remove_prefix(1);
    realm = realm.substr(0, std::min(realm.find_first_of("\"'"), kRealmChars));
  }
  std::vector<uint8_t> v{0x80};
  AppendText(v, realm);
  AppendLengthValue(out, code, v);
}

void WriteCache(std::vector<uint8_t>& out, std::string_view value) {
  for (const CacheDirective& d : kCacheWithNumber) {
    if (!TextStartsWithNoCase(value, d.prefix)) continue;
    std::string_view rest = SkipSpaces(value.substr(d.prefix.size()));
    const uint32_t n = LeadingNumber(rest).value_or(0);
    std::vector<uint8_t> v{d.code};
    if (n < 128) {
      v.push_back(static_cast<uint8_t>(0x80 | n));
    } else {
      EncodeLongInteger(n, v);
    }
    AppendLengthValue(out, 0x88, v);
    return;
  }
  for (const CacheDirective& d : kCacheAlone) {
    if (!TextStartsWithNoCase(value, d.prefix)) continue;
    out.push_back(0x88);
    out.push_back(d.code);
    return;
  }
}

// "bytes" first-byte-pos ... "/" ("*" | entity-length)
void WriteRange(std::vector<uint8_t>& out, uint8_t code, std::string_view value) {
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
    v.push_back(0x80);
  } else if (const std::optional<uint32_t> length = LeadingNumber(rest)) {
    EncodeUintvar(*length, v);
  } else {
    return;
  }
  AppendLengthValue(out, code, v);
}

void WriteApplicationHeader(std::vector<uint8_t>& out, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  AppendText(out, line.substr(0, colon));
  AppendText(out, SkipSpaces(line.substr(colon + 1)));
}

// The sign and digits a C conversion reads, kept to 7 bits.
uint8_t PushFlagValue(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  const uint32_t n = LeadingNumber(value).value_or(0);
  return static_cast<uint8_t>((negative ? 0u - n : n) & 0x7F);
}

void EncodeLine(std::string_view line, std::vector<uint8_t>& out, int encodingVersion) {
  for (const HeaderRow& row : kHeaderRows) {
    if (!TextStartsWithNoCase(line, row.prefix)) continue;
    const std::string_view value = SkipSpaces(line.substr(row.prefix.size()));
    switch (row.kind) {
      case ValueKind::Challenge: WriteChallenge(out, row.code, value); break;
      case ValueKind::Date: WriteDate(out, row.code, value); break;
      case ValueKind::Cache: WriteCache(out, value); break;
      case ValueKind::Pragma:
        if (TextStartsWithNoCase(value, "No-Cache")) out.insert(out.end(), {row.code, 0x80});
        break;
      case ValueKind::Text:
        out.push_back(row.code);
        AppendText(out, value);
        break;
      case ValueKind::Range:
        WriteRange(out, encodingVersion <= 2 ? kContentRangeOldCode : row.code, value);
        break;
      case ValueKind::AcceptRanges:
        if (TextStartsWithNoCase(value, "bytes")) out.insert(out.end(), {row.code, 0x81});
        break;
      case ValueKind::Application: WriteApplicationHeader(out, line); break;
      case ValueKind::AppId:
        out.push_back(row.code);
        EncodeApplicationId(value, out);
        break;
      case ValueKind::PushFlag: out.insert(out.end(), {row.code, static_cast<uint8_t>(0x80 | PushFlagValue(value))}); break;
      case ValueKind::Skip: break;
    }
    return;
  }
  if (IsHexText(line)) {  // the caller never passes an empty line
    const std::vector<uint8_t> octets = OctetsFromHex(line);
    out.insert(out.end(), octets.begin(), octets.end());
    return;
  }
  WriteApplicationHeader(out, line);
}

}  // namespace

void EncodeApplicationId(std::string_view value, std::vector<uint8_t>& out) {
  value = value.substr(0, kApplicationIdChars);
  std::string text(value);
  for (size_t i = 0; i < kApplicationIds.size(); ++i) {
    if (TextEqualsNoCase(value, kApplicationIds[i])) text = std::to_string(i + 1);
  }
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
  headerText = headerText.substr(0, headerText.find('\0'));
  size_t at = 0;
  while (at < headerText.size()) {
    while (at < headerText.size() && static_cast<unsigned char>(headerText[at]) <= ' ') ++at;
    if (at >= headerText.size()) break;
    const size_t end = headerText.find_first_of("\r\n", at);
    EncodeLine(headerText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at), out,
               encodingVersion);
    const size_t lf = headerText.find('\n', at);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
}

void EncodeStringValue(std::vector<uint8_t>& out, std::string_view text) {
  if (HasEightBitChars(text)) {
    EncodeValueLength(static_cast<uint32_t>(text.size() + 2), out);
    out.push_back(0xEA);  // UTF-8, MIBenum 106
  }
  AppendText(out, text);
}
