// Small lookups of the MMS and WAP push family: the file extension for a
// content type, a recipient's IP notification address and the push proxy URL.
// Used by the inbound MMS path, the WAP push encoders and the web interface.
#pragma once

#include <string>
#include <string_view>

#include "shared/encoding/extension_types.h"  // GetContentTypeExtension
#include "shared/settings/setting_table.h"

// [WAPPPG] of PAVO.INI, the push proxy gateway; X(when, name, "Key", "default", Rule).
// URL is read once (GetWAPPPGURL); the rest at each push.
#define WAPPPG_SETTINGS(X)                                           \
  X(Use, URL, "URL", "", Text<149>)                                  \
  X(Use, PushAddressDomain, "PushAddressDomain", "", Text<249>)      \
  X(Use, User, "User", "", Text<99>)                                 \
  X(Use, Password, "Password", "", Text<99>)

namespace wapppg {
WAPPPG_SETTINGS(SETTING_DECLARE)
}  // namespace wapppg

// Looks the recipient up (without a "/TYPE=" suffix) in [IPNotify] of PAVO.INI.
// True when it has a non-empty entry, which is stored in address when given.
bool GetIPNotifyAddress(std::string_view recipient, std::string* address = nullptr);
// True when [IPNotify] of PAVO.INI has any entry.
bool IsIPNotifyConfigured();

// [WAPPPG] URL of PAVO.INI, read at the first call and kept for the life of
// the process (a changed URL takes effect at the next start). Thread-safe.
const std::string& GetWAPPPGURL();
