// WSP value forms read and written as header-file text (see mms_values.h).
#include "codec/mms_values.h"

#include <algorithm>
#include <limits>

#include "codec/quoted_printable.h"
#include "codec/wsp_numbers.h"

namespace {
constexpr uint8_t kTextQuote = 0x7F;     // before a text whose first character is 0x80 or above
constexpr uint8_t kLengthQuote = 0x1F;   // Value-length: a uintvar follows
constexpr size_t kMaxLongInteger = 8;    // octets that fit 64 bits
constexpr size_t kEncodedWordChars = 99;
}  // namespace

std::optional<WSPValue> ReadWSPValue(const uint8_t* cursor, const uint8_t* end) {
  if (cursor == nullptr || cursor >= end) return std::nullopt;
  WSPValue v;
  const uint8_t first = *cursor;
  if (first >= 0x80) {
    v.kind = WSPValue::Kind::Short;
    v.octet = first;
    v.next = cursor + 1;
    return v;
  }
  if (first >= 0x20) {
    const uint8_t* nul = std::find(cursor, end, uint8_t{0});
    if (nul == end) return std::nullopt;
    const uint8_t* start = first == kTextQuote ? cursor + 1 : cursor;
    v.kind = WSPValue::Kind::Text;
    v.text = std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(nul - start));
    v.next = nul + 1;
    return v;
  }
  v.kind = WSPValue::Kind::Length;
  v.quotedLength = first == kLengthQuote;
  const auto length = DecodeValueLengthWide(cursor, end);
  if (!length || *length > static_cast<uint64_t>(end - cursor)) return std::nullopt;
  v.body = {cursor, static_cast<size_t>(*length)};
  v.next = cursor + *length;
  return v;
}

std::optional<WSPField> ReadWSPField(const uint8_t* cursor, const uint8_t* end) {
  if (cursor == nullptr || cursor >= end) return std::nullopt;
  WSPField f;
  const uint8_t first = *cursor;
  const auto name = ReadWSPValue(cursor, end);  // a code octet reads as a short value
  if (!name) return std::nullopt;
  const auto value = ReadWSPValue(name->next, end);
  if (!value) return std::nullopt;
  if (first >= 0x80) {
    f.kind = WSPField::Kind::Code;
    f.code = first;
  } else if (first >= 0x20) {
    f.kind = WSPField::Kind::Named;
    f.name = name->text;
  }
  f.value = *value;
  f.next = value->next;
  return f;
}

std::optional<uint64_t> LongIntegerOf(const WSPValue& value) {
  if (value.kind != WSPValue::Kind::Length || value.quotedLength || value.body.empty() ||
      value.body.size() > kMaxLongInteger)
    return std::nullopt;
  uint64_t n = 0;
  for (uint8_t octet : value.body) n = (n << 8) | octet;
  return n;
}

std::optional<uint64_t> IntegerValueOf(const WSPValue& value) {
  if (value.kind == WSPValue::Kind::Short) return value.octet & 0x7F;
  return LongIntegerOf(value);
}

std::string WSPContentTypeName(const WSPValue& v) {
  if (v.kind == WSPValue::Kind::Short) return std::string(GetWSPContentTypeName(v.octet));
  if (v.kind == WSPValue::Kind::Text) return std::string(v.text);
  const auto code = LongIntegerOf(v);
  return std::string(code && *code <= kLastDecodedContentType ? GetWSPContentTypeName(static_cast<uint32_t>(*code))
                                                              : kUnknownContentTypeName);
}

std::optional<WSPContentType> ReadWSPContentType(const uint8_t* cursor, const uint8_t* end) {
  const auto v = ReadWSPValue(cursor, end);
  if (!v) return std::nullopt;
  WSPContentType type;
  type.next = v->next;
  if (v->kind != WSPValue::Kind::Length) {
    type.media = WSPContentTypeName(*v);
    return type;
  }
  const uint8_t* bodyEnd = v->body.data() + v->body.size();
  const auto media = ReadWSPValue(v->body.data(), bodyEnd);
  if (!media) return type;  // no media: an empty name, and the value is passed over
  type.media = WSPContentTypeName(*media);
  type.parameters = {media->next, static_cast<size_t>(bodyEnd - media->next)};
  return type;
}

std::string_view TextUpTo(const uint8_t* cursor, const uint8_t* end) {
  if (cursor == nullptr || cursor >= end) return {};
  if (*cursor == kTextQuote) ++cursor;
  const uint8_t* nul = std::find(cursor, end, uint8_t{0});
  return {reinterpret_cast<const char*>(cursor), static_cast<size_t>(nul - cursor)};
}

std::optional<TaggedText> TaggedTextOf(const WSPValue& value) {
  if (value.kind == WSPValue::Kind::Text) return TaggedText{false, 0, value.text};
  if (value.kind != WSPValue::Kind::Length) return std::nullopt;
  const uint8_t* end = value.body.data() + value.body.size();
  const auto charset = ReadWSPValue(value.body.data(), end);
  if (!charset) return std::nullopt;
  const auto mib = IntegerValueOf(*charset);
  if (!mib || *mib > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return TaggedText{true, static_cast<uint32_t>(*mib), TextUpTo(charset->next, end)};
}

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
