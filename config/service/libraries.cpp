// The configuration program's bound libraries (see libraries.h).
#include "config/service/libraries.h"

#include <array>

#include "shared/frame/library_binding.h"

namespace {
// Binds the configuration program's libraries by name into one process-wide table each, filling an
// API struct through an entry list of its fields. The true flag marks an entry as required; false
// marks one that may be absent. The Bind functions fill a table, and the plain accessors only read
// it. BindPavodllForUse loads a separate copy whose lifetime follows the returned pointer. The
// protocol binders also set debug mode once.
LibraryTable<PavodllApi> g_pavodll;
LibraryTable<CorvaleShellApi> g_corvale;
LibraryTable<BrevikShellApi> g_brevik;
LibraryTable<TalvornShellApi> g_talvorn;
}  // namespace

namespace {
// Serves both the shared table and the one-use binding, so both require the same seven entries.
auto PavodllEntries(PavodllApi& a) {
  return std::array{
      LIBRARY_ENTRY(a, MMSConfigAddPropertySheetPages, true),
      LIBRARY_ENTRY(a, MMSConfigGetNumberOfPropertySheetPages, true),
      LIBRARY_ENTRY(a, RemovePavoService, true),
      LIBRARY_ENTRY(a, InstallPavoService, true),
      LIBRARY_ENTRY(a, StopPavoService, true),
      LIBRARY_ENTRY(a, StartPavoService, true),
      LIBRARY_ENTRY(a, RestartPavoService, true),
      LIBRARY_ENTRY(a, IsPavoServiceInstalled, false),
      LIBRARY_ENTRY(a, IsPavoServiceActive, false),
  };
}

// Keeps the handle with the table it fills, so the library stays loaded as long as any pointer to
// the table exists.
struct HeldPavodll {
  PavodllApi api{};
  void* handle = nullptr;
  ~HeldPavodll() { UnloadLibrary(handle); }
};
}  // namespace

const PavodllApi* BindPavodll() { return g_pavodll.Bind("Pavodll", PavodllEntries); }

std::shared_ptr<const PavodllApi> BindPavodllForUse() {
  auto held = std::make_shared<HeldPavodll>();
  held->handle = BindLibrary("Pavodll", PavodllEntries(held->api));
  if (held->handle == nullptr) return nullptr;
  // This aliasing pointer points at api but shares ownership of held, so the library is unloaded
  // when the last copy is destroyed.
  return std::shared_ptr<const PavodllApi>(held, &held->api);
}

namespace {
// Binds a protocol library and, the first time it is bound, sets its debug
// mode 1 so that the connection tests are logged.
template <class Api, class Entries, class SetDebug>
const Api* BindDebugged(LibraryTable<Api>& table, const char* name, Entries entries, SetDebug setDebugMode) {
  const Api* api = table.Bind(name, entries);
  // The static exists once per instantiation, and each binder's lambdas give a distinct
  // instantiation, so each library gets debug mode set at most once. The comma runs setDebugMode
  // and yields true. The && skips the call when the library is absent, and a first call that finds
  // it absent is never retried.
  static const bool debugMode = api != nullptr && (setDebugMode(*api), true);
  (void)debugMode;
  return api;
}
}  // namespace

const CorvaleShellApi* BindCorvale() {
  return BindDebugged(
      g_corvale, "Corvale",
      [](CorvaleShellApi& a) {
        return std::array{
            LIBRARY_ENTRY(a, SMPPSetDebugMode, true), LIBRARY_ENTRY(a, SMPPBind, true),
            LIBRARY_ENTRY(a, SMPPSubmitMessage, true), LIBRARY_ENTRY(a, SMPPUnbind, true),
            LIBRARY_ENTRY(a, SMPPConnect, true), LIBRARY_ENTRY(a, SMPPErrorText, true),
        };
      },
      [](const CorvaleShellApi& a) { (void)a.SMPPSetDebugMode(1); });
}

const BrevikShellApi* BindBrevik() {
  return BindDebugged(
      g_brevik, "Brevik",
      [](BrevikShellApi& a) {
        return std::array{LIBRARY_ENTRY(a, UCPSetDebugMode, true), LIBRARY_ENTRY(a, UCPBind, true),
                          LIBRARY_ENTRY(a, UCPConnect, true), LIBRARY_ENTRY(a, UCPErrorText, true)};
      },
      [](const BrevikShellApi& a) { (void)a.UCPSetDebugMode(1); });
}

const TalvornShellApi* BindTalvorn() {
  return BindDebugged(
      g_talvorn, "Talvorn",
      [](TalvornShellApi& a) {
        return std::array{LIBRARY_ENTRY(a, CIMDSetDebugMode, true), LIBRARY_ENTRY(a, CIMDBind, true),
                          LIBRARY_ENTRY(a, CIMDConnect, true), LIBRARY_ENTRY(a, CIMDErrorText, true)};
      },
      [](const TalvornShellApi& a) { (void)a.CIMDSetDebugMode(1); });
}

// None of these accessors binds; each returns nullptr until the matching Bind has run.
const PavodllApi* Pavodll() { return g_pavodll.Get(); }
const CorvaleShellApi* Corvale() { return g_corvale.Get(); }
const BrevikShellApi* Brevik() { return g_brevik.Get(); }
const TalvornShellApi* Talvorn() { return g_talvorn.Get(); }

int PavoServiceInstalled() {
  const PavodllApi* api = Pavodll();
  // The optional entries can be null even in a bound library, so both the table and the entry are
  // checked.
  return api != nullptr && api->IsPavoServiceInstalled != nullptr ? api->IsPavoServiceInstalled() : 0;
}

int PavoServiceActive() {
  const PavodllApi* api = Pavodll();
  return api != nullptr && api->IsPavoServiceActive != nullptr ? api->IsPavoServiceActive() : 0;
}
