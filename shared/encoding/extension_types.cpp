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
// Reads each key from [Extensions] of PAVOTYPE.INI in the real program directory, and builds that
// path again at every lookup.
struct SettingSource {
  std::string operator()(const char* key, const char* def) const {
    return IniGetString((GetRealProgramDirectory() + "PAVOTYPE.INI").c_str(), "Extensions", key, def);
  }
};
// Expands the table with this namespace's SettingSource, which gives pavotype::ContentType(key) as
// used by GetExtensionContentType.
PAVOTYPE_EXTENSIONS(SETTING_DEFINE)
}  // namespace pavotype

// [MMS Content Types] of PAVOTYPE.INI: a key per content type, its extension with the dot.
#define PAVOTYPE_MMS_CONTENT_TYPES(X) X(Keyed, Extension, "", "", Text<49>)

namespace pavotype_mms {
// The same for [MMS Content Types], which gives pavotype_mms::Extension(key).
struct SettingSource {
  std::string operator()(const char* key, const char* def) const {
    return IniGetString((GetRealProgramDirectory() + "PAVOTYPE.INI").c_str(), "MMS Content Types", key, def);
  }
};
PAVOTYPE_MMS_CONTENT_TYPES(SETTING_DEFINE)
}  // namespace pavotype_mms

// Strips spaces and tabs from both ends, so "  image/png\t" gives "image/png" and an all-blank
// text gives "".
std::string_view Trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string GetExtensionContentType(std::string_view fileName, ExtensionList builtIn) {
  std::string dotted;
  if (builtIn == ExtensionList::Centre) {
    if (fileName.find('/') != std::string_view::npos) return std::string(fileName);  // a content type already
    // A bare extension such as "jpg" becomes ".jpg" so that the dot search below finds it; dotted
    // owns those bytes, which keeps the fileName view valid.
    if (!fileName.starts_with('.')) {
      dotted = "." + std::string(fileName);
      fileName = dotted;
    }
  }
  // Drops folders before the last "/" or "\" in every list: "media\clip.3gp" gives "clip.3gp".
  const size_t folder = fileName.find_last_of("/\\");
  if (folder != std::string_view::npos) fileName.remove_prefix(folder + 1);
  // The last dot is taken, so "a.tar.gz" gives ".gz"; the extension keeps its dot, which is the
  // form every lookup below is given.
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = fileName.substr(dot);
  // Each source returns empty when it has no entry, so the first non-empty answer wins: built-in
  // list, then PAVOTYPE.INI, then the shipped table.
  if (const std::string_view type = BuiltInContentType(extension, builtIn); !type.empty()) return std::string(type);
  if (std::string type = pavotype::ContentType(extension); !type.empty()) return type;
  if (std::string type = ContentTypeForExtension(extension); !type.empty()) return type;
  // With no match ".xyz" gives "application/xyz".
  return "application/" + std::string(extension.substr(1));
}

// The content type is looked up as given, with no trimming and no parameters removed.
std::string MMSContentTypeEntry(std::string_view contentType) { return pavotype_mms::Extension(contentType); }

std::string GetContentTypeExtension(std::string_view contentType) {
  // Parameters are cut at the first ";": "image/jpeg; q=1" gives "image/jpeg ". Only the
  // PAVOTYPE.INI lookup gets the trimmed form.
  const std::string_view type = contentType.substr(0, contentType.find(';'));
  if (const std::string_view extension = BuiltInExtension(type); !extension.empty()) return std::string(extension);
  if (std::string extension = pavotype_mms::Extension(Trimmed(type)); !extension.empty())
    return extension;
  return ExtensionForContentType(type);
}
