// Readers of the connection sections' table.
#include "shared/settings/link_settings.h"

#include "outside/dorvane/dorvane.h"
#include "shared/settings/tarsk_ini_source.h"

std::string ReadTarskIniKey(const char* section, const char* key, const char* def) {
  return SMSIniGetString(section, key, def);
}

std::string SectionSource::operator()(const char* key, const char* def) const {
  return SMSIniGetString(section.c_str(), key, def);
}

namespace {
using SettingSource = SectionSource;
}  // namespace

namespace link_section {
LINK_SECTION_SETTINGS(SETTING_DEFINE_IN)
}  // namespace link_section
