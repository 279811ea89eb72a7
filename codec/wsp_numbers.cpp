// WSP integer codecs, value skipping, MMS header field search and the
// assigned-number lookups (see wsp_numbers.h).
#include "codec/wsp_numbers.h"

#include <algorithm>

namespace {

// Assigned names are ASCII: case is folded for A-Z only.
bool SameNoCase(std::string_view a, std::string_view b) {
  // Adding 32 maps 'A'-'Z' onto 'a'-'z'; every other octet, those above 0x7F included, is compared
  // as it stands.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The size test comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace


namespace {

constexpr uint8_t kLengthQuote = 0x1F;   // Value-length: a uintvar length follows
constexpr uint8_t kMaxShortLength = 30;  // Short-length 0-30

// Octets of a value written in the fewest octets, at least one.
size_t OctetCount(uint32_t value) {
  // Starting at one makes 0 take an octet; four is the width of uint32_t. E.g. 0x1234 needs 2.
  size_t n = 1;
  while (n < 4 && (value >> (8 * n)) != 0) ++n;
  return n;
}

size_t UintvarLength(uint32_t value) {
  // Seven bits an octet: 300 (300 >> 7 = 2) takes 2 octets, and any 32-bit value at most 5.
  size_t n = 1;
  while (n < 5 && (value >> (7 * n)) != 0) ++n;
  return n;
}

// Writers shared by the bounded and the growing forms: each returns the
// encoding in a small fixed array with its length.
struct Encoded {
  // Eight octets hold the longest writer's output, a Value-length of 1F and a five-octet uintvar
  // (6 octets).
  std::array<uint8_t, 8> octets{};
  size_t size = 0;
};

Encoded LongInteger(uint32_t value) {
  Encoded e;
  const size_t n = OctetCount(value);
  e.octets[e.size++] = static_cast<uint8_t>(n);
  // Most significant first: 0x1234 writes 02 12 34.
  for (size_t i = n; i-- > 0;) e.octets[e.size++] = static_cast<uint8_t>(value >> (8 * i));
  return e;
}

// e lets a caller put octets before the uintvar, as ValueLength does with its quote octet.
Encoded Uintvar(uint32_t value, Encoded e = {}) {
  const size_t n = UintvarLength(value);
  for (size_t i = n; i-- > 0;) {
    auto octet = static_cast<uint8_t>((value >> (7 * i)) & 0x7F);
    // Every octet but the last carries 0x80: 300 writes 82 2C.
    if (i > 0) octet |= 0x80;
    e.octets[e.size++] = octet;
  }
  return e;
}

Encoded IntegerValue(uint32_t value) {
  if (value <= 126) {
    Encoded e;
    // A Short-integer is the value with 0x80 set: 5 writes 85.
    e.octets[e.size++] = static_cast<uint8_t>(value | 0x80);
    return e;
  }
  return LongInteger(value);  // 127 too: FF would not read back as 127 everywhere
}

Encoded ValueLength(uint32_t value) {
  if (value <= kMaxShortLength) {
    Encoded e;
    e.octets[e.size++] = static_cast<uint8_t>(value);
    return e;
  }
  Encoded e;
  e.octets[e.size++] = kLengthQuote;
  return Uintvar(value, e);
}

bool Put(const Encoded& e, std::span<uint8_t> buffer, size_t& position) {
  // Testing position first keeps the subtraction from wrapping when position lies past the buffer.
  if (position > buffer.size() || buffer.size() - position < e.size) return false;
  std::copy_n(e.octets.begin(), e.size, buffer.begin() + static_cast<std::ptrdiff_t>(position));
  position += e.size;
  return true;
}

void Append(const Encoded& e, std::vector<uint8_t>& out) { out.insert(out.end(), e.octets.begin(), e.octets.begin() + static_cast<std::ptrdiff_t>(e.size)); }

}  // namespace

uint32_t DecodeLongInteger(const uint8_t*& cursor, const uint8_t* end) {
  // Empty input gives 0 and leaves the cursor where it is.
  if (cursor >= end) return 0;
  const uint8_t count = *cursor++;
  uint32_t value = 0;
  // A count above 4 shifts the high octets out and leaves the low 32 bits; the loop also stops at
  // end.
  for (unsigned i = 0; i < count && cursor < end; ++i) value = (value << 8) | *cursor++;
  return value;
}

uint32_t DecodeIntegerValue(const uint8_t*& cursor, const uint8_t* end) {
  if (cursor >= end) return 0;
  // A set top bit is a one-octet Short-integer: 85 reads as 5.
  if (*cursor & 0x80) return *cursor++ & 0x7F;
  return DecodeLongInteger(cursor, end);
}

uint32_t DecodeUintvar(const uint8_t*& cursor, const uint8_t* end) {
  uint32_t value = 0;
  while (cursor < end) {
    const uint8_t octet = *cursor++;
    value = (value << 7) | (octet & 0x7F);
    // A uintvar ends at the first octet without 0x80; a run cut by end gives what was read so far.
    if (!(octet & 0x80)) break;
  }
  return value;
}

uint32_t DecodeValueLength(const uint8_t*& cursor, const uint8_t* end) {
  if (cursor >= end) return 0;
  const uint8_t first = *cursor++;
  // 0x1F quotes a uintvar length; any other first octet is returned as it stands.
  if (first == kLengthQuote) return DecodeUintvar(cursor, end);
  return first;
}

std::optional<uint64_t> DecodeUintvarWide(const uint8_t*& cursor, const uint8_t* end) {
  constexpr int kMaxOctets = 5;
  uint64_t value = 0;
  // Five octets give at most 35 bits, which uint64_t keeps whole; a fifth octet still carrying
  // 0x80 ends the loop as too long.
  for (int i = 0; i < kMaxOctets && cursor < end; ++i) {
    const uint8_t octet = *cursor++;
    value = (value << 7) | (octet & 0x7F);
    if (!(octet & 0x80)) return value;
  }
  // With the cursor at end after a failure, a caller cannot read on from the middle of a bad
  // length.
  cursor = end;
  return std::nullopt;
}

std::optional<uint64_t> DecodeValueLengthWide(const uint8_t*& cursor, const uint8_t* end) {
  if (cursor >= end) return std::nullopt;
  const uint8_t first = *cursor++;
  if (first == kLengthQuote) return DecodeUintvarWide(cursor, end);
  return first;
}

bool EncodeLongInteger(uint32_t value, std::span<uint8_t> buffer, size_t& position) {
  return Put(LongInteger(value), buffer, position);
}
bool EncodeUintvar(uint32_t value, std::span<uint8_t> buffer, size_t& position) {
  return Put(Uintvar(value), buffer, position);
}
bool EncodeIntegerValue(uint32_t value, std::span<uint8_t> buffer, size_t& position) {
  return Put(IntegerValue(value), buffer, position);
}
bool EncodeValueLength(uint32_t value, std::span<uint8_t> buffer, size_t& position) {
  return Put(ValueLength(value), buffer, position);
}
void EncodeLongInteger(uint32_t value, std::vector<uint8_t>& out) { Append(LongInteger(value), out); }
void EncodeUintvar(uint32_t value, std::vector<uint8_t>& out) { Append(Uintvar(value), out); }
void EncodeIntegerValue(uint32_t value, std::vector<uint8_t>& out) { Append(IntegerValue(value), out); }
void EncodeValueLength(uint32_t value, std::vector<uint8_t>& out) { Append(ValueLength(value), out); }

const uint8_t* SkipWSPValue(const uint8_t* cursor, const uint8_t* end) {
  if (cursor == nullptr || cursor >= end) return end;
  const uint8_t first = *cursor;
  // 0x80 and above is a one-octet Short-integer or well-known token.
  if (first >= 0x80) return cursor + 1;
  // 0x20-0x7F starts a text, quoted or not, that runs through its NUL; without a NUL the value
  // reaches end.
  if (first >= 0x20) {
    const uint8_t* nul = std::find(cursor, end, uint8_t{0});
    return nul == end ? end : nul + 1;
  }
  // Below 0x20 is a Value-length (0-30, or 1F and a uintvar); the call moves cursor past the
  // length octets, so the block is measured from there.
  const auto length = DecodeValueLengthWide(cursor, end);
  // A length that cannot be read, or that reaches past end, gives end and never a pointer beyond
  // the buffer.
  if (!length || *length > static_cast<uint64_t>(end - cursor)) return end;
  return cursor + *length;
}

std::span<const uint8_t> FindMMSHeaderField(std::span<const uint8_t> block, uint8_t fieldCode) {
  const uint8_t* const end = block.data() + block.size();
  const uint8_t* field = block.data();
  while (field != nullptr && field < end) {
    const uint8_t code = *field;
    // The inner call steps over the field's code octet, the outer over its value, so next is the
    // start of the following field.
    const uint8_t* next = SkipWSPValue(SkipWSPValue(field, end), end);
    if (code == fieldCode) return {field, static_cast<size_t>(next - field)};
    // The match is tested first, so Content-Type itself can be found even though the search ends
    // there.
    if (code == kMMSContentType) break;  // the body follows
    field = next;
  }
  return {};
}

bool GetMMSHeaderField(std::span<const uint8_t> block, uint8_t fieldCode, std::span<uint8_t> out, size_t& outLength) {
  const auto field = FindMMSHeaderField(block, fieldCode);
  // An absent field and one larger than out both return false and leave out and outLength
  // untouched.
  if (field.empty() || field.size() > out.size()) return false;
  std::copy(field.begin(), field.end(), out.begin());
  outLength = field.size();
  return true;
}

std::string_view GetCharsetName(uint32_t mibEnum) {
  for (const auto& c : kWSPCharsets)
    if (c.mibEnum == mibEnum) return c.name;
  return kUnknownCharsetName;
}

uint32_t GetCharsetCode(std::string_view name) {
  for (const auto& c : kWSPCharsets)
    if (SameNoCase(c.name, name)) return c.mibEnum;
  // No row of kWSPCharsets has MIBenum 0, so it marks an unknown name.
  return 0;
}

std::string_view GetWSPContentTypeName(uint32_t code, uint8_t lastNamed) {
  // Masking drops the Short-integer flag: 0x83 and 0x03 both give "text/plain".
  code &= 0x7F;
  // Both bounds apply, so a lastNamed past the table still cannot index beyond it.
  return code <= lastNamed && code < kWSPContentTypes.size() ? kWSPContentTypes[code] : kUnknownContentTypeName;
}

uint8_t GetWSPContentTypeCode(std::string_view contentType, uint8_t lastCoded) {
  // Codes are tried from 0 up, so a name matches its lowest code within lastCoded.
  for (size_t code = 0; code < kWSPContentTypes.size() && code <= lastCoded; ++code)
    if (SameNoCase(kWSPContentTypes[code], contentType)) return static_cast<uint8_t>(code);
  return kUnassignedContentType;
}

std::string_view GetWSPFieldName(uint32_t code) {
  // Some names stand at two or three codes, such as "Accept-Charset" at 0x01 and 0x3B, so a name
  // does not fix a code.
  return code < kWSPFieldNames.size() ? kWSPFieldNames[code] : std::string_view();
}

unsigned WSPPushApplicationNumber(std::string_view name) {
  for (size_t i = 0; i < std::size(kWSPPushApplications); ++i)
    if (SameNoCase(kWSPPushApplications[i], name)) return static_cast<unsigned>(i + 1);
  return 0;
}
