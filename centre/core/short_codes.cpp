// Short codes and local numbers (see short_codes.h).
#include "centre/core/short_codes.h"

#include "centre/core/centre_settings.h"
#include "outside/dorvane/dorvane.h"
#include "shared/settings/setting_table.h"
#include "shared/text/text_util.h"

namespace {

// [ShortCode] of PAVO.INI: a short code as the key, the address it stands for.
#define SHORT_CODE_SETTINGS(X) X(Keyed, Replacement, "", "", Text<249>)

namespace short_code {
struct SettingSource {
  // Each short-code value is read from [ShortCode] with the short code as its key.
  std::string operator()(const char* key, const char* def) const { return PavoIniGetString("ShortCode", key, def); }
};
SHORT_CODE_SETTINGS(SETTING_DEFINE)
}  // namespace short_code

constexpr std::string_view kTypeSuffix = "/TYPE=";

}  // namespace

bool MapShortCode(std::string& address) {
  // The suffix is found with exact case; with none, substr to npos keeps the whole address.
  const std::string_view code = std::string_view(address).substr(0, address.find(kTypeSuffix));
  // An address that is only a suffix, such as "/TYPE=PLMN", has an empty code and is not looked
  // up.
  if (code.empty()) return false;
  std::string replacement = short_code::Replacement(code);
  // No value, or an empty one, leaves the address unchanged.
  if (replacement.empty()) return false;
  address = std::move(replacement);
  return true;
}

bool IsDefaultCountryNumber(std::string_view address) {
  const std::string& country = CentreStartSettings().pavo.msisdnHeaderDefaultCountryCode;
  // The '+' test comes before substr(1), so an empty address never reaches it.
  return !country.empty() && address.starts_with('+') && TextStartsWithNoCase(address.substr(1), country);
}

std::string ToLocalNumber(std::string_view address) {
  if (!IsDefaultCountryNumber(address)) return std::string(address);
  const PavoCentreSettings& s = CentreStartSettings().pavo;
  // With prefix "0" and country "47", "+4712345678" becomes "012345678".
  return s.msisdnHeaderLocalPrefix + std::string(address.substr(1 + s.msisdnHeaderDefaultCountryCode.size()));
}
