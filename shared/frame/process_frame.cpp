// The smaller items of the process frame: the stop flag and live-thread count,
// counted zero-filled memory, the thread frame, the console control handler.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/signals.h"
#include "platform/sleep.h"
#include "shared/frame/exception_log.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"

std::atomic<int> StopRequested{0};
std::atomic<int> LiveThreadCount{0};

namespace {
// The waits of the layers below see the stop too.
[[maybe_unused]] const bool g_stopFlagShared = (SetProcessStopFlag(&StopRequested), true);
}  // namespace

// ---- Memory -------------------------------------------------------------------
// Each block carries a header with its usable size, so that GWrealloc can zero
// what it adds; callers get 64 bytes more than they asked for.
namespace {

constexpr size_t kHeader = 16;  // keeps the caller's block 16-byte aligned
constexpr size_t kSlack = 64;
std::atomic<long> g_liveBlocks{0};

size_t& BlockSize(void* base) { return *static_cast<size_t*>(base); }

void TraceBlocks(const char* tag) {
  if (g_Trace.debug2.load()) WriteDebugLogF(tag, "Memory blocks = %u", static_cast<unsigned>(g_liveBlocks.load()));
}

}  // namespace

void* GWmalloc(size_t size) {
  if (size > SIZE_MAX - kHeader - kSlack) return nullptr;
  void* base = std::calloc(1, kHeader + size + kSlack);
  if (!base) return nullptr;
  BlockSize(base) = size + kSlack;
  g_liveBlocks.fetch_add(1);
  TraceBlocks("GWmalloc");
  return static_cast<char*>(base) + kHeader;
}

void* GWrealloc(void* block, size_t size) {
  if (!block) return GWmalloc(size);
  if (size > SIZE_MAX - kHeader - kSlack) return nullptr;
  void* base = static_cast<char*>(block) - kHeader;
  size_t old = BlockSize(base);
  void* grown = std::realloc(base, kHeader + size + kSlack);
  if (!grown) return nullptr;  // the old block stays valid
  if (size + kSlack > old) std::memset(static_cast<char*>(grown) + kHeader + old, 0, size + kSlack - old);
  BlockSize(grown) = size + kSlack;
  return static_cast<char*>(grown) + kHeader;
}

int GWfree(void* block) {
  if (!block) return 1;  // nothing to give back
  std::free(static_cast<char*>(block) - kHeader);
  long count = g_liveBlocks.load();
  while (count > 0 && !g_liveBlocks.compare_exchange_weak(count, count - 1)) {
  }
  TraceBlocks("GWfree");
  return 1;
}

long GWLiveBlockCount() { return g_liveBlocks.load(); }

// ---- Thread frame -------------------------------------------------------------
ThreadFrame::ThreadFrame(const char* description) {
  LiveThreadCount.fetch_add(1);
  number_ = AssignThreadNumber(description);
  InstallExceptionHandlers();
}

namespace {
thread_local std::vector<std::function<void()>> t_atFrameEnd;
struct EndSignal {
  std::mutex lock;
  std::condition_variable ended;
};
// Never destroyed: a detached thread may still signal its end while the
// process runs its exit handlers.
EndSignal& Ends() {
  static EndSignal* const ends = new EndSignal;
  return *ends;
}
}  // namespace

void SignalThreadEnded() {
  EndSignal& e = Ends();
  // Taken once, so a waiter between its look at the counts and its wait is woken.
  { std::lock_guard<std::mutex> hold(e.lock); }
  e.ended.notify_all();
}

bool WaitForThreadsToEnd(const Deadline& deadline, const std::function<bool()>& busy) {
  EndSignal& e = Ends();
  const auto ended = [&] { return LiveThreadCount.load() <= 0 && (!busy || !busy()); };
  // The stop's own wait: a stop does not end it, a limit always does.
  const Deadline limit = deadline.Sooner(Deadline::After(kLongestThreadEndWait));
  std::unique_lock<std::mutex> lock(e.lock);
  return WaitCondition(e.ended, lock, limit, nullptr, ended) == WaitEnd::kReady;
}

void AtThreadFrameEnd(std::function<void()> work) { t_atFrameEnd.push_back(std::move(work)); }

ThreadFrame::~ThreadFrame() {
  auto work = std::move(t_atFrameEnd);
  t_atFrameEnd.clear();
  for (auto& w : work) w();
  ReleaseThreadNumber();
  LiveThreadCount.fetch_sub(1);
  SignalThreadEnded();
}

bool SleepUnlessStopped(unsigned ms) {
  return SleepUntil(Deadline::After(std::chrono::milliseconds(ms)), &StopRequested);
}

// ---- Console control ---------------------------------------------------------
// The console event numbers HandlerRoutine takes; each stop signal stands for
// one of them.
namespace {
constexpr int kCtrlC = 0, kCtrlBreak = 1, kCtrlClose = 2, kCtrlLogoff = 5, kCtrlShutdown = 6;

// A hang-up is the terminal going away: the console's close event.
void OnStopSignal(int signalNumber) {
  int event = signalNumber == SIGINT ? kCtrlC : signalNumber == SIGQUIT ? kCtrlBreak
            : signalNumber == SIGTERM ? kCtrlShutdown : signalNumber == SIGHUP ? kCtrlClose : kCtrlLogoff;
  HandlerRoutine(event);
}
}  // namespace

int HandlerRoutine(int event) {
  if (event == kCtrlC || event == kCtrlBreak || event == kCtrlClose || event == kCtrlShutdown) {
    StopRequested.store(1);
    WakeSleepers();
    WriteDebugLog("HandlerRoutine", "Initiating shutdown...");
  }
  return 1;
}

void InstallConsoleHandler() { InstallStopSignalHandlers(&StopRequested, OnStopSignal); }
