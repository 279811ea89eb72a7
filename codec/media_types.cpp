// The extension table's lookups (see media_types.h).
#include "codec/media_types.h"

#include <strings.h>

namespace {

// Equal lengths are checked first, so strncasecmp compares whole texts and a prefix never matches.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Only spaces and tabs are stripped, from both ends.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string ContentTypeForExtension(std::string_view extension) {
  if (extension.empty()) return "";
  // Each row's extension starts with a dot, so a dotless argument is compared with the row minus
  // its dot: "JPG" matches ".jpg" and gives "image/jpeg".
  const bool dotted = extension.front() == '.';
  for (const MediaExtension& row : kMediaExtensions) {
    const std::string_view ext = dotted ? row.extension : row.extension.substr(1);
    if (SameNoCase(ext, extension)) return std::string(row.contentType);
  }
  return "";
}

std::string ExtensionForContentType(std::string_view contentType) {
  // With no ";", find gives npos and the whole text is kept; "image/jpeg; q=1" becomes
  // "image/jpeg", and the first such row gives ".jpg".
  const std::string_view type = Trimmed(contentType.substr(0, contentType.find(';')));
  for (const MediaExtension& row : kMediaExtensions)
    if (SameNoCase(row.contentType, type)) return std::string(row.extension);
  return "";
}

std::string_view BuiltInExtension(std::string_view contentType) {
  const std::string_view type = Trimmed(contentType.substr(0, contentType.find(';')));
  for (const MediaExtension& row : kMediaExtensions)
    if (row.list == ExtensionList::Gateway && SameNoCase(row.contentType, type)) return row.extension;
  return {};
}

std::string_view BuiltInContentType(std::string_view extension, ExtensionList list) {
  // Admin and Centre both search Gateway and Admin rows; Gateway searches only Gateway rows.
  const bool adminRows = list == ExtensionList::Admin || list == ExtensionList::Centre;
  for (const MediaExtension& row : kMediaExtensions) {
    const bool inList = row.list == ExtensionList::Gateway || (adminRows && row.list == ExtensionList::Admin);
    // A Table list never matches, and the extension must carry its dot.
    if (list != ExtensionList::Table && inList && SameNoCase(row.extension, extension)) return row.contentType;
  }
  return {};
}
