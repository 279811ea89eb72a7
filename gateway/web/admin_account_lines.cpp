// Lines shared by the account and user administration pages.
#include "gateway/web/admin_account_lines.h"

#include <fcntl.h>

#include <array>

#include "platform/safe_open.h"
#include "shared/queue/counter_file.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && year % 4 == 0 ? 29 : kDays[month - 1];
}

std::string WithField(std::string_view line, std::string_view field, std::string_view value) {
  const TemplateField fields[] = {{field, XMLEscaped(value)}};
  return ReplaceFields(line, fields);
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

std::vector<std::string> GroupLines(std::string_view line, const std::vector<ListedAccount>& accounts,
                                    AccountGroupRule rule, size_t startGroup, std::string_view textField,
                                    std::string_view topField) {
  std::vector<std::string> lines;
  auto add = [&](size_t top, const std::string& text) {
    const TemplateField fields[] = {{textField, XMLEscaped(text)}, {topField, std::to_string(top)}};
    std::string out = ReplaceFields(line, fields);
    if (top == startGroup) ReplaceAll(out, "<OPTION VALUE=", "<OPTION SELECTED VALUE=");
    lines.push_back(std::move(out));
  };
  if (accounts.size() < rule.singleGroupBelow) {
    add(0, "All Users");
    return lines;
  }
  for (size_t top = 0; top < accounts.size(); top += rule.groupSize) {
    const size_t last = std::min(top + rule.groupSize, accounts.size()) - 1;
    add(top, "User " + accounts[top].name + " - " + accounts[last].name);
  }
  return lines;
}

std::vector<std::string> NameLines(std::string_view line, const std::vector<ListedAccount>& accounts,
                                   AccountGroupRule rule, size_t startGroup, std::string_view selected,
                                   std::string_view field) {
  std::vector<std::string> lines;
  const size_t end = std::min(accounts.size(), startGroup + rule.groupSize);
  for (size_t i = startGroup; i < end; ++i) {
    const ListedAccount& a = accounts[i];
    std::string out = WithField(line, field, a.fullName.empty() ? a.name : a.name + " - " + a.fullName);
    if (!selected.empty() && TextEqualsNoCase(a.name, selected)) ReplaceAll(out, "<OPTION>", "<OPTION SELECTED>");
    lines.push_back(std::move(out));
  }
  return lines;
}

std::string CutAtDash(std::string_view value) {
  const size_t dash = value.find(" - ");
  return std::string(dash == std::string_view::npos ? value : value.substr(0, dash));
}

std::vector<std::string> StatisticsLines(std::string_view line, const std::function<std::string(int)>& fileOfYear,
                                         int currentYear) {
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
        lines.push_back(WithField(line, "@@UserStatsEntry@@", entry));
      }
      if (total == 0) continue;
      snprintf(entry, sizeof entry, "TOTAL - %s %d -- %llu messages", kMonthNames[month - 1], year,
               static_cast<unsigned long long>(total));
      lines.push_back(WithField(line, "@@UserStatsEntry@@", entry));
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

void AccountEditLines::Field(std::string_view pattern, std::string value) {
  fields_.emplace_back(std::string(pattern), XMLEscaped(value));
}

std::vector<std::string> AccountEditLines::Expand(std::string_view line) {
  if (!skipUntil_.empty()) {
    if (FindStringNoCase(line, skipUntil_) != std::string_view::npos) skipUntil_.clear();
    return {};
  }
  const struct {
    const char* begin;
    const char* end;
    bool shown;
  } sections[] = {
      {"@@BeginIfMessageLimitEnabled@@", "@@EndIfMessageLimitEnabled@@", limitsEnabled},
      {"@@BeginIfUserStats@@", "@@EndIfUserStats@@", statisticsShown},
  };
  for (const auto& s : sections) {
    if (FindStringNoCase(line, s.end) != std::string_view::npos) return {};
    if (FindStringNoCase(line, s.begin) == std::string_view::npos) continue;
    if (!s.shown) skipUntil_ = s.end;
    return {};
  }
  if (FindStringNoCase(line, "@@UserStatsEntry@@") != std::string_view::npos)
    return quotaFileOfYear ? StatisticsLines(line, quotaFileOfYear, currentYear) : std::vector<std::string>{};
  std::vector<TemplateField> fields;
  fields.reserve(fields_.size());
  for (const auto& [pattern, value] : fields_) fields.push_back({pattern, value});
  return {ReplaceFields(line, fields)};
}

bool HoldsControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}
