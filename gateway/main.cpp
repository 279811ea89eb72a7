// Tarsks, the gateway service program: its whole life in one routine.
// Start-up (configuration, single-instance guard, settings, libraries,
// listeners, tables, threads), the once-a-second loop, and the orderly
// shutdown. The service host Tarsknt starts it again after it exits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_tables.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/core/housekeeping.h"
#include "gateway/core/listeners.h"
#include "gateway/links/link_kinds.h"
#include "gateway/links/link_thread.h"
#include "gateway/links/modem_device.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_server.h"
#include "gateway/routing/inbound_receipts_thread.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/routing/inbound_sms_thread.h"
#include "gateway/wap/mms_retrieval.h"
#include "gateway/wap/wap_push_receiver.h"
#include "gateway/web/listen_for_connections.h"
#include "gateway/web/multipart_form.h"
#include "outside/dorvane/dorvane.h"
#include "platform/descriptor_limit.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/http/http_client.h"
#include "shared/http/keepalive_pool.h"
#include "shared/http/halvec_binding.h"
#include "shared/queue/message_log.h"
#include "shared/frame/dunmer_binding.h"
#include "shared/frame/exception_log.h"
#include "shared/frame/main_loop.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/service_start.h"
#include "shared/frame/status_area.h"
#include "shared/frame/thread_launcher.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr int kFatalExit = -1;             // seen by the parent as 255
constexpr unsigned kPortFailurePauseMs = 30000;
// The wait for the worker threads at shutdown is bounded: a thread stuck in
// a call that never returns must not keep the service from stopping (and the
// service host from starting it again). Every thread looks at the stop flag
// within seconds; this stays inside the service host's stop timeout (120 s).
constexpr int kThreadWaitLimitSeconds = 90;

// Starts a listener on its socket; false (after the trace) when the system
// refuses the thread.
bool StartListener(void (*procedure)(int), UniqueFd& socket) {
  int fd = socket.get();
  if (StartServiceThread([procedure, fd] { procedure(fd); })) return true;
  WriteDebugLog("main", "Error starting thread");
  socket.reset();
  return false;
}

void Start(std::function<void()> body) {
  if (!StartServiceThread(std::move(body))) WriteDebugLog("main", "Error starting thread");
}

// A start-up failure after some threads already run: they are stopped
// first, so that nothing they use is destroyed under them.
[[noreturn]] void FatalExitWithThreads(GatewayListeners& listeners) {
  StopRequested.store(1);
  listeners.ShutdownAll();
  (void)WaitForServiceThreads(std::chrono::seconds(10));  // exiting either way
  GatewayStatusArea.Close();
  std::fflush(nullptr);
  std::_Exit(kFatalExit & 0xFF);
}

constexpr const char* kUsage =
    "usage: Tarsks\n"
    "The gateway service: runs on the data folder named by TARSK_DATA (default ./data)\n"
    "until SIGINT (Ctrl-C), SIGTERM, SIGQUIT or SIGHUP stops it in order, then exits\n"
    "with 0. Its service host starts it again after every exit: Tarsknt Tarsks\n";

// The folders a user drops queue files into, and finds received messages in,
// exist from the start, not only once the first message made them.
void CreateQueueFolders() {
  for (const std::string& folder : {GetQDirectory({}, 0, nullptr), GetSmsInDirectory()}) {
    if (!CreateDirectoryPath(folder)) WriteDebugLogF("main", "Error %d creating %s", errno, folder.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is not used, except to ask what the program is.
  if (PrintedUsage(argc, argv, kUsage)) return 0;

  // Both configuration files exist (empty when new) before anything reads or
  // writes a setting.
  OpenConfigurationFiles();

  // From here a stop signal ends the run in order, and a crash of this thread
  // leaves its record in the exception log.
  InstallConsoleHandler();
  InstallExceptionHandlers();
  // Every connection and queue file is a descriptor: the usual soft limit of
  // 1,024 is far below what the listeners' caps allow.
  (void)RaiseDescriptorLimit();  // the runners keep their reserve below whatever limit stands

  // Thread numbers start afresh. Locks and the inbound wake events need no
  // start: they are objects constructed before main runs.
  ClearThreadTable();

  // The status area before anything a second instance could disturb: its
  // lock is the single-instance guard.
  int error = 0;
  if (!StatusAreaCreated(CreateGatewayStatusArea(&error), error)) return kFatalExit;
  // The counters start only now: starting them resets the shared gauge files,
  // which a refused second instance must leave to the running one.
  InitStatisticsCounters();

  // The restart trigger is taken before the settings, not after the threads
  // have started: a configuration change written while we start up then
  // still restarts us instead of going unnoticed.
  GatewaySettings& settings = g_GatewaySettings;
  settings.restartTriggerAtStart = tarsk::ConfigurationUpdateTriggerRestart();
  LoadGatewaySettings(settings);
  // From here every module reads these, not a copy of its own.
  AdoptTarskStartSettings(settings);
  ApplyTraceSettings(settings);
  CreateQueueFolders();
  // The loop-back account's secret is made before a loop-back client needs it.
  if (LoopbackSecret().empty()) WriteEventLog(kAlertWarning, "The local system account's key cannot be made");

  // The SSL web port counts only with a working SSL library and a
  // certificate; with no web port at all the web server takes 8800.
  const HalvecApi* halvec = LoadHalvecLibrary();
  PortSetting webSSL;
  if (halvec && halvec->sslInitLib()) {
    settings.sslUsable = true;
    if (halvec->sslServerCertExists()) {
      settings.certificatePresent = true;
      webSSL = tarsk::WebPortSSL();
    }
  }
  PortSetting web = tarsk::WebPort();
  if (web.valid && web.port == 0 && webSSL.valid && webSSL.port == 0) web = ParsePortSetting("8800");
  settings.webPort = web.port;
  settings.webPortSSL = webSSL.port;
  if (settings.webPort != 0 && settings.webPortSSL != 0) settings.sslRedirect = tarsk::SSLRedirect();

  // The protocol libraries are bound before the listeners and link threads
  // that call them.
  BindLinkLibraries(settings.debug && !settings.noDebugProtocol ? 1 : 0);

  // The accounts' receive flags are set before any message can arrive.
  UpdateReceiveFlags();

  // Without its web listener the gateway cannot run: it waits before it
  // exits, so that its service host does not restart it over and over.
  GatewayListeners listeners;
  if (!OpenWebListeners(web, webSSL, listeners)) {
    SleepUnlessStopped(kPortFailurePauseMs);
    return kFatalExit;
  }

  // A URL a client gives is never fetched from these.
  NoteOwnListeningPort(listeners.webPort);
  NoteOwnListeningPort(listeners.webPortSSL);

  // The SMPP server needs the SMPP library; a port it cannot open is left out.
  if (SmppLibrary()) OpenSmppListeners(settings, listeners);

  // The start report names the ports actually open.
  WriteEventLog(kAlertInformation, ServiceStartedText(listeners));

  // The routing and restriction tables before the threads that read them
  // without a lock.
  LoadGatewayTables();
  // Uploads of requests a crash interrupted; no request runs yet.
  RemoveUploadLeftovers();

  // The listeners first, and only their starts are checked: a gateway that
  // cannot take requests must not run on.
  if ((listeners.web.valid() && !StartListener(&ThreadListenForConnections, listeners.web)) ||
      (listeners.webSSL.valid() && !StartListener(&ThreadListenForSSLConnections, listeners.webSSL)) ||
      (listeners.smpp.valid() && !StartListener(&ThreadListenForSMPPConnections, listeners.smpp)) ||
      (settings.sslUsable && listeners.smppSSL.valid() &&
       !StartListener(&ThreadListenForSSLSMPPConnections, listeners.smppSSL)))
    FatalExitWithThreads(listeners);

  OpenSMSOutLog();
  if (HasInboundRoutingEntries() || tarsk::SDKLinkEnabled())
    Start([] { ThreadProcessModem(0); });

  // MMS notifications over IP, only when asked for: they have a UDP port of
  // their own.
  if (tarsk::ListenMMSNotificationIP() && OpenWapPushListener(listeners)) {
    int udp = listeners.udp.get();
    Start([udp] { ThreadReceiveWAPPushUDP(udp); });
    WriteDebugLog("main", "Listen for MMS Notifications over IP active");
  }

  for (unsigned link : LinkThreadPlan()) Start([link] { ThreadProcessModem(link); });

  for (auto [kind, argument] : InboundThreadPlan(tarsk::TwoWaySMSThreadCount(), tarsk::EnableReceiptProcessing())) {
    int a = argument;
    if (kind == InboundThread::SMS) {
      Start([a] { ThreadProcessInboundSMS(a); });
    } else {
      Start([a] { ThreadProcessInboundReceipts(a); });
    }
  }
  Start([] { ThreadProcessInboundMMS(); });
  Start([] { ThreadScanAlerts(); });
  for (int i = 0; i < 3; ++i) Start([] { ThreadProcessBulkQ(); });
  Start([] { ThreadProcessDelayQ(); });

  // Once a second until a stop is asked by a signal, by the configuration
  // program (status byte 0) or by a newer restart trigger.
  const std::string triggerAtStart = settings.restartTriggerAtStart;
  MainLoopJobs jobs;
  jobs.hourly = [](time_t now) {
    DeleteOldLogFiles(now);
    RetainDataFiles(now);
  };
  jobs.restartRequested = [&triggerAtStart] {
    return tarsk::RestartTriggerNewer(tarsk::ConfigurationUpdateTriggerRestart(), triggerAtStart);
  };
  jobs.everyPass = [] { FlushStatisticsCounters(); };
  jobs.stopByte = [] { return GetGatewayStatus(kStatusStopRequest); };
  jobs.setStopByte = [] { SetGatewayStatus(kStatusStopRequest); };
  RunMainLoop(jobs);

  // Shutdown. Every thread is to stop, also when status byte 0 ended the loop.
  StopRequested.store(1);
  // The listeners are woken now; their sockets are closed only once nobody
  // polls them.
  listeners.ShutdownAll();
  // The wait is bounded (kThreadWaitLimitSeconds).
  const bool threadsEnded = WaitForServiceThreads(std::chrono::seconds(kThreadWaitLimitSeconds));
  if (!threadsEnded)
    WriteDebugLogF("main", "Shutdown:  %d thread(s) still running after %d seconds, stopping anyway: %s",
                   LiveThreadCount.load(), kThreadWaitLimitSeconds, RegisteredThreads().c_str());
  listeners.CloseAll();

  // The counters and the message-id counter once no thread changes them.
  FlushStatisticsCounters();
  SaveUniqueID();
  // The tables go unless a thread that would not end may still read them.
  if (threadsEnded) FreeGatewayTables();
  // The stop report, then the logs: the trace log last, so it records the close.
  char stopped[256];
  std::snprintf(stopped, sizeof stopped, "%s service stopped.", kGatewayTitle);
  WriteEventLog(kAlertInformation, stopped);
  WriteDebugLog("main", "Shutdown:  Closing log files");
  if (TarskStartSettings().useGlobalTAPI) ShutdownTAPIGlobal();
  CloseSMSOutLog();
  CloseSMSInLog();
  CloseSMSWebLog();
  CloseDebugLog();
  // Kept-alive accounting connections have nobody left to use them.
  SmsAccountingKeepAlivePool().Clear();
  // Libraries and counter files after their last user.
  ShutdownDunmerLibrary();
  CloseStatisticsCounters();
  // The status area last: its lock keeps a new instance from starting while
  // this one still shuts down.
  GatewayStatusArea.Close();
  std::fprintf(stderr, "Shutdown complete!\n");
  std::fflush(nullptr);
  // Threads that would not end must not meet objects being destroyed.
  if (!threadsEnded) std::_Exit(0);
  return 0;
}
