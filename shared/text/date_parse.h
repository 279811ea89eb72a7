// Reading of date texts such as "Sun, 06 Nov 1994 08:49:37 GMT" into a
// calendar time, for the WSP date encoder, the HTTP paths and the centre.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shared/frame/system_time.h"

// Day, month name, year, hour, minute and second are taken in that order from
// the runs of digits and the first letters, without any time-zone change
// (a leading weekday is passed over). A two-digit year above 79 is 19xx, else
// 20xx; a year before 1980 gives 2 February 1980 00:00:00; an hour, minute or
// second out of range becomes 0; a date that does not exist (31 February)
// gives the current UTC time. The day of the week is left 0. Never fails.
void ParseHTTPDate(std::string_view text, SYSTEMTIME& out);
// The same text as seconds since 1970, its fields taken as UTC (HTTP dates
// name GMT); nothing when they fall outside 1970 to 2106 (32 bits).
std::optional<uint32_t> HTTPDateSeconds(std::string_view text);
