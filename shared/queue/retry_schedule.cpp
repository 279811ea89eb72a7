// The retry schedule of messages and links, read from [TARSK] at every call.
// Used by the outbound link threads and the receipt threads.
#include "shared/queue/retry_schedule.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "shared/settings/tarsk_settings.h"

namespace {

// (m x (count - k) when m is not 0, else 1) x d, capped at x when x is set.
// The product saturates: absurd settings give a very long wait, never a
// wrapped one that would make a message due at once.
uint64_t GrowingDelay(uint32_t count, uint32_t d, uint32_t m, uint32_t k, uint32_t x) {
  constexpr uint64_t kLongest = uint64_t{1} << 40;  // seconds; beyond any real schedule
  uint64_t factor = m != 0 ? static_cast<uint64_t>(m) * (count - k) : 1u;
  uint64_t delay = (d != 0 && factor > kLongest / d) ? kLongest : factor * d;
  if (x != 0 && x < delay) delay = x;
  return delay;
}

}  // namespace

int IsRetryDue(uint32_t attempts, const SYSTEMTIME& lastRetry) {
  if (attempts == 0 || lastRetry.wYear == 0) return 1;
  uint32_t d = tarsk::RetryDelay();
  uint32_t m = tarsk::RetryDelayMultiplier();
  uint32_t k = tarsk::RetryDelayAfterAttempts();
  uint32_t x = tarsk::RetryDelayMax();
  if (k > 0) --k;
  uint64_t delay = k < attempts ? GrowingDelay(attempts, d, m, k, x) : 0;
  time_t due = EpochFromLocalSystemTime(lastRetry) + static_cast<time_t>(delay);
  return time(nullptr) >= due ? 1 : 0;
}

uint32_t GetRetryMaxAttempts() { return tarsk::RetryMaxAttempts(); }

int IsPastRetryMaxAge(int fd) {
  struct statx sx {};
  time_t created = 0;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  } else {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    created = st.st_mtime;
  }
  uint32_t minutes = tarsk::RetryMaxAge();
  return created + static_cast<time_t>(minutes) * 60 < WallClockSeconds() ? 1 : 0;
}

int IsRetryDueAfterMinutes(uint32_t minutes, const SYSTEMTIME& since) {
  if (minutes == 0 || since.wYear == 0) return 1;
  return WallClockSeconds() >= EpochFromLocalSystemTime(since) + static_cast<time_t>(minutes) * 60 ? 1 : 0;
}

time_t NextInitRetryTime(uint32_t failures) {
  time_t now = time(nullptr);
  if (failures == 0) return now;
  uint32_t x = tarsk::InitRetryDelayMax();
  const std::optional<uint32_t> d = tarsk::InitRetryDelay();
  if (!d) {
    uint64_t step = 20ull * failures;
    return now + static_cast<time_t>(x < step ? x : step);
  }
  uint32_t m = tarsk::InitRetryDelayMultiplier();
  uint32_t k = tarsk::InitRetryDelayAfterAttempts();
  if (k > 0) --k;
  if (k >= failures) return now;
  return now + static_cast<time_t>(GrowingDelay(failures, *d, m, k, x));
}

void AddFileTimeSeconds(uint64_t& fileTime, int64_t seconds) {
  fileTime += static_cast<uint64_t>(seconds * 10000000);
}

void AddFileTimeMinutes(uint64_t& fileTime, int64_t minutes) { AddFileTimeSeconds(fileTime, minutes * 60); }
