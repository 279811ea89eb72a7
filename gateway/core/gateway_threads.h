// The thread procedures the gateway's main routine starts and the plans of
// how many. Each procedure runs in the thread frame (ThreadFrame) and
// ends once StopRequested is set; main waits for all of them at shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// Threads are started through StartServiceThread (shared/frame/thread_launcher.h).
#include "shared/frame/thread_launcher.h"

// ---- What main starts --------------------------------------------------------------
// The argument of every ThreadProcessModem for the configured links, in start
// order: for each [TARSK] Modem<n> that names a link, ThreadCount (of the
// section named by that value; empty or 0 is 1, at most 4096) copies of n, for
// the links tarsk::ConfiguredLinks walks.
std::vector<unsigned> LinkThreadPlan();

// The inbound threads in start order, with their arguments.
enum class InboundThread { SMS, Receipts };
// twoWayThreadCount: [TARSK] 2WaySMSThreadCount (below 1 counts as 1, above
// 2048 as 2048);
// receipts: EnableReceiptProcessing.
std::vector<std::pair<InboundThread, int>> InboundThreadPlan(long long twoWayThreadCount, bool receipts);

// ---- Wake-ups ------------------------------------------------------------------------
// An auto-reset event: Signal wakes one waiter, or the next one to wait.
// Signalled on hot paths (every completed job, every inbound file): a signal
// costs an atomic exchange unless a thread sleeps on the event, and one
// already pending costs nothing more.
class WakeEvent {
 public:
  void Signal();
  // True when signalled within timeoutMs (the signal is then consumed).
  bool Wait(unsigned timeoutMs);

 private:
  std::atomic<bool> signalled_{false};
  std::atomic<int> sleepers_{0};
  std::mutex lock_;
  std::condition_variable cv_;
};
// InboundWakeEvents: the inbound sink signals [0] for ".in" files (threads of
// kinds 1 and 0 wait on it) and [1] for ".rec" files (kind 2).
extern WakeEvent InboundWakeEvents[2];

// ---- Listeners (argument: a bound, listening socket owned by main) -----------
// The web listeners are in gateway/web/listen_for_connections.h, the SMPP
// server's in gateway/links/smpp_server.h.

// The link threads (ThreadProcessModem) are in gateway/links/link_thread.h.

// ---- Receivers and inbound processing ---------------------------------------------
// The WAP push receiver (ThreadReceiveWAPPushUDP) is in gateway/wap/wap_push_receiver.h.
// The inbound SMS and receipts threads are in gateway/routing/inbound_sms_thread.h
// and gateway/routing/inbound_receipts_thread.h, the inbound MMS retrieval
// threads (ThreadProcessInboundMMS) in gateway/wap/mms_retrieval.h.

// ---- Housekeeping and queues --------------------------------------------------------
void ThreadScanAlerts();
void ThreadProcessBulkQ();
void ThreadProcessDelayQ();
