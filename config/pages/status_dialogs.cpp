// The status page's dialogs (see status_dialogs.h).
#include "config/pages/status_dialogs.h"

void OpenStatusDialog(FormModel& page, const std::string& button) {
  (void)page;
  (void)button;
}
