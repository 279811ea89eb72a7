// The status page's dialogs (see status_dialogs.h).
#include "config/pages/status_dialogs.h"

#include "config/pages/alert_dialog.h"
#include "config/pages/event_log_dialog.h"
#include "config/pages/message_viewer.h"
#include "config/pages/smpp_clients_dialog.h"

// Each dialog lives on the stack only for its modal run, and its result is dropped. A button name
// not listed here opens nothing.
void OpenStatusDialog(FormModel& page, const std::string& button) {
  if (button == "eventLog") {
    EventLogDialog dialog;
    (void)page.port().Modal(dialog);
  } else if (button == "alerts") {
    AlertDialog dialog;
    (void)page.port().Modal(dialog);
  } else if (button == "smppView") {
    SmppClientsDialog dialog;
    (void)page.port().Modal(dialog);
  } else if (button == "queueView") {
    MessageViewer viewer(MessageListKind::kOutbound);
    (void)page.port().Modal(viewer);
  }
}
