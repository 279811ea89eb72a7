// Long messages into parts with their concatenation header.
#include "codec/sms_segments.h"

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/ucs2.h"
#include "codec/udh.h"

namespace sms_segments {
namespace {

std::string Header(uint8_t reference, size_t total, size_t n, std::span<const uint8_t> kept = {}) {
  // The element holds one octet each for the part count and the part number, so only their low
  // octets are passed.
  return udh::BuildHex({udh::ConcatItem(reference, total & 0xFF, n & 0xFF)}, kept);
}

// Example: 306 characters at 153 a part give (305)/153 + 1 = 2 parts, and 307 give 3. An empty
// text still gives one part.
size_t Parts(size_t length, size_t per) { return length == 0 ? 1 : (length - 1) / per + 1; }

}  // namespace

std::string UnpackAfterHeader(std::string_view dataHex, size_t headerOctets, size_t maxChars) {
  return UnpackGSM7Hex(dataHex, SeptetPhase(headerOctets), maxChars);
}

std::string PackAfterHeader(std::string_view gsm, size_t headerOctets) {
  const unsigned phase = SeptetPhase(headerOctets);
  std::string hex = PackGSM7Hex(gsm, phase);
  // The fill bits pad the header up to a septet boundary. A 6-octet header has phase 6 and one
  // fill bit.
  const size_t fill = (7 - phase) % 7;
  const size_t bits = fill + gsm.size() * 7;
  // Example: after a 6-octet header, 8 characters take 1 + 56 = 57 bits, so the last octet holds
  // one text bit. The space's code 0x20, shifted up by one, fills its seven upper bits.
  if (!gsm.empty() && bits % 8 == 1 && hex.size() >= 2) {
    const size_t at = hex.size() - 2;
    const uint8_t octet = static_cast<uint8_t>((HexDigitValue(hex[at]) << 4 | HexDigitValue(hex[at + 1])) | (0x20 << 1));
    hex.replace(at, 2, UpperHex(std::span<const uint8_t>(&octet, 1)));
  }
  return hex;
}

std::vector<Part> SplitGSMText(std::string_view gsm, uint8_t reference, bool altLongText) {
  const size_t per = altLongText ? kGSMAltPart : kGSMPart;
  const size_t total = Parts(gsm.size(), per);
  std::vector<Part> parts;
  for (size_t n = 1; n <= total; ++n) {
    // substr clamps at the end of the text, so the last part holds whatever is left.
    std::string piece(gsm.substr((n - 1) * per, per));
    if (altLongText) piece.insert(piece.begin(), '\r');
    // Phase 6 matches the 6-octet header that every part gets. With altLongText the carriage
    // return takes the first septet.
    parts.push_back({Header(reference, total, n), PackGSM7Hex(piece, 6)});
  }
  return parts;
}

std::vector<Part> SplitUCS2(std::u16string_view values, uint8_t reference) {
  const size_t total = Parts(values.size(), kUCS2Part);
  std::vector<Part> parts;
  for (size_t n = 1; n <= total; ++n) {
    // A text of at most 67 values is a single part with no header at all.
    parts.push_back({total > 1 ? Header(reference, total, n) : std::string(),
                     UCS2Hex(values.substr((n - 1) * kUCS2Part, kUCS2Part))});
  }
  return parts;
}

// The header occupies 8h bits, rounded up to whole septets. Example: h = 6 gives 0 + 6 + 1 = 7
// septets, so 153 characters fit; h = 8 gives 8 + 1 + 1 = 10, so 150 fit.
size_t GSMCharsBeside(size_t h) { return kGSMSingle - (h / 7 * 8 + h % 7 + (h % 7 != 0 ? 1 : 0)); }

std::vector<Part> SplitPackedGSM(std::string_view gsm, uint8_t reference, std::span<const uint8_t> keptElements) {
  // 6 counts the length octet and the 5-octet concatenation element, and the kept elements come on
  // top.
  const size_t h = keptElements.size() + 6;
  const size_t per = GSMCharsBeside(h);
  // The parts follow the characters: no part is left empty.
  const size_t total = Parts(gsm.size(), per);
  std::vector<Part> parts;
  for (size_t n = 1; n <= total; ++n) {
    parts.push_back({Header(reference, total, n, keptElements),
                     PackGSM7Hex(gsm.substr((n - 1) * per, per), SeptetPhase(h))});
  }
  return parts;
}

std::vector<Part> SplitBinary(std::string_view dataHex, uint8_t reference, std::span<const uint8_t> keptElements,
                              bool keptFirst, bool whole16BitUnits) {
  size_t octets = kPartOctets - keptElements.size();
  // Example: with 3 kept octets, 131 octets are left, and rounding down to even gives 130 for
  // UCS-2 data.
  if (whole16BitUnits && octets > 1) octets &= ~size_t{1};
  // Part sizes are counted in hex characters, two for each octet.
  const size_t size = 2 * octets;
  const size_t total = Parts(dataHex.size(), size);
  std::vector<Part> parts;
  for (size_t n = 1; n <= total; ++n) {
    std::string header;
    if (keptFirst) {
      // With keptFirst the element octets are joined here, kept ones first, and are passed as raw
      // octets with no items.
      const std::vector<uint8_t> concat = udh::ElementOctets({udh::ConcatItem(reference, total & 0xFF, n & 0xFF)});
      std::vector<uint8_t> elements(keptElements.begin(), keptElements.end());
      elements.insert(elements.end(), concat.begin(), concat.end());
      header = udh::BuildHex({}, elements);
    } else {
      header = Header(reference, total, n, keptElements);
    }
    parts.push_back({std::move(header), std::string(dataHex.substr((n - 1) * size, size))});
  }
  return parts;
}

std::vector<Part> SplitBinaryBehind(std::string_view dataHex, uint8_t reference, const std::vector<udh::Item>& leading,
                                    size_t partChars) {
  // partChars counts hex characters. Empty data still gives one part.
  const size_t total = Parts(dataHex.size(), partChars);
  std::vector<Part> parts;
  for (size_t n = 1; n <= total; ++n) {
    // leading is copied for each part, so the concatenation element appended is only this part's.
    std::vector<udh::Item> items = leading;
    items.push_back(udh::ConcatItem(reference, total & 0xFF, n & 0xFF));
    parts.push_back({udh::BuildHex(items), std::string(dataHex.substr((n - 1) * partChars, partChars))});
  }
  return parts;
}

}  // namespace sms_segments
