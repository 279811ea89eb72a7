// User data headers: the table of information elements the gateway reads and
// writes, a bounded walk over the elements of a received header, and the
// building of a header from a list of elements. Read by Corvale, the links,
// the inbound threads, the SMPP server's intake, the 2-way replies and the
// WAP push receiver; every header they read or build goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace udh {

// name, identifier, octets of data
#define TARSK_UDH_ELEMENTS(X)  \
  X(Concat8, 0x00, 3)          \
  X(SpecialIndication, 0x01, 2) \
  X(Ports8, 0x04, 2)           \
  X(Ports16, 0x05, 4)          \
  X(Concat16, 0x08, 4)

enum Iei : uint8_t {
#define TARSK_UDH_IEI(name, iei, length) k##name = iei,
  TARSK_UDH_ELEMENTS(TARSK_UDH_IEI)
#undef TARSK_UDH_IEI
};

struct ElementInfo {
  uint8_t iei;
  uint8_t length;
};
inline constexpr ElementInfo kElements[] = {
#define TARSK_UDH_ROW(name, iei, length) {iei, length},
    TARSK_UDH_ELEMENTS(TARSK_UDH_ROW)
#undef TARSK_UDH_ROW
};
// The table's data length of an element; nothing for one it does not hold.
std::optional<uint8_t> ElementLength(uint8_t iei);

// One element of a received header: its declared length and its data, cut
// where the header ends (data never reaches past the octets given).
struct Element {
  uint8_t iei = 0;
  uint8_t length = 0;
  std::span<const uint8_t> data;
  std::span<const uint8_t> octets;  // identifier, length and data as given
  bool Whole() const { return data.size() == length; }
  // Octet i of the data, 0 where the header cut it.
  uint8_t At(size_t i) const { return i < data.size() ? data[i] : 0; }
};

// Walks the elements of a header (octets, its length octet first) that lie
// within the length octet, maxLength and the octets given; an identifier
// without its length octet ends the walk. visit gets each element in order
// and may return false to stop. Returns the offset where the walk ended.
template <class Visit>
size_t ForEachElement(std::span<const uint8_t> header, size_t maxLength, Visit&& visit) {
  if (header.empty()) return 0;
  size_t end = size_t{header[0]};
  if (end > maxLength) end = maxLength;
  if (end > header.size() - 1) end = header.size() - 1;
  ++end;  // index past the last header octet
  size_t i = 1;
  while (i + 1 < end) {
    Element e;
    e.iei = header[i];
    e.length = header[i + 1];
    const size_t data = i + 2;
    const size_t stop = data + e.length < end ? data + e.length : end;
    e.data = header.subspan(data, stop - data);
    e.octets = header.subspan(i, stop - i);
    if constexpr (std::is_same_v<decltype(visit(e)), bool>) {
      if (!visit(e)) return i;
    } else {
      visit(e);
    }
    i = stop;
  }
  return i;
}

// The octets a header takes from the start of a submitted message: its
// length octet and the octets that octet counts; nothing when they run past
// the message (or there is none). A submission whose header runs past is
// refused, over SMPP and HTTP alike, never cut to fit.
std::optional<size_t> HeaderWithin(std::span<const uint8_t> message);

// Concatenation (elements 0x00 and 0x08), read from an element whose
// declared length reaches the table's; octets the header cut read as 0.
struct Concat {
  uint16_t reference = 0;
  uint8_t total = 0;
  uint8_t sequence = 0;
  bool wide = false;  // 16-bit reference
};
std::optional<Concat> ReadConcat(const Element& e);
// Application ports: element 0x05 (16-bit) gives the destination from a
// declared length of 2 and the originator from 4; 0x04 (8-bit) the two from 1
// and 2. Octets the header cut are not read.
struct Ports {
  std::optional<uint16_t> destination;
  std::optional<uint16_t> originator;
  bool wide = true;
};
std::optional<Ports> ReadPorts(const Element& e);

// ---- Building --------------------------------------------------------------------------------
// An element to write: a table element or any other, as identifier and data.
struct Item {
  uint8_t iei = 0;
  std::vector<uint8_t> data;
};
// 8-bit reference below 256 unless wide is asked; a 16-bit one otherwise.
Item ConcatItem(unsigned reference, unsigned total, unsigned sequence, bool wide = false);
Item PortsItem(uint16_t destination, uint16_t originator);
// The elements as they are written after a header's length octet.
std::vector<uint8_t> ElementOctets(const std::vector<Item>& items);
// A whole header: the length octet, then the elements; the length octet
// counts the octets after it (the caller keeps a header below 256 octets).
std::vector<uint8_t> Build(const std::vector<Item>& items, std::span<const uint8_t> moreElements = {});
// The same as upper-case hexadecimal text, as queue files and links carry it.
std::string BuildHex(const std::vector<Item>& items, std::span<const uint8_t> moreElements = {});

}  // namespace udh
