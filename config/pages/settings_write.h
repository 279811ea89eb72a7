// The one way the configuration program's own pages and dialogs write a
// batch of keys: every change in one rewrite of the file, and a file that
// could not be written named to the operator in an error box, never passed
// over in silence. Used by the Web, SSL/TLS and SMS Users pages and their
// dialogs.
#pragma once

#include <string>
#include <vector>

#include "config/frame/form_model.h"
#include "outside/dorvane/dorvane.h"

// True when every change was written; else the box was shown.
[[nodiscard]] bool WriteSettingChanges(FormModel& form, const std::string& file, const std::vector<IniChange>& changes);
// The refusal of a value written as typed into an INI line that holds a
// control character (a line break would start another line of the file).
inline constexpr const char* kControlCharacterText = "This field may not hold a line break or other control character";

// The box of a file that was not written.
void ReportUnwrittenFile(FormModel& form, const std::string& file);
