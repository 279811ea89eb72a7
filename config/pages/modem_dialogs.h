// The modem dialogs of the connections page: "Add Modem" (a modem not yet
// listed, added only after the self-test passes) and "Modem Connection"
// (a modem's or IP modem's PIN, reception, storage and routing, returned
// as the changed keys of a ConnectionSettingsString); and every connection's
// statistics from its counter files.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/frame/form_model.h"
#include "config/pages/connection_dialog.h"

struct AddModemSources {
  std::vector<std::string> listedNames;  // the connections list's display names
  std::function<std::vector<std::string>()> namedModems;  // ListTAPIModems
  std::function<std::vector<std::string>()> comPorts;     // OpenableComPorts
  std::function<bool(UiPort& port, const std::string& name, const std::string& pin)> testModem;
};
AddModemSources RealAddModemSources(const std::vector<std::string>& listedNames);

// 1 with the new item text ("<name>" or "<name>\tPIN=<pin>") in buffer, 0 Cancel.
int RunAddModemDialog(UiPort& port, AddModemSources sources, std::string& buffer);

// 1 with the display name and the changed keys in buffer, 0 Cancel.
int RunModemDialog(UiPort& port, ConnectionDialogContext context, MMSSettingsOpener mmsSettings, std::string& buffer);

// DIALOG_USERSTATS of a connection: its messages per day and month from its
// per-connection counter files.
void ShowConnectionStats(UiPort& port, const std::string& displayName);

// The storage list's entries, in their order.
inline constexpr const char* kStorageChoices[] = {"Default", "Device Memory", "SIM Card", "Direct to Modem",
                                                  "Direct to Modem - Phase 2+"};
