/*
 * Checks whether a name may be stored, and yields an account folder only for such a name whose
 * folder ResolvesInside the given root.
 */
#include "shared/accounts/account_names.h"

#include "platform/safe_open.h"

bool IsStorableAccountName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.front() == ' ' || name.front() == ';') return false;
  for (const char c : name) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F) return false;
    if (c == '/' || c == '\\' || c == '=' || c == '[' || c == ']') return false;
  }
  return true;
}

std::string OwnFolderInside(const std::string& root, const std::string& folder, std::string_view name) {
  if (!IsStorableAccountName(name) || !ResolvesInside(root, folder, true)) return {};
  std::string path = folder;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}
