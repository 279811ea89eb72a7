// The template lines the gateway account pages and the multimedia user pages
// share: the group and name lists of a list page, and the limits and
// statistics sections of an edit page. Used by admin_sms_users.cpp and
// admin_mms_users.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/template.h"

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

// A line holding the group placeholders, once per group: textField gets
// "All Users" or "User <first> - <last>", topField the group's offset; the
// start group's line has its options marked selected.
std::vector<std::string> GroupLines(std::string_view line, const std::vector<ListedAccount>& accounts,
                                    AccountGroupRule rule, size_t startGroup, std::string_view textField,
                                    std::string_view topField);
// A line holding the name placeholder, once for each name of the start group:
// the name, or name " - " full name; the selected one's option marked.
std::vector<std::string> NameLines(std::string_view line, const std::vector<ListedAccount>& accounts,
                                   AccountGroupRule rule, size_t startGroup, std::string_view selected,
                                   std::string_view field);

// A list entry "name - full name" back to its name.
std::string CutAtDash(std::string_view value);

// The quota statistics of one account: for each year from 2000 to
// currentYear whose file (fileOfYear) exists, one line per day with messages
// and one total after each month that had any, each the template line with
// "@@UserStatsEntry@@" replaced.
std::vector<std::string> StatisticsLines(std::string_view line, const std::function<std::string(int)>& fileOfYear,
                                         int currentYear);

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

// One edit page's own lines: its fields (replaced XML-escaped), the limits
// section, and the statistics section with its entry lines.
class AccountEditLines {
 public:
  void Field(std::string_view pattern, std::string value);
  bool limitsEnabled = false;
  bool statisticsShown = false;
  std::function<std::string(int)> quotaFileOfYear;
  int currentYear = 0;

  // The lines to send for one template line (none inside a skipped section).
  std::vector<std::string> Expand(std::string_view line);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string skipUntil_;
};

// True when the text holds a byte below 0x20 or 0x7F: such a value would
// break the line it is written into.
bool HoldsControlCharacter(std::string_view text);
