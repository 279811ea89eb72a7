// Tests of what the account and user administration pages fill alike: the
// groups of long lists, the selected entries, the statistics of quota files
// and the limits shown, each rendered through a template line.
#include <gtest/gtest.h>

#include <fstream>

#include "gateway/web/admin_account_lines.h"
#include "shared/queue/counter_file.h"
#include "tests/test_support/temp_folder.h"

namespace {

// Builds n accounts named u00001, u00002 and so on, the number being i + 1 in five digits so that
// text order and number order agree. Every second account (odd i, so u00002, u00004, ...) gets
// "Full Name"; the rest get an empty full name, so both display forms show up in one list.
std::vector<ListedAccount> Accounts(size_t n) {
  std::vector<ListedAccount> out;
  char name[32];
  for (size_t i = 0; i < n; ++i) {
    snprintf(name, sizeof name, "u%05zu", i + 1);
    // For i = 1001 the name is u01002 and i % 2 is 1, so that account shows as "u01002 - Full
    // Name" in the selected-name test.
    out.push_back({name, i % 2 ? "Full Name" : ""});
  }
  return out;
}

// The lines a template renders to with the fill (line ends dropped).
std::vector<std::string> Rendered(const std::string& text, const page::Fill& fill) {
  // The template is built with no extra options and rendered once. Each line of the result ends in
  // CR LF, even when the template's own lines end in a bare LF.
  const std::string out = page::Template(text, {}).Render(fill);
  std::vector<std::string> lines;
  // Splits the output at each CR LF and drops the pair, so every element is one rendered line.
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find("\r\n", at);
    lines.push_back(out.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Fills the group selector for the accounts. "T" and "G" are the fields that the template line
// reads as @@T@@ (the group's label) and @@G@@ (the index where the group starts).
std::vector<std::string> Groups(const std::string& line, const std::vector<ListedAccount>& accounts,
                                AccountGroupRule rule, size_t start) {
  page::Fill fill;
  AddGroupLines(fill, accounts, rule, start, "T", "G");
  return Rendered(line, fill);
}

// Fills one name line for each account in the group that begins at start. An entry whose name
// matches selected is marked SELECTED; "N" is the field that the line reads as @@N@@.
std::vector<std::string> Names(const std::string& line, const std::vector<ListedAccount>& accounts,
                               AccountGroupRule rule, size_t start, const std::string& selected) {
  page::Fill fill;
  AddNameLines(fill, accounts, rule, start, selected, "N");
  return Rendered(line, fill);
}

// Writes a quota file from (slot, count) pairs, with every other slot left at zero. Giving fewer
// bytes than kCounterFileBytes writes only the front of the encoded block, which makes a short
// file.
void WriteCounters(const std::string& path, const std::vector<std::pair<unsigned, uint32_t>>& slots,
                   size_t bytes = kCounterFileBytes) {
  std::array<uint32_t, kCounterSlots> counters{};
  for (auto [slot, n] : slots) counters[slot] = n;
  std::array<unsigned char, kCounterFileBytes> raw{};
  EncodeCounterBlock(counters, raw);
  // For the 2001 file below, bytes is 200, so only part of the block reaches the disk.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), static_cast<long>(bytes));
}

}  // namespace

// The cases pin the thresholds. Gateway accounts are split into groups of 1000 once there are 1100
// of them; multimedia users are split into groups of 10000 once there are 11000. One account fewer
// gives the single label "All Users".
TEST(AdminAccountLines, GroupsOfLongLists) {
  const std::string line = "<OPTION VALUE=\"@@G@@\">@@T@@</OPTION>";
  const struct {
    size_t count;
    AccountGroupRule rule;
    std::vector<std::string> groups;
  } cases[] = {
      {1099, kGatewayAccountGroups, {"<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"}},
      {1100,
       kGatewayAccountGroups,
       {"<OPTION SELECTED VALUE=\"0\">User u00001 - u01000</OPTION>",
        "<OPTION VALUE=\"1000\">User u01001 - u01100</OPTION>"}},
      {10999, kMultimediaUserGroups, {"<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"}},
      {11000,
       kMultimediaUserGroups,
       {"<OPTION SELECTED VALUE=\"0\">User u00001 - u10000</OPTION>",
        "<OPTION VALUE=\"10000\">User u10001 - u11000</OPTION>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    const auto accounts = Accounts(c.count);
    // Start 0 picks the first group, so its option is SELECTED with VALUE 0. The second group's
    // VALUE (1000 or 10000) is the index of its first account, for example u01001 at index 1000.
    EXPECT_EQ(Groups(line, accounts, c.rule, 0), c.groups);
    // One group's list holds at most a group's worth of names.
    EXPECT_EQ(Names("<OPTION>@@N@@", accounts, c.rule, 0, "").size(), c.rule.groupSize);
  }
}

TEST(AdminAccountLines, SelectedNameOpensItsGroupAndIsMarked) {
  const auto accounts = Accounts(2500);
  const struct {
    size_t given;
    const char* selected;
    size_t start;
  } cases[] = {
      {0, "u01500", 1000}, {0, "U02500", 2000},  // case ignored
      {0, "u00001", 0},    {0, "zzz", 0},        // past every group: the first
      {2000, "u00001", 2000},                    // a group given wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected);
    // "u01500" is index 1499 and falls in the group that starts at 1000. "U02500" is index 2499,
    // the last account, and falls in the group that starts at 2000.
    EXPECT_EQ(ChooseStartGroup(accounts, kGatewayAccountGroups, c.given, c.selected), c.start);
  }
  // The group starting at 1000 holds u01001 to u02000. "U01002" matches u01002 without regard to
  // case, so that entry is marked.
  const auto lines = Names("<OPTION>@@N@@</OPTION>", accounts, kGatewayAccountGroups, 1000, "U01002");
  ASSERT_EQ(lines.size(), 1000u);
  // u01001 sits at even index 1000 and has no full name, so it shows bare. u01002 sits at odd
  // index 1001, so " - Full Name" is appended.
  EXPECT_EQ(lines[0], "<OPTION>u01001</OPTION>");
  EXPECT_EQ(lines[1], "<OPTION SELECTED>u01002 - Full Name</OPTION>");
  // The last group holds what is left.
  EXPECT_EQ(Names("@@N@@", accounts, kGatewayAccountGroups, 2000, "").size(), 500u);
}

// Both the name and the full name are HTML-escaped before they reach the line. CutAtDash gets the
// account name back from a listed "name - full name" entry: it cuts at " - ", returns text that
// has no separator whole, and returns "" when the text begins with it.
TEST(AdminAccountLines, NamesAreEscapedAndCutAtTheDash) {
  const std::vector<ListedAccount> accounts = {{"a<b", "\"Q\" & co"}};
  EXPECT_EQ(Names("<OPTION>@@N@@", accounts, kGatewayAccountGroups, 0, ""),
            std::vector<std::string>{"<OPTION>a&lt;b - &quot;Q&quot; &amp; co"});
  EXPECT_EQ(CutAtDash("bob - Bob Smith"), "bob");
  EXPECT_EQ(CutAtDash("bob"), "bob");
  EXPECT_EQ(CutAtDash(" - x"), "");
}

// The callback maps each year to its file path. Only days with a nonzero count get a line, each
// month that has entries ends with a TOTAL line, and years come oldest first. Slot 31 of 2001 is
// February 1, because January fills slots 0 to 30, and the 200-byte file still reaches that slot.
TEST(AdminAccountLines, StatisticsOfQuotaFiles) {
  test_support::TempFolder folder("stats");
  // 2024 is a leap year: slot 59 is 29 February, 60 is 1 March.
  WriteCounters(folder.path() + "2024.QTA", {{0, 3}, {58, 1}, {59, 2}, {60, 5}, {365, 7}});
  // 2023 is not: slot 59 is 1 March and slot 365 is never a day.
  WriteCounters(folder.path() + "2023.QTA", {{59, 4}, {365, 9}});
  // A short file: the missing days count as 0.
  WriteCounters(folder.path() + "2001.QTA", {{31, 6}}, 200);
  page::Fill fill;
  // Each statistics entry becomes one value of UserStatsEntry, and the single template line is
  // repeated once for each value.
  AddTextLines(fill, "UserStatsEntry",
               StatisticsEntries([&](int year) { return folder.path() + std::to_string(year) + ".QTA"; }, 2024));
  const auto lines = Rendered("<LI>@@UserStatsEntry@@", fill);
  const std::vector<std::string> expected = {
      "<LI>February 1, 2001 -- 6 messages",   "<LI>TOTAL - February 2001 -- 6 messages",
      "<LI>March 1, 2023 -- 4 messages",      "<LI>TOTAL - March 2023 -- 4 messages",
      "<LI>January 1, 2024 -- 3 messages",    "<LI>TOTAL - January 2024 -- 3 messages",
      "<LI>February 28, 2024 -- 1 messages",  "<LI>February 29, 2024 -- 2 messages",
      "<LI>TOTAL - February 2024 -- 3 messages", "<LI>March 1, 2024 -- 5 messages",
      "<LI>TOTAL - March 2024 -- 5 messages", "<LI>December 31, 2024 -- 7 messages",
      "<LI>TOTAL - December 2024 -- 7 messages",
  };
  // February 2024 adds its two days together: 1 + 2 = 3 in its TOTAL line.
  EXPECT_EQ(lines, expected);
}

// Traced through this table: limits count as enabled only when both defaults are nonzero. A month
// limit of 0 (as in 5/0), or an account pair equal to the defaults (100/1000), shows the defaults
// and sets usesDefaults. Any other pair, even 100/50 which shares the default day, shows as
// stored; when limits are not enabled the stored pair is shown as is.
TEST(AdminAccountLines, LimitsShownAndTheDefaultsRule) {
  const struct {
    uint32_t defaultDay, defaultMonth, day, month;
    bool enabled, usesDefaults;
    uint32_t shownDay, shownMonth;
  } cases[] = {
      {100, 1000, 0, 0, true, true, 100, 1000},       {100, 1000, 5, 0, true, true, 100, 1000},
      {100, 1000, 100, 1000, true, true, 100, 1000},  {100, 1000, 5, 50, true, false, 5, 50},
      {100, 1000, 100, 50, true, false, 100, 50},     {0, 1000, 5, 50, false, false, 5, 50},
      {100, 0, 0, 0, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    // The two defaults come first, then the account's own day and month limits.
    const LimitView v = ViewLimits(c.defaultDay, c.defaultMonth, c.day, c.month);
    SCOPED_TRACE(testing::Message() << c.defaultDay << "/" << c.defaultMonth << " " << c.day << "/" << c.month);
    EXPECT_EQ(v.enabled, c.enabled);
    EXPECT_EQ(v.usesDefaults, c.usesDefaults);
    EXPECT_EQ(v.day, c.shownDay);
    EXPECT_EQ(v.month, c.shownMonth);
  }
}

// Section(name, false) drops everything between that section's BeginIf and EndIf lines, while true
// keeps the body and drops only the two marker lines. Text values are HTML-escaped, so "<x>"
// renders as "&lt;x&gt;".
TEST(AdminAccountLines, EditSectionsAreKeptOrDropped) {
  page::Fill edit;
  edit.Text("Name", "<x>").Section("MessageLimitEnabled", false).Section("UserStats", true);
  AddTextLines(edit, "UserStatsEntry", {});
  const char* tmpl =
      "a @@Name@@\n@@BeginIfMessageLimitEnabled@@\nlimits @@Name@@\n@@EndIfMessageLimitEnabled@@\n"
      "@@BeginIfUserStats@@\n@@UserStatsEntry@@\nstats\n@@EndIfUserStats@@\nend";
  // No quota files: the entry line gives nothing.
  EXPECT_EQ(Rendered(tmpl, edit), (std::vector<std::string>{"a &lt;x&gt;", "stats", "end"}));
}
