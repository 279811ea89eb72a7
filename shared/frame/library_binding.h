// Binding of the libraries the programs load by name at run time. Each
// library is bound once per process; a missing library, or one that lacks a
// required entry point, counts as absent and the features needing it are off.
#pragma once

#include <atomic>
#include <mutex>
#include <span>

#include "outside/dunmer/dunmer.h"
#include "outside/halvec/halvec.h"
#include "outside/orbell/orbell.h"

// Loads lib<name>.so from the running program's folder, else through the
// normal search path. Returns the dlopen handle or nullptr.
void* LoadLibraryByName(const char* name);
void* LibrarySymbol(void* handle, const char* symbol);

struct HalvecApi {
  decltype(&::sslInitSession) sslInitSession;
  decltype(&::sslAcceptSession) sslAcceptSession;
  decltype(&::sslFreeSession) sslFreeSession;
  decltype(&::sslSend) sslSend;
  decltype(&::sslRecv) sslRecv;
  decltype(&::sslDataPending) sslDataPending;
  decltype(&::sslInitLib) sslInitLib;
  decltype(&::sslTermLib) sslTermLib;
  decltype(&::sslServerCertExists) sslServerCertExists;
  decltype(&::sslSignedCertExists) sslSignedCertExists;
  decltype(&::sslGenerateCertificate) sslGenerateCertificate;
};

// nullptr when "Halvec" is absent or incomplete; the table otherwise. The first
// call binds (and calls nothing else); later calls return the cached result.
const HalvecApi* LoadHalvecLibrary();
// Opaque bindings of the other two; their entry-point tables are declared by
// the code that calls them.
void* LoadOrbellLibrary();
void* LoadDunmerLibrary();
void ShutdownDunmerLibrary();

// ---- Tables of entry points --------------------------------------------------
// The protocol libraries' tables belong to their link kinds (gateway/links).
// One entry point to look up: its name, where its address goes, and whether
// the library counts as absent without it.
struct EntryPoint {
  const char* name;
  void** slot;
  bool required;
};
// Loads lib<name>.so and fills every slot; when a required entry point is
// missing the library is unloaded, every slot (optional ones too) is cleared
// and nullptr returned. Not bound-once by itself: callers keep the result.
void* BindLibrary(const char* name, std::span<const EntryPoint> entries);
// The row of a table of entry points for field of the table api.
#define LIBRARY_ENTRY(api, field, required) EntryPoint{#field, reinterpret_cast<void**>(&(api).field), required}

// A table of entry points bound once per process: the first Bind loads the
// library and fills the table (under std::call_once), every later call
// returns that first result. Readers take the table without a lock.
template <class Api>
class LibraryTable {
 public:
  // entriesOf(table) lists the table's entry points (LIBRARY_ENTRY rows).
  template <class EntriesOf>
  const Api* Bind(const char* name, EntriesOf entriesOf) {
    std::call_once(once_, [&] {
      const auto entries = entriesOf(table_);
      if (BindLibrary(name, entries)) bound_.store(&table_);
    });
    return bound_.load();
  }
  // The bound table; nullptr before the first Bind, or when the library is absent.
  const Api* Get() const { return bound_.load(); }

 private:
  Api table_{};
  std::atomic<const Api*> bound_{nullptr};
  std::once_flag once_;
};

struct OrbellApi {
  decltype(&::WSPRasDial) WSPRasDial;
  decltype(&::WSPRasHangUp) WSPRasHangUp;
  decltype(&::WSPConnect) WSPConnect;
  decltype(&::WSPDisconnect) WSPDisconnect;
  decltype(&::WSPRequest) WSPRequest;
  decltype(&::ModemAllocate) ModemAllocate;
  decltype(&::ModemRequested) ModemRequested;
  decltype(&::ModemRelease) ModemRelease;
  decltype(&::RasLoadListOrComboBox) RasLoadListOrComboBox;
  decltype(&::RasGetUserAndPassword) RasGetUserAndPassword;
  decltype(&::RasGetModemName) RasGetModemName;
  decltype(&::ModemGetCIDForAPN) ModemGetCIDForAPN;                        // optional
  decltype(&::ModemDriverUpdateInitStrings) ModemDriverUpdateInitStrings;  // optional
  decltype(&::WSPRasGetErrorString) WSPRasGetErrorString;                  // optional
};
// The entry points once LoadOrbellLibrary bound it (binding on first call);
// nullptr when absent.
const OrbellApi* OrbellEntryPoints();

struct DunmerApi {
  decltype(&::sqlSMSCMessageIdGet2) sqlSMSCMessageIdGet2;
  decltype(&::sqlSMSCMessageIdAdd) sqlSMSCMessageIdAdd;
  decltype(&::sqlPavoMigrateUserDB) sqlPavoMigrateUserDB;
  decltype(&::sqlPavoFindUserRecord) sqlPavoFindUserRecord;
  decltype(&::sqlPavoFindAlias) sqlPavoFindAlias;
  decltype(&::sqlPavoGetUserCount) sqlPavoGetUserCount;
  decltype(&::sqlPavoGetUserRecord) sqlPavoGetUserRecord;
  decltype(&::sqlPavoDeleteUser) sqlPavoDeleteUser;
  decltype(&::sqlPavoAddUser) sqlPavoAddUser;
  decltype(&::sqlPavoAddOrModifyUser) sqlPavoAddOrModifyUser;
  decltype(&::sqlPavoFindUserRecordNumber) sqlPavoFindUserRecordNumber;
  decltype(&::sqlPavoOpenUserDB) sqlPavoOpenUserDB;
  decltype(&::sqlPavoCloseUserDB) sqlPavoCloseUserDB;
  decltype(&::sqlMMSLocalIDGet) sqlMMSLocalIDGet;
  decltype(&::sqlMMSLocalIDAdd) sqlMMSLocalIDAdd;
  decltype(&::sqlMMSRemoteIDGet) sqlMMSRemoteIDGet;
  decltype(&::sqlMMSRemoteIDAdd) sqlMMSRemoteIDAdd;
  decltype(&::sqlSMSCMessageIdCloseAll) sqlSMSCMessageIdCloseAll;  // optional from here on
  decltype(&::sqlSMSCMessageIdAddBegin) sqlSMSCMessageIdAddBegin;
  decltype(&::sqlSMSCMessageIdAddEnd) sqlSMSCMessageIdAddEnd;
  decltype(&::sqlSMSCMessageIdYield) sqlSMSCMessageIdYield;
  decltype(&::sqlShortURLAdd) sqlShortURLAdd;
  decltype(&::sqlShortURLGet) sqlShortURLGet;
  decltype(&::sqlShortURLCleanUp) sqlShortURLCleanUp;
};
const DunmerApi* DunmerEntryPoints();
