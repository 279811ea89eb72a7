// Content types of media files by extension (see extension_types.h).
#include "shared/encoding/extension_types.h"

#include "outside/dorvane/dorvane.h"
#include "codec/media_types.h"
#include "shared/settings/setting_table.h"
#include "shared/text/text_util.h"

namespace {

// [Extensions] of PAVOTYPE.INI: a key per extension (with its dot), its content type.
#define PAVOTYPE_EXTENSIONS(X) X(Keyed, ContentType, "", "", Text<149>)

namespace pavotype {
struct SettingSource {
  std::string operator()(const char* key, const char* def) const {
    return IniGetString((GetRealProgramDirectory() + "PAVOTYPE.INI").c_str(), "Extensions", key, def);
  }
};
PAVOTYPE_EXTENSIONS(SETTING_DEFINE)
}  // namespace pavotype

}  // namespace

std::string GetExtensionContentType(std::string_view fileName, ExtensionList builtIn) {
  const size_t folder = fileName.find_last_of("/\\");
  if (folder != std::string_view::npos) fileName.remove_prefix(folder + 1);
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = fileName.substr(dot);
  if (const std::string_view type = BuiltInContentType(extension, builtIn); !type.empty()) return std::string(type);
  if (std::string type = pavotype::ContentType(extension); !type.empty()) return type;
  if (std::string type = ContentTypeForExtension(extension); !type.empty()) return type;
  return "application/" + std::string(extension.substr(1));
}
