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

#define ENTRY(api, field, required) EntryPoint{#field, reinterpret_cast<void**>(&(api).field), required}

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
        ENTRY(a, sslInitSession, true),      ENTRY(a, sslAcceptSession, true),    ENTRY(a, sslFreeSession, true),
        ENTRY(a, sslSend, true),             ENTRY(a, sslRecv, true),             ENTRY(a, sslDataPending, true),
        ENTRY(a, sslInitLib, true),          ENTRY(a, sslTermLib, true),          ENTRY(a, sslServerCertExists, true),
        ENTRY(a, sslSignedCertExists, true), ENTRY(a, sslGenerateCertificate, true),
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
        ENTRY(a, WSPRasDial, true),
        ENTRY(a, WSPRasHangUp, true),
        ENTRY(a, WSPConnect, true),
        ENTRY(a, WSPDisconnect, true),
        ENTRY(a, WSPRequest, true),
        ENTRY(a, ModemAllocate, true),
        ENTRY(a, ModemRequested, true),
        ENTRY(a, ModemRelease, true),
        ENTRY(a, RasLoadListOrComboBox, true),
        ENTRY(a, RasGetUserAndPassword, true),
        ENTRY(a, RasGetModemName, true),
        ENTRY(a, ModemGetCIDForAPN, false),
        ENTRY(a, ModemDriverUpdateInitStrings, false),
        ENTRY(a, WSPRasGetErrorString, false),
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
    // The error-mode step of the original (no dialog for a damaged library)
    // has no counterpart here: dlopen never asks anyone.
    DunmerApi& a = g_dunmer;
    const EntryPoint entries[] = {
        ENTRY(a, sqlSMSCMessageIdGet2, true),
        ENTRY(a, sqlSMSCMessageIdAdd, true),
        ENTRY(a, sqlPavoMigrateUserDB, true),
        ENTRY(a, sqlPavoFindUserRecord, true),
        ENTRY(a, sqlPavoFindAlias, true),
        ENTRY(a, sqlPavoGetUserCount, true),
        ENTRY(a, sqlPavoGetUserRecord, true),
        ENTRY(a, sqlPavoDeleteUser, true),
        ENTRY(a, sqlPavoAddUser, true),
        ENTRY(a, sqlPavoAddOrModifyUser, true),
        ENTRY(a, sqlPavoFindUserRecordNumber, true),
        ENTRY(a, sqlPavoOpenUserDB, true),
        ENTRY(a, sqlPavoCloseUserDB, true),
        ENTRY(a, sqlMMSLocalIDGet, true),
        ENTRY(a, sqlMMSLocalIDAdd, true),
        ENTRY(a, sqlMMSRemoteIDGet, true),
        ENTRY(a, sqlMMSRemoteIDAdd, true),
        ENTRY(a, sqlSMSCMessageIdCloseAll, false),
        ENTRY(a, sqlSMSCMessageIdAddBegin, false),
        ENTRY(a, sqlSMSCMessageIdAddEnd, false),
        ENTRY(a, sqlSMSCMessageIdYield, false),
        ENTRY(a, sqlShortURLAdd, false),
        ENTRY(a, sqlShortURLGet, false),
        ENTRY(a, sqlShortURLCleanUp, false),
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

// ---- Brevik and Talvorn -----------------------------------------------------------
namespace {
BrevikApi g_brevik;
const BrevikApi* g_brevikBound = nullptr;
std::once_flag g_brevikOnce;
TalvornApi g_talvorn;
const TalvornApi* g_talvornBound = nullptr;
std::once_flag g_talvornOnce;
}  // namespace

const BrevikApi* LoadBrevikLibrary() {
  std::call_once(g_brevikOnce, [] {
    BrevikApi& a = g_brevik;
    const EntryPoint entries[] = {
        ENTRY(a, UCPSetDebugMode, true), ENTRY(a, UCPBind, true),
        ENTRY(a, UCPSubmitMessage, true), ENTRY(a, UCPConnect, true),
        ENTRY(a, UCPErrorText, true), ENTRY(a, UCPSetReceiveMessageCallback, true),
        ENTRY(a, UCPYield, true), ENTRY(a, UCPCheckLinkStatus, true),
        ENTRY(a, UCPEnquireLink, true),
    };
    if (BindLibrary("Brevik", entries)) g_brevikBound = &g_brevik;
  });
  return g_brevikBound;
}

const TalvornApi* LoadTalvornLibrary() {
  std::call_once(g_talvornOnce, [] {
    TalvornApi& a = g_talvorn;
    const EntryPoint entries[] = {
        ENTRY(a, CIMDSetDebugMode, true), ENTRY(a, CIMDBind, true),
        ENTRY(a, CIMDSubmitMessage, true), ENTRY(a, CIMDConnect, true),
        ENTRY(a, CIMDErrorText, true), ENTRY(a, CIMDSetReceiveMessageCallback, true),
        ENTRY(a, CIMDSetReceiveMessageCallbackEx, false), ENTRY(a, CIMDYield, true),
        ENTRY(a, CIMDCheckLinkStatus, true), ENTRY(a, CIMDEnquireLink, true),
    };
    if (BindLibrary("Talvorn", entries)) g_talvornBound = &g_talvorn;
  });
  return g_talvornBound;
}
