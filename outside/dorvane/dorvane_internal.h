// Helpers shared by the source files of the Dorvane layer only (folders made
// on demand, the reset hooks that tests use). Not part of the library's interface.
#pragma once

#include <string>
#include <string_view>

namespace dorvane {

// Creates the folder and its parents when missing; true when it exists after.
[[nodiscard]] bool MakeFolders(const std::string& path);

// IniGetString for a file named by a view (the public one takes a C text).
std::string IniGetString(std::string_view file, const char* section, const char* key, const char* def);

// The TARSK.INI path, as SMSIniGetFilename gives it, kept by each thread
// until a file or folder name changes: the path of every key read.
const std::string& SmsIniPath();

// Each store that caches something registers how to forget it; called by
// DorvaneResetForTests.
void ResetIniCache();
void ResetStores();

// ASCII case-insensitive comparisons, as the Windows readers compare names.
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Copies text into a caller's buffer of `size` bytes, cut to size-1 and
// NUL-terminated; returns the characters copied (0 and nothing written when
// size is 0 or out is null).
int CopyOut(std::string_view text, char* out, size_t size);

}  // namespace dorvane
