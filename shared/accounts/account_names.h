// The names gateway accounts and multimedia users may be saved under. They
// become directory names, INI keys and file names, so a name that could
// reach outside its folder, share a folder with another name, or break a
// configuration line is refused before anything is written.
#pragma once

#include <string>
#include <string_view>

// False for an empty name, "." and "..", a name beginning with a blank or
// ";", and one holding "/", "\", "=", "[", "]" or a control character.
bool IsStorableAccountName(std::string_view name);

// An account's folder that may be renamed or deleted: its name one that
// owns its folder alone, and the folder strictly inside root once links are
// resolved. The folder path without its trailing "/", or "" when not.
std::string OwnFolderInside(const std::string& root, const std::string& folder, std::string_view name);
