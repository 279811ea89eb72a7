// Lines shared by the account and user administration pages.
#include "gateway/web/admin_account_lines.h"

#include <algorithm>
#include <cstdio>

#include "shared/accounts/account_statistics.h"
#include "shared/frame/system_time.h"
#include "shared/text/text_util.h"

// The given startGroup is returned unchanged when it is not 0, when nothing is selected, or when
// there are too few accounts for groups. Otherwise the groups are walked in steps of groupSize,
// and the offset of the first group whose first and last names enclose the selection (case
// ignored) is returned. With no such group, 0 is returned.
size_t ChooseStartGroup(const std::vector<ListedAccount>& accounts, AccountGroupRule rule, size_t startGroup,
                        std::string_view selected) {
  if (startGroup != 0 || selected.empty() || accounts.size() < rule.singleGroupBelow) return startGroup;
  const std::string wanted(selected);
  for (size_t top = 0; top < accounts.size(); top += rule.groupSize) {
    // The last index is clamped for a short final group: with 2500 accounts, the group at 2000
    // ends at 2499. The loop condition keeps top below size, so the subtraction never wraps.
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
  // With the gateway rule, 1099 accounts give the single "All Users" line at 0, and 1100 give
  // groups at 0 and 1000.
  if (accounts.size() < rule.singleGroupBelow) {
    add(0, "All Users");
  } else {
    for (size_t top = 0; top < accounts.size(); top += rule.groupSize) {
      const size_t last = std::min(top + rule.groupSize, accounts.size()) - 1;
      add(top, "User " + accounts[top].name + " - " + accounts[last].name);
    }
  }
  // The text pair replaces the plain option opening with the selected one on the line marked
  // Selected.
  fill.Lines(textField, std::move(items), {"<OPTION VALUE=", "<OPTION SELECTED VALUE="});
}

void AddNameLines(page::Fill& fill, const std::vector<ListedAccount>& accounts, AccountGroupRule rule,
                  size_t startGroup, std::string_view selected, std::string_view field) {
  std::vector<page::Fill> items;
  // The end is clamped to the account count; a startGroup at or past the end gives no lines.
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

// Only the first " - " counts: "bob - Robert Smith" gives "bob". A name that itself contains " - "
// is cut there too.
std::string CutAtDash(std::string_view value) {
  const size_t dash = value.find(" - ");
  return std::string(dash == std::string_view::npos ? value : value.substr(0, dash));
}

std::vector<std::string> StatisticsEntries(const std::function<std::string(int)>& fileOfYear, int currentYear) {
  std::vector<std::string> lines;
  // Entries longer than the 128-character buffer are truncated by snprintf.
  char entry[128];
  for (const StatisticsFigure& f : StatisticsFigures(fileOfYear, currentYear)) {
    // A day of 0 marks a month's total.
    if (f.day != 0) {
      snprintf(entry, sizeof entry, "%s %u, %d -- %llu messages", MonthName(f.month), static_cast<unsigned>(f.day),
               f.year, static_cast<unsigned long long>(f.count));
    } else {
      snprintf(entry, sizeof entry, "TOTAL - %s %d -- %llu messages", MonthName(f.month), f.year,
               static_cast<unsigned long long>(f.count));
    }
    lines.push_back(entry);
  }
  return lines;
}

// With defaults 100 and 1000, own limits 0 and 500 use the defaults and show 100 and 1000. Own
// limits 50 and 500 are shown as they are. When either default is 0, the section is off and the
// account's own values are shown.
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
  // Without fileOfYear the entry list is empty. The current year comes from local time.
  AddTextLines(fill, "UserStatsEntry",
               fileOfYear ? StatisticsEntries(fileOfYear, GetLocalSystemTime().wYear) : std::vector<std::string>{});
}
