// Readers of the [VASP] table of a route's VASP.INI.
#include "shared/settings/vasp_settings.h"

#include "outside/dorvane/dorvane.h"

namespace vasp {
namespace {
struct SettingSource {
  const std::string& file;
  std::string operator()(const char* key, const char* def) const { return IniGetString(file.c_str(), "VASP", key, def); }
};
}  // namespace
VASP_SETTINGS(SETTING_DEFINE_IN)

namespace mmssms {
namespace {
struct SettingSource {
  const std::string& file;
  std::string operator()(const char* key, const char* def) const {
    return IniGetString(file.c_str(), "MMSSMS", key, def);
  }
};
}  // namespace
VASP_MMSSMS_SETTINGS(SETTING_DEFINE_IN)
}  // namespace mmssms
}  // namespace vasp
