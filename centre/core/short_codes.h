// Recipient addresses the delivery engine rewrites: short codes replaced by
// their entry in [ShortCode] of PAVO.INI, and numbers of the operator's own
// country ([PAVO] MSISDNHeaderDefaultCountryCode) in their local form.
#pragma once

#include <string>
#include <string_view>

// The address without its "/TYPE=" suffix looked up in [ShortCode]: a value
// (up to 249 characters, its own suffix with it) replaces the whole address,
// true; no value leaves the address as it was, false.
bool MapShortCode(std::string& address);

// True when the country code is set and the address is "+" followed by it
// (compared without regard to case).
bool IsDefaultCountryNumber(std::string_view address);
// MSISDNHeaderLocalPrefix followed by the address after "+" and the country
// code, for a number of the default country; any other address as it is.
std::string ToLocalNumber(std::string_view address);
