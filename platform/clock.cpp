// The steady clock's seam (see clock.h).
#include "platform/clock.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/sleep.h"

namespace {
std::atomic<bool> g_moved{false};          // a MovedClockForTests lives
std::atomic<int64_t> g_movedNow{0};        // its time, in the steady clock's ticks
std::atomic<uint64_t> g_movedLooks{0};     // reads of it, for AwaitLooks
// Added to the steady clock once a moved clock ended ahead of it, so that
// time never steps back: deadlines set while it was moved keep their meaning.
std::atomic<int64_t> g_ahead{0};

int64_t RealTicks() {
  return std::chrono::steady_clock::now().time_since_epoch().count() + g_ahead.load(std::memory_order_relaxed);
}
}  // namespace

SteadyTime SteadyNow() {
  if (!g_moved.load(std::memory_order_acquire)) return SteadyTime(std::chrono::steady_clock::duration(RealTicks()));
  g_movedLooks.fetch_add(1, std::memory_order_relaxed);
  return SteadyTime(std::chrono::steady_clock::duration(g_movedNow.load(std::memory_order_acquire)));
}

bool SteadyClockMoved() { return g_moved.load(std::memory_order_relaxed); }

MovedClockForTests::MovedClockForTests() {
  g_movedNow.store(RealTicks(), std::memory_order_release);
  g_moved.store(true, std::memory_order_release);
}

MovedClockForTests::~MovedClockForTests() {
  const int64_t ahead = g_movedNow.load() - RealTicks();
  if (ahead > 0) g_ahead.fetch_add(ahead);
  g_moved.store(false, std::memory_order_release);
  WakeSleepers();  // back on real time: a pause looks again
}

void MovedClockForTests::Advance(std::chrono::steady_clock::duration span) {
  g_movedNow.fetch_add(span.count(), std::memory_order_acq_rel);
  WakeSleepers();
}

bool MovedClockForTests::AwaitLooks(uint64_t looks) const {
  const uint64_t until = g_movedLooks.load() + looks;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_movedLooks.load() < until) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}
