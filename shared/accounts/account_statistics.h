// An account's message statistics from its yearly quota files (<year>.QTA):
// the count of every day with messages and every month's total, from 2000
// to the current year, and today's and this month's counts. The web
// administration and the configuration program word the figures each in
// their own lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One figure: a day's count, or with day 0 the month's total.
struct StatisticsFigure {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 0: the month's total
  uint64_t count = 0;
};
// For every year from 2000 to currentYear whose file exists: each day with a
// non-zero count in calendar order, each month's total after its days (when
// not 0). February has 29 days in years divisible by 4. A short file counts
// 0 beyond its end.
std::vector<StatisticsFigure> StatisticsFigures(const std::function<std::string(int)>& fileOfYear, int currentYear);
// "January" to "December".
const char* MonthName(int month);

// Today's count and this month's sum from the current year's quota file of
// the account; both 0 when it is missing.
struct QuotaCounts {
  uint32_t today = 0;
  uint64_t month = 0;
};
QuotaCounts ReadUserQuotaCounts(std::string_view account);
