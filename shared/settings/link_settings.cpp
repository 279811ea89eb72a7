// Readers of the connection sections' table.
#include "shared/settings/link_settings.h"

#include "outside/dorvane/dorvane.h"

namespace {
struct SettingSource {
  const std::string& section;
  std::string operator()(const char* key, const char* def) const {
    return SMSIniGetString(section.c_str(), key, def);
  }
};
}  // namespace

namespace link_section {
LINK_SECTION_SETTINGS(SETTING_DEFINE_IN)
}  // namespace link_section
