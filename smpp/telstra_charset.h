// The "Telstra" character table of SMSCCharset: GSM 7-bit default alphabet
// codes to and from code page 437 octets. Used by the submission builder and
// the delivery decoder when a link's SMSC speaks that set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvale {

// In place: GSM codes to octets (codes 0x80 and above become 0xA8).
void TelstraCharsetOut(std::span<uint8_t> text);
// In place: octets to GSM codes.
void TelstraCharsetIn(std::span<uint8_t> text);

}  // namespace corvale
