// The gateway's service operations (see gateway_service.h).
#include "config/service/gateway_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "config/frame/program_state.h"
#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "platform/service_state.h"
#include "shared/frame/product_title.h"
#include "shared/frame/system_time.h"
#include "shared/settings/tarsk_settings.h"

namespace {

// Installs, removes, starts, stops and restarts the gateway service over the shared service state
// kept under the program-data directory. Each operation first checks access: it must be able to
// open the state folder, and start, stop and restart also need the gateway's record to exist.
// Failures are reported as boxes titled with the product title through the caller's UiPort. Waits
// poll once a second through the port's Sleep, for up to kWaitSeconds. Restart writes the restart
// trigger, then runs stop, a pause and start inside the port's busy overlay; fromCommandLine
// changes nothing.
constexpr int kWaitSeconds = 120;
constexpr auto kRestartPause = std::chrono::seconds(2);
constexpr const char* kRightsInstall = "Administrator rights are required for service installation.";
constexpr const char* kRightsModify = "Administrator rights are required for service modification.";
constexpr const char* kRightsControl = "Administrator rights are required for service installation or modification.";

const service::Definition& Gateway() { return service::kGateway; }

// Shows a box with the product title; the answer the port returns is ignored.
void Tell(UiPort& port, std::string text, BoxIcon icon) {
  BoxRequest box;
  box.text = std::move(text);
  box.title = kProductTitle;
  box.icon = icon;
  (void)port.Box(box);
}

// The manager and the service open with all access: the state folder may be
// written and the service is installed.
bool ServiceOpens(const std::string& data) {
  // Both must hold, so a service that is not installed gets the same rights message as a folder
  // that cannot be opened.
  return service::OpenStateFolder(data) == 0 && service::RecordExists(data, Gateway().name);
}

// The callback captures the port by reference, so it may only be used while the port lives; here
// it is used only inside the calling operation.
std::function<void()> OneSecond(UiPort& port) {
  return [&port] { port.Sleep(std::chrono::seconds(1)); };
}

// The firewall program, when one is shipped: started, never waited for.
void StartFirewallProgram(const std::string& programs) {
  const std::string fenwarth = programs + "Fenwarth";
  struct stat st;
  // Returns quietly unless the path is a regular file this process may execute, so installation
  // goes on without a firewall program.
  if (::stat(fenwarth.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(fenwarth.c_str(), X_OK) != 0) return;
  RunOptions options;
  options.wait = false;
  options.captureOutput = false;
  (void)RunProgram({fenwarth, programs + Gateway().program, Gateway().displayName}, options);  // outcome never examined
}

}  // namespace

int IsWindowsVistaOrLater() { return 0; }

int IsGatewayServiceInstalled() { return service::RecordExists(GetProgramDataDirectory(), Gateway().name) ? 1 : 0; }

int IsGatewayServiceRunning() {
  return service::IsRunning(service::QueryStatus(GetProgramDataDirectory(), Gateway().name)) ? 1 : 0;
}

int InstallGatewayService(UiPort& port, int fromCommandLine) {
  (void)fromCommandLine;
  const std::string data = GetProgramDataDirectory();
  const std::string programs = GetRealProgramDirectory();
  if (service::OpenStateFolder(data) != 0) {
    Tell(port, kRightsInstall, BoxIcon::kNone);
    return 0;
  }
  // Runs before the record is written, so the firewall program is started even if the write then
  // fails.
  StartFirewallProgram(programs);
  const service::Record record = service::RecordFor(Gateway(), programs);
  // A nonzero error from writing the record is shown before the rights text, e.g. "CreateService
  // Failed, 13".
  if (const int error = service::WriteRecord(data, record)) {
    Tell(port, "CreateService Failed, " + std::to_string(error) + "\r\n" + kRightsInstall, BoxIcon::kNone);
    return 0;
  }
  (void)service::Start(data, record);  // its outcome is read from the state later
  // 1 means the record was written; whether the start succeeded is not checked here.
  return 1;
}

int RemoveGatewayService(UiPort& port, int fromCommandLine) {
  (void)fromCommandLine;
  const std::string data = GetProgramDataDirectory();
  // An absent record counts as success, without any access check.
  if (!service::RecordExists(data, Gateway().name)) return 1;
  if (service::OpenStateFolder(data) != 0) {
    Tell(port, kRightsModify, BoxIcon::kNone);
    return 0;
  }
  (void)service::StopAndWait(data, Gateway(), kWaitSeconds, OneSecond(port));
  // The stop's outcome is ignored, so the record is deleted even if the service did not stop
  // within 120 s.
  return service::DeleteRecord(data, Gateway().name) == 0 ? 1 : 0;
}

void StopGatewayService(UiPort& port, int fromCommandLine) {
  (void)fromCommandLine;
  const std::string data = GetProgramDataDirectory();
  if (!ServiceOpens(data)) {
    Tell(port, kRightsControl, BoxIcon::kError);
    return;
  }
  (void)service::StopAndWait(data, Gateway(), kWaitSeconds, OneSecond(port));
}

void StartGatewayService(UiPort& port, int fromCommandLine) {
  (void)fromCommandLine;
  const std::string data = GetProgramDataDirectory();
  if (!ServiceOpens(data)) {
    Tell(port, kRightsControl, BoxIcon::kError);
    return;
  }
  const std::optional<service::Record> record = service::ReadRecord(data, Gateway().name);
  // A missing record is reported as ENOENT, like any other start error.
  const int error = record ? service::Start(data, *record) : ENOENT;
  // The wait below follows even after a reported error, polling for up to 120 s.
  if (error != 0) Tell(port, "Error " + std::to_string(error) + " starting service", BoxIcon::kError);
  (void)service::WaitUntilRunning(data, Gateway().name, kWaitSeconds, OneSecond(port));
}

void RestartGatewayService(UiPort& port, int fromCommandLine) {
  // The trigger first, remembered before it is written, so that this
  // program's own watch does not take it for another's.
  const std::string stamp = tarsk::FormatRestartTrigger(GetLocalSystemTime());
  Program().SetRestartTriggerValue(stamp);
  (void)WriteSetting(tarsk::Place(), tarsk::row::ConfigurationUpdateTriggerRestart, stamp);  // read back by everyone
  const std::string data = GetProgramDataDirectory();
  // The check comes after the trigger is written, so a refused restart still leaves a new trigger.
  if (!ServiceOpens(data)) {
    Tell(port, kRightsControl, BoxIcon::kError);
    return;
  }
  // Stop and Start each repeat the access check, and their boxes can appear while the overlay is
  // shown.
  port.BeginBusy();
  StopGatewayService(port, fromCommandLine);
  port.Sleep(kRestartPause);
  StartGatewayService(port, fromCommandLine);
  port.EndBusy();
}
