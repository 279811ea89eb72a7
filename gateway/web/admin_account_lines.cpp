// Lines shared by the account and user administration pages.
#include "gateway/web/admin_account_lines.h"

#include <fcntl.h>

#include <array>

#include "platform/safe_open.h"
#include "shared/frame/system_time.h"
#include "shared/queue/counter_file.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

// The day counters of a quota file; false when it is missing or no regular file.
bool ReadQuotaCounters(const std::string& path, std::array<uint32_t, kCounterSlots>& counters) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd) return false;
  std::string bytes;
  bytes.resize(kCounterFileBytes);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;  // what could not be read counts as 0
    got += static_cast<size_t>(n);
  }
  DecodeCounterBlock(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), got),
                     counters);
  return true;
}

}  // namespace

size_t ChooseStartGroup(const std::vector<ListedAccount>& accounts, AccountGroupRule rule, size_t startGroup,
                        std::string_view selected) {
  if (startGroup != 0 || selected.empty() || accounts.size() < rule.singleGroupBelow) return startGroup;
  const std::string wanted(selected);
  for (size_t top = 0; top < accounts.size(); top += rule.groupSize) {
    const size_t last = std::min(top + rule.groupSize, accounts.size()) - 1;
    if (CompareTextNoCase(wanted.c_str(), accounts[top].name.c_str()) >= 0 &&
        CompareTextNoCase(wanted.c_str(), accounts[last].name.c_str()) <= 0)
      return top;
  }
  return 0;
}

void AddGroupLines(page::Fill& fill, const std::vector<ListedAccount>& accounts, AccountGroupRule rule,
                   size_t startGroup, std::string_view textField, std::string_view topField) {
  std::vector<page::Fill> items;
  auto add = [&](size_t top, const std::string& text) {
    items.push_back(page::Fill().Text(textField, text).Text(topField, std::to_string(top)).Selected(top == startGroup));
  };
  if (accounts.size() < rule.singleGroupBelow) {
    add(0, "All Users");
  } else {
    for (size_t top = 0; top < accounts.size(); top += rule.groupSize) {
      const size_t last = std::min(top + rule.groupSize, accounts.size()) - 1;
      add(top, "User " + accounts[top].name + " - " + accounts[last].name);
    }
  }
  fill.Lines(textField, std::move(items), {"<OPTION VALUE=", "<OPTION SELECTED VALUE="});
}

void AddNameLines(page::Fill& fill, const std::vector<ListedAccount>& accounts, AccountGroupRule rule,
                  size_t startGroup, std::string_view selected, std::string_view field) {
  std::vector<page::Fill> items;
  const size_t end = std::min(accounts.size(), startGroup + rule.groupSize);
  for (size_t i = startGroup; i < end; ++i) {
    const ListedAccount& a = accounts[i];
    items.push_back(page::Fill()
                        .Text(field, a.fullName.empty() ? a.name : a.name + " - " + a.fullName)
                        .Selected(!selected.empty() && TextEqualsNoCase(a.name, selected)));
  }
  fill.Lines(field, std::move(items), {"<OPTION>", "<OPTION SELECTED>"});
}

void AddTextLines(page::Fill& fill, std::string_view field, const std::vector<std::string>& texts) {
  std::vector<page::Fill> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(page::Fill().Text(field, text));
  fill.Lines(field, std::move(items));
}

std::string CutAtDash(std::string_view value) {
  const size_t dash = value.find(" - ");
  return std::string(dash == std::string_view::npos ? value : value.substr(0, dash));
}

std::vector<std::string> StatisticsEntries(const std::function<std::string(int)>& fileOfYear, int currentYear) {
  std::vector<std::string> lines;
  char entry[128];
  for (int year = 2000; year <= currentYear; ++year) {
    std::array<uint32_t, kCounterSlots> counters{};
    if (!ReadQuotaCounters(fileOfYear(year), counters)) continue;
    for (int month = 1; month <= 12; ++month) {
      uint64_t total = 0;
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        const uint32_t count = counters[CounterSlot(year, month, day)];
        if (count == 0) continue;
        total += count;
        snprintf(entry, sizeof entry, "%s %u, %d -- %u messages", kMonthNames[month - 1], static_cast<unsigned>(day),
                 year, count);
        lines.push_back(entry);
      }
      if (total == 0) continue;
      snprintf(entry, sizeof entry, "TOTAL - %s %d -- %llu messages", kMonthNames[month - 1], year,
               static_cast<unsigned long long>(total));
      lines.push_back(entry);
    }
  }
  return lines;
}

LimitView ViewLimits(uint32_t defaultDay, uint32_t defaultMonth, uint32_t day, uint32_t month) {
  LimitView view;
  view.enabled = defaultDay != 0 && defaultMonth != 0;
  view.usesDefaults = view.enabled && (day == 0 || month == 0 || (day == defaultDay && month == defaultMonth));
  view.day = view.usesDefaults ? defaultDay : day;
  view.month = view.usesDefaults ? defaultMonth : month;
  return view;
}

void AddLimits(page::Fill& fill, uint32_t defaultDay, uint32_t defaultMonth, uint32_t day, uint32_t month) {
  const LimitView limits = ViewLimits(defaultDay, defaultMonth, day, month);
  fill.Text("DefaultMessageLimitPerDay", std::to_string(defaultDay));
  fill.Text("DefaultMessageLimitPerMonth", std::to_string(defaultMonth));
  fill.Text("MessageLimitPerDay", std::to_string(limits.day));
  fill.Text("MessageLimitPerMonth", std::to_string(limits.month));
  fill.Text("CheckedIfMessageLimitDefault", limits.usesDefaults ? "CHECKED" : "");
  fill.Section("MessageLimitEnabled", limits.enabled);
}

void AddStatistics(page::Fill& fill, bool shown, const std::function<std::string(int)>& fileOfYear) {
  fill.Section("UserStats", shown);
  AddTextLines(fill, "UserStatsEntry",
               fileOfYear ? StatisticsEntries(fileOfYear, GetLocalSystemTime().wYear) : std::vector<std::string>{});
}
