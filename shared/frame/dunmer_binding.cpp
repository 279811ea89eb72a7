// Dunmer bound once per process.
#include "shared/frame/dunmer_binding.h"

namespace {
LibraryTable<DunmerApi> g_dunmer;
}  // namespace

const DunmerApi* DunmerEntryPoints() { return g_dunmer.Bind("Dunmer", DunmerEntries); }

void ShutdownDunmerLibrary() {
  // Get rather than Bind, so shutdown never loads the library; the close-all entry point is
  // optional and may be null.
  if (const DunmerApi* api = g_dunmer.Get(); api != nullptr && api->sqlSMSCMessageIdCloseAll) api->sqlSMSCMessageIdCloseAll();
}
