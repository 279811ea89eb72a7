// WSP value encodings (uintvar, Short-/Long-integer, value lengths), the
// character sets, and the lookups over the tables of codec/wsp_tables.h and
// codec/mms_fields.h. Used by the inbound MMS path, the WAP push and
// settings encoders and the web interface. Every decoder is given the end of
// its buffer and never reads at or beyond it: the bytes come from the network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/mms_fields.h"
#include "codec/wsp_tables.h"

// ---- Character sets by MIBenum -----------------------------------------------------------
struct WSPCharset {
  uint32_t mibEnum;
  std::string_view name;
};
inline constexpr std::array<WSPCharset, 15> kWSPCharsets = {{
    {3, "us-ascii"}, {4, "iso-8859-1"}, {5, "iso-8859-2"}, {6, "iso-8859-3"}, {7, "iso-8859-4"},
    {8, "iso-8859-5"}, {9, "iso-8859-6"}, {10, "iso-8859-7"}, {11, "iso-8859-8"}, {12, "iso-8859-9"},
    {17, "shift_JIS"}, {106, "utf-8"}, {1000, "iso-10646-ucs-2"}, {2025, "gb2312"}, {2026, "big5"},
}};
inline constexpr std::string_view kUnknownCharsetName = "unknown";

// ---- Integer and length codecs --------------------------------------------------------------
// Long-integer: a count octet, then that many octets most significant first.
// Only the low 32 bits of a longer value remain; a value cut by the end of the
// buffer is read as far as it goes and the cursor stops at the end.
uint32_t DecodeLongInteger(const uint8_t*& cursor, const uint8_t* end);
// Short-integer (octet with 0x80 set, one octet) or Long-integer.
uint32_t DecodeIntegerValue(const uint8_t*& cursor, const uint8_t* end);
// 7 bits an octet, most significant first, 0x80 on all but the last; low 32 bits kept.
uint32_t DecodeUintvar(const uint8_t*& cursor, const uint8_t* end);
// Value-length: 0-30 itself, 31 followed by a uintvar.
uint32_t DecodeValueLength(const uint8_t*& cursor, const uint8_t* end);
// The same for lengths that must be right: the whole value of a uintvar of up
// to five octets (below 2^35), so that a length above 32 bits is never taken
// for a small one. Nothing (cursor at end) when the uintvar is cut by the end
// or longer than five octets.
std::optional<uint64_t> DecodeUintvarWide(const uint8_t*& cursor, const uint8_t* end);
std::optional<uint64_t> DecodeValueLengthWide(const uint8_t*& cursor, const uint8_t* end);

// The encoders write at buffer[position] and advance the position; when the
// encoding does not fit in the buffer they write nothing and return false.
// Long-integer: fewest octets, 0 is 01 00. Uintvar: 0 is 00. Integer-value:
// 0-126 short, else long. Value-length: 0-30 short, else 1F and a uintvar.
[[nodiscard]] bool EncodeLongInteger(uint32_t value, std::span<uint8_t> buffer, size_t& position);
[[nodiscard]] bool EncodeUintvar(uint32_t value, std::span<uint8_t> buffer, size_t& position);
[[nodiscard]] bool EncodeIntegerValue(uint32_t value, std::span<uint8_t> buffer, size_t& position);
[[nodiscard]] bool EncodeValueLength(uint32_t value, std::span<uint8_t> buffer, size_t& position);
// The same, appended to a growing PDU.
void EncodeLongInteger(uint32_t value, std::vector<uint8_t>& out);
void EncodeUintvar(uint32_t value, std::vector<uint8_t>& out);
void EncodeIntegerValue(uint32_t value, std::vector<uint8_t>& out);
void EncodeValueLength(uint32_t value, std::vector<uint8_t>& out);

// ---- Values and header fields ---------------------------------------------------------------
// The position after one value (one octet of 0x80+, a text through its NUL, a
// Value-length block), or end when the value would reach beyond it.
const uint8_t* SkipWSPValue(const uint8_t* cursor, const uint8_t* end);
// The first occurrence of a header field (code and value) in an MMS header
// block, searched up to and including the Content-Type field; empty when absent.
std::span<const uint8_t> FindMMSHeaderField(std::span<const uint8_t> block, uint8_t fieldCode);
// Copies that field into out when it fits: true with its length in outLength.
[[nodiscard]] bool GetMMSHeaderField(std::span<const uint8_t> block, uint8_t fieldCode, std::span<uint8_t> out,
                                     size_t& outLength);

// ---- Assigned numbers -----------------------------------------------------------------------
// Names are static texts ending in a NUL.
std::string_view GetCharsetName(uint32_t mibEnum);     // "unknown" when not known
uint32_t GetCharsetCode(std::string_view name);          // case-insensitive; 0 when not known
// low 7 bits; "application/unknown" above lastNamed
std::string_view GetWSPContentTypeName(uint32_t code, uint8_t lastNamed = kLastDecodedContentType);
// case-insensitive, 0 to lastCoded; 255 when not assigned
uint8_t GetWSPContentTypeCode(std::string_view contentType, uint8_t lastCoded = kWSPContentTypes.size() - 1);
std::string_view GetWSPFieldName(uint32_t code);          // "" when not assigned
