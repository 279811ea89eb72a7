// [PAVO] texts the centre's pages, mails and links read in many places, and
// the domain an address belongs to by [DomainMapping]. Each is read through
// Dorvane's cache at every call, so a changed setting is seen at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

std::string GetSystemTitle();        // 49 characters at most
std::string GetCancelRedirectURL();  // 149 at most, as are the rest
std::string GetDomainName();
std::string GetHostName();
std::string GetOrbellGatewayIP();
std::string GetTestMMSURL();

// The domain of the first entry (pattern, domain) whose pattern matches the
// address (cut at its first "/", 149 characters at most; CheckPatternMatch);
// GetDomainName when none does.
using DomainMappingList = std::vector<std::pair<std::string, std::string>>;
std::string LookupDomainMapping(std::string_view address, const DomainMappingList& list);
// The same over [DomainMapping] of PAVO.INI.
std::string LookupDomainMapping(std::string_view address);
