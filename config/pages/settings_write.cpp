// The pages' batch write (see settings_write.h).
#include "config/pages/settings_write.h"

#include "shared/frame/product_title.h"

void ReportUnwrittenFile(FormModel& form, const std::string& file) {
  (void)form.port().Box(BoxRequest{"The changes could not be written to " + file + ".", kProductTitle,
                                   BoxButtons::kOk, BoxIcon::kError, 0});
}

bool WriteSettingChanges(FormModel& form, const std::string& file, const std::vector<IniChange>& changes) {
  // An empty batch counts as written without opening the file. Otherwise a nonzero return from the
  // batch write means success, and any other result falls through to the error box and false.
  if (changes.empty() || IniWriteProfileStrings(file.c_str(), changes, nullptr) != 0) return true;
  ReportUnwrittenFile(form, file);
  return false;
}
