// What the gateway account pages and the multimedia user pages fill their
// templates with alike: the group and name lists of a list page, and the
// limits and statistics of an edit page. Used by admin_sms_users.cpp and
// admin_mms_users.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/page_template.h"

struct ListedAccount {
  std::string name;
  std::string fullName;
};

// How a list page cuts the names into groups: one "All Users" group below
// singleGroupBelow names, else groups of groupSize.
struct AccountGroupRule {
  size_t groupSize;
  size_t singleGroupBelow;
};
inline constexpr AccountGroupRule kGatewayAccountGroups{1000, 1100};
inline constexpr AccountGroupRule kMultimediaUserGroups{10000, 11000};

// The start group (an offset) of a list page: the one given, else (0) the
// group whose first and last names enclose the selected name.
size_t ChooseStartGroup(const std::vector<ListedAccount>& accounts, AccountGroupRule rule, size_t startGroup,
                        std::string_view selected);

// The group lines (the list textField): textField is "All Users" or
// "User <first> - <last>", topField the group's offset; the start group's
// line has every "<OPTION VALUE=" turned into "<OPTION SELECTED VALUE=".
void AddGroupLines(page::Fill& fill, const std::vector<ListedAccount>& accounts, AccountGroupRule rule,
                   size_t startGroup, std::string_view textField, std::string_view topField);
// The name lines (the list field), one for each name of the start group: the
// name, or name " - " full name; the selected one's "<OPTION>" marked.
void AddNameLines(page::Fill& fill, const std::vector<ListedAccount>& accounts, AccountGroupRule rule,
                  size_t startGroup, std::string_view selected, std::string_view field);
// Lines of one text each (the list field).
void AddTextLines(page::Fill& fill, std::string_view field, const std::vector<std::string>& texts);

// A list entry "name - full name" back to its name.
std::string CutAtDash(std::string_view value);

// The quota statistics of one account: for each year from 2000 to
// currentYear whose file (fileOfYear) exists, one entry per day with
// messages and one total after each month that had any (the lines of
// "@@UserStatsEntry@@").
std::vector<std::string> StatisticsEntries(const std::function<std::string(int)>& fileOfYear, int currentYear);

// The limits an edit page shows: the section only when both defaults are
// set; the account uses the defaults when it has no limit of its own or
// exactly the defaults.
struct LimitView {
  bool enabled = false;
  bool usesDefaults = false;
  uint32_t day = 0;
  uint32_t month = 0;
};
LimitView ViewLimits(uint32_t defaultDay, uint32_t defaultMonth, uint32_t day, uint32_t month);

// An edit page's limits: the defaults and the account's limits shown, the
// CHECKED mark of the defaults and the MessageLimitEnabled section; and its
// statistics section with the entries of StatisticsEntries (none without
// a file of the year).
void AddLimits(page::Fill& fill, uint32_t defaultDay, uint32_t defaultMonth, uint32_t day, uint32_t month);
void AddStatistics(page::Fill& fill, bool shown, const std::function<std::string(int)>& fileOfYear);

