// The names gateway accounts and multimedia users may be saved under. They
// become directory names, INI keys and file names, so a name that could
// reach outside its folder, share a folder with another name, or break a
// configuration line is refused before anything is written.
#pragma once

#include <string_view>

// False for an empty name, "." and "..", a name beginning with a blank or
// ";", and one holding "/", "\", "=", "[", "]" or a control character.
bool IsStorableAccountName(std::string_view name);
