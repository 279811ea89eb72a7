// Message quotas of accounts (day and month limits counted in <year>.QTA
// files) and the once-a-day refusal report, for the gateway's intake, the
// centre and the configuration program.
#include "shared/accounts/quota.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/unique_fd.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/flush_batch.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"

namespace {

uint32_t LimitOf(uint32_t setting) { return setting == 0 ? kNoMessageLimit : setting; }

std::string FormatText(const char* format, std::string_view account, uint32_t limit) {
  const std::string name(account);
  const int n = std::snprintf(nullptr, 0, format, name.c_str(), limit);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, name.c_str(), limit);
  out.resize(static_cast<size_t>(n));
  return out;
}

bool SameLocalDay(time_t a, time_t b) {
  tm ta{}, tb{};
  localtime_r(&a, &ta);
  localtime_r(&b, &tb);
  return ta.tm_year == tb.tm_year && ta.tm_yday == tb.tm_yday;
}

bool ReadCounters(int fd, std::array<uint32_t, kCounterSlots>& counters) {
  std::array<unsigned char, kCounterFileBytes> bytes{};
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0) return false;
    if (n == 0) break;  // a short file: the rest counts as zero
    got += static_cast<size_t>(n);
  }
  DecodeCounterBlock(std::span<const unsigned char>(bytes.data(), got), counters);
  return true;
}

bool WriteCounters(int fd, const std::array<uint32_t, kCounterSlots>& counters) {
  std::array<unsigned char, kCounterFileBytes> bytes{};
  EncodeCounterBlock(counters, bytes);
  return WriteFileAtWithRetry(fd, bytes.data(), bytes.size(), 0) == static_cast<long>(bytes.size());
}

// Adds delta (negative: gives back, never below 0) to one day's slot under the file's exclusive lock.
bool ChangeDayCount(const std::string& file, unsigned slot, int64_t delta, bool create) {
  LockedFile fd = LockFileWithRetry(file, create ? (O_RDWR | O_CREAT) : O_RDWR, 0666, LOCK_EX, kQuotaFileWaitMs);
  if (!fd) {
    if (create) WriteDebugLogF("CheckUserQuota", "Cannot open %s, messages not counted", file.c_str());
    return false;  // given back: nothing was counted in a file that is not there
  }
  std::array<uint32_t, kCounterSlots> counters{};
  if (!ReadCounters(fd.get(), counters)) return false;
  const int64_t sum = static_cast<int64_t>(counters[slot]) + delta;
  counters[slot] = sum < 0 ? 0 : sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  if (WriteCounters(fd.get(), counters)) return true;
  WriteDebugLogF("CheckUserQuota", "Cannot write %s", file.c_str());
  return false;
}

unsigned TodaysSlot(time_t now, int* year) {
  tm local{};
  localtime_r(&now, &local);
  *year = local.tm_year + 1900;
  return CounterSlot(*year, local.tm_mon + 1, local.tm_mday);
}

// Counts of accounts without limits taken inside a read loop's batch: no
// message can be refused, so they are added once per account and day when
// the batch ends, before any answer goes out.
struct BatchCounts : flush_batch::Carried {
  struct Count {
    std::string account;
    int year;
    unsigned slot;
    int64_t count;
  };
  std::vector<Count> counts;

  int64_t& Of(std::string_view account, int year, unsigned slot) {
    for (Count& c : counts)
      if (c.year == year && c.slot == slot && c.account == account) return c.count;
    return counts.emplace_back(Count{std::string(account), year, slot, 0}).count;
  }
  void Run() override {
    for (const Count& c : counts)
      if (c.count > 0) (void)ChangeDayCount(QuotaFileName(c.account, c.year), c.slot, c.count, true);
  }
};

// The limits of the accounts a read loop's batch has met, read once in the
// batch: a changed account record counts from the next batch.
struct BatchLimits : flush_batch::Carried {
  struct Limits {
    std::string account;
    uint32_t day, month;
  };
  std::vector<Limits> known;
  void Run() override {}
};

void LimitsOf(std::string_view account, uint32_t& day, uint32_t& month) {
  if (!flush_batch::Deferring()) {
    GetUserMessageLimits(account, day, month);
    return;
  }
  BatchLimits& batch = flush_batch::CarriedWork<BatchLimits>();
  for (const auto& l : batch.known) {
    if (l.account == account) {
      day = l.day;
      month = l.month;
      return;
    }
  }
  GetUserMessageLimits(account, day, month);
  batch.known.push_back({std::string(account), day, month});
}

constexpr const char* kUserDayText =
    "Account %s:  message quota exceeded.  Account can send no more than %u messages per day.";
constexpr const char* kUserMonthText =
    "Account %s:  message quota exceeded.  Account can send no more than %u messages per month.";

}  // namespace

void GetDefaultMessageLimits(uint32_t& day, uint32_t& month) {
  const TarskSettings& s = TarskStartSettings();
  day = LimitOf(s.defaultMsgLimitPerDay);
  month = LimitOf(s.defaultMsgLimitPerMonth);
}

void GetUserMessageLimits(std::string_view account, uint32_t& day, uint32_t& month) {
  GetDefaultMessageLimits(day, month);
  if (day == kNoMessageLimit || month == kNoMessageLimit) return;
  SMSUserFileHandle file = nullptr;
  if (SMSOpenUserFile(&file, SMS_USERFILE_READ) == 0) return;
  GatewayUserRecord record{};
  const std::string name(account);
  if (SMSFindUserRecord(file, name.c_str(), &record) != 0) {
    if (record.messagesPerDay != 0) day = record.messagesPerDay;
    if (record.messagesPerMonth != 0) month = record.messagesPerMonth;
  }
  SMSCloseUserFile(file);
}

std::string QuotaFileName(std::string_view account, int year) {
  return GetUsersDirectory(account) + std::to_string(year) + ".QTA";
}

std::string MMSUserQuotaFileName(std::string_view user, int year) {
  std::string name(user);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '-';
  return GetMMSUserDirectory(user) + name + "-" + std::to_string(year) + ".QTA";
}

std::string QuotaErrorMarkerName(std::string_view account) { return GetUsersDirectory(account) + "QUOTA.ERR"; }

uint64_t MonthCounterSum(const uint32_t* counters, int year, int month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  unsigned days = kDays[month - 1];
  if (month == 2 && year % 4 == 0) days = 29;
  const unsigned first = CounterSlot(year, month, 1);
  uint64_t sum = 0;
  for (unsigned slot = first; slot < first + days && slot < kCounterSlots; ++slot) sum += counters[slot];
  return sum;
}

int CheckDayCounterQuota(const DayCounterQuota& quota, std::string_view account, std::string* text, uint32_t count,
                         bool checkOnly, time_t now) {
  if (text != nullptr) text->clear();
  tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  // A count takes the file for itself from its read to its write, so no
  // other count of the same file (thread or program) comes between.
  LockedFile fd = LockFileWithRetry(quota.file, checkOnly ? (O_RDONLY | O_CREAT) : (O_RDWR | O_CREAT), 0666,
                                    checkOnly ? LOCK_SH : LOCK_EX, kQuotaFileWaitMs);
  if (!fd) {
    WriteDebugLogF("CheckUserQuota", "Cannot open %s, message allowed", quota.file.c_str());
    return 1;
  }
  std::array<uint32_t, kCounterSlots> counters{};
  if (!ReadCounters(fd.get(), counters)) return 1;
  const unsigned slot = CounterSlot(year, month, local.tm_mday);
  // 64-bit sums: a count can never wrap round into an allowed one.
  const uint64_t today = counters[slot];
  const uint64_t thisMonth = MonthCounterSum(counters.data(), year, month);
  std::string refusal;
  if (quota.dayLimit < count + today) {
    refusal = FormatText(quota.dayText, account, quota.dayLimit);
  } else if (quota.monthLimit < count + thisMonth) {
    refusal = FormatText(quota.monthText, account, quota.monthLimit);
  }
  if (refusal.empty()) {
    if (!checkOnly) {
      const uint64_t sum = today + count;
      counters[slot] = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
      if (!WriteCounters(fd.get(), counters)) WriteDebugLogF("CheckUserQuota", "Cannot write %s", quota.file.c_str());
    }
    return 1;
  }
  if (text != nullptr) *text = std::move(refusal);
  return 0;
}

int CheckUserQuotaAt(std::string_view account, std::string* text, uint32_t count, bool checkOnly, time_t now) {
  if (text != nullptr) text->clear();
  if (account.size() == 11 && strncasecmp(account.data(), kLocalSystemAccount, 11) == 0) return 1;
  tm local{};
  localtime_r(&now, &local);
  DayCounterQuota quota;
  LimitsOf(account, quota.dayLimit, quota.monthLimit);
  const int year = local.tm_year + 1900;
  if (quota.dayLimit == kNoMessageLimit && quota.monthLimit == kNoMessageLimit && flush_batch::Deferring()) {
    if (!checkOnly) flush_batch::CarriedWork<BatchCounts>().Of(account, year, CounterSlot(year, local.tm_mon + 1, local.tm_mday)) += count;
    return 1;
  }
  quota.file = QuotaFileName(account, year);
  quota.dayText = kUserDayText;
  quota.monthText = kUserMonthText;
  // The marker's name is made only for a refusal.
  std::string refusal;
  if (CheckDayCounterQuota(quota, account, &refusal, count, checkOnly, now) != 0) return 1;
  ReportOnceADay(QuotaErrorMarkerName(account), refusal, now);
  if (text != nullptr) *text = std::move(refusal);
  return 0;
}

void ReturnUserQuotaAt(std::string_view account, uint32_t count, time_t now) {
  if (count == 0) return;
  if (account.size() == 11 && strncasecmp(account.data(), kLocalSystemAccount, 11) == 0) return;
  tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  const unsigned slot = CounterSlot(year, local.tm_mon + 1, local.tm_mday);
  int64_t back = count;
  // What the thread's batch counted is not in the file yet.
  if (BatchCounts* batch = flush_batch::FindCarriedWork<BatchCounts>()) {
    int64_t& carried = batch->Of(account, year, slot);
    const int64_t taken = std::min(carried, back);
    carried -= taken;
    back -= taken;
  }
  if (back > 0) (void)ChangeDayCount(QuotaFileName(account, year), slot, -back, false);
}

void ReturnDayCounterQuota(const std::string& file, uint32_t count, time_t now) {
  if (count == 0) return;
  int year = 0;
  (void)ChangeDayCount(file, TodaysSlot(now, &year), -static_cast<int64_t>(count), false);  // traced there
}

bool AddDayCounter(const std::string& file, uint32_t count, time_t now) {
  if (count == 0) return true;
  int year = 0;
  return ChangeDayCount(file, TodaysSlot(now, &year), count, true);
}

void ReturnUserQuota(std::string_view account, uint32_t count) { ReturnUserQuotaAt(account, count, time(nullptr)); }

int CheckUserQuota(std::string_view account, std::string* text, uint32_t count, bool checkOnly) {
  return CheckUserQuotaAt(account, text, count, checkOnly, time(nullptr));
}

bool ReportOnceADay(const std::string& marker, std::string_view text, time_t now) {
  struct stat st {};
  if (stat(marker.c_str(), &st) == 0) {
    if (SameLocalDay(st.st_mtime, now)) return false;
    unlink(marker.c_str());
  }
  (void)CreateDirectoryPath(marker);  // a failure shows at the creation below
  // Exclusive creation: of two reporters at once only one goes on.
  UniqueFd created(open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!created) return false;
  // The marker's date is the day of the report, also with a supplied clock.
  const timespec times[2] = {{now, 0}, {now, 0}};
  futimens(created.get(), times);
  created.reset();
  WriteEventLog(kAlertWarning, text);
  return true;
}

void ReportQuotaError(std::string_view account, std::string_view text) {
  ReportOnceADay(QuotaErrorMarkerName(account), text, time(nullptr));
}
