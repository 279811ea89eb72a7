// Readers of the [SMPPOptions] table.
#include "shared/settings/smpp_option_settings.h"

#include "outside/dorvane/dorvane.h"

namespace {
struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return SMSIniGetString("SMPPOptions", key, def); }
};
}  // namespace

namespace smpp_option {
SMPP_OPTION_SETTINGS(SETTING_DEFINE)
}  // namespace smpp_option
