// Binding of the SMPP library by name, from the export table in corvale.h.
#include "gateway/links/smpp_library.h"

#include <array>
#include <atomic>

#include "shared/frame/library_binding.h"
#include "shared/frame/process_frame.h"
#include "shared/queue/flush_batch.h"

namespace {
// Holds the bound table; Bind fills it once and Get returns it.
LibraryTable<CorvaleApi> g_corvale;
// Atomic because threads other than the one that bound the library read it.
std::atomic<bool> g_readLoopAwaitsFlush{false};
}  // namespace

bool BindSmppLibrary(int debugMode) {
  // The export list expands into one entry per procedure, each with its required flag, so a
  // missing required procedure fails the bind.
  const CorvaleApi* api = g_corvale.Bind("Corvale", [](CorvaleApi& table) {
    return std::array{
#define CORVALE_ENTRY(name, required) LIBRARY_ENTRY(table, name, required != 0),
        CORVALE_EXPORTS(CORVALE_ENTRY)
#undef CORVALE_ENTRY
    };
  });
  if (api == nullptr) return false;
  api->SMPPSetDebugMode(debugMode);
  api->SMPPServerSetReceiveMessageCallback(&OnSMPPServerReceiveMessage);
  // The activity, stop-check and flush setters are optional and called only when the library
  // exports them.
  if (api->SMPPServerSetActivityCallback) api->SMPPServerSetActivityCallback(&OnSMPPServerActivity);
  if (api->SMPPSetStopCheck) api->SMPPSetStopCheck(&OnSMPPStopCheck);
  if (api->SMPPSetFlushWaitCallback) {
    api->SMPPSetFlushWaitCallback(&OnSMPPFlushTake, &OnSMPPFlushWait);
    // Set only after the flush callbacks are registered, so it tells whether the library does the
    // waiting.
    g_readLoopAwaitsFlush = true;
  }
  return true;
}

// Ownership of the batch passes to the library as a raw pointer; OnSMPPFlushWait takes it back.
void* OnSMPPFlushTake() { return flush_batch::TakeBatch().release(); }

int OnSMPPFlushWait(void* batch) {
  // Returns 0 when the batch's files were waited for, 1 otherwise.
  return flush_batch::AwaitTaken(flush_batch::TakenBatch(static_cast<flush_batch::Taken*>(batch))) ? 0 : 1;
}

// Returns 1 once the gateway stop is requested.
int OnSMPPStopCheck() { return StopRequested.load() != 0 ? 1 : 0; }

bool SmppReadLoopAwaitsFlush() { return g_readLoopAwaitsFlush.load(); }

const CorvaleApi* SmppLibrary() { return g_corvale.Get(); }
