// Readers of the [PAVO] table.
#include "shared/settings/pavo_settings.h"

#include "outside/dorvane/dorvane.h"

namespace {
struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return PavoIniGetString("PAVO", key, def); }
};
}  // namespace

void ReadPavoSettings(PavoSettings& s) { PAVO_SETTINGS(SETTING_READ) }

namespace pavo {
PAVO_SETTINGS(SETTING_DEFINE)
}  // namespace pavo
