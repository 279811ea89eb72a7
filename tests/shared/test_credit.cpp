// Tests of prepaid account credit (SMS.CTR): the file's presence and format,
// checks and debits, reservations and refunds, and two processes charging
// one account at once.
#include <fstream>

#include "shared/accounts/credit.h"
#include "tests/shared/account_limits_fixture.h"

namespace {

using CreditTest = AccountLimitsTest;

// Writes the credit file byte for byte, creating the user folder first, so tests can plant short
// or malformed contents.
void StoreBytes(const std::string& account, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(CreditFileName(account)).parent_path());
  std::ofstream(CreditFileName(account), std::ios::binary) << bytes;
}

// The balance is stored as four bytes, lowest first: 9 becomes 09 00 00 00, and a negative value
// is stored as its two's-complement bits.
void StoreBalance(const std::string& account, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  StoreBytes(account, std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                                  static_cast<char>(u >> 24)});
}

std::string StoredBytes(const std::string& account) {
  std::ifstream in(CreditFileName(account), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A check of amount 0 changes nothing and returns the balance as it stands.
int64_t Balance(const std::string& account) { return CheckUserCredit(account, nullptr, 0, true); }

TEST_F(CreditTest, FilePresenceSwitchesTheLimit) {
  EXPECT_EQ(CreditFileName("pay"), root_ + "USERS/pay/SMS.CTR");
  EXPECT_EQ(HasUserCredit("pay"), 0);
  // Without a credit file the account has no limit, whatever the amount.
  EXPECT_EQ(CheckUserCredit("pay", nullptr, 5, false), kCreditNoLimit);
  CreateUserCredit("pay");
  EXPECT_EQ(HasUserCredit("pay"), 1);
  EXPECT_EQ(StoredBytes("pay"), "") << "a new credit file is empty";
  EXPECT_EQ(Balance("pay"), 0);

  StoreBalance("pay", 9);
  CreateUserCredit("pay");
  EXPECT_EQ(Balance("pay"), 9) << "creating again keeps the balance";
  DeleteUserCredit("pay");
  EXPECT_EQ(HasUserCredit("pay"), 0);

  // A directory stands at the credit file's path, so the answer depends on what kind of entry is
  // found there, not just on whether something exists.
  std::filesystem::create_directories(CreditFileName("dir"));
  EXPECT_EQ(HasUserCredit("dir"), 0) << "a directory is no credit file";
  // LOCALSYSTEM gets its own answer even though no credit file exists for it.
  EXPECT_EQ(CheckUserCredit("LOCALSYSTEM", nullptr, 5, false), kCreditLocalSystem);
}

TEST_F(CreditTest, ChecksAndDebits) {
  struct Case {
    std::string stored;
    int32_t amount;
    bool checkOnly;
    // The result is what remains after the amount, or how far short the balance falls: 3 - 5 gives
    // -2 and stores 0, 256 - 1 gives 255, and a check against a balance read as 0 gives -1.
    int64_t result;
    std::string after;  // stored bytes afterwards
  } cases[] = {
      {std::string("\x03\0\0\0", 4), 5, false, -2, std::string("\0\0\0\0", 4)},  // short: stored as 0
      {std::string("\x01\0\0\0", 4), 1, false, 0, std::string("\0\0\0\0", 4)},
      {std::string("\x0A\0\0\0", 4), 4, true, 6, std::string("\x0A\0\0\0", 4)},  // a check changes nothing
      {std::string("\x00\x01\0\0", 4), 1, false, 255, std::string("\xFF\0\0\0", 4)},
      {std::string("\xFF\xFF\xFF\xFF", 4), 1, true, -1, std::string("\xFF\xFF\xFF\xFF", 4)},  // negative is 0
      {std::string("\x07\0", 2), 1, true, -1, std::string("\x07\0", 2)},  // a short file is 0
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case uses its own account, so no file carries over from one case to the next.
    const std::string account = "chk" + std::to_string(i++);
    StoreBytes(account, c.stored);
    EXPECT_EQ(CheckUserCredit(account, nullptr, c.amount, c.checkOnly), c.result) << account;
    EXPECT_EQ(StoredBytes(account), c.after) << account;
  }
}

TEST_F(CreditTest, ShortBalanceGivesTheTextAndOneReportADay) {
  StoreBalance("short", 3);
  std::string text;
  // 3 - 5 = -2 and the balance drops to 0; because a text buffer is given, the refusal is also
  // reported as a warning event and a QUOTA.ERR file.
  EXPECT_EQ(CheckUserCredit("short", &text, 5, false), -2);
  EXPECT_EQ(text, "Account short:  credit limit exceeded.");
  EXPECT_EQ(Balance("short"), 0);
  // A second refusal on the same day finds the balance at 0 and gives -1, and the count of one
  // event below shows that it was not reported again.
  EXPECT_EQ(CheckUserCredit("short", &text, 1, true), -1);
  std::vector<EventRecord> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventWarning);
  EXPECT_EQ(events[0].text, "Account short:  credit limit exceeded.");
  EXPECT_TRUE(std::filesystem::exists(root_ + "USERS/short/QUOTA.ERR"));

  // Without a text buffer nothing is reported.
  std::filesystem::remove(root_ + "USERS/short/QUOTA.ERR");
  EXPECT_EQ(CheckUserCredit("short", nullptr, 1, false), -1);
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(CreditTest, ReservationsNeverOverspendAndRefundsGiveBack) {
  StoreBalance("res", 2);
  std::string text;
  // With 2 stored, reserving 1 succeeds and returns the 1 that remains; reserving 2 out of that 1
  // is then refused with -1.
  EXPECT_EQ(ReserveUserCredit("res", &text, 1), 1);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(ReserveUserCredit("res", &text, 2), -1);
  EXPECT_EQ(text, "Account res:  credit limit exceeded.");
  EXPECT_EQ(Balance("res"), 1) << "a refused reservation leaves the balance";
  // A refund adds the amount back: 1 + 2 = 3.
  RefundUserCredit("res", 2);
  EXPECT_EQ(Balance("res"), 3);
  // A refund to an account without a credit file creates none, and that account's reservations
  // stay unlimited.
  RefundUserCredit("nofile", 2);
  EXPECT_EQ(HasUserCredit("nofile"), 0);
  EXPECT_EQ(ReserveUserCredit("nofile", &text, 1), kCreditNoLimit);
}

TEST_F(CreditTest, TwoProcessesChargingAtOnceEndWithExactTotals) {
  const int perChild = 40;
  // Reservations: exactly the balance is spent.
  StoreBalance("race", 50);
  // Each child makes 40 reservations of 1 and returns how many succeeded; 80 tries against 50
  // units must succeed exactly 50 times between the two and leave 0.
  std::vector<int> codes = RunForked(2, [&](int) {
    int got = 0;
    for (int i = 0; i < perChild; ++i) got += ReserveUserCredit("race", nullptr, 1) >= 0 ? 1 : 0;
    return got;
  });
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_NE(codes[0], -1);
  EXPECT_NE(codes[1], -1);
  EXPECT_EQ(codes[0] + codes[1], 50);
  EXPECT_EQ(Balance("race"), 0);

  // Plain debits: no debit is lost between the two.
  StoreBalance("debit", 100);
  // 80 debits of 1 from 100 leave exactly 20 only if neither process overwrites the other's
  // update.
  codes = RunForked(2, [&](int) {
    for (int i = 0; i < perChild; ++i) CheckUserCredit("debit", nullptr, 1, false);
    return 0;
  });
  EXPECT_EQ(codes, (std::vector<int>{0, 0}));
  EXPECT_EQ(Balance("debit"), 100 - 2 * perChild);
}

}  // namespace
