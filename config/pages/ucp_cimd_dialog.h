// "UCP/EMI Connection" (DIALOG_UCP) and "CIMD2 Connection" (DIALOG_CIMD): a
// UCP/EMI or CIMD2 connection's keys, tested by a login through Brevik's or
// Talvorn's bound calls before they are accepted. Run by the connections
// page with its buffer.
#pragma once

#include <string>

#include "config/pages/connection_dialog.h"
#include "config/service/libraries.h"

// Each ends at once with -1 (the buffer untouched) when its library is not
// bound; else 1 OK with the item text in buffer, 0 Cancel.
int RunUcpDialog(UiPort& port, const BrevikShellApi* brevik, ConnectionDialogContext context, std::string& buffer);
int RunCimdDialog(UiPort& port, const TalvornShellApi* talvorn, ConnectionDialogContext context, std::string& buffer);
