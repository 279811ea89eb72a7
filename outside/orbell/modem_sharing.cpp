// Sharing a modem between threads and programs: ModemAllocate, ModemRequested
// and ModemRelease of Orbell. A modem is reserved by an exclusive flock on
// <private data>/ModemLocks/<name>.lck; whoever waits for it holds a shared
// flock on <name>.wait, which the holder sees when it asks. Both locks belong
// to their open file, so a reservation or a wait ends with the process that
// made it, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/orbell/orbell.h"
#include "platform/file_lock.h"
#include "platform/safe_open.h"
#include "platform/unique_fd.h"

namespace {

constexpr auto kMaxPause = std::chrono::milliseconds(20);  // between tries of a busy modem's lock
constexpr size_t kMaxNameChars = 120;

struct Reservation {
  UniqueFd lock;     // holds the exclusive flock on <name>.lck
  std::string waitPath;
};

std::mutex g_reservationsLock;
std::set<Reservation*> g_reservations;  // live handles: a stale or made-up one is ignored

// One file name per modem name, the same in every program: letters and
// digits kept (lower case, as link names compare without case), everything
// else as %XX, long names cut and told apart by a hash of the whole name.
std::string LockStem(std::string_view name) {
  std::string stem;
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : name) {
    unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
    hash = (hash ^ lower) * 1099511628211ull;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-' || lower == '_') {
      stem.push_back(static_cast<char>(lower));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", lower);
      stem += escaped;
    }
  }
  if (stem.size() > kMaxNameChars) {
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    stem.resize(kMaxNameChars);
    stem += tail;
  }
  return stem;
}

std::string LockFolder() {
  std::string folder = GetPrivateDataDirectory() + "ModemLocks/";
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return {};
  return folder;
}

bool TryLock(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

extern "C" {

uintptr_t ModemAllocate(const char* modemName, uint32_t waitSeconds, const std::atomic<int>* stopFlag) {
  if (modemName == nullptr || *modemName == '\0') return 0;
  std::string folder = LockFolder();
  if (folder.empty()) return 0;
  std::string stem = LockStem(modemName);
  std::string waitPath = folder + stem + ".wait";
  UniqueFd lock = OpenOrCreateRegularFile(folder + stem + ".lck", 0666);
  if (!lock) return 0;

  if (!TryLock(lock.get(), LOCK_EX)) {
    const Deadline deadline = Deadline::After(std::chrono::seconds(waitSeconds));
    // Shown to the holder while this call waits. The holder's probe takes the
    // marker's exclusive lock for a moment; the wait for the modem itself
    // is what the time limit bounds.
    UniqueFd waiting = OpenOrCreateRegularFile(waitPath, 0666);
    if (waiting && !LockWithin(waiting.get(), LOCK_SH, deadline, stopFlag, kMaxPause)) waiting.reset();
    if (!LockWithin(lock.get(), LOCK_EX, deadline, stopFlag, kMaxPause)) return 0;
  }
  auto* r = new (std::nothrow) Reservation{std::move(lock), std::move(waitPath)};
  if (r == nullptr) return 0;
  std::lock_guard<std::mutex> guard(g_reservationsLock);
  g_reservations.insert(r);
  return reinterpret_cast<uintptr_t>(r);
}

int ModemRequested(uintptr_t handle) {
  std::string waitPath;
  {
    std::lock_guard<std::mutex> guard(g_reservationsLock);
    auto* r = reinterpret_cast<Reservation*>(handle);
    if (g_reservations.count(r) == 0) return 0;
    waitPath = r->waitPath;
  }
  UniqueFd probe = OpenRegularFile(waitPath, O_RDWR);
  if (!probe) return 0;  // nobody has waited yet
  if (TryLock(probe.get(), LOCK_EX)) return 0;  // released when probe closes
  return errno == EWOULDBLOCK ? 1 : 0;
}

void ModemRelease(uintptr_t handle) {
  Reservation* r = reinterpret_cast<Reservation*>(handle);
  {
    std::lock_guard<std::mutex> guard(g_reservationsLock);
    if (g_reservations.erase(r) == 0) return;
  }
  delete r;  // closing the file ends the flock
}

}  // extern "C"
