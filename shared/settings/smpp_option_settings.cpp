// Readers of the [SMPPOptions] table.
#include "shared/settings/smpp_option_settings.h"

#include "shared/settings/tarsk_ini_source.h"

namespace {
using SettingSource = TarskIniSource<"SMPPOptions">;
}  // namespace

namespace smpp_option {
SMPP_OPTION_SETTINGS(SETTING_DEFINE)
}  // namespace smpp_option
