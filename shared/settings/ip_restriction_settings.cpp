// Readers of the [IPRestrictions] table.
#include "shared/settings/ip_restriction_settings.h"

#include "outside/dorvane/dorvane.h"

namespace {
struct SettingSource {
  std::string operator()(const char* key, const char* def) const {
    return SMSIniGetString("IPRestrictions", key, def);
  }
};
}  // namespace

namespace ip_restrictions {
IP_RESTRICTION_SETTINGS(SETTING_DEFINE)

SettingPlace Place() { return SettingPlace{SMSIniGetFilename(), "IPRestrictions"}; }
}  // namespace ip_restrictions
