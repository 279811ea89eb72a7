// The one reader beneath TARSK.INI's tables: fixed sections (TarskIniSource)
// and named connection sections (SectionSource) both read a key here.
#include "shared/settings/tarsk_ini_source.h"

#include "outside/dorvane/dorvane.h"

std::string ReadTarskIniKey(const char* section, const char* key, const char* def) {
  return SMSIniGetString(section, key, def);
}
