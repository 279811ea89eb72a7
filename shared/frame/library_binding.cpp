// Run-time binding of the libraries loaded by name: lib<name>.so from the
// program's folder first, then the normal search path. Each library is bound
// once per process under std::call_once; the tables are read without a lock.
#include "shared/frame/library_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>

#include "outside/dorvane/dorvane.h"

namespace {

std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string dir(buf, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/') + 1);
}

void* OpenIfPresent(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return nullptr;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

namespace {
// Folder of the module (program or shared library) this code is linked into.
std::string OwnModuleDirectory() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&OwnModuleDirectory), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
}  // namespace

void* LoadLibraryByName(const char* name) {
  if (!name || !*name) return nullptr;
  std::string file = std::string("lib") + name + ".so";
  std::string programDir = GetRealProgramDirectory();
  if (!programDir.empty() && programDir.back() != '/') programDir += '/';
  if (void* h = OpenIfPresent(programDir + file)) return h;
  std::string exeDir = ExecutableDirectory();
  if (exeDir != programDir)
    if (void* h = OpenIfPresent(exeDir + file)) return h;
  // A library that loads another (the SMPP library binding the SSL one) finds
  // it beside itself, wherever the program that loaded it runs from.
  if (std::string own = OwnModuleDirectory(); !own.empty() && own != programDir && own != exeDir)
    if (void* h = OpenIfPresent(own + file)) return h;
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(void* handle, const char* symbol) {
  if (!handle || !symbol) return nullptr;
  return ::dlsym(handle, symbol);
}

void* BindLibrary(const char* name, std::span<const EntryPoint> entries) {
  void* handle = LoadLibraryByName(name);
  bool complete = handle != nullptr;
  for (const EntryPoint& e : entries) {
    *e.slot = LibrarySymbol(handle, e.name);
    if (e.required && !*e.slot) complete = false;
  }
  if (complete) return handle;
  // Absent: nothing of it may stay reachable.
  for (const EntryPoint& e : entries) *e.slot = nullptr;
  if (handle) ::dlclose(handle);
  return nullptr;
}

// ---- Halvec ---------------------------------------------------------------------
namespace {
HalvecApi g_halvec;
const HalvecApi* g_halvecBound = nullptr;
std::once_flag g_halvecOnce;
}  // namespace

const HalvecApi* LoadHalvecLibrary() {
  std::call_once(g_halvecOnce, [] {
    HalvecApi& a = g_halvec;
    const EntryPoint entries[] = {
        LIBRARY_ENTRY(a, sslInitSession, true),      LIBRARY_ENTRY(a, sslAcceptSession, true),    LIBRARY_ENTRY(a, sslFreeSession, true),
        LIBRARY_ENTRY(a, sslSend, true),             LIBRARY_ENTRY(a, sslRecv, true),             LIBRARY_ENTRY(a, sslDataPending, true),
        LIBRARY_ENTRY(a, sslInitLib, true),          LIBRARY_ENTRY(a, sslTermLib, true),          LIBRARY_ENTRY(a, sslServerCertExists, true),
        LIBRARY_ENTRY(a, sslSignedCertExists, true), LIBRARY_ENTRY(a, sslGenerateCertificate, true),
    };
    if (BindLibrary("Halvec", entries)) g_halvecBound = &g_halvec;
  });
  return g_halvecBound;
}

// ---- Orbell ---------------------------------------------------------------------
namespace {
OrbellApi g_orbell;
void* g_orbellHandle = nullptr;
std::once_flag g_orbellOnce;
}  // namespace

void* LoadOrbellLibrary() {
  std::call_once(g_orbellOnce, [] {
    OrbellApi& a = g_orbell;
    const EntryPoint entries[] = {
        LIBRARY_ENTRY(a, WSPRasDial, true),
        LIBRARY_ENTRY(a, WSPRasHangUp, true),
        LIBRARY_ENTRY(a, WSPConnect, true),
        LIBRARY_ENTRY(a, WSPDisconnect, true),
        LIBRARY_ENTRY(a, WSPRequest, true),
        LIBRARY_ENTRY(a, ModemAllocate, true),
        LIBRARY_ENTRY(a, ModemRequested, true),
        LIBRARY_ENTRY(a, ModemRelease, true),
        LIBRARY_ENTRY(a, RasLoadListOrComboBox, true),
        LIBRARY_ENTRY(a, RasGetUserAndPassword, true),
        LIBRARY_ENTRY(a, RasGetModemName, true),
        LIBRARY_ENTRY(a, ModemGetCIDForAPN, false),
        LIBRARY_ENTRY(a, ModemDriverUpdateInitStrings, false),
        LIBRARY_ENTRY(a, WSPRasGetErrorString, false),
    };
    g_orbellHandle = BindLibrary("Orbell", entries);
  });
  return g_orbellHandle;
}

const OrbellApi* OrbellEntryPoints() { return LoadOrbellLibrary() ? &g_orbell : nullptr; }

// ---- Dunmer ---------------------------------------------------------------------
namespace {
DunmerApi g_dunmer;
void* g_dunmerHandle = nullptr;
std::atomic<bool> g_dunmerBound{false};  // set once the binding is complete
std::once_flag g_dunmerOnce;
}  // namespace

void* LoadDunmerLibrary() {
  std::call_once(g_dunmerOnce, [] {
    // A damaged library file only fails the dlopen: no error mode to set.
    DunmerApi& a = g_dunmer;
    const EntryPoint entries[] = {
        LIBRARY_ENTRY(a, sqlSMSCMessageIdGet2, true),
        LIBRARY_ENTRY(a, sqlSMSCMessageIdAdd, true),
        LIBRARY_ENTRY(a, sqlPavoMigrateUserDB, true),
        LIBRARY_ENTRY(a, sqlPavoFindUserRecord, true),
        LIBRARY_ENTRY(a, sqlPavoFindAlias, true),
        LIBRARY_ENTRY(a, sqlPavoGetUserCount, true),
        LIBRARY_ENTRY(a, sqlPavoGetUserRecord, true),
        LIBRARY_ENTRY(a, sqlPavoDeleteUser, true),
        LIBRARY_ENTRY(a, sqlPavoAddUser, true),
        LIBRARY_ENTRY(a, sqlPavoAddOrModifyUser, true),
        LIBRARY_ENTRY(a, sqlPavoFindUserRecordNumber, true),
        LIBRARY_ENTRY(a, sqlPavoOpenUserDB, true),
        LIBRARY_ENTRY(a, sqlPavoCloseUserDB, true),
        LIBRARY_ENTRY(a, sqlMMSLocalIDGet, true),
        LIBRARY_ENTRY(a, sqlMMSLocalIDAdd, true),
        LIBRARY_ENTRY(a, sqlMMSRemoteIDGet, true),
        LIBRARY_ENTRY(a, sqlMMSRemoteIDAdd, true),
        LIBRARY_ENTRY(a, sqlSMSCMessageIdCloseAll, false),
        LIBRARY_ENTRY(a, sqlSMSCMessageIdAddBegin, false),
        LIBRARY_ENTRY(a, sqlSMSCMessageIdAddEnd, false),
        LIBRARY_ENTRY(a, sqlSMSCMessageIdYield, false),
        LIBRARY_ENTRY(a, sqlShortURLAdd, false),
        LIBRARY_ENTRY(a, sqlShortURLGet, false),
        LIBRARY_ENTRY(a, sqlShortURLCleanUp, false),
    };
    g_dunmerHandle = BindLibrary("Dunmer", entries);
    g_dunmerBound.store(g_dunmerHandle != nullptr);
  });
  return g_dunmerHandle;
}

const DunmerApi* DunmerEntryPoints() { return LoadDunmerLibrary() ? &g_dunmer : nullptr; }

void ShutdownDunmerLibrary() {
  // Never binds: a library nobody used needs no closing.
  if (g_dunmerBound.load() && g_dunmer.sqlSMSCMessageIdCloseAll) g_dunmer.sqlSMSCMessageIdCloseAll();
}
