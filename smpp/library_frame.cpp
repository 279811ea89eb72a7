// Start-up of Corvale. The first export called does what the process-attach
// entry point did: bind Halvec (SSL is usable only when all eleven procedures
// bound and sslInitLib succeeded) and name SMPPDEBUG.LOG. It cannot run at
// load time: the library's static objects (the trace log's among them) are
// not yet constructed when a constructor function would run. The locks are
// objects of static storage, alive from load to unload.
#include "smpp/library_frame.h"

#include <atomic>
#include <mutex>

#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"

namespace corvale {
namespace {

std::atomic<const HalvecApi*> g_ssl{nullptr};
std::atomic<SMPPReceiveMessageCallback> g_clientReceive{nullptr};
std::atomic<SMPPServerReceiveMessageCallback> g_serverReceive{nullptr};
std::atomic<SMPPServerActivityCallback> g_serverActivity{nullptr};
std::atomic<SMPPStopCheck> g_stopCheck{nullptr};
std::mutex g_flushLock;  // the two flush callbacks change together
FlushCallbacks g_flush;

}  // namespace

const HalvecApi* SslApi() { return g_ssl.load(std::memory_order_acquire); }

SMPPReceiveMessageCallback ClientReceiveCallback() { return g_clientReceive.load(); }
SMPPReceiveMessageCallback SetClientReceiveCallback(SMPPReceiveMessageCallback cb) { return g_clientReceive.exchange(cb); }
SMPPServerReceiveMessageCallback ServerReceiveCallback() { return g_serverReceive.load(); }
SMPPServerReceiveMessageCallback SetServerReceiveCallback(SMPPServerReceiveMessageCallback cb) {
  return g_serverReceive.exchange(cb);
}
SMPPServerActivityCallback ServerActivityCallback() { return g_serverActivity.load(); }
SMPPServerActivityCallback SetServerActivityCallback(SMPPServerActivityCallback cb) {
  return g_serverActivity.exchange(cb);
}

FlushCallbacks RegisteredFlushCallbacks() {
  std::lock_guard<std::mutex> lock(g_flushLock);
  return g_flush;
}

SMPPFlushWaitCallback SetFlushCallbacks(SMPPFlushTakeCallback take, SMPPFlushWaitCallback wait) {
  std::lock_guard<std::mutex> lock(g_flushLock);
  SMPPFlushWaitCallback previous = g_flush.wait;
  g_flush = take != nullptr && wait != nullptr ? FlushCallbacks{take, wait} : FlushCallbacks{};
  return previous;
}

SMPPStopCheck SetStopCheck(SMPPStopCheck check) { return g_stopCheck.exchange(check); }

bool HostStopping() {
  const SMPPStopCheck check = g_stopCheck.load();
  return check != nullptr && check() != 0;
}

bool LibraryStopping() { return StopRequested.load() != 0 || HostStopping(); }

void InitialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetDebugLogName("SMPPDEBUG");
    g_Trace.threadNumbers = false;
    const HalvecApi* api = LoadHalvecLibrary();
    if (api != nullptr && api->sslInitLib != nullptr && api->sslInitLib() != 0) {
      g_ssl.store(api, std::memory_order_release);
    }
  });
}


}  // namespace corvale
