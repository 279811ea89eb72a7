// Tests of the centre's account kinds (multimedia users, service provider
// accounts with their credit, outbound routes) and of reservations through
// SubmissionFiles: two processes reserving from one file at once, limits met
// exactly, failed calls and killed processes, the texts and reports.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "outside/pavodll/pavodll.h"
#include "shared/accounts/centre_quota.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/submission_files.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/account_limits_fixture.h"

namespace {

// Helpers on top of the limits fixture: each writes a setting, adds a record, or reads or writes
// the raw credit and quota files that the calls under test use.
class CentreQuotaTest : public AccountLimitsTest {
 protected:
  void Pavo(const char* key, const char* value) { PavoIniWriteProfileString("PAVO", key, value); }
  // strncpy with size minus one leaves the last byte of the zeroed record as the terminator; an
  // ASSERT in a void helper only returns from the helper, not from the test.
  static void AddMMSUser(const char* name, uint32_t day, uint32_t month) {
    MMSUserRecord r{};
    std::strncpy(r.userName, name, sizeof r.userName - 1);
    r.messagesPerDay = day;
    r.messagesPerMonth = month;
    ASSERT_NE(PavoAddUser(&r), 0);
  }
  static void AddVASP(const char* name, uint32_t day, uint32_t month) {
    VASPRecord r{};
    std::strncpy(r.accountName, name, sizeof r.accountName - 1);
    r.messagesPerDay = day;
    r.messagesPerMonth = month;
    ASSERT_NE(VASPAddUserRecord(&r), 0);
  }
  // The balance is four bytes, least significant first; 700 (0x2BC) is written as BC 02 00 00, and
  // a negative value is written as its two's complement.
  static void SetBalance(const std::string& file, int32_t balance) {
    const uint32_t v = static_cast<uint32_t>(balance);
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes, 4);
  }
  static int32_t Balance(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    // b[3] is widened to uint32_t before the shift by 24, so the top byte never shifts into the
    // sign bit of an int.
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  static std::string VASPCreditPath(const char* account) { return VASPAccountDirectory(account) + "MMS.CTR"; }
  // Today's count in a quota file.
  static uint32_t Today(const std::string& file) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return ReadQuotaFile(file)[CounterSlot(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)];
  }
  static int Year() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
  }
  // Reserves one message `times` times, each call spending it; the calls that passed.
  static int ReserveEach(const ChargedAccount& account, int times) {
    int passed = 0;
    for (int i = 0; i < times; ++i) {
      SubmissionFiles call(account);
      std::string refusal;
      if (!call.Reserve(1, nullptr, refusal)) continue;
      call.Spend();
      if (call.Finish()) ++passed;
    }
    return passed;
  }
};

struct Kind {
  const char* what;
  ChargedAccount account;
  std::string (*file)();
};

// A limit of 500 a day while two processes each try 1000; each child exits 0 when it got at most
// 500, and a file total of exactly 500 shows that neither counted over the other.
TEST_F(CentreQuotaTest, TwoProcessesReserveFromOneFileExactly) {
  WriteIni("[TARSK]\nDefaultMsgLimitPerDay=500\nDefaultMsgLimitPerMonth=100000\n");
  Pavo("DefaultMsgLimitPerDay", "500");
  Pavo("DefaultMsgLimitPerMonth", "100000");
  AddVASP("sp", 500, 0);
  // The VASP form carries the "VASP:" prefix, yet its counts land in the folder of the bare name
  // "sp".
  const Kind limited[] = {
      {"gateway", ChargedAccount::Gateway("acc"), [] { return QuotaFileName("acc", Year()); }},
      {"multimedia", ChargedAccount::MMSUser("+4930111"), [] { return MMSUserQuotaFileName("+4930111", Year()); }},
      {"vasp", ChargedAccount::VASP("VASP:sp"), [] { return VASPAccountDirectory("sp") + std::to_string(Year()) + ".QTA"; }},
  };
  for (const Kind& kind : limited) {
    // Each pass is one count that stays: the file's total is the number that passed.
    const std::vector<int> codes = RunForked(2, [&](int) { return ReserveEach(kind.account, 1000) <= 500 ? 0 : 1; });
    EXPECT_EQ(codes, (std::vector<int>{0, 0})) << kind.what;
    EXPECT_EQ(Today(kind.file()), 500u) << kind.what;
  }

  // Without limits, every reservation of both processes is counted; the
  // route's statistics beside them.
  WriteIni("[TARSK]\n");
  Pavo("DefaultMsgLimitPerDay", "");
  const Kind open[] = {
      {"gateway", ChargedAccount::Gateway("free"), [] { return QuotaFileName("free", Year()); }},
      {"multimedia", ChargedAccount::MMSUser("+4930222"), [] { return MMSUserQuotaFileName("+4930222", Year()); }},
      {"vasp", ChargedAccount::VASP("open"), [] { return VASPAccountDirectory("open") + std::to_string(Year()) + ".QTA"; }},
  };
  for (const Kind& kind : open) {
    const std::vector<int> codes = RunForked(2, [&](int) {
      const int passed = ReserveEach(kind.account, 1000);
      // Each of the two children adds 1000 to route1's outbound count for each of the three kinds,
      // so 2 × 1000 × 3 = 6000 below.
      for (int i = 0; i < 1000; ++i) (void)AddVASPOutQuota("VASP:route1", 1, false, time(nullptr));
      return passed == 1000 ? 0 : 1;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0})) << kind.what;
    EXPECT_EQ(Today(kind.file()), 2000u) << kind.what;
  }
  EXPECT_EQ(Today(VASPOutQuotaFileName("route1", Year())), 6000u);
}

TEST_F(CentreQuotaTest, VASPCreditIsSpentOnceAndNeverBelowZero) {
  AddVASP("sp", 0, 0);
  // The credit file does not exist until it is written; the check takes the name with or without
  // the "VASP:" prefix.
  ASSERT_EQ(HasVASPCreditFile("sp"), 0);
  SetBalance(VASPCreditPath("sp"), 700);
  ASSERT_EQ(HasVASPCreditFile("VASP:sp"), 1);
  // Each pass is one unit debited and one count kept: 700 pass in all.
  const std::vector<int> codes = RunForked(2, [&](int) { return ReserveEach(ChargedAccount::VASP("sp"), 1000) <= 700 ? 0 : 1; });
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_EQ(Balance(VASPCreditPath("sp")), 0);
  EXPECT_EQ(Today(VASPAccountDirectory("sp") + std::to_string(Year()) + ".QTA"), 700u)
      << "a count refused by the credit is given back";

  // The check-and-debit form: 1 -> 0 -> refused, the balance staying 0.
  SetBalance(VASPCreditPath("sp"), 1);
  std::string text;
  // 0 means the debit succeeded; -1 means it was refused with a text, and the balance is left at
  // 0, not taken below it.
  EXPECT_EQ(CheckVASPCredit("sp", &text, 1, false), 0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(CheckVASPCredit("VASP:sp", &text, 1, false), -1);
  EXPECT_EQ(text, "VASP Account sp:  credit limit exceeded.");
  EXPECT_EQ(Balance(VASPCreditPath("sp")), 0);
  // An account with no credit file returns kCreditNoLimit, and LocalSystem has a result code of
  // its own.
  EXPECT_EQ(CheckVASPCredit("nocredit", &text, 1, false), kCreditNoLimit);
  EXPECT_EQ(CheckVASPCredit("LocalSystem", &text, 1, false), kCreditLocalSystem);
}

TEST_F(CentreQuotaTest, FailedCallsGiveBackAndKilledOnesKeepTheirCounts) {
  Pavo("DefaultMsgLimitPerDay", "100");
  Pavo("DefaultMsgLimitPerMonth", "1000");
  AddVASP("sp", 100, 0);
  SetBalance(VASPCreditPath("sp"), 50);
  const std::string vaspFile = VASPAccountDirectory("sp") + std::to_string(Year()) + ".QTA";
  {
    SubmissionFiles call(ChargedAccount::VASP("sp"));
    std::string refusal;
    ASSERT_TRUE(call.Reserve(5, nullptr, refusal));
    // A reservation debits the credit and counts the messages at once, before Finish.
    EXPECT_EQ(Balance(VASPCreditPath("sp")), 45);
    EXPECT_EQ(Today(vaspFile), 5u);
  }  // never finished: everything goes back
  EXPECT_EQ(Balance(VASPCreditPath("sp")), 50);
  EXPECT_EQ(Today(vaspFile), 0u);
  {
    SubmissionFiles call(ChargedAccount::MMSUser("+4930111"));
    std::string refusal;
    // A callback returning nonzero refuses the reservation with the text it set, and nothing is
    // counted.
    ASSERT_FALSE(call.Reserve(2, [](std::string* text) { *text = "denied"; return 1u; }, refusal));
    EXPECT_EQ(refusal, "denied");
    EXPECT_EQ(Today(MMSUserQuotaFileName("+4930111", Year())), 0u);
  }
  {
    SubmissionFiles call(ChargedAccount::VASP("sp"));
    std::string refusal;
    ASSERT_TRUE(call.Reserve(4, nullptr, refusal));
    // Reserves 4 and spends 3; Finish returns the unspent unit, so the balance is 50 − 3 = 47 and
    // the count is 3.
    call.Spend(3);
    ASSERT_TRUE(call.Finish());
  }
  EXPECT_EQ(Balance(VASPCreditPath("sp")), 47) << "the unspent unit is given back";
  EXPECT_EQ(Today(vaspFile), 3u);

  // A process killed after reserving leaves its units counted.
  (void)RunForked(1, [&](int) {
    SubmissionFiles call(ChargedAccount::VASP("sp"));
    std::string refusal;
    // SIGKILL runs no destructors, so nothing is given back: the balance is 47 − 7 = 40 and the
    // count is 3 + 7 = 10.
    if (call.Reserve(7, nullptr, refusal)) ::raise(SIGKILL);
    return 1;
  });
  EXPECT_EQ(Balance(VASPCreditPath("sp")), 40);
  EXPECT_EQ(Today(vaspFile), 10u);
}

TEST_F(CentreQuotaTest, TextsLimitsSlotsAndOneReportADay) {
  // Only both defaults bring the record's limits in: 10 a day despite its 5.
  Pavo("DefaultMsgLimitPerDay", "10");
  AddMMSUser("+4930111", 5, 0);
  std::string text;
  // Its slot is 31 + 29 = 60 (zero-based), which the quota file read below indexes.
  const time_t day = At(2024, 3, 1);  // a leap year's 1 March
  // The check returns 1 when it allows and counts the messages, and 0 when it refuses.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(CheckMMSUserQuota("+4930111", &text, 1, false, day), 1) << i;
  EXPECT_EQ(CheckMMSUserQuota("+4930111", &text, 1, false, day), 0);
  EXPECT_EQ(text, "MMS Account +4930111:  message quota exceeded.  Account can generate no more than 10 messages per day.");
  EXPECT_EQ(ReadQuotaFile(MMSUserQuotaFileName("+4930111", 2024))[60], 10u);

  Pavo("DefaultMsgLimitPerMonth", "12");
  // With both defaults set, the record's 5 a day now applies, and the 10 already counted exceed
  // it.
  EXPECT_EQ(CheckMMSUserQuota("+4930111", &text, 1, true, day), 0);
  EXPECT_EQ(text, "MMS Account +4930111:  message quota exceeded.  Account can generate no more than 5 messages per day.");
  // On the next day the day count starts again, but 10 already this month plus 3 exceeds the month
  // limit of 12.
  EXPECT_EQ(CheckMMSUserQuota("+4930111", &text, 3, true, At(2024, 3, 2)), 0);
  EXPECT_EQ(text, "MMS Account +4930111:  message quota exceeded.  Account can generate no more than 12 messages per month.")
      << "the record's month limit 0 keeps the default";

  AddVASP("sp", 0, 2);
  // Month limit 2: two messages pass and each further one is refused.
  EXPECT_EQ(CheckVASPQuota("VASP:sp", &text, 2, false, day), 1);
  EXPECT_EQ(CheckVASPQuota("VASP:sp", &text, 1, false, day), 0);
  EXPECT_EQ(text, "VASP Account sp:  message quota exceeded.  Account can generate no more than 2 messages per month.");
  EXPECT_EQ(CheckVASPQuota("VASP:sp", &text, 1, false, day), 0);
  // The five refusals above leave three events.
  EXPECT_EQ(Events().size(), 3u) << "one report a day per marker";
  EXPECT_TRUE(std::filesystem::exists(VASPAccountDirectory("sp") + "QUOTA.ERR"));
  EXPECT_TRUE(std::filesystem::exists(MMSUserQuotaErrorMarkerName("+4930111")));

  // Names that would leave their folders touch nothing and count nothing.
  for (const char* name : {"../x", "VASP:..", "a/b", ""}) {
    // Such a name has no folder; the checks allow it and neither read nor write any file.
    EXPECT_EQ(VASPAccountDirectory(name), "") << name;
    EXPECT_EQ(CheckVASPQuota(name, &text, 1, false, day), 1) << name;
    EXPECT_EQ(AddVASPOutQuota(name, 1, false, day), 1) << name;
  }
  // "../x" must not have created a folder next to the VASP configuration folder.
  EXPECT_FALSE(std::filesystem::exists(GetVASPConfigDirectory() + "x"));
  // The prefix matches in any case, but a bare "VASP" without a colon and name is not a sender.
  EXPECT_EQ(IsVASPSender("vasp:sp"), 1);
  EXPECT_EQ(IsVASPSender("VASP"), 0);
}

}  // namespace
