// The centre's orderly stop (see centre_shutdown.h).
#include "centre/core/centre_shutdown.h"

#include <cstdio>
#include <string>

#include "centre/core/centre_counters.h"
#include "centre/core/preferred_senders.h"
#include "outside/dorvane/dorvane.h"
#include "platform/sleep.h"
#include "shared/frame/dunmer_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/product_title.h"
#include "shared/frame/status_area.h"
#include "shared/frame/thread_launcher.h"
#include "shared/frame/trace_log.h"
#include "shared/http/keepalive_pool.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"
#include "shared/settings/pavo_settings.h"

bool StopCentre(std::span<ListenerSlot* const> listeners, std::chrono::milliseconds waitLimit) {
  StopRequested.store(1);
  WakeSleepers();
  // Woken now, closed only once nobody waits on them.
  for (ListenerSlot* slot : listeners) slot->Shutdown();
  const bool threadsEnded = WaitForServiceThreads(waitLimit);
  if (!threadsEnded)
    WriteDebugLogF("main", "Shutdown:  %d thread(s) still running after %lld ms, stopping anyway: %s",
                   LiveThreadCount.load(), static_cast<long long>(waitLimit.count()), RegisteredThreads().c_str());
  for (ListenerSlot* slot : listeners) slot->Close();
  // The list goes unless a thread that would not end may still read it.
  if (threadsEnded) SetPreferredSenderList({});

  WriteEventLog(kAlertInformation, std::string(kProductTitle) + " service stopped.");
  WriteDebugLog("main", "Shutdown:  Closing log files");
  CloseMMSLog();
  CloseDebugLog();
  ClearKeepAlivePools();
  // A key that cannot be deleted now goes at the next start.
  if (!pavo::WebPortDynamic().empty()) (void)PavoIniWriteProfileString("PAVO", "WebPortDynamic", nullptr);
  ShutdownDunmerLibrary();
  // The counters before the status area: its lock keeps a new instance from
  // counting into the same files while this one writes them for the last time.
  CloseCounters();
  PavoStatusArea.Close();
  std::fprintf(stderr, "Shutdown complete!\n");
  std::fflush(nullptr);
  return threadsEnded;
}
