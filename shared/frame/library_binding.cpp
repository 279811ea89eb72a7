// Run-time binding of the libraries loaded by name: lib<name>.so from the
// program's folder first, then the normal search path. Each library is bound
// once per process (LibraryTable); the tables are read without a lock.
#include "shared/frame/library_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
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

void UnloadLibrary(void* handle) {
  if (handle != nullptr) ::dlclose(handle);
}
