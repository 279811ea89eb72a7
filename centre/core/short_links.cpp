// Short links (see short_links.h). Two generators, A and B, step under the
// counter lock; the code is V = A x 65536 + B in base 64.
#include "centre/core/short_links.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "shared/frame/dunmer_binding.h"
#include "shared/settings/pavo_settings.h"

namespace {

constexpr unsigned kTries = 5;
constexpr size_t kCodeDigits = 8;
constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
constexpr std::string_view kPrefix = "/MZ/";
constexpr unsigned kDefaultRetainDays = 30;

pid_t g_seededBy = 0;  // guarded by TimeCounterLock: a forked child seeds its own
uint32_t g_a = 0, g_b = 0;

uint32_t Step(uint32_t x) { return x * 1345u + 9876543u; }

// B from the system's random source: two centres started in the same
// second and millisecond would otherwise draw the same codes.
uint32_t SeedB() {
  uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

uint64_t NextValue() {
  std::lock_guard<std::mutex> hold(TimeCounterLock());
  if (g_seededBy != ::getpid()) {
    g_a = static_cast<uint32_t>(std::time(nullptr));
    g_b = SeedB();
    g_seededBy = ::getpid();
  }
  g_a = Step(g_a);
  g_b = Step(g_b);
  return static_cast<uint64_t>(g_a) * 65536u + g_b;
}

}  // namespace

std::mutex& TimeCounterLock() {
  static std::mutex lock;
  return lock;
}

unsigned ShortLinkRetainDays() {
  const long long days = pavo::DataRetainDays();
  return days <= 0 ? kDefaultRetainDays : static_cast<unsigned>(std::min<long long>(days, UINT32_MAX / 86400));
}

std::string ShortLinkCode(uint64_t value) {
  std::string code(kCodeDigits, kDigits[0]);
  for (size_t i = kCodeDigits; i-- > 0; value /= kDigits.size()) code[i] = kDigits[value % kDigits.size()];
  return code;
}

bool ShortenURLPath(std::string_view linkPath, std::string& out) {
  out.clear();
  const DunmerApi* dunmer = DunmerEntryPoints();
  if (dunmer == nullptr || dunmer->sqlShortURLAdd == nullptr || dunmer->sqlShortURLGet == nullptr) return false;
  const std::string path(linkPath);
  for (unsigned attempt = 0; attempt < kTries; ++attempt) {
    const std::string code = ShortLinkCode(NextValue());
    char known[8];
    if (dunmer->sqlShortURLGet(code.c_str(), known, sizeof known) != 0) continue;
    if (dunmer->sqlShortURLAdd(code.c_str(), path.c_str()) == 0) return false;
    out = std::string(kPrefix) + code;
    return true;
  }
  return false;
}
