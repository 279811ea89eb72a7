// Connection display names and their configuration section names: modem
// links get the "Modem - " prefix, and brackets (not allowed in INI section
// names) are written as \x5B and \x5D.
#include <strings.h>

#include <cstring>

#include "shared/frame/section_names.h"

namespace {

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.c_str(), prefix.data(), prefix.size()) == 0;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string ConnectionSectionName(const std::string& displayName) {
  std::string name = displayName;
  bool known = false;
  // The text routines sit above the frame, hence no TextStartsWithNoCase here.
  for (std::string_view prefix : kLinkPrefixes) {
    known = known || StartsWithNoCase(name, prefix);
  }
  if (!known) name.insert(0, kModemSectionPrefix);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '[') out += "\\x5B";
    else if (c == ']') out += "\\x5D";
    else out += c;
  }
  return out;
}

std::string UnescapeSectionName(const std::string& text) {
  std::string out = text;
  ReplaceAll(out, "\\x5B", "[");
  ReplaceAll(out, "\\x5D", "]");
  return out;
}

bool IsConnectionSectionName(const std::string& name) {
  // SDK links have no section of their own.
  if (StartsWithNoCase(name, kModemSectionPrefix)) return true;
  for (std::string_view p : kLinkPrefixes) {
    if (p != LinkPrefixText(LinkPrefix::SdkLink) && StartsWithNoCase(name, p)) return true;
  }
  return false;
}

std::string LinkDisplayName(const std::string& sectionName) {
  std::string name = UnescapeSectionName(sectionName);
  if (StartsWithNoCase(name, kModemSectionPrefix)) name.erase(0, kModemSectionPrefix.size());
  return name;
}
