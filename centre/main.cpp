// Pavo, the multimedia centre's service program: its start-up (configuration,
// single-instance guard, settings, listeners and workers), the once-a-second
// loop with its hourly and per-minute jobs, and the orderly stop. The
// service host Tarsknt starts it again after it exits.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "centre/core/centre_counters.h"
#include "centre/core/centre_settings.h"
#include "centre/core/centre_shutdown.h"
#include "centre/core/centre_threads.h"
#include "centre/core/mmssms_pages.h"
#include "centre/core/preferred_senders.h"
#include "centre/core/push_queues.h"
#include "centre/core/short_links.h"
#include "centre/core/store_maintenance.h"
#include "centre/core/user_store_threads.h"
#include "centre/mail/mail_listeners.h"
#include "centre/mail/mail_workers.h"
#include "centre/vasp/vasp_routes.h"
#include "centre/web/web_listeners.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "platform/descriptor_limit.h"
#include "platform/safe_open.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/dunmer_binding.h"
#include "shared/frame/exception_log.h"
#include "shared/frame/main_loop.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/service_start.h"
#include "shared/frame/product_title.h"
#include "shared/frame/status_area.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"
#include "shared/http/halvec_binding.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"

namespace {

constexpr int kFatalExit = -1;  // seen by the parent as 255
constexpr unsigned kStartMessagePauseMs = 2000;  // the listeners bind meanwhile

constexpr const char* kUsage =
    "usage: Pavo\n"
    "The multimedia centre service: runs on the data folder named by TARSK_DATA (default\n"
    "./data) until SIGINT (Ctrl-C), SIGTERM, SIGQUIT or SIGHUP stops it in order, then\n"
    "exits with 0. Its service host starts it again after every exit: Tarsknt Pavo\n";


void Start(const char* name, std::function<void()> body) { (void)StartCentreThread(name, std::move(body)); }  // traced

// "%s service started." and the port of each listener open now.
std::string ServiceStartedText() {
  std::string text = std::string(kProductTitle) + " service started.";
  char line[64];
  for (const auto& [slot, format] : {std::pair{&WebListenerSlot(), "  Using web port %u."},
                                     std::pair{&SSLListenerSlot(), "  Using SSL web port %u."},
                                     std::pair{&SMTPListenerSlot(), "  Using SMTP port %u."}}) {
    if (slot->fd() < 0) continue;
    std::snprintf(line, sizeof line, format, unsigned(slot->Port()));
    text += line;
  }
  return text;
}

void HourlyJobs(time_t) {
  ScanStoreRetention();
  ScanLogRetention();
  ScanMmsSmsRetention();
  RemoveOrphanVASPQEntries();
  if (const DunmerApi* dunmer = DunmerEntryPoints(); dunmer != nullptr && dunmer->sqlShortURLCleanUp)
    (void)dunmer->sqlShortURLCleanUp(ShortLinkRetainDays());  // relied on only to return
}

void MinuteJobs(time_t) {
  ExpireDynamicLinks();
  RetryNotifications();
  ConvertUndeliveredMessagesToSMS();
  ScanNonDeliveryNotifications();
  CentreStartSettings().userCount.store(static_cast<uint32_t>(PavoGetUserCount()));
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is not used, except to ask what the program is.
  if (PrintedUsage(argc, argv, kUsage)) return 0;

  // Both configuration files exist (empty when new) before anything reads or
  // writes a setting.
  OpenConfigurationFiles();

  // From here a stop signal ends the run in order; an exception ends it with
  // 45233 after one trace line (the centre keeps no exception log).
  InstallConsoleHandler();
  InstallTraceOnlyExceptionHandlers();
  (void)RaiseDescriptorLimit();  // the runners keep their reserve below whatever limit stands
  ClearThreadTable();
  InitCounters();

  // The status area before anything a second instance could disturb: its
  // lock is the single-instance guard.
  int error = 0;
  if (!StatusAreaCreated(CreatePavoStatusArea(&error), error)) return kFatalExit;

  // The restart trigger before the settings: a configuration change written
  // while we start up then still restarts us instead of going unnoticed.
  CentreSettings& settings = CentreStartSettings();
  settings.restartTriggerAtStart = tarsk::ConfigurationUpdateTriggerRestart();
  LoadCentreSettings(settings);
  // From here every module reads these, not a copy of its own.
  AdoptTarskStartSettings(settings.tarsk);
  ApplyCentreTraceSettings(settings);
  // A log of an earlier day starts afresh here, before any thread traces
  // (its pauses then hold up nobody else).
  if (settings.pavo.debug) (void)OpenDebugLog();  // a log that cannot be opened is tried at each line
  SetPreferredSenderList(BuildPreferredSenderList());
  // Before any delivery runs: code texts an earlier run held for their flush.
  (void)ReleaseHeldCodeTexts();

  if (const HalvecApi* halvec = LoadHalvecLibrary(); halvec != nullptr && halvec->sslInitLib()) {
    settings.sslAvailable = true;
    settings.certificatePresent = halvec->sslServerCertExists() != 0;
  }

  // The ports: a recorded dynamic port belongs to a run that is over.
  const CentrePorts ports = ChooseCentrePorts(pavo::WebPort(), pavo::WebPortSSL(), settings.certificatePresent);
  // Written anew by the dynamic listener; one that cannot be deleted now goes at the stop.
  if (!pavo::WebPortDynamic().empty()) (void)PavoIniWriteProfileString("PAVO", "WebPortDynamic", nullptr);
  settings.webPort = ports.web;
  settings.sslPort = ports.ssl;
  if (ports.web != 0) Start("ThreadListenForConnections", &ThreadListenForConnections);
  if (ports.ssl != 0) Start("ThreadListenForSSLConnections", &ThreadListenForSSLConnections);
  if (ports.web == 0) StartDynamicListenerOnce();
  Start("ThreadListenSMTPIn", &ThreadListenSMTPIn);

  // A folder of queue entries given up before is not carried into this run.
  const std::string errorQueue = GetVASPQRootDirectory() + "ERROR";
  if (EntryKindAt(AT_FDCWD, errorQueue) == EntryKind::Directory && !DeleteDirectoryTree(errorQueue.c_str()))
    WriteDebugLogF("main", "Error deleting %s", errorQueue.c_str());

  // The user store while the listeners bind (they need none of it yet).
  MMSUserRecord record{};
  (void)PavoFindUserRecord("TestEntry", &record);  // opens the store early; the answer is not used
  Start("MovePavoUsersFiles", &MovePavoUsersFiles);
  Start("PavoMigrateUserDBThread", &PavoMigrateUserDBThread);
  settings.userCount.store(static_cast<uint32_t>(PavoGetUserCount()));

  // The start report names the ports open by now.
  SleepUnlessStopped(kStartMessagePauseMs);
  const std::string started = ServiceStartedText();
  WriteDebugLog("main", started.c_str());
  WriteEventLog(kAlertInformation, started);

  Start("ThreadListenPOP3In", &ThreadListenPOP3In);
  Start("ThreadRouteSMTPOut", [] { ThreadRouteSMTPOut(kSpoolOutbound); });
  Start("ThreadRouteSMTPOut", [] { ThreadRouteSMTPOut(kSpoolAcknowledgements); });
  Start("ThreadRouteSMTPIn", &ThreadRouteSMTPIn);
  if (!GetWAPPPGURL().empty()) Start("ThreadProcessPPGQ", &ThreadProcessPPGQ);
  Start("ThreadStartVASPQ", &ThreadStartVASPQ);
  Start("ThreadProcessIPNotifyQ", &ThreadProcessIPNotifyQ);
  Start("ThreadRecombineSARMessages", &ThreadRecombineSARMessages);
  (void)OpenMMSLog(true);  // a log that cannot be opened now is tried again at each line

  // Once a second until a stop is asked by a signal, by another program
  // (status byte 0) or by a newer restart trigger.
  const std::string triggerAtStart = settings.restartTriggerAtStart;
  MainLoopJobs jobs;
  jobs.hourly = &HourlyJobs;
  jobs.minutely = &MinuteJobs;
  jobs.restartRequested = [&triggerAtStart] {
    return tarsk::RestartTriggerNewer(tarsk::ConfigurationUpdateTriggerRestart(), triggerAtStart);
  };
  jobs.everyPass = &FlushRouteCounters;
  jobs.stopByte = [] { return GetPavoStatus(kPavoStopRequest); };
  jobs.setStopByte = [] { SetPavoStatus(kPavoStopRequest); };
  RunMainLoop(jobs);

  ListenerSlot* const listeners[] = {&WebListenerSlot(), &SSLListenerSlot(), &DynamicListenerSlot(),
                                     &SMTPListenerSlot(), &POP3ListenerSlot()};
  // Threads that would not end must not meet objects being destroyed.
  if (!StopCentre(listeners)) std::_Exit(0);
  return 0;
}
