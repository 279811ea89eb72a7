// The pacing interval of a link: the minimum time between two submissions
// from its SMSCSendLimit. Read by the link thread at each reload check.
#pragma once

#include <cstdint>
#include <string_view>

// Minimum milliseconds between two submissions from the link's SMSCSendLimit
// ("N" or "N/S": N messages per S seconds); 0 for no limit.
uint32_t GetSMSCSendInterval(std::string_view link);
uint32_t ParseSMSCSendLimit(std::string_view value);
