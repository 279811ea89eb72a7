// "HTTP Connection" (DIALOG_HTTP): an HTTP SMSC connection's keys with the
// server-type presets, the template checks and a connection test (proxy or
// server, the TLS handshake the link makes; no request sent). Run by the
// connections page with its buffer.
#pragma once

#include <string>

#include "config/pages/connection_dialog.h"

int RunHttpDialog(UiPort& port, ConnectionDialogContext context, std::string& buffer);
