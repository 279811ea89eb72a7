// Long messages into parts with their concatenation header: GSM text (153
// characters a part after the 6-octet header, or with AltLongText a carriage
// return and 152), UCS-2 (67 characters), binary data and packed 7-bit text
// after a kept header, and LongSMSAlt's unpacked form. Used by the 2-way
// replies, the SMPP server's intake, Corvale's submissions and deliveries and
// the WAP push requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/udh.h"

namespace sms_segments {

inline constexpr size_t kGSMSingle = 160;      // characters of one unsegmented message
inline constexpr size_t kGSMPart = 153;        // after the 6-octet concatenation header
inline constexpr size_t kGSMAltPart = 152;     // AltLongText: a carriage return first
inline constexpr size_t kUCS2Single = 70;
inline constexpr size_t kUCS2Part = 67;
inline constexpr size_t kPartOctets = 134;     // 140 less the concatenation element and the length octet

// One part: its user data header and its data, both as upper-case hex.
struct Part {
  std::string udhHex;
  std::string dataHex;
};

// ---- LongSMSAlt's unpacked form ----------------------------------------------
// A 7-bit message with a header is stored as septets packed after the header;
// unpacked it travels as the header's octets, then one character per octet.
// headerOctets counts the header's length octet.
constexpr unsigned SeptetPhase(size_t headerOctets) { return static_cast<unsigned>(headerOctets % 7); }
// The characters of the septets packed after the header, at most maxChars.
std::string UnpackAfterHeader(std::string_view dataHex, size_t headerOctets, size_t maxChars);
// Characters received unpacked, packed again after their header (as hex). A
// last octet that would carry a single bit of the text carries a space in its
// seven free bits, so the receiver reads no trailing "@".
std::string PackAfterHeader(std::string_view gsm, size_t headerOctets);

// GSM characters (codes, not packed) in parts of 153, packed after the
// header. The header's 6 octets leave one fill bit before the text; with
// altLongText a carriage return fills that septet instead, so the text
// starts on an octet, and a part holds 152.
std::vector<Part> SplitGSMText(std::string_view gsm, uint8_t reference, bool altLongText);
// UCS-2 values in parts of 67.
std::vector<Part> SplitUCS2(std::u16string_view values, uint8_t reference);
// The septets of packed 7-bit text after the concatenation element and the
// kept elements (octets after the length octet): as many characters a part
// as fit beside that header, packed with the header's phase.
std::vector<Part> SplitPackedGSM(std::string_view gsm, uint8_t reference, std::span<const uint8_t> keptElements);
// Binary data (hex) in parts of 134 octets less the kept elements; with
// keptFirst the kept elements stand before the concatenation element (as
// the Smart Messaging ports do). With whole16BitUnits (UCS-2 data) a part
// holds an even number of octets, so that no character is cut in two.
std::vector<Part> SplitBinary(std::string_view dataHex, uint8_t reference, std::span<const uint8_t> keptElements,
                              bool keptFirst = false, bool whole16BitUnits = false);
// Binary data (hex) in parts of partChars characters, each behind the given
// elements followed by the concatenation element (the WAP push plan: ports
// first). At least one part.
std::vector<Part> SplitBinaryBehind(std::string_view dataHex, uint8_t reference, const std::vector<udh::Item>& leading,
                                    size_t partChars);
// The characters of packed text a part holds beside a header of h octets
// (length octet included).
size_t GSMCharsBeside(size_t headerOctets);

}  // namespace sms_segments
