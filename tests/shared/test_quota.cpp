// Tests of account message quotas: where the limits come from, the day and
// month boundaries on made-up dates, the once-a-day refusal report and two
// processes counting into one account at once.
#include <sys/stat.h>

#include <array>
#include <fstream>

#include "shared/queue/counter_file.h"
#include "shared/accounts/quota.h"
#include "shared/queue/flush_batch.h"
#include "tests/shared/account_limits_fixture.h"

namespace {

using QuotaTest = AccountLimitsTest;

// Seeds a quota file directly so a test can start from chosen counters without calling the check;
// it creates the account folder first and writes exactly kCounterFileBytes bytes from
// EncodeCounterBlock. The unnamed ofstream is destroyed at the end of the statement, so the file
// is closed before the next line reads it.
void WriteQuotaFile(const std::string& path, const std::array<uint32_t, kCounterSlots>& counters) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::array<unsigned char, kCounterFileBytes> bytes{};
  EncodeCounterBlock(counters, bytes);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The account's own limits replace the defaults only when both default limits are set. So "own"
// gets day 10 when only the day default is set, and day 5 with month 1000 (its zero month falls
// back to the default) when both are set. "BOTH" finds "both" regardless of case, and a default of
// 0, a negative number or text counts as no limit.
TEST_F(QuotaTest, LimitsComeFromTheAccountOnlyWhenBothDefaultsAreSet) {
  AddAccount("own", 5, 0);
  AddAccount("both", 7, 70);
  struct Case {
    const char* ini;
    const char* account;
    uint32_t day, month;
  } cases[] = {
      {"", "own", kNoMessageLimit, kNoMessageLimit},
      {"[TARSK]\nDefaultMsgLimitPerDay=10\n", "own", 10, kNoMessageLimit},
      {"[TARSK]\nDefaultMsgLimitPerDay=100\nDefaultMsgLimitPerMonth=1000\n", "own", 5, 1000},
      {"[TARSK]\nDefaultMsgLimitPerDay=100\nDefaultMsgLimitPerMonth=1000\n", "BOTH", 7, 70},
      {"[TARSK]\nDefaultMsgLimitPerDay=100\nDefaultMsgLimitPerMonth=1000\n", "nobody", 100, 1000},
      {"[TARSK]\nDefaultMsgLimitPerDay=0\nDefaultMsgLimitPerMonth=1000\n", "both", kNoMessageLimit, 1000},
      {"[TARSK]\nDefaultMsgLimitPerDay=-3\nDefaultMsgLimitPerMonth=x\n", "both", kNoMessageLimit, kNoMessageLimit},
  };
  for (const Case& c : cases) {
    // Each case writes its own INI before the lookup, so no case sees the previous case's
    // defaults.
    WriteIni(c.ini);
    uint32_t day = 0, month = 0;
    GetUserMessageLimits(c.account, day, month);
    EXPECT_EQ(day, c.day) << c.ini << c.account;
    EXPECT_EQ(month, c.month) << c.ini << c.account;
  }
  // Read once at start: a later change of the file is not seen.
  TarskSettings& start = TarskStartSettingsForTests();
  // These start settings are set directly. Because the month default is 0, "both" keeps day 20
  // from the default instead of its own 7, and a month of 0 reads as kNoMessageLimit.
  start.defaultMsgLimitPerDay = 20;
  start.defaultMsgLimitPerMonth = 0;
  // This rewrite asks for a day limit of 1, but the result below stays 20.
  std::ofstream(root_ + "TARSK.INI", std::ios::binary) << "[TARSK]\nDefaultMsgLimitPerDay=1\n";
  uint32_t day = 0, month = 0;
  GetUserMessageLimits("both", day, month);
  EXPECT_EQ(day, 20u);
  EXPECT_EQ(month, kNoMessageLimit);
}

TEST_F(QuotaTest, DayLimitAllowsTheNthAndRefusesTheNextOne) {
  WriteIni("[TARSK]\nDefaultMsgLimitPerDay=100\nDefaultMsgLimitPerMonth=1000\n");
  AddAccount("dayacct", 10, 0);
  const time_t day = At(2025, 6, 15);
  const std::string file = QuotaFileName("dayacct", 2025);
  EXPECT_EQ(file, root_ + "USERS/dayacct/2025.QTA");

  std::string text;
  // With the fourth argument true the call only checks: 0+10 fits the limit of 10, and 0+11 is
  // refused. Neither call counts anything.
  EXPECT_EQ(CheckUserQuotaAt("dayacct", &text, 10, true, day), 1) << "a check of 10 fits";
  EXPECT_EQ(CheckUserQuotaAt("dayacct", &text, 11, true, day), 0);
  // Ten counting calls fill the day (1 to 10); the eleventh goes over and fills text with the
  // refusal.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(CheckUserQuotaAt("dayacct", &text, 1, false, day), 1) << i;
  EXPECT_EQ(CheckUserQuotaAt("dayacct", &text, 1, false, day), 0);
  EXPECT_EQ(text, "Account dayacct:  message quota exceeded.  Account can send no more than 10 messages per day.");
  EXPECT_EQ(CheckUserQuotaAt("dayacct", &text, 1, true, day), 0);

  size_t size = 0;
  // The file keeps its fixed size, and only the ten allowed messages are in the slot for 15 June.
  const auto counters = ReadQuotaFile(file, &size);
  EXPECT_EQ(size, kCounterFileBytes);
  EXPECT_EQ(counters[CounterSlot(2025, 6, 15)], 10u) << "refusals and checks count nothing";

  // The slot for 16 June is empty, so the message passes; a pass clears text.
  EXPECT_EQ(CheckUserQuotaAt("dayacct", &text, 1, false, At(2025, 6, 16)), 1) << "a new day";
  EXPECT_TRUE(text.empty());
}

TEST_F(QuotaTest, MonthLimitSumsEveryDayOfTheMonthInALeapYear) {
  WriteIni("[TARSK]\nDefaultMsgLimitPerDay=1000\nDefaultMsgLimitPerMonth=10\n");
  const std::string file = QuotaFileName("monthacct", 2024);
  std::array<uint32_t, kCounterSlots> counters{};
  // Slots are days of the year counted from 0. In leap 2024, slot 59 is 29 February and slot 60 is
  // 1 March.
  counters[30] = 50;  // 31 January
  counters[31] = 5;   // 1 February
  counters[59] = 4;   // 29 February
  counters[60] = 3;   // 1 March
  counters[90] = 6;   // 31 March
  counters[91] = 50;  // 1 April
  WriteQuotaFile(file, counters);

  std::string text;
  struct Case {
    int month, day;
    uint32_t count;
    int allowed;
  } cases[] = {
      {2, 10, 1, 1}, {2, 10, 2, 0},  // February: 9 counted, 29 February included
      {3, 15, 1, 1}, {3, 15, 2, 0},  // March: 9 counted, 31 March included
      {3, 31, 2, 0},
  };
  // All cases only check. February holds 5+4=9, so +1 makes 10 and fits, while +2 makes 11 and is
  // refused. March holds 3+6=9, and the 50s in January and April never count.
  for (const Case& c : cases) {
    EXPECT_EQ(CheckUserQuotaAt("monthacct", &text, c.count, true, At(2024, c.month, c.day)), c.allowed)
        << c.month << "/" << c.day << " +" << c.count;
  }
  // The text is left from the last refusal, worded per month.
  EXPECT_EQ(text, "Account monthacct:  message quota exceeded.  Account can send no more than 10 messages per month.");

  // 1 March of a leap year counts in slot 60.
  EXPECT_EQ(CheckUserQuotaAt("monthacct", &text, 1, false, At(2024, 3, 1)), 1);
  // Counting on 1 March takes slot 60 from 3 to 4, so March now sums 4+6=10 and any further
  // message is refused.
  EXPECT_EQ(ReadQuotaFile(file)[60], 4u);
  EXPECT_EQ(CheckUserQuotaAt("monthacct", &text, 1, true, At(2024, 3, 20)), 0) << "March is full now";
}

TEST_F(QuotaTest, RefusalIsReportedOnceADayWithTheMarker) {
  WriteIni("[TARSK]\nDefaultMsgLimitPerDay=1\nDefaultMsgLimitPerMonth=1000\n");
  const std::string marker = QuotaErrorMarkerName("rep");
  EXPECT_EQ(marker, root_ + "USERS/rep/QUOTA.ERR");
  std::string text;
  const time_t first = At(2025, 5, 7);
  // An allowed message writes no marker; only a refusal does.
  ASSERT_EQ(CheckUserQuotaAt("rep", &text, 1, false, first), 1);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(CheckUserQuotaAt("rep", &text, 1, false, first), 0);
  // A third refusal, check-only and an hour later on the same day, finds that day's marker and
  // raises no second event.
  EXPECT_EQ(CheckUserQuotaAt("rep", &text, 1, true, first + 3600), 0);
  std::vector<EventRecord> events = Events();
  ASSERT_EQ(events.size(), 1u) << "the second refusal of the day is not reported";
  EXPECT_EQ(events[0].type, kEventWarning);
  EXPECT_EQ(events[0].text, "Account rep:  message quota exceeded.  Account can send no more than 1 messages per day.");
  struct stat st {};
  // The marker is an empty file; it carries nothing but its existence.
  ASSERT_EQ(stat(marker.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  const time_t next = At(2025, 5, 8);
  // A new day resets the day count to one allowed message; the refusal after it finds yesterday's
  // marker, so it is reported again.
  ASSERT_EQ(CheckUserQuotaAt("rep", &text, 1, false, next), 1);
  EXPECT_EQ(CheckUserQuotaAt("rep", &text, 1, false, next), 0);
  EXPECT_EQ(Events().size(), 2u) << "yesterday's marker is replaced and the refusal reported again";

  // Direct reports share the marker (credit refusals use it too).
  std::filesystem::remove(marker);
  // Once the marker is removed, the first direct report raises an event and writes the marker, and
  // the second is then silenced: three events in all.
  ReportQuotaError("rep", "Account rep:  credit limit exceeded.");
  ReportQuotaError("rep", "Account rep:  credit limit exceeded.");
  EXPECT_EQ(Events().size(), 3u);
}

TEST_F(QuotaTest, LocalSystemAndUnusableFilesAreNeverRefused) {
  WriteIni("[TARSK]\nDefaultMsgLimitPerDay=1\nDefaultMsgLimitPerMonth=1\n");
  std::string text;
  // Five messages against a limit of 1, three times over, all pass, and no account folder is made
  // for this account.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CheckUserQuota("LocalSystem", &text, 5, false), 1);
  EXPECT_FALSE(std::filesystem::exists(root_ + "USERS/LocalSystem"));

  // A quota file that cannot be made lets the message pass (here the
  // account's folder is a plain file).
  std::filesystem::create_directories(root_ + "USERS");
  // Because USERS/blocked is a file, USERS/blocked/2025.QTA cannot be created; the check passes
  // and reports nothing.
  std::ofstream(root_ + "USERS/blocked") << "x";
  EXPECT_EQ(CheckUserQuotaAt("blocked", &text, 5, false, At(2025, 1, 1)), 1);
  EXPECT_TRUE(Events().empty());
}

TEST_F(QuotaTest, TwoProcessesCountingAtOnceLoseNothing) {
  const time_t day = At(2025, 9, 3);
  const int perChild = 30;
  // Without limits every count lands.
  std::vector<int> codes = RunForked(2, [&](int) {
    int allowed = 0;
    for (int i = 0; i < perChild; ++i) allowed += CheckUserQuotaAt("busy", nullptr, 1, false, day);
    return allowed;
  });
  // With no limits set, each child's 30 checks all pass and both land in one slot: 60.
  EXPECT_EQ(codes, (std::vector<int>{perChild, perChild}));
  EXPECT_EQ(ReadQuotaFile(QuotaFileName("busy", 2025))[CounterSlot(2025, 9, 3)], 2u * perChild);

  // With a day limit exactly the limit gets through, whoever asks.
  WriteIni("[TARSK]\nDefaultMsgLimitPerDay=45\nDefaultMsgLimitPerMonth=100000\n");
  codes = RunForked(2, [&](int) {
    int allowed = 0;
    for (int i = 0; i < perChild; ++i) allowed += CheckUserQuotaAt("capped", nullptr, 1, false, day);
    return allowed;
  });
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_NE(codes[0], -1);
  EXPECT_NE(codes[1], -1);
  // Of the 60 attempts exactly 45 pass in total, however the two children split them, and the slot
  // holds 45.
  EXPECT_EQ(codes[0] + codes[1], 45);
  EXPECT_EQ(ReadQuotaFile(QuotaFileName("capped", 2025))[CounterSlot(2025, 9, 3)], 45u);
}

// Inside a read loop's batch an account without limits is counted once when
// the batch ends (what was given back meanwhile never reaches the file);
// a limited account is counted and refused message by message.
TEST_F(QuotaTest, ABatchCountsUnlimitedAccountsAtItsEndAndLimitedOnesAtOnce) {
  const time_t day = At(2025, 4, 2);
  const unsigned slot = CounterSlot(2025, 4, 2);
  const std::string free = QuotaFileName("free", 2025);
  {
    // Inside the deferral the unlimited account counts in memory: 5 counted minus 2 given back
    // leaves 3, and the file is not yet made.
    flush_batch::Deferral deferring(true);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(CheckUserQuotaAt("free", nullptr, 1, false, day), 1);
    ReturnUserQuotaAt("free", 2, day);
  }
  EXPECT_FALSE(std::filesystem::exists(free));
  // AwaitBatch waits for the deferred count to be written, which puts 3 into the slot.
  EXPECT_TRUE(flush_batch::AwaitBatch());
  EXPECT_EQ(ReadQuotaFile(free)[slot], 3u);
  // Outside a batch a give-back goes to the file at once: 3 becomes 2.
  ReturnUserQuotaAt("free", 1, day);  // after the batch: from the file
  EXPECT_EQ(ReadQuotaFile(free)[slot], 2u);

  WriteIni("[TARSK]\nDefaultMsgLimitPerDay=2\nDefaultMsgLimitPerMonth=100\n");
  const std::string capped = QuotaFileName("capped", 2025);
  {
    flush_batch::Deferral deferring(true);
    std::string text;
    EXPECT_EQ(CheckUserQuotaAt("capped", &text, 1, false, day), 1);
    EXPECT_EQ(CheckUserQuotaAt("capped", &text, 1, false, day), 1);
    // A limited account writes each count at once, even inside the deferral, so the third message
    // sees 2 and is refused.
    EXPECT_EQ(ReadQuotaFile(capped)[slot], 2u);
    EXPECT_EQ(CheckUserQuotaAt("capped", &text, 1, false, day), 0);
    EXPECT_EQ(text, "Account capped:  message quota exceeded.  Account can send no more than 2 messages per day.");
    ReturnUserQuotaAt("capped", 1, day);
    EXPECT_EQ(ReadQuotaFile(capped)[slot], 1u);
  }
  EXPECT_TRUE(flush_batch::AwaitBatch());
  // The batch holds nothing for the limited account, so flushing leaves the slot at 1.
  EXPECT_EQ(ReadQuotaFile(capped)[slot], 1u);
}

}  // namespace
