// The centre's service "QivPAVO" (its host Tarsknt running Pavo), over the
// service state every program shares (platform/service_state.h): installed
// while its record exists, active while a process holds its status area.
// The configuration program binds these by name; they show no boxes, and it
// shows its busy overlay around their waits.
#include <chrono>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/service_state.h"
#include "platform/sleep.h"
#include "platform/status_area.h"

namespace {

constexpr int kWaitSeconds = 120;
constexpr auto kRestartPause = std::chrono::seconds(2);

void PauseOneSecond() { (void)SleepUntil(Deadline::After(std::chrono::seconds(1))); }

// The manager and the service "open": the state folder may be written and
// the service is installed.
bool ServiceOpens(const std::string& data) {
  return service::OpenStateFolder(data) == 0 && service::RecordExists(data, service::kCentre.name);
}

void StartInstalled(const std::string& data) {
  std::optional<service::Record> record = service::ReadRecord(data, service::kCentre.name);
  if (!record) return;
  (void)service::Start(data, *record);  // already running, or the wait below tells
  (void)service::WaitUntilRunning(data, service::kCentre.name, kWaitSeconds, PauseOneSecond);
}

}  // namespace

extern "C" {

int IsPavoServiceActive(void) {
  return StatusArea::IsActive(service::kCentre.statusArea, GetProgramDataDirectory()) ? 1 : 0;
}

int IsPavoServiceInstalled(void) { return service::RecordExists(GetProgramDataDirectory(), service::kCentre.name) ? 1 : 0; }

int InstallPavoService(int fromCommandLine) {
  (void)fromCommandLine;  // no elevation to offer here
  const std::string data = GetProgramDataDirectory();
  if (service::OpenStateFolder(data) != 0) return 0;
  if (service::WriteRecord(data, service::RecordFor(service::kCentre, GetRealProgramDirectory())) != 0) return 0;
  (void)service::Start(data, *service::ReadRecord(data, service::kCentre.name));  // as the gateway's: not waited for
  return 1;
}

int RemovePavoService(int fromCommandLine) {
  (void)fromCommandLine;
  const std::string data = GetProgramDataDirectory();
  if (!service::RecordExists(data, service::kCentre.name)) return 1;
  if (service::OpenStateFolder(data) != 0) return 0;
  (void)service::StopAndWait(data, service::kCentre, kWaitSeconds, PauseOneSecond);
  return service::DeleteRecord(data, service::kCentre.name) == 0 ? 1 : 0;
}

void StopPavoService(int fromCommandLine) {
  (void)fromCommandLine;
  const std::string data = GetProgramDataDirectory();
  if (!ServiceOpens(data)) return;
  (void)service::StopAndWait(data, service::kCentre, kWaitSeconds, PauseOneSecond);
}

void StartPavoService(int fromCommandLine) {
  (void)fromCommandLine;
  const std::string data = GetProgramDataDirectory();
  if (ServiceOpens(data)) StartInstalled(data);
}

void RestartPavoService(int fromCommandLine) {
  const std::string data = GetProgramDataDirectory();
  if (!ServiceOpens(data)) return;
  StopPavoService(fromCommandLine);
  (void)SleepUntil(Deadline::After(kRestartPause));
  StartInstalled(data);
}

}  // extern "C"
