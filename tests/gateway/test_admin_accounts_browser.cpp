// The gateway account and multimedia user pages as an administrator uses
// them: headless chromium against the running gateway creates, edits,
// renames, credits and deletes an account (the delete with its own password),
// pages through 1,099 and 1,100 accounts, reads a leap year's statistics, and
// manages multimedia users with aliases; the files behind each step are
// checked here between the browser's phases.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/web_gateway_process.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;
using linktest::JsonField;

// Runs against a live gateway process. data_ is the gateway's data folder, and UseData points this
// test's own Dorvane at the same folder so it reads the files the gateway writes.
class AdminAccountsBrowser : public webtest::WebGatewayTest {
 protected:
  void UseData() {
    ::setenv("TARSK_DATA", data_.c_str(), 1);
    DorvaneResetForTests();
  }
  // Must be called before Run. It writes the administrator, the modify and delete passwords and
  // the default limits, then starts the gateway. The two passwords are the same ones that Run
  // hands to the browser script.
  void StartAdmin() {
    WriteIni("AdminUser=admin\r\nAdminPasswordModify=mod\r\nAdminPasswordDelete=del\r\n"
             "DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=1000\r\n");
    StartGateway();
    UseData();
  }
  // steps is a comma-separated list of quoted step names, spliced into the JSON array "only", so
  // the script performs just those steps.
  webtest::BrowserRun Run(const std::string& steps) {
    return RunBrowser("account_steps.js", "{\"modify\":\"mod\",\"remove\":\"del\",\"only\":[" + steps + "]}");
  }
  // A step has passed when its last output line carries ok set to true.
  static void ExpectOk(const webtest::BrowserRun& run, const std::string& step) {
    const auto lines = run.Of(step);
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(JsonField(lines.back(), "ok"), "true") << run.output;
  }
  // Returns the key's value from the step's first output line that holds "report", or "" when no
  // such line exists.
  static std::string Report(const webtest::BrowserRun& run, const std::string& step, const std::string& key) {
    for (const std::string& l : run.Of(step))
      if (l.find("\"report\"") != std::string::npos) return JsonField(l, key);
    return "";
  }
  static bool Find(const char* name, GatewayUserRecord& r) {
    SMSUserFileHandle h = nullptr;
    if (!SMSOpenUserFile(&h, SMS_USERFILE_READ)) return false;
    const bool found = SMSFindUserRecord(h, name, &r) != 0;
    SMSCloseUserFile(h);
    return found;
  }
  // Adds u<from> to u<to> inclusive, each with a five-digit number and every other field zero.
  static void AddAccounts(int from, int to) {
    SMSUserFileHandle h = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&h, SMS_USERFILE_READWRITE));
    for (int i = from; i <= to; ++i) {
      GatewayUserRecord r{};
      snprintf(r.userName, sizeof r.userName, "u%05d", i);
      ASSERT_TRUE(SMSAddUser(h, &r));
    }
    SMSCloseUserFile(h);
  }
  // Reads TARSK.INI straight from the data folder, where routing patterns are stored as
  // name=patterns.
  std::string Ini() { return linktest::ReadFile(data_ + "TARSK.INI"); }
};

}  // namespace

TEST_F(AdminAccountsBrowser, AccountFromCreationToDeletion) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  StartAdmin();

  // Create and edit run in one browser session, so the record checked below holds the state left
  // after both steps.
  auto run = Run("\"create-account\",\"edit-account\"");
  ExpectOk(run, "create-account");
  ExpectOk(run, "edit-account");
  GatewayUserRecord r{};
  ASSERT_TRUE(Find("acme", r));
  EXPECT_STREQ(r.password, "Secret1");
  EXPECT_STREQ(r.fullName, "Acme <Ltd> & \"Co\"");
  EXPECT_STREQ(r.forcedSender, "1234567890123456789");
  EXPECT_EQ(r.smppLoginEnabled, 1);
  EXPECT_EQ(r.smtpLoginEnabled, 1);
  EXPECT_EQ(r.webLoginDisabled, 0);
  EXPECT_EQ(r.webMenuOptions, 179);
  EXPECT_EQ(Report(run, "edit-account", "ForcedSenderAddress"), "1234567890123456789");
  EXPECT_EQ(Report(run, "edit-account", "Password"), "Secret1");
  EXPECT_EQ(Report(run, "edit-account", "WebOptions"), "179");
  EXPECT_EQ(Report(run, "edit-account", "balance"), "0");
  EXPECT_NE(Ini().find("acme=4477*,!44771"), std::string::npos) << Ini();

  // What the rename must carry along.
  const std::string oldFolder = GetUsersDirectory("acme");
  // A full-size counter file of zeros and a log file are put in the old folder; the rename must
  // carry both to the new name's folder.
  std::ofstream(oldFolder + "2024.QTA") << std::string(kCounterFileBytes, '\0');
  std::ofstream(oldFolder + "SMS-20240229.LOG") << "log";
  run = Run("\"rename-account\",\"add-credits\"");
  ExpectOk(run, "rename-account");
  ExpectOk(run, "add-credits");
  EXPECT_FALSE(Find("acme", r));
  EXPECT_TRUE(Find("beta", r));
  EXPECT_FALSE(fs::exists(oldFolder));
  for (const char* file : {"2024.QTA", "SMS-20240229.LOG", "SMS.CTR"})
    EXPECT_TRUE(fs::exists(GetUsersDirectory("beta") + file)) << file;
  EXPECT_EQ(Ini().find("acme="), std::string::npos);
  EXPECT_NE(Ini().find("beta=9999*"), std::string::npos);
  EXPECT_EQ(Report(run, "add-credits", "balance"), "60");
  EXPECT_EQ(CheckUserCredit("beta", nullptr, 0, true), 60);

  run = Run("\"delete-account\"");
  ExpectOk(run, "delete-account");
  EXPECT_EQ(Report(run, "delete-account", "left"), "0");
  EXPECT_FALSE(Find("beta", r));
  EXPECT_FALSE(fs::exists(GetUsersDirectory("beta")));
  // Deleting the account removes only its own folder; the users folder itself remains.
  EXPECT_TRUE(fs::exists(GetUsersDirectory()));
}

TEST_F(AdminAccountsBrowser, GroupsAndLeapYearStatistics) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  StartAdmin();
  // With 1099 accounts there is a single "All Users" group whose list stops at 1000 names. Adding
  // u01100 makes 1100 accounts, which splits the list into two groups, the second holding 100.
  AddAccounts(1, 1099);
  auto run = Run("\"groups\"");
  ExpectOk(run, "groups");
  EXPECT_EQ(Report(run, "groups", "groups"), "All Users");
  EXPECT_EQ(Report(run, "groups", "accounts"), "1000");

  AddAccounts(1100, 1100);
  run = Run("\"groups\"");
  ExpectOk(run, "groups");
  EXPECT_EQ(Report(run, "groups", "groups"), "User u00001 - u01000|User u01001 - u01100");
  EXPECT_EQ(Report(run, "groups", "accounts"), "1000");
  EXPECT_EQ(Report(run, "groups", "second"), "100");

  // Adds a "stats" account and writes its 2024 quota file in the binary counter layout.
  // CounterSlot maps each date to its slot, so 28 February, 29 February and 1 March each get their
  // own count.
  SMSUserFileHandle h = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&h, SMS_USERFILE_READWRITE));
  GatewayUserRecord stats{};
  std::strcpy(stats.userName, "stats");
  ASSERT_TRUE(SMSAddUser(h, &stats));
  SMSCloseUserFile(h);
  std::array<uint32_t, kCounterSlots> counters{};
  counters[CounterSlot(2024, 2, 28)] = 3;
  counters[CounterSlot(2024, 2, 29)] = 4;
  counters[CounterSlot(2024, 3, 1)] = 5;
  std::array<unsigned char, kCounterFileBytes> raw{};
  EncodeCounterBlock(counters, raw);
  // The folder must exist before the file is opened, because the ofstream does not create
  // directories.
  fs::create_directories(GetUsersDirectory("stats"));
  std::ofstream(QuotaFileName("stats", 2024), std::ios::binary)
      .write(reinterpret_cast<const char*>(raw.data()), raw.size());
  run = Run("\"statistics\"");
  ExpectOk(run, "statistics");
  const std::string shown = Report(run, "statistics", "statistics");
  // February's total is 3 + 4 = 7, with the leap day counted.
  for (const char* line : {"February 28, 2024 -- 3 messages", "February 29, 2024 -- 4 messages",
                           "TOTAL - February 2024 -- 7 messages", "March 1, 2024 -- 5 messages"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// After the mms-users step, only 447700900444 remains, now with the alias samuel. The aliases jo
// and sam no longer resolve to anyone, and the folder that held 447700900222's quota file is gone.
TEST_F(AdminAccountsBrowser, MultimediaUsersWithAliases) {
  TARSK_NEED_PEERS(TARSK_BROWSER_PEERS);
  StartAdmin();
  const std::string oldFolder = GetMMSUserDirectory("447700900222");
  std::ofstream(oldFolder + "447700900222-2024.QTA") << "x";
  const auto run = Run("\"mms-users\"");
  ExpectOk(run, "mms-users");
  EXPECT_EQ(Report(run, "mms-users", "users"), "447700900444 - User sam");
  MMSUserRecord r{};
  EXPECT_FALSE(PavoFindUserRecord("447700900111", &r));
  EXPECT_FALSE(PavoFindUserRecord("447700900222", &r));
  ASSERT_TRUE(PavoFindUserRecord("447700900444", &r));
  EXPECT_STREQ(r.alias, "samuel");
  char user[64] = {};
  EXPECT_FALSE(PavoFindAlias("jo", user, sizeof user));
  EXPECT_FALSE(PavoFindAlias("sam", user, sizeof user));
  EXPECT_TRUE(PavoFindAlias("samuel", user, sizeof user));
  EXPECT_STREQ(user, "447700900444");
  EXPECT_FALSE(fs::exists(oldFolder));
}
