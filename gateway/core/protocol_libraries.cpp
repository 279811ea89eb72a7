// Binding of the protocol libraries by name, done once by main at start.
#include "gateway/core/protocol_libraries.h"

const CorvaleApi* g_Corvale = nullptr;
const BrevikApi* g_Brevik = nullptr;
const TalvornApi* g_Talvorn = nullptr;

namespace {
// BindLibrary writes the bound entry points here, and g_Corvale points at this table only after
// binding succeeds.
CorvaleApi g_corvaleTable;
}

void BindProtocolLibraries(int debugMode) {
  const EntryPoint corvale[] = {
#define CORVALE_ENTRY(name, required) {#name, reinterpret_cast<void**>(&g_corvaleTable.name), required != 0},
      CORVALE_EXPORTS(CORVALE_ENTRY)
#undef CORVALE_ENTRY
  };
  if (BindLibrary("Corvale", corvale)) g_Corvale = &g_corvaleTable;
  if (g_Corvale) {
    g_Corvale->SMPPSetDebugMode(debugMode);
    g_Corvale->SMPPServerSetReceiveMessageCallback(&OnSMPPServerReceiveMessage);
    // The activity callback is registered only when the library exports it, while the two calls
    // above are made without a check.
    if (g_Corvale->SMPPServerSetActivityCallback) g_Corvale->SMPPServerSetActivityCallback(&OnSMPPServerActivity);
  }
  g_Brevik = LoadBrevikLibrary();
  if (g_Brevik) g_Brevik->UCPSetDebugMode(debugMode);
  g_Talvorn = LoadTalvornLibrary();
  if (g_Talvorn) g_Talvorn->CIMDSetDebugMode(debugMode);
}
