// The TLV rows and the optional-parameter list of a PDU body (see tlv.h).
#include "smpp/tlv.h"

namespace corvale {
namespace {

constexpr TlvRow kRows[] = {
#define CORVALE_TLV_ROW(name, value, kind, min, max) {#name, value, TlvKind::kind, min, max},
    CORVALE_TLV_ROWS(CORVALE_TLV_ROW)
#undef CORVALE_TLV_ROW
};

}  // namespace

const TlvRow* FindTlvRow(uint16_t tag) {
  for (const TlvRow& row : kRows) {
    if (row.tag == tag) return &row;
  }
  return nullptr;
}

bool TlvLengthAllowed(uint16_t tag, size_t length) {
  // The wire's length field is 16 bits, so even a tag without a row is refused beyond 65535
  // octets.
  if (length > 0xFFFF) return false;
  const TlvRow* row = FindTlvRow(tag);
  // A tag without a row takes any length. With a row, both bounds apply: sar_total_segments (1 to
  // 1) refuses a 2-octet value.
  return row == nullptr || (length >= row->minLength && length <= row->maxLength);
}

bool OptionalParameters::Add(uint16_t tag, std::string_view value) {
  if (!TlvLengthAllowed(tag, value.size())) return false;
  items.push_back(Tlv{tag, std::string(value)});
  return true;
}

bool OptionalParameters::AddInteger(uint16_t tag, unsigned value, size_t width) {
  // A row's maximum replaces the caller's width, so user_message_reference always takes 2 octets.
  // A row whose maximum exceeds 4 is refused.
  if (const TlvRow* row = FindTlvRow(tag)) width = row->maxLength;
  if (width == 0 || width > 4) return false;
  std::string octets(width, '\0');
  // Big-endian, and bits above the width are dropped: 0x1234 at width 1 gives 0x34.
  for (size_t i = 0; i < width; ++i) octets[i] = static_cast<char>(value >> (8 * (width - 1 - i)));
  return Add(tag, octets);
}

bool OptionalParameters::AddText(uint16_t tag, std::string_view text) {
  // The text is cut at its first NUL and one NUL is appended, so an empty text still gives the 1
  // octet receipted_message_id needs.
  std::string value(text.substr(0, text.find('\0')));
  value.push_back('\0');
  return Add(tag, value);
}

// When a tag repeats, the first one in wire order wins.
const Tlv* OptionalParameters::Find(uint16_t tag) const {
  for (const Tlv& t : items) {
    if (t.tag == tag) return &t;
  }
  return nullptr;
}

std::optional<unsigned> OptionalParameters::Integer(uint16_t tag) const {
  const Tlv* t = Find(tag);
  return t ? TlvIntegerValue(t->value) : std::nullopt;
}

std::optional<std::string> OptionalParameters::Text(uint16_t tag) const {
  const Tlv* t = Find(tag);
  if (t == nullptr) return std::nullopt;
  return t->value.substr(0, t->value.find('\0'));
}

std::optional<unsigned> TlvIntegerValue(std::string_view value) {
  if (value.empty() || value.size() > 4) return std::nullopt;
  unsigned v = 0;
  // Octets 0x01 0x02 give 0x0102, which is 258.
  for (char c : value) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

}  // namespace corvale
