// Binding of the SMPP library by name, from the export table in corvale.h.
#include "gateway/links/smpp_library.h"

#include <atomic>
#include <mutex>

#include "shared/frame/library_binding.h"

namespace {
CorvaleApi g_corvaleTable;
std::atomic<const CorvaleApi*> g_corvale{nullptr};
std::once_flag g_corvaleOnce;
}  // namespace

bool BindSmppLibrary(int debugMode) {
  std::call_once(g_corvaleOnce, [] {
    const EntryPoint entries[] = {
#define CORVALE_ENTRY(name, required) {#name, reinterpret_cast<void**>(&g_corvaleTable.name), required != 0},
        CORVALE_EXPORTS(CORVALE_ENTRY)
#undef CORVALE_ENTRY
    };
    if (BindLibrary("Corvale", entries)) g_corvale.store(&g_corvaleTable);
  });
  const CorvaleApi* api = SmppLibrary();
  if (api == nullptr) return false;
  api->SMPPSetDebugMode(debugMode);
  api->SMPPServerSetReceiveMessageCallback(&OnSMPPServerReceiveMessage);
  if (api->SMPPServerSetActivityCallback) api->SMPPServerSetActivityCallback(&OnSMPPServerActivity);
  return true;
}

const CorvaleApi* SmppLibrary() { return g_corvale.load(); }
