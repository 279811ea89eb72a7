// The command-line switches (see switches.h).
#include "config/shell/switches.h"

#include <pwd.h>
#include <stdlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "config/service/gateway_service.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/product_title.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// Every spelling that selects one action; a row matches when any argument equals any of its forms.
struct SwitchRow {
  std::vector<const char*> forms;
  SwitchAction action;
};

// In the order they are looked for.
const SwitchRow kSwitches[] = {
    {{"-QUIET", "/QUIET", "/Q", "-Q"}, SwitchAction::kQuiet},
    {{"-INSTALLSMSSERVICE", "/INSTALLSMSSERVICE"}, SwitchAction::kInstallSms},
    {{"-INSTALLMMSSERVICE", "/INSTALLMMSSERVICE"}, SwitchAction::kInstallMms},
    {{"-REMOVESMSSERVICE", "/REMOVESMSSERVICE"}, SwitchAction::kRemoveSms},
    {{"-REMOVEMMSSERVICE", "/REMOVEMMSSERVICE"}, SwitchAction::kRemoveMms},
    {{"-STOPSMSSERVICE", "/STOPSMSSERVICE"}, SwitchAction::kStopSms},
    {{"-STARTSMSSERVICE", "/STARTSMSSERVICE"}, SwitchAction::kStartSms},
    {{"-RESTARTSMSSERVICE", "/RESTARTSMSSERVICE"}, SwitchAction::kRestartSms},
    {{"-STOPMMSSERVICE", "/STOPMMSSERVICE"}, SwitchAction::kStopMms},
    {{"-STARTMMSSERVICE", "/STARTMMSSERVICE"}, SwitchAction::kStartMms},
    {{"-RESTARTMMSSERVICE", "/RESTARTMMSSERVICE"}, SwitchAction::kRestartMms},
    {{"-DELETEDATADIR", "/DELETEDATADIR"}, SwitchAction::kDeleteDataDir},
    {{"-INSTALLSERVICE", "/INSTALLSERVICE", "/I", "-I"}, SwitchAction::kInstallServices},
    {{"-REMOVESERVICE", "/REMOVESERVICE", "/R", "-R"}, SwitchAction::kRemoveServices},
};

// The order of the arguments does not matter here, only whether some argument matches some form of
// the row.
bool Present(const std::vector<std::string>& args, const SwitchRow& row) {
  for (const std::string& arg : args) {
    for (const char* form : row.forms) {
      if (TextEqualsNoCase(arg, form)) return true;
    }
  }
  return false;
}

// One result box, with an information icon on success and an error icon on failure; the answer is
// ignored.
void Result(UiPort& port, bool ok, const char* success, const char* failure) {
  BoxRequest box;
  box.text = ok ? success : failure;
  box.title = kProductTitle;
  box.icon = ok ? BoxIcon::kInformation : BoxIcon::kError;
  (void)port.Box(box);
}

// Resolves links and relative parts so that two spellings of one folder compare equal; when
// realpath fails, for instance for a missing folder, the path is used as given.
std::string RealFolder(const std::string& path) {
  char resolved[PATH_MAX];
  std::string real = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  // A trailing slash is always present, so "/srv/data" and "/srv/data/" give the same text and a
  // prefix comparison stops at a folder boundary; an empty path becomes "/".
  if (real.empty() || real.back() != '/') real += '/';
  return real;
}

void DeleteDataDirectory(UiPort& port, const SwitchServices& services) {
  // A data folder that is the program folder itself, compared without regard to case, is left
  // alone without any message.
  if (TextEqualsNoCase(RealFolder(services.dataDirectory), RealFolder(services.programDirectory))) return;
  // A refusal goes to stderr rather than to a box, and nothing is asked.
  const std::string refusal = DeletionRefusal(services.dataDirectory, services.programDirectory);
  if (!refusal.empty()) {
    std::fprintf(stderr, "Tarsk: %s is not deleted: %s\n", services.dataDirectory.c_str(), refusal.c_str());
    return;
  }
  BoxRequest box;
  box.text = "Delete Configuration files for QivSMS?";
  box.title = kProductTitle;
  box.buttons = BoxButtons::kYesNo;
  box.icon = BoxIcon::kQuestion;
  // The tree is deleted only on Yes; a false result from deleteTree is reported on stderr.
  if (port.Box(box) == kIdYes && !services.deleteTree(services.dataDirectory))
    std::fprintf(stderr, "Tarsk: %s could not be deleted whole\n", services.dataDirectory.c_str());
}

}  // namespace

// Rows are tried in table order, not in command-line order: with "-R -I" the install row comes
// first and wins. Quiet is noted and the search goes on; the first other row found ends it.
SwitchChoice ChooseSwitch(const std::vector<std::string>& args) {
  SwitchChoice choice;
  for (const SwitchRow& row : kSwitches) {
    if (!Present(args, row)) continue;
    if (row.action == SwitchAction::kQuiet) {
      choice.quiet = true;
      continue;
    }
    choice.action = row.action;
    break;
  }
  return choice;
}

// Both paths are resolved first, so a link to a protected folder is refused like the folder
// itself.
std::string DeletionRefusal(const std::string& folder, const std::string& programDirectory) {
  const std::string real = RealFolder(folder);
  if (real == "/") return "it is the root folder";
  const std::string programs = RealFolder(programDirectory);
  // Refused when the folder's resolved text is a prefix of the program folder's, that is the same
  // folder or an ancestor: "/opt/" with programs in "/opt/tarsk/" is refused, while "/opt/tar/" is
  // not, thanks to the trailing slashes.
  if (programs.compare(0, real.size(), real) == 0) return "it holds the programs";
  std::vector<std::string> homes;
  // Homes come from HOME and from every entry of the user database, walked with setpwent, getpwent
  // and endpwent; empty entries are skipped.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') homes.push_back(home);
  ::setpwent();
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_dir != nullptr && *entry->pw_dir != '\0') homes.push_back(entry->pw_dir);
  }
  ::endpwent();
  for (const std::string& home : homes) {
    // Only an exact match with a home is refused; a folder inside a home may be deleted.
    if (RealFolder(home) == real) return "it is a home folder";
  }
  return "";
}

// Binds the switches to the gateway operations, the bound Pavodll (null when absent), the data and
// program folders and the tree deletion; RunSwitch accepts any other SwitchServices as well.
SwitchServices ProgramSwitchServices() {
  SwitchServices s;
  s.installGateway = InstallGatewayService;
  s.removeGateway = RemoveGatewayService;
  s.stopGateway = StopGatewayService;
  s.startGateway = StartGatewayService;
  s.restartGateway = RestartGatewayService;
  s.pavodll = Pavodll();
  s.dataDirectory = GetProgramDataDirectory();
  s.programDirectory = GetRealProgramDirectory();
  s.deleteTree = [](const std::string& path) { return DeleteDirectoryTree(path.c_str()); };
  return s;
}

bool RunSwitch(const SwitchChoice& choice, UiPort& port, const SwitchServices& services) {
  // False without an action, and for kQuiet, which ChooseSwitch never stores as the action; every
  // other action returns true whatever its outcome.
  if (!choice.action) return false;
  constexpr int kFromCommandLine = 1;
  const PavodllApi* pavodll = services.pavodll;
  // Quiet only suppresses the install and remove result boxes; the deletion question is still
  // asked for "-DELETEDATADIR".
  const bool loud = !choice.quiet;
  constexpr const char* kInstalled = "Service successfully installed!";
  constexpr const char* kNotInstalled = "Service installation failed!";
  constexpr const char* kRemoved = "Service successfully removed!";
  constexpr const char* kNotRemoved = "Service removal failed!";
  switch (*choice.action) {
    case SwitchAction::kQuiet:
      return false;
    case SwitchAction::kInstallSms: {
      const bool ok = services.installGateway(port, kFromCommandLine) != 0;
      if (loud) Result(port, ok, kInstalled, kNotInstalled);
      break;
    }
    case SwitchAction::kInstallMms: {
      // With no Pavodll bound the MMS install counts as failed, and the failure box is shown
      // unless quiet.
      const bool ok = pavodll != nullptr && pavodll->InstallPavoService(kFromCommandLine) != 0;
      if (loud) Result(port, ok, kInstalled, kNotInstalled);
      break;
    }
    case SwitchAction::kRemoveSms: {
      const bool ok = services.removeGateway(port, kFromCommandLine) != 0;
      if (loud) Result(port, ok, kRemoved, kNotRemoved);
      break;
    }
    case SwitchAction::kRemoveMms: {
      const bool ok = pavodll != nullptr && pavodll->RemovePavoService(kFromCommandLine) != 0;
      if (loud) Result(port, ok, kRemoved, kNotRemoved);
      break;
    }
    case SwitchAction::kStopSms: services.stopGateway(port, kFromCommandLine); break;
    case SwitchAction::kStartSms: services.startGateway(port, kFromCommandLine); break;
    case SwitchAction::kRestartSms: services.restartGateway(port, kFromCommandLine); break;
    case SwitchAction::kStopMms:
      // Without Pavodll the MMS stop, start and restart switches do nothing and show nothing.
      if (pavodll) pavodll->StopPavoService(kFromCommandLine);
      break;
    case SwitchAction::kStartMms:
      if (pavodll) pavodll->StartPavoService(kFromCommandLine);
      break;
    case SwitchAction::kRestartMms:
      if (pavodll) pavodll->RestartPavoService(kFromCommandLine);
      break;
    case SwitchAction::kDeleteDataDir: DeleteDataDirectory(port, services); break;
    case SwitchAction::kInstallServices: {
      // Pavodll's service is installed first and its result dropped; the box reports only the
      // gateway's result.
      if (pavodll) (void)pavodll->InstallPavoService(kFromCommandLine);  // the gateway's result is the one shown
      const bool ok = services.installGateway(port, kFromCommandLine) != 0;
      if (loud) Result(port, ok, kInstalled, kNotInstalled);
      break;
    }
    case SwitchAction::kRemoveServices: {
      if (pavodll) (void)pavodll->RemovePavoService(kFromCommandLine);
      const bool ok = services.removeGateway(port, kFromCommandLine) != 0;
      if (loud) {
        Result(port, ok, kRemoved, kNotRemoved);
        // The data folder is offered for deletion only after a successful removal and only when
        // not quiet, so "-R -Q" never asks.
        if (ok) DeleteDataDirectory(port, services);
      }
      break;
    }
  }
  return true;
}
