// Readers of the [IPRestrictions] table.
#include "shared/settings/ip_restriction_settings.h"

#include "outside/dorvane/dorvane.h"
#include "shared/settings/tarsk_ini_source.h"

namespace {
using SettingSource = TarskIniSource<"IPRestrictions">;
}  // namespace

namespace ip_restrictions {
IP_RESTRICTION_SETTINGS(SETTING_DEFINE)

SettingPlace Place() { return SettingPlace{SMSIniGetFilename(), "IPRestrictions"}; }
}  // namespace ip_restrictions
