// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") for Date, Last-Modified and
// Expires headers and mail content-type dates. Used by the web interface,
// the HTTP client and the multimedia centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/mms_header_text.h"
#include "shared/frame/system_time.h"

// "%s, %02d %s %d %02d:%02d:%02d GMT" of a UTC time; a month of 0 or above 12
// is taken as January, a day of the week above 6 as Sunday.
std::string FormatHTTPDate(const SYSTEMTIME& utc);
// The same into a caller's buffer (cut to size - 1); returns the length written.
int FormatHTTPDate(const SYSTEMTIME& utc, char* out, size_t size);
// The HTTP date of seconds since 1970 (UTC), appended to out. False, with
// nothing appended, for a time a calendar record cannot hold (past 30827).
[[nodiscard]] bool AppendHTTPDateFromEpoch(uint64_t seconds, std::string& out);
// The HTTP date of a local time (converted to UTC; the current time when the
// local time cannot be converted).
std::string FormatHTTPDateFromLocal(const SYSTEMTIME& local);
int FormatHTTPDateFromLocal(const SYSTEMTIME& local, char* out, size_t size);

// The date conversions the MMS header text writes and reads with.
const mms::TextDates& MMSTextDates();
