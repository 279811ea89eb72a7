// The statistics walk over an account's quota files (see account_statistics.h).
#include "shared/accounts/account_statistics.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <span>

#include "platform/safe_open.h"
#include "shared/accounts/quota.h"
#include "shared/frame/system_time.h"
#include "shared/queue/counter_file.h"

namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, since it indexes kDays. Example: (2024, 2) gives 29 and (2023, 2)
  // gives 28.
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// The day counters of a quota file; false when it is missing or no regular file.
bool ReadQuotaCounters(const std::string& path, std::array<uint32_t, kCounterSlots>& counters) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd) return false;
  std::string bytes;
  bytes.resize(kCounterFileBytes);
  size_t got = 0;
  // Reads at increasing offsets until the block is full or a read ends or fails; got then holds
  // how many bytes arrived.
  while (got < bytes.size()) {
    const ssize_t n = pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;  // what could not be read counts as 0
    got += static_cast<size_t>(n);
  }
  // Only the bytes read are decoded; both callers pass zeroed counters, so slots the file does not
  // reach stay 0.
  DecodeCounterBlock(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), got),
                     counters);
  return true;
}

}  // namespace

const char* MonthName(int month) { return month >= 1 && month <= 12 ? kMonthNames[month - 1] : ""; }

std::vector<StatisticsFigure> StatisticsFigures(const std::function<std::string(int)>& fileOfYear, int currentYear) {
  std::vector<StatisticsFigure> figures;
  // A year without a readable file adds nothing, and the walk still goes on to later years.
  for (int year = 2000; year <= currentYear; ++year) {
    std::array<uint32_t, kCounterSlots> counters{};
    if (!ReadQuotaCounters(fileOfYear(year), counters)) continue;
    for (int month = 1; month <= 12; ++month) {
      uint64_t total = 0;
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        const uint32_t count = counters[CounterSlot(year, month, day)];
        if (count == 0) continue;
        total += count;
        figures.push_back({year, month, day, count});
      }
      // Days come first, then the total with day 0. Example: 5 on the 3rd and 2 on the 10th give
      // (3, 5), (10, 2), then (0, 7); a month without messages adds nothing.
      if (total != 0) figures.push_back({year, month, 0, total});
    }
  }
  return figures;
}

QuotaCounts ReadUserQuotaCounts(std::string_view account) {
  QuotaCounts counts;
  const SYSTEMTIME now = GetLocalSystemTime();
  std::array<uint32_t, kCounterSlots> counters{};
  // The current year's file by local time; when it is missing or not a regular file, both counts
  // stay 0.
  if (!ReadQuotaCounters(QuotaFileName(account, now.wYear), counters)) return counts;
  counts.today = counters[CounterSlot(now.wYear, now.wMonth, now.wDay)];
  counts.month = MonthCounterSum(counters.data(), now.wYear, now.wMonth);
  return counts;
}
