// The process-wide frame of Corvale: what is set up when the library is
// first used (Halvec binding, the trace file name) and the callback registry.
// Every export runs on its caller's thread; the library starts threads of
// its own for the read loop: the flush waiter (flush_waiter.h) and, per
// connection with deliveries, the thread that stores them (delivery_worker.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/deadline.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "shared/http/halvec_binding.h"
#include "smpp/corvale.h"

namespace corvale {

// Halvec's procedures when SSL is usable (bound and sslInitLib succeeded),
// else nullptr. Set once at load, read without a lock afterwards.
const HalvecApi* SslApi();
// True when the session is to be used: given, and SSL usable. Otherwise the
// plain socket carries the traffic.
inline bool UseSsl(SMPPSession session) { return session != nullptr && SslApi() != nullptr; }

// Callbacks registered by the exports; plain process-wide values read
// without a lock (set once at start by the programs).
SMPPReceiveMessageCallback ClientReceiveCallback();
SMPPReceiveMessageCallback SetClientReceiveCallback(SMPPReceiveMessageCallback cb);
SMPPServerReceiveMessageCallback ServerReceiveCallback();
SMPPServerReceiveMessageCallback SetServerReceiveCallback(SMPPServerReceiveMessageCallback cb);
SMPPServerActivityCallback ServerActivityCallback();
SMPPServerActivityCallback SetServerActivityCallback(SMPPServerActivityCallback cb);
// The flush callbacks, registered together (both or neither).
struct FlushCallbacks {
  SMPPFlushTakeCallback take = nullptr;
  SMPPFlushWaitCallback wait = nullptr;
};
FlushCallbacks RegisteredFlushCallbacks();
// Registers both; the previous wait callback.
SMPPFlushWaitCallback SetFlushCallbacks(SMPPFlushTakeCallback take, SMPPFlushWaitCallback wait);

// The loading program's stop check (corvale.h); HostStopping() is true once it
// says so, false while none is registered.
SMPPStopCheck SetStopCheck(SMPPStopCheck check);
bool HostStopping();
// The library's own stop flag or its host's.
bool LibraryStopping();

// Waits on cv, whose lock the caller holds, until ready(), at most limit; from
// a stop (LibraryStopping) on, kAfterStop more at most. A stop does not end
// the wait at once: answers to what was stored before it still go out once
// durable, rather than make the peer deliver it again. True when ready.
constexpr std::chrono::seconds kAfterStop{15};
template <class Ready>
bool AwaitWithinLimit(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::seconds limit,
                      Ready ready) {
  Deadline until = Deadline::After(limit);
  bool stopSeen = false;
  for (;;) {
    const Deadline pass = until.Sooner(Deadline::After(net::kStopCheckInterval));
    if (WaitCondition(cv, lock, pass, nullptr, ready) == WaitEnd::kReady) return true;
    if (until.Expired()) return false;
    if (!stopSeen && LibraryStopping()) {
      stopSeen = true;
      until = until.Sooner(Deadline::After(kAfterStop));
    }
  }
}

// Binds Halvec and names the trace file, once; every export calls it first.
void InitialiseLibrary();

}  // namespace corvale
