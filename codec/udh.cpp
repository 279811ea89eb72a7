// User data header elements: reading the table's elements and building headers.
#include "codec/udh.h"

#include "codec/hex.h"

namespace udh {

// A header's length octet counts the octets after it, so the header takes that value plus one: a
// first octet of 5 needs at least 6 octets and gives 6. An empty message has no length octet and
// gives nothing.
std::optional<size_t> HeaderWithin(std::span<const uint8_t> message) {
  if (message.empty() || size_t{message[0]} + 1 > message.size()) return std::nullopt;
  return size_t{message[0]} + 1;
}

// A linear search of kElements; the first row with the identifier gives its data length, e.g. 0x08
// gives 4.
std::optional<uint8_t> ElementLength(uint8_t iei) {
  for (const ElementInfo& row : kElements) {
    if (row.iei == iei) return row.length;
  }
  return std::nullopt;
}

std::optional<Concat> ReadConcat(const Element& e) {
  if (e.iei != kConcat8 && e.iei != kConcat16) return std::nullopt;
  // Both identifiers let through just above are table rows, so the lookup always has a value; a
  // 0x08 element declaring only 3 octets is refused.
  if (e.length < *ElementLength(e.iei)) return std::nullopt;
  Concat c;
  c.wide = e.iei == kConcat16;
  // Total and sequence follow the reference: octets 1 and 2 for 0x00, octets 2 and 3 for 0x08.
  const size_t at = c.wide ? 2 : 1;
  // Most significant first: data 12 34 gives the reference 0x1234.
  c.reference = c.wide ? static_cast<uint16_t>(e.At(0) << 8 | e.At(1)) : e.At(0);
  c.total = e.At(at);
  c.sequence = e.At(at + 1);
  return c;
}

std::optional<Ports> ReadPorts(const Element& e) {
  if (e.iei != kPorts16 && e.iei != kPorts8) return std::nullopt;
  Ports p;
  p.wide = e.iei == kPorts16;
  const size_t width = p.wide ? 2 : 1;
  auto port = [&](size_t at) -> std::optional<uint16_t> {
    // A port is read only when both the declared length and the octets present reach its last
    // octet; a 0x05 element declaring 2 gives a destination and no originator.
    if (e.length < at + width || e.data.size() < at + width) return std::nullopt;
    return static_cast<uint16_t>(p.wide ? e.data[at] << 8 | e.data[at + 1] : e.data[at]);
  };
  p.destination = port(0);
  p.originator = port(width);
  return p;
}

Item ConcatItem(unsigned reference, unsigned total, unsigned sequence, bool wide) {
  // A reference of 256 or more takes the 16-bit element even without wide; total and sequence keep
  // only their low 8 bits.
  if (!wide && reference < 256) {
    return {kConcat8, {static_cast<uint8_t>(reference), static_cast<uint8_t>(total), static_cast<uint8_t>(sequence)}};
  }
  return {kConcat16,
          {static_cast<uint8_t>(reference >> 8 & 0xFF), static_cast<uint8_t>(reference & 0xFF),
           static_cast<uint8_t>(total), static_cast<uint8_t>(sequence)}};
}

Item PortsItem(uint16_t destination, uint16_t originator) {
  return {kPorts16,
          {static_cast<uint8_t>(destination >> 8), static_cast<uint8_t>(destination & 0xFF),
           static_cast<uint8_t>(originator >> 8), static_cast<uint8_t>(originator & 0xFF)}};
}

std::vector<uint8_t> ElementOctets(const std::vector<Item>& items) {
  std::vector<uint8_t> out;
  for (const Item& item : items) {
    out.push_back(item.iei);
    // The length octet is the data size cut to 8 bits.
    out.push_back(static_cast<uint8_t>(item.data.size()));
    out.insert(out.end(), item.data.begin(), item.data.end());
  }
  return out;
}

std::vector<uint8_t> Build(const std::vector<Item>& items, std::span<const uint8_t> moreElements) {
  // The 0 holds the length octet's place until the size is known: one 8-bit concatenation item
  // makes 1 + 2 + 3 = 6 octets, so it becomes 5.
  std::vector<uint8_t> out{0};
  const std::vector<uint8_t> elements = ElementOctets(items);
  out.insert(out.end(), elements.begin(), elements.end());
  out.insert(out.end(), moreElements.begin(), moreElements.end());
  out[0] = static_cast<uint8_t>(out.size() - 1);
  return out;
}

std::string BuildHex(const std::vector<Item>& items, std::span<const uint8_t> moreElements) {
  return UpperHex(Build(items, moreElements));
}

}  // namespace udh
