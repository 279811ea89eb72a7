// Data folders and the names of the main configuration files, for every
// deliverable. All folders derive from TARSK_DATA and are made when missing.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/dorvane_internal.h"

namespace dorvane {

// Makes each folder along the path in turn, so "/a/b/" tries "/a", then "/a/b", then "/a/b/"
// again. An EEXIST from a prefix is passed over, even when that prefix is a plain file. The
// closing stat then decides, so such a case returns false.
bool MakeFolders(const std::string& path) {
  // Asked for on every connection and message: one look when it is there.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::string partial;
  size_t pos = 0;
  // The loop also runs once with pos equal to the size, so that a last component without a slash
  // (as in "/a/b") is made too.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = slash + 1;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The optional fields are filled on first use and kept until DorvaneResetForTests.
struct Names {
  std::mutex lock;  // guards everything below
  std::optional<std::string> dataRoot;
  std::optional<std::string> programDir;
  std::string smsIni;   // empty: not set, the data root's TARSK.INI
  std::string pavoIni;  // empty: not set, the data root's PAVO.INI
};

Names& State() {
  static Names* names = new Names();  // never destroyed: used by threads during exit
  return *names;
}

// Bumped whenever a name may have changed, so that the threads' copies of
// the TARSK.INI path (SmsIniPath) are made again.
std::atomic<uint64_t> g_namesGeneration{0};

// An empty path becomes "/".
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  // When the working folder cannot be read, relative paths resolve from "/".
  if (::getcwd(buf, sizeof buf) == nullptr) return "/";
  return buf;
}

// The caller holds names.lock. TARSK_DATA is read once and the result is kept, even when
// MakeFolders failed. A relative value, or the default "data/", is placed under the working
// folder: with the working folder "/srv" the root is "/srv/data/".
std::string DataRootLocked(Names& names) {
  if (!names.dataRoot) {
    const char* env = std::getenv("TARSK_DATA");
    std::string root = (env && *env) ? env : "data/";
    if (root.front() != '/') root = WithSlash(CurrentDirectory()) + root;
    root = WithSlash(root);
    (void)MakeFolders(root);  // a folder that cannot be made fails where it is used
    names.dataRoot = root;
  }
  return *names.dataRoot;
}

// The root is fetched under the lock, but the folder is made outside it. The stat at the top of
// MakeFolders keeps repeat calls to one look.
std::string SubFolder(const char* name) {
  std::string path = GetProgramDataDirectory() + name;
  (void)MakeFolders(path);  // a folder that cannot be made fails where it is used
  return path;
}

}  // namespace
}  // namespace dorvane

std::string GetProgramDataDirectory() {
  auto& names = dorvane::State();
  std::lock_guard lock(names.lock);
  return dorvane::DataRootLocked(names);
}

std::string GetPrivateDataDirectory() { return dorvane::SubFolder("Private/"); }
std::string GetLogDirectory() { return dorvane::SubFolder("Logs/"); }
std::string GetDebugLogDirectory() { return dorvane::SubFolder("Logs/"); }
std::string GetPavoLogDirectory() { return dorvane::SubFolder("PavoLogs/"); }
std::string GetPavoDebugLogDirectory() { return dorvane::SubFolder("PavoLogs/"); }

// TARSK_PROGRAM_DIR wins, made absolute like the data root. Otherwise the folder of the running
// executable is used, and the working folder when that link cannot be read. The result is cached
// and ends in a slash.
std::string GetRealProgramDirectory() {
  auto& names = dorvane::State();
  std::lock_guard lock(names.lock);
  if (!names.programDir) {
    const char* env = std::getenv("TARSK_PROGRAM_DIR");
    std::string dir;
    if (env && *env) {
      dir = env;
      if (dir.front() != '/') dir = dorvane::WithSlash(dorvane::CurrentDirectory()) + dir;
    } else {
      char buf[PATH_MAX];
      ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
      if (n > 0) {
        dir.assign(buf, static_cast<size_t>(n));
        // Keeps everything up to and including the last slash: "/opt/t/bin/gw" becomes
        // "/opt/t/bin/".
        dir.erase(dir.rfind('/') + 1);
      } else {
        dir = dorvane::CurrentDirectory();
      }
    }
    names.programDir = dorvane::WithSlash(dir);
  }
  return *names.programDir;
}

// A null path brings back the default under the data root. The generation bump makes every
// thread's SmsIniPath copy fetch the name again.
void SMSIniSetFilename(const char* path) {
  auto& names = dorvane::State();
  std::lock_guard lock(names.lock);
  names.smsIni = path ? path : "";
  dorvane::g_namesGeneration.fetch_add(1, std::memory_order_release);
}

// There is no generation bump here, because the Pavo readers below ask PavoIniGetFilename for the
// name on each call.
void PavoIniSetFilename(const char* path) {
  auto& names = dorvane::State();
  std::lock_guard lock(names.lock);
  names.pavoIni = path ? path : "";
}

const std::string& dorvane::SmsIniPath() {
  // UINT64_MAX never equals the counter, which starts at zero, so each thread's first call fetches
  // the name. The returned reference stays valid until this thread's next call after a change.
  thread_local uint64_t generation = UINT64_MAX;
  thread_local std::string path;
  const uint64_t now = g_namesGeneration.load(std::memory_order_acquire);
  if (now != generation) {
    path = SMSIniGetFilename();
    generation = now;
  }
  return path;
}

std::string SMSIniGetFilename() {
  auto& names = dorvane::State();
  std::lock_guard lock(names.lock);
  return names.smsIni.empty() ? dorvane::DataRootLocked(names) + "TARSK.INI" : names.smsIni;
}

std::string PavoIniGetFilename() {
  auto& names = dorvane::State();
  std::lock_guard lock(names.lock);
  return names.pavoIni.empty() ? dorvane::DataRootLocked(names) + "PAVO.INI" : names.pavoIni;
}

int SMSIniGetProfileString(const char* section, const char* key, const char* def, char* out, size_t size) {
  // The per-thread path spares each SMS read the names lock. The writes below take the lock and
  // fetch the name afresh.
  return IniGetProfileString(dorvane::SmsIniPath().c_str(), section, key, def, out, size);
}
int PavoIniGetProfileString(const char* section, const char* key, const char* def, char* out, size_t size) {
  return IniGetProfileString(PavoIniGetFilename().c_str(), section, key, def, out, size);
}
int SharedVolumeIniGetProfileString(const char* section, const char* key, const char* def, char* out, size_t size) {
  return IniGetProfileString((GetProgramDataDirectory() + "SHAREDVOLUME.INI").c_str(), section, key, def, out, size);
}
std::string SMSIniGetString(const char* section, const char* key, const char* def) {
  return dorvane::IniGetString(dorvane::SmsIniPath(), section, key, def);
}
std::string PavoIniGetString(const char* section, const char* key, const char* def) {
  return IniGetString(PavoIniGetFilename().c_str(), section, key, def);
}
int SMSIniWriteProfileString(const char* section, const char* key, const char* value) {
  return IniWriteProfileString(SMSIniGetFilename().c_str(), section, key, value);
}
int PavoIniWriteProfileString(const char* section, const char* key, const char* value) {
  return IniWriteProfileString(PavoIniGetFilename().c_str(), section, key, value);
}

// Clears the cached names, so the environment variables are read again on next use. It also drops
// the parsed INI files and the stores.
void DorvaneResetForTests() {
  {
    auto& names = dorvane::State();
    std::lock_guard lock(names.lock);
    names.dataRoot.reset();
    names.programDir.reset();
    names.smsIni.clear();
    names.pavoIni.clear();
    dorvane::g_namesGeneration.fetch_add(1, std::memory_order_release);
  }
  dorvane::ResetIniCache();
  dorvane::ResetStores();
}
