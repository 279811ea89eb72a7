// The plans of the gateway's worker threads (how many of each main starts)
// and the wake events of the inbound threads.
#include "gateway/core/gateway_threads.h"

#include "gateway/core/gateway_settings.h"
#include "shared/settings/link_settings.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_registry.h"

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace {
// A mistyped count (say 1000000000) must neither exhaust memory building the
// plan nor start more threads than the registry can number.
constexpr long long kMaxThreadsPerEntry = kThreadSlots;
}  // namespace

std::vector<unsigned> LinkThreadPlan() {
  std::vector<unsigned> plan;
  for (const tarsk::ConfiguredLink& link : tarsk::ConfiguredLinks()) {
    // The section is the one the key names, as it is written.
    long long count = link_section::ThreadCount(link.name);
    if (count < 1) count = 1;
    if (count > kMaxThreadsPerEntry) count = kMaxThreadsPerEntry;
    plan.insert(plan.end(), static_cast<size_t>(count), link.number);
  }
  return plan;
}

std::vector<std::pair<InboundThread, int>> InboundThreadPlan(long long twoWayThreadCount, bool receipts) {
  if (twoWayThreadCount < 1) twoWayThreadCount = 1;
  if (twoWayThreadCount > kMaxThreadsPerEntry / 2) twoWayThreadCount = kMaxThreadsPerEntry / 2;
  std::vector<std::pair<InboundThread, int>> plan{{InboundThread::SMS, 1}, {InboundThread::SMS, 2}};
  if (receipts) plan.emplace_back(InboundThread::Receipts, 1);
  for (long long i = 1; i < twoWayThreadCount; ++i) {
    plan.emplace_back(InboundThread::SMS, 0);
    plan.emplace_back(InboundThread::SMS, 2);
  }
  if (twoWayThreadCount > 1 && receipts) plan.emplace_back(InboundThread::Receipts, 0);
  return plan;
}

WakeEvent InboundWakeEvents[2];

void WakeEvent::Signal() {
  if (signalled_.exchange(true)) return;  // whoever set it saw to the sleepers
  if (sleepers_.load() == 0) return;      // a later Wait finds the flag set
  { std::lock_guard<std::mutex> hold(lock_); }  // a sleeper between its look and its sleep gets there first
  cv_.notify_one();
}

bool WakeEvent::Wait(unsigned timeoutMs) {
  if (signalled_.load(std::memory_order_relaxed) && signalled_.exchange(false)) return true;
  if (timeoutMs == 0) return false;
  std::unique_lock<std::mutex> hold(lock_);
  sleepers_.fetch_add(1);
  bool got = cv_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return signalled_.exchange(false); });
  sleepers_.fetch_sub(1);
  return got;
}
