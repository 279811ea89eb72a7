// The command-line switches of the configuration program: the table of
// their forms in order and what each does. A form matches an argument that
// equals it without regard to case (not letters inside a path); "quiet" only
// keeps the install and remove result boxes away, and the first acting row
// found acts and ends the program with 0.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/frame/ui_port.h"
#include "config/service/libraries.h"

enum class SwitchAction {
  kQuiet,
  kInstallSms,
  kInstallMms,
  kRemoveSms,
  kRemoveMms,
  kStopSms,
  kStartSms,
  kRestartSms,
  kStopMms,
  kStartMms,
  kRestartMms,
  kDeleteDataDir,
  kInstallServices,
  kRemoveServices,
};

struct SwitchChoice {
  bool quiet = false;
  std::optional<SwitchAction> action;  // none: the sheet is shown
};
// args: the command line's arguments (without the program's name).
SwitchChoice ChooseSwitch(const std::vector<std::string>& args);

// What the switches act on: the gateway's service operations, Pavodll (null
// when not bound), the data and program folders and the tree deletion.
struct SwitchServices {
  std::function<int(UiPort&, int)> installGateway;
  std::function<int(UiPort&, int)> removeGateway;
  std::function<void(UiPort&, int)> stopGateway;
  std::function<void(UiPort&, int)> startGateway;
  std::function<void(UiPort&, int)> restartGateway;
  const PavodllApi* pavodll = nullptr;
  std::string dataDirectory;     // what "-DELETEDATADIR" deletes
  std::string programDirectory;
  std::function<bool(const std::string&)> deleteTree;
};
// The program's own: the operations of config/service, the bound Pavodll,
// the folders of Dorvane and DeleteDirectoryTree.
SwitchServices ProgramSwitchServices();

// Acts on the choice's action through port; false when there is none.
bool RunSwitch(const SwitchChoice& choice, UiPort& port, const SwitchServices& services);

// Why the folder may not be deleted whole ("" when it may): the root, a home
// folder, the program folder or one that holds it.
std::string DeletionRefusal(const std::string& folder, const std::string& programDirectory);
