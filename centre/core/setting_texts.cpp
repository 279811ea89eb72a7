// [PAVO] texts and the domain mapping (see setting_texts.h).
#include "centre/core/setting_texts.h"

#include "centre/core/pattern_match.h"
#include "outside/dorvane/dorvane.h"
#include "shared/settings/pavo_settings.h"

namespace {

// Domain and host names are cut to this many characters; the other texts are passed on as stored.
constexpr size_t kMostText = 149;
constexpr const char* kDomainMappingSection = "DomainMapping";

}  // namespace

std::string GetSystemTitle() { return pavo::SystemTitle(); }
std::string GetCancelRedirectURL() { return pavo::CancelRedirectURL(); }
std::string GetDomainName() { return pavo::DomainName().substr(0, kMostText); }
std::string GetHostName() { return pavo::HostName().substr(0, kMostText); }
std::string GetOrbellGatewayIP() { return pavo::OrbellGatewayIP(); }
std::string GetTestMMSURL() { return pavo::TestMMSURL(); }

std::string LookupDomainMapping(std::string_view address, const DomainMappingList& list) {
  // Cut at the first "/" or at 149 characters, whichever comes first; with no "/" find gives npos,
  // so the min is 149. For example, "+4712345678/TYPE=PLMN" is matched as "+4712345678".
  address = address.substr(0, std::min(address.find('/'), kMostText));
  // Entries are tried in list order and the first matching pattern wins, so an earlier broad
  // pattern hides later ones.
  for (const auto& [pattern, domain] : list)
    if (CheckPatternMatch(pattern, address)) return domain;
  return GetDomainName();
}

std::string LookupDomainMapping(std::string_view address) {
  // The section is read again at every call.
  return LookupDomainMapping(address, IniGetSection(PavoIniGetFilename().c_str(), kDomainMappingSection));
}
