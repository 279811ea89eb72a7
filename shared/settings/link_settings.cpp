// Readers of the connection sections' table.
#include "shared/settings/link_settings.h"

#include "shared/settings/tarsk_ini_source.h"

std::string SectionSource::operator()(const char* key, const char* def) const {
  return ReadTarskIniKey(section.c_str(), key, def);
}

namespace {
using SettingSource = SectionSource;
}  // namespace

namespace link_section {
LINK_SECTION_SETTINGS(SETTING_DEFINE_IN)
}  // namespace link_section
