// Validity periods between a message's "Validity=" item ("2d", "12H", "30m")
// and SMPP 3.4 relative times ("000002000000000R"). Used by the submission
// builders (outbound) and the server side's intake (inbound).
#pragma once

#include <string>
#include <string_view>

namespace corvale {

// "2d" -> "000002000000000R"; "" when there is no count, the count is 0 or
// the unit is not d/h/m. Counts above 99 are carried over into the larger
// units (minutes to hours to days, days to months and years) so that every
// field keeps two digits.
std::string SMPPValidityToRelative(std::string_view validity);

// "000001000000000R" -> "1D"; "" for anything but a 16-character relative
// time. Years count 365 days and months 30; the result names the largest
// non-zero unit of days, hours and minutes.
std::string SMPPRelativeToValidity(std::string_view relative);

}  // namespace corvale
