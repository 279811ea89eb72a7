// Pieces both text protocols frame with: decimal fields and the checksum
// (the sum of the characters modulo 256, two hexadecimal digits).
#pragma once

#include <string>
#include <string_view>

namespace smsc_client {

// Non-empty and all digits 0-9.
bool AllDigits(std::string_view s);
// The value of a text AllDigits accepted.
unsigned DecimalOf(std::string_view s);
std::string Checksum(std::string_view text);
// Two digits as the checksum of text (either case).
bool ChecksumMatches(std::string_view digits, std::string_view text);

}  // namespace smsc_client
