// The [SMPPOptions] table of TARSK.INI: option names mapped to SMPP optional
// parameters ("name=tag,type,length"), the encoding of a message's
// "SMPPOption_<name>=value" items as TLVs and the decoding of received TLVs
// back into such items. Used by the submission builders and the decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "smpp/tlv.h"

namespace corvale {

// One usable row: tag non-zero, type word as written, length 0 when the
// value decides.
struct SMPPOptionRow {
  std::string name;
  uint16_t tag = 0;
  std::string type;
  unsigned length = 0;
};

// The value part of the option's row ("1401,String,5"), read afresh from
// [SMPPOptions], else from the built-in rows; "" when there is none.
std::string LookupSMPPOptionByName(std::string_view name);

// The first row whose tag matches, from a cached copy of [SMPPOptions] (the
// file is checked again at most every 15 s), else from the built-in rows.
bool LookupSMPPOptionByTag(uint16_t tag, SMPPOptionRow* row);

// Parses a row value "tag,type,length" (blanks allowed after "=" and commas).
[[nodiscard]] bool ParseSMPPOptionRow(std::string_view name, std::string_view value, SMPPOptionRow* row);

// The optional parameter of option `name` with `value`; nullopt when the
// option has no usable row or its row cannot be honoured.
std::optional<Tlv> EncodeSMPPOption(std::string_view name, std::string_view value);

// Appends "SMPPOption_<name>=<value>" for a received TLV whose tag the table
// knows, bounded to kExtraParmsMax. Returns false when the tag is unknown.
bool DecodeSMPPOption(uint16_t tag, std::span<const uint8_t> value, std::string& extraParms);

// Forget the cached table (tests that rewrite TARSK.INI).
void ResetSMPPOptionsCache();

}  // namespace corvale
