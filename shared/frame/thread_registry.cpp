// The 4096-slot thread registry that numbers threads for the trace log and
// names them in EXCEPT.LOG. Each thread writes only its own slot; a free slot
// is claimed with a compare-and-swap so that two starting threads never share one.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "shared/frame/frame_internal.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr uint32_t kClaiming = 0xFFFFFFFFu;  // taken, description not yet written
constexpr size_t kDescriptionChars = 99;

struct ThreadSlot {
  std::atomic<uint32_t> owner{0};  // kernel thread id, 0 = free
  char description[kDescriptionChars + 1] = {};
};

ThreadSlot g_threadTable[kThreadSlots];
std::mutex g_descriptionLock;  // guards reads of other threads' descriptions
thread_local unsigned t_number = 0;

uint32_t AskedKernelThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Bumped in the child of a fork, whose one thread has a new id.
std::atomic<uint32_t> g_forks{0};

// Asked for every trace line: kept by the thread rather than a system call each time.
uint32_t KernelThreadId() {
  static const int watched = ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); });
  (void)watched;
  thread_local uint32_t id = 0;
  thread_local uint32_t forks = 0;
  const uint32_t now = g_forks.load(std::memory_order_relaxed);
  if (id == 0 || forks != now) {
    id = AskedKernelThreadId();
    forks = now;
  }
  return id;
}

}  // namespace

unsigned AssignThreadNumber(const char* description) {
  uint32_t tid = KernelThreadId();
  for (int i = 0; i < kThreadSlots; ++i) {
    uint32_t expected = 0;
    if (!g_threadTable[i].owner.compare_exchange_strong(expected, kClaiming)) continue;
    {
      std::lock_guard<std::mutex> lock(g_descriptionLock);
      std::strncpy(g_threadTable[i].description, description ? description : "", kDescriptionChars);
      g_threadTable[i].description[kDescriptionChars] = 0;
    }
    g_threadTable[i].owner.store(tid);
    t_number = static_cast<unsigned>(i + 1);
    if (g_Trace.debug2.load()) WriteDebugLog("AssignThreadNumber", g_threadTable[i].description);
    return t_number;
  }
  return 0;
}

unsigned ReleaseThreadNumber() {
  unsigned number = CurrentThreadNumber();
  if (number == 0) return 0;
  ThreadSlot& slot = g_threadTable[number - 1];
  if (g_Trace.debug2.load()) WriteDebugLog("ReleaseThreadNumber", slot.description);
  {
    std::lock_guard<std::mutex> lock(g_descriptionLock);
    slot.description[0] = 0;
  }
  slot.owner.store(0);
  t_number = 0;
  return number;
}

unsigned CurrentThreadNumber() {
  uint32_t tid = KernelThreadId();
  if (t_number != 0 && g_threadTable[t_number - 1].owner.load() == tid) return t_number;
  t_number = 0;
  for (int i = 0; i < kThreadSlots; ++i)
    if (g_threadTable[i].owner.load() == tid) return t_number = static_cast<unsigned>(i + 1);
  return 0;
}

std::string ThreadDescription(unsigned number) {
  if (number == 0 || number > static_cast<unsigned>(kThreadSlots)) return "";
  std::lock_guard<std::mutex> lock(g_descriptionLock);
  return g_threadTable[number - 1].description;
}

void ClearThreadTable() {
  std::lock_guard<std::mutex> lock(g_descriptionLock);
  for (ThreadSlot& slot : g_threadTable) {
    slot.owner.store(0);
    slot.description[0] = 0;
  }
}

namespace frame_internal {

unsigned SignalSafeThreadNumber() {
  uint32_t tid = AskedKernelThreadId();  // no thread-local storage in a signal handler
  for (int i = 0; i < kThreadSlots; ++i)
    if (g_threadTable[i].owner.load() == tid) return static_cast<unsigned>(i + 1);
  return 0;
}

// The crashing thread reads its own slot, which only it writes.
const char* SlotDescription(unsigned number) {
  if (number == 0 || number > static_cast<unsigned>(kThreadSlots)) return "";
  return g_threadTable[number - 1].description;
}

}  // namespace frame_internal
