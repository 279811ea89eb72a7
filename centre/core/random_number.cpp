// The centre's random numbers (see random_number.h).
#include "centre/core/random_number.h"

#include <sys/random.h>

#include <chrono>
#include <mutex>

namespace {

std::mutex g_randomLock;  // guards g_seeded and g_state
bool g_seeded = false;
uint32_t g_state = 0;

uint32_t Seed() {
  uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
  // No random source yet (early boot): the steady clock's nanoseconds still
  // differ between two starts in one second.
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

uint32_t NextRandomNumber() {
  std::lock_guard<std::mutex> hold(g_randomLock);
  if (!g_seeded) {
    g_state = Seed();
    g_seeded = true;
  }
  g_state = NextRandomStep(g_state);
  return g_state;
}
