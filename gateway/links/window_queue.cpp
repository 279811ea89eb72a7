// Windowed submission: the queue of jobs lent to a protocol library and the
// recording of their outcomes as they complete.
#include "gateway/links/window_queue.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/links/segment_lock.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"

namespace {
// One lock guards the jobs_ and handedOver_ lists of every queue.
std::mutex WindowQueuesLock;  // guards the job list of every WindowQueue
}  // namespace

WindowQueue::WindowQueue(OutcomeRules rules, WindowNames names) : rules_(std::move(rules)), names_(names) {}

void WindowQueue::Wake(void* context) {
  auto* queue = static_cast<WindowQueue*>(context);
  // Counts each completion and signals only once the batch is full. With wakeBatch 8, the first
  // seven calls return here and the eighth flushes; with a batch of 1, every call signals.
  if (queue->unsignalled_.fetch_add(1) + 1 < queue->wakeBatch.load()) return;
  queue->FlushWake();
}

void WindowQueue::FlushWake() {
  // The exchange clears the count and tests it in one step, so a full batch is signalled once, and
  // nothing is signalled when no completions are pending.
  if (unsignalled_.exchange(0) > 0) wake.Signal();
}

void WindowQueue::Add(std::unique_ptr<WindowJob> job) {
  size_t depth;
  {
    std::lock_guard<std::mutex> lock(WindowQueuesLock);
    jobs_.push_back(std::move(job));
    depth = jobs_.size();
  }
  if (g_GatewaySettings.debug) WriteDebugLogF(names_.queue, "Depth %zu", depth);
}

void WindowQueue::CancelAll() {
  std::lock_guard<std::mutex> lock(WindowQueuesLock);
  for (auto& job : jobs_) job->Cancel();
}

size_t WindowQueue::Depth() {
  std::lock_guard<std::mutex> lock(WindowQueuesLock);
  return jobs_.size();
}

// The caller must hold WindowQueuesLock. Jobs that were handed over come first. After that, the
// first done job is taken even when earlier jobs are still pending, so outcomes can be recorded
// out of submission order.
std::unique_ptr<WindowJob> WindowQueue::TakeOffLocked(bool& fromWindow) {
  std::unique_ptr<WindowJob> job;
  fromWindow = false;
  if (!handedOver_.empty()) {
    job = std::move(handedOver_.front());
    handedOver_.pop_front();
    return job;
  }
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->Done(); });
  if (it == jobs_.end()) return job;
  job = std::move(*it);
  jobs_.erase(it);
  // Only window jobs are traced by the caller; FreePlace already traced the ones it handed over.
  fromWindow = true;
  return job;
}

void WindowQueue::TracedTakeOff(const WindowJob& job, size_t depth) {
  WriteDebugLog(names_.check, job.TraceId());
  if (g_GatewaySettings.debug) WriteDebugLogF(names_.queue, "Depth %zu", depth);
}

void WindowQueue::Record(WindowJob& job) {
  bool holdBack = false;
  SendResult result = job.Result(holdBack);
  // Reflects only the most recently recorded job: a later job's outcome overwrites an earlier
  // request to hold back.
  throttled.store(holdBack ? 1 : 0);
  // A windowed failure never raised the link-down flag (only the link
  // checks do), so a final one has nothing to clear.
  if (job.message) RecordSendResult(rules_, *job.message, result);
}

unsigned WindowQueue::Complete(unsigned n) {
  unsigned taken = 0;
  // One settings batch covers every outcome recorded in this call.
  IniReadBatch settings(kLinkSettingsRecheck);  // for recording every job taken off here
  // Runs n + 1 rounds, so n = 0 still records one job; the 64-bit counter keeps round <= n from
  // looping forever when n is the largest unsigned.
  for (uint64_t round = 0; round <= n; ++round) {
    std::unique_ptr<WindowJob> job;
    bool fromWindow = false;
    size_t depth = 0;
    {
      std::lock_guard<std::mutex> lock(WindowQueuesLock);
      job = TakeOffLocked(fromWindow);
      depth = jobs_.size();
    }
    // Stops at the first round that finds nothing done.
    if (!job) break;
    ++taken;
    if (fromWindow) TracedTakeOff(*job, depth);
    Record(*job);
  }
  return taken;
}

bool WindowQueue::FreePlace(size_t backlog) {
  std::unique_ptr<WindowJob> job;
  size_t depth = 0;
  bool handOver = false;
  {
    std::lock_guard<std::mutex> lock(WindowQueuesLock);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->Done(); });
    if (it == jobs_.end()) return false;
    job = std::move(*it);
    jobs_.erase(it);
    depth = jobs_.size();
    // Decided under the same lock as the take-off. With backlog 2 and two jobs already waiting,
    // the job is recorded here instead.
    handOver = handedOver_.size() < backlog;
  }
  TracedTakeOff(*job, depth);
  if (handOver) {
    {
      std::lock_guard<std::mutex> lock(WindowQueuesLock);
      handedOver_.push_back(std::move(job));
    }
    // Wakes a completion thread to record the handed-over job.
    wake.Signal();
  } else {
    Record(*job);  // on the link thread, inside its scan's settings batch
  }
  return true;
}

void WindowQueue::RunCompletionThread() {
  ThreadFrame frame(names_.helper);
  // The start is announced on progress, so whoever waits for the thread can see that it is alive.
  running.fetch_add(1);
  progress.Signal();
  WriteDebugLog(names_.helper, "Start Thread");
  while (!StopRequested.load() && !stop.load()) {
    Complete(500000);
    // Waits 1 s while jobs are in the window and 5 s when it is empty, unless Wake or FreePlace
    // signals sooner.
    wake.Wait(Depth() > 0 ? 1000 : 5000);
  }
  WriteDebugLog(names_.helper, "End Thread");
  running.fetch_sub(1);
  progress.Signal();  // the thread holds its share of the queue until it returns
}

void WindowQueue::Abandon(const std::shared_ptr<WindowQueue>& queue, std::string_view link) {
  {
    std::lock_guard<std::mutex> lock(WindowQueuesLock);
    // The job objects stay in their lists because the library may still write them; only each held
    // file is released, and the message is reset so that a later Record skips it.
    for (auto* list : {&queue->jobs_, &queue->handedOver_}) {
      for (auto& job : *list) {
        if (!job->message) continue;
        ClaimedMessage& m = *job->message;
        m.claim.Release();
        ReleaseSARLock(m.fileName, m.account, link, true, m.sarLock);
        job->message.reset();
      }
    }
  }
  static std::mutex abandonedLock;
  // Holding the shared_ptr keeps the queue, its jobs and its wake events alive for any late writes
  // or Wake calls from the library.
  static auto* abandoned = new std::vector<std::shared_ptr<WindowQueue>>();  // never freed: the library may still write the jobs
  std::lock_guard<std::mutex> lock(abandonedLock);
  abandoned->push_back(queue);
}
