// Pacing of sends: the interval waits of the link threads and the
// process-wide list of per-account pacing records (SMPP server, SMPP intake,
// web interface).
#include "shared/accounts/send_pacing.h"

#include <strings.h>

#include <forward_list>
#include <mutex>
#include <new>

#include "shared/frame/process_frame.h"
#include "shared/frame/system_time.h"

uint32_t GetSystemTickCount() { return static_cast<uint32_t>(SteadyMilliseconds()); }

uint32_t WaitSendInterval(uint32_t intervalMs, uint32_t lastTick) {
  uint32_t now = GetSystemTickCount();
  if (intervalMs == 0) return now;
  // 64-bit so that an interval above 2^31 cannot make the bound wrap.
  const uint64_t maxSleeps = 2ull * intervalMs;
  for (uint64_t sleeps = 0; static_cast<uint32_t>(now - lastTick) < intervalMs && StopRequested.load() == 0 &&
                            sleeps < maxSleeps;
       ++sleeps) {
    (void)SleepUnlessStopped(1);  // a stop ends the loop at its next test
    now = GetSystemTickCount();
  }
  return now;
}

int CheckSendInterval(uint32_t intervalMs, uint32_t& lastTick) {
  const uint32_t now = GetSystemTickCount();
  if (intervalMs != 0 && static_cast<uint32_t>(now - lastTick) < intervalMs) return 0;
  lastTick = now;
  return 1;
}

// ---- Pacing records ----------------------------------------------------------------------

namespace {

struct ThrottleList {
  std::mutex lock;
  // Newest first; forward_list keeps every element where it was made.
  std::forward_list<AccountThrottle> records;
};

ThrottleList& Throttles() {
  // Never destroyed: sessions may still hold records while the process ends.
  static ThrottleList* list = new ThrottleList;
  return *list;
}

std::string_view CutName(std::string_view account) { return account.substr(0, kAccountThrottleNameChars); }

AccountThrottle* FindLocked(ThrottleList& list, std::string_view name) {
  for (AccountThrottle& r : list.records) {
    if (r.name.size() == name.size() && strncasecmp(r.name.data(), name.data(), name.size()) == 0) return &r;
  }
  return nullptr;
}

}  // namespace

AccountThrottle* FindAccountThrottle(std::string_view account) {
  ThrottleList& list = Throttles();
  std::lock_guard guard(list.lock);
  return FindLocked(list, CutName(account));
}

AccountThrottle* AcquireAccountThrottle(std::string_view account) {
  const std::string_view name = CutName(account);
  ThrottleList& list = Throttles();
  std::lock_guard guard(list.lock);
  AccountThrottle* record = FindLocked(list, name);
  if (record == nullptr) {
    try {
      std::string copy(name);
      list.records.emplace_front();
      record = &list.records.front();
      record->name = std::move(copy);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  ++record->users;
  return record;
}

void ReleaseAccountThrottle(AccountThrottle* record) {
  if (record == nullptr) return;
  ThrottleList& list = Throttles();
  std::lock_guard guard(list.lock);
  if (record->users > 0) --record->users;
}

uint32_t AccountThrottleUsers(const AccountThrottle* record) {
  if (record == nullptr) return 0;
  ThrottleList& list = Throttles();
  std::lock_guard guard(list.lock);
  return record->users;
}
