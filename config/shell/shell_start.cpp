// The program's start and its sheet (see shell_start.h).
#include "config/shell/shell_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/frame/library_page.h"
#include "config/frame/program_state.h"
#include "config/pages/sheet_pages.h"
#include "config/service/gateway_service.h"
#include "config/service/libraries.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/product_title.h"
#include "shared/http/halvec_binding.h"
#include "shared/settings/tarsk_settings.h"

namespace {

// Made when missing; the readers then work on it, or on nothing when it
// could not be made.
void EnsureFile(const std::string& path, std::vector<std::string>& problems) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0664);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  const int error = errno;
  // An existing name counts as present only when stat, which follows links, reports a regular
  // file; a folder or device of that name is reported as a problem.
  struct stat st;
  if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return;
  const std::string why = error == EEXIST ? "something else of that name is in the way" : std::strerror(error);
  problems.push_back("The configuration file " + path + " cannot be created (" + why +
                     "). Settings cannot be read from it or saved.");
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The data folder is joined directly to the file names, so it must end in a separator; the names
// are handed to Dorvane even when a file could not be made.
void PrepareConfigurationFiles(std::vector<std::string>& problems) {
  const std::string data = GetProgramDataDirectory();
  EnsureFile(data + "TARSK.INI", problems);
  SMSIniSetFilename((data + "TARSK.INI").c_str());
  EnsureFile(data + "PAVO.INI", problems);
  PavoIniSetFilename((data + "PAVO.INI").c_str());
}

void DeleteStaleLibrary() { (void)::unlink((GetRealProgramDirectory() + "ostrane.dll").c_str()); }  // mostly absent

void FindManual() {
  ProgramState& program = Program();
  const std::string programs = GetRealProgramDirectory();
  program.manualPath = programs + "qivsms 2007.pdf";
  if (!Exists(program.manualPath)) program.manualPath = programs + "qivsms 2006.pdf";
  // The last name stays in manualPath even when no file was found; manualExists then is what tells
  // the sheet there is no help.
  if (!Exists(program.manualPath)) program.manualPath = programs + "qivsms.pdf";
  program.manualExists = Exists(program.manualPath);
}

void BindLibraries() {
  (void)BindPavodll();  // each is silently absent
  (void)BindCorvale();
  (void)BindBrevik();
  (void)BindTalvorn();
  // The certificate is asked only after the SSL library loaded and its initialisation returned
  // nonzero, so serverCertificateInstalled is never set without sslAvailable.
  if (const HalvecApi* halvec = LoadHalvecLibrary(); halvec != nullptr && halvec->sslInitLib() != 0) {
    Program().sslAvailable = 1;
    if (halvec->sslServerCertExists() != 0) Program().serverCertificateInstalled = 1;
  }
}

void ReadStartSettings() {
  ProgramState& program = Program();
  program.oldModemHandler = config::IsYes(RawSetting(tarsk::Place(), tarsk::row::oldModemHandler));
  program.statusDialogEnabled = tarsk::StatusDialogEnabled() ? 1 : 0;
}

std::unique_ptr<PropertySheet> BuildSheet(UiPort& port) {
  const ProgramState& program = Program();
  auto sheet = std::make_unique<PropertySheet>(kProductTitle, port);
  std::vector<std::string> ownTitles;
  // The titles of the own pages are collected and handed to LibraryPages along with Pavodll's two
  // entry points.
  for (OwnPage& page : PagesBeforeLibrary(Corvale() != nullptr)) {
    ownTitles.push_back(page.title);
    sheet->AddPage(page.title, std::move(page.make));
  }
  if (const PavodllApi* pavodll = Pavodll()) {
    for (const TarskPropertyPage& page : LibraryPages(pavodll->MMSConfigGetNumberOfPropertySheetPages,
                                                      pavodll->MMSConfigAddPropertySheetPages, ownTitles)) {
      // The page is captured by value, so each factory keeps its own copy after the loop's element
      // is gone.
      sheet->AddPage(page.title, [page] { return std::make_unique<LibraryPage>(page); });
    }
  }
  for (OwnPage& page : PagesAfterLibrary(program.sslAvailable || program.serverCertificateInstalled)) {
    sheet->AddPage(page.title, std::move(page.make));
  }
  sheet->SetHelp(program.manualExists);
  // With no first modem configured the sheet opens on page index 1 instead of the first page.
  sheet->SetStartPage(tarsk::Modem(1).empty() ? 1 : 0);
  return sheet;
}

void AskLastQuestions(UiPort& port) {
  const auto ask = [&](const char* text) {
    BoxRequest box;
    box.text = text;
    box.title = kProductTitle;
    box.buttons = BoxButtons::kYesNo;
    box.icon = BoxIcon::kQuestion;
    return port.Box(box) == kIdYes;
  };
  // Asked only when an apply happened during this run and the gateway is running; a No leaves the
  // service untouched.
  if (Program().configurationApplied.load() != 0 && IsGatewayServiceRunning() &&
      ask("Configuration changes have been applied, do you wish to restart the service for the changes to take "
          "effect?")) {
    RestartGatewayService(port, 0);
  }
  // The gateway's state is read again, so a gateway running after the first question gets no
  // activation offer; without a first modem there is nothing to activate.
  if (!IsGatewayServiceRunning() && !tarsk::Modem(1).empty() &&
      ask("Service is not active, do you wish to activate the service?")) {
    (void)InstallGatewayService(port, 0);  // its failure was shown
  }
}
