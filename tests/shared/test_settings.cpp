// Tests of the settings tables: what every generated default and reader gives
// for a missing key, the rules of the keys read at each use, the one copy of
// the [TARSK] start keys that every module reads, and one row per key.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "queue_test_util.h"
#include "gateway/links/smpp_settings.h"
#include "shared/accounts/accounting_callback.h"
#include "shared/accounts/quota.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "smpp/settings.h"

namespace fs = std::filesystem;

namespace {

// Every row of a table against a file that lacks all its keys: a Start
// member as constructed equals the member as read, and a reader gives the
// rule applied to the row's default.
#define EXPECT_MISSING_KEY_GIVES_DEFAULT(when, name, key, def, rule) EXPECT_DEFAULT_##when(name, key, def, rule)
#define EXPECT_DEFAULT_Start(name, key, def, rule) EXPECT_TRUE(read.name == made.name) << key;
#define EXPECT_DEFAULT_Use(name, key, def, rule) \
  EXPECT_TRUE(kSection::name() == ::setting_rule::rule::Decode(def)) << key;
#define EXPECT_DEFAULT_Numbered(name, key, def, rule) \
  EXPECT_TRUE(kSection::name(1) == ::setting_rule::rule::Decode(def)) << key;

TEST(SettingTables, MissingKeysGiveTheDefaultsTheStructsAreMadeWith) {
  QueueDataFolder folder;
  folder.Ini("TARSK", "Other", "1");  // the files exist, the keys do not
  folder.PavoIni("PAVO", "Other", "1");
  {
    TarskSettings read;
    read.debug = !read.debug;  // every member is written by the reader
    ReadTarskSettings(read);
    const TarskSettings made;
    namespace kSection = tarsk;
    TARSK_SETTINGS(EXPECT_MISSING_KEY_GIVES_DEFAULT)
  }
  {
    PavoSettings read;
    read.eMailAutoSmilHeader = "stale";
    ReadPavoSettings(read);
    const PavoSettings made;
    namespace kSection = pavo;
    PAVO_SETTINGS(EXPECT_MISSING_KEY_GIVES_DEFAULT)
  }
  {
    PavoCentreSettings read;
    read.debug = !read.debug;
    ReadPavoCentreSettings(read);
    const PavoCentreSettings made;
    namespace kSection = pavo;
    PAVO_CENTRE_SETTINGS(EXPECT_MISSING_KEY_GIVES_DEFAULT)
  }
}

// A switch the services default differently: the gateway's reading is the
// row's default, the centre's Or() counts only for a missing key (an empty
// value is a written "No" for both, as the profile reader returns it).
TEST(SettingTables, ASwitchWithTwoDefaultsTellsAMissingKeyFromAnEmptyOne) {
  struct Case {
    const char* value;  // nullptr: missing
    bool gateway, centre;
  };
  const Case cases[] = {{nullptr, true, false}, {"", false, false}, {"No", false, false}, {"Yes", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    QueueDataFolder folder;
    folder.Ini("TARSK", "Other", "1");
    if (c.value) folder.Ini("TARSK", "SeparateUserQueues", c.value);
    TarskSettings read;
    ReadTarskSettings(read);
    EXPECT_EQ(static_cast<bool>(read.separateUserQueues), c.gateway);
    EXPECT_EQ(read.separateUserQueues.Or(false), c.centre);
  }
}

#undef EXPECT_DEFAULT_Use
#undef EXPECT_DEFAULT_Numbered
#define EXPECT_DEFAULT_Use(name, key, def, rule) \
  EXPECT_TRUE(link_section::name(section) == ::setting_rule::rule::Decode(def)) << key;
#define EXPECT_DEFAULT_Numbered(name, key, def, rule) \
  EXPECT_TRUE(link_section::name(section, 1) == ::setting_rule::rule::Decode(def)) << key;

TEST(SettingTables, MissingKeysOfAConnectionSectionGiveTheirDefaults) {
  QueueDataFolder folder;
  const std::string section = "SMPP - 10.0.0.1:2775";
  folder.Ini(section.c_str(), "Host", "10.0.0.1");
  LINK_SECTION_SETTINGS(EXPECT_MISSING_KEY_GIVES_DEFAULT)
}

// Keys read at each use: the value as written and what its rule makes of it.
TEST(SettingTables, RulesOfKeysReadAtEachUse) {
  constexpr long long kNone = -1;
  const std::map<std::string, long long (*)()> readers = {
      {"RetryDelay", []() -> long long { return tarsk::RetryDelay(); }},
      {"InitRetryDelay", []() -> long long {
         const auto d = tarsk::InitRetryDelay();
         return d ? *d : kNone;
       }},
      {"LogRetainDays", []() -> long long { return tarsk::LogRetainDays(); }},
      {"SMPPDataRetainDays", []() -> long long { return tarsk::SMPPDataRetainDays(); }},
      {"ErrorQRetainDays", []() -> long long { return tarsk::ErrorQRetainDays(); }},
      {"AlertEMailQueueSize", []() -> long long { return tarsk::AlertEMailQueueSize(); }},
      {"2WaySMSThreadCount", []() -> long long { return tarsk::TwoWaySMSThreadCount(); }},
      {"EnableBulkSmsIn", []() -> long long { return tarsk::EnableBulkSmsIn(); }},
      {"SMPPPort", []() -> long long { return tarsk::SMPPPort().valid ? tarsk::SMPPPort().port : kNone; }},
  };
  struct Case {
    const char* key;
    const char* value;  // nullptr: the key is missing
    long long expected;
  } cases[] = {
      {"RetryDelay", nullptr, 30},
      {"RetryDelay", "", 30},  // empty counts as missing
      {"RetryDelay", "0", 0},
      {"RetryDelay", "45s", 45},
      {"RetryDelay", "+5", 0},  // digits only
      {"RetryDelay", "99999999999", 4294967295},
      {"InitRetryDelay", nullptr, kNone},  // the schedule without it
      {"InitRetryDelay", "", kNone},
      {"InitRetryDelay", "0", 0},
      {"LogRetainDays", nullptr, 90},
      {"LogRetainDays", "65536", 90},  // the low 16 bits are 0
      {"LogRetainDays", "65537", 1},
      {"SMPPDataRetainDays", "0", 15},
      {"SMPPDataRetainDays", "-2", 15},
      {"ErrorQRetainDays", nullptr, 3},
      {"ErrorQRetainDays", "0", 0},  // a written 0 keeps no copies
      {"ErrorQRetainDays", "x", 3},
      {"ErrorQRetainDays", "-1", 3},
      {"ErrorQRetainDays", "7", 7},
      {"AlertEMailQueueSize", "-5", 0},
      {"2WaySMSThreadCount", "-4", -4},
      {"EnableBulkSmsIn", nullptr, 1},
      {"EnableBulkSmsIn", "", 0},  // written empty: no
      {"SMPPPort", "2775", 2775},
      {"SMPPPort", "70000", kNone},
  };
  for (const Case& c : cases) {
    QueueDataFolder folder;
    if (c.value != nullptr) folder.Ini("TARSK", c.key, c.value);
    EXPECT_EQ(readers.at(c.key)(), c.expected) << c.key << "=" << (c.value ? c.value : "(missing)");
  }
}

TEST(SettingTables, TextsAreCutAndKeyFamiliesNumbered) {
  QueueDataFolder folder;
  const std::string section = "SMPP - a";
  folder.Ini(section.c_str(), "RouteLocal", std::string(120, 'r').c_str());
  folder.Ini(section.c_str(), "Route2", "44*");
  folder.Ini("TARSK", "QDir", std::string(300, 'q').c_str());
  folder.Ini("TARSK", "Modem3", "SMPP - a");
  EXPECT_EQ(link_section::RouteLocal(section), std::string(99, 'r'));
  EXPECT_EQ(link_section::Route(section, 1), "");
  EXPECT_EQ(link_section::Route(section, 2), "44*");
  EXPECT_EQ(tarsk::QDir(), std::string(259, 'q'));
  EXPECT_EQ(tarsk::Modem(3), "SMPP - a");
}

// A change of the file: the start keys keep the value the process started
// with, the keys read at each use see it at once.
TEST(SettingTables, StartKeysAreReadOnceUseKeysAtEachCall) {
  QueueDataFolder folder;
  folder.Ini("TARSK", "SeparateUserQueues", "No");
  folder.Ini("TARSK", "EnableBulkSmsIn", "No");
  ForgetTarskStartSettings();
  EXPECT_FALSE(TarskStartSettings().separateUserQueues);
  EXPECT_FALSE(tarsk::EnableBulkSmsIn());

  folder.Ini("TARSK", "SeparateUserQueues", "Yes");
  folder.Ini("TARSK", "EnableBulkSmsIn", "Yes");
  EXPECT_FALSE(TarskStartSettings().separateUserQueues);
  EXPECT_TRUE(tarsk::EnableBulkSmsIn());
}

// Queue names, queue directories, message logs, accounting and quotas all
// read the copy the program adopted, never one of their own.
TEST(SettingTables, EveryModuleReadsTheAdoptedStartCopy) {
  QueueDataFolder folder;
  // The file says otherwise: nobody may read it behind the adopted copy.
  folder.Ini("TARSK", "MessageIDPrefix", "FILE");
  folder.Ini("TARSK", "SMSAccountingURL", "http://file.invalid/");
  static TarskSettings adopted;
  adopted = TarskSettings{};
  adopted.messageIDPrefix = "ONE";
  adopted.separateUserQueues = false;
  adopted.smsAccountingURL = "http://one.invalid/";
  adopted.accountingExtended = false;
  adopted.defaultMsgLimitPerDay = 5;
  adopted.defaultMsgLimitPerMonth = 50;
  adopted.disableOutLog = true;
  AdoptTarskStartSettings(adopted);

  const std::string q = GetQDirectory("", 0, nullptr);
  EXPECT_EQ(GetQDirectory("acct", 25000, nullptr), q);
  PendingFile f = CreateQueueFile(q, "req");
  ASSERT_TRUE(f);
  EXPECT_EQ(fs::path(f.path()).filename().string().substr(0, 3), "ONE");
  const SmsAccountingSettings accounting = GetSmsAccountingSettings();
  EXPECT_EQ(accounting.url, "http://one.invalid/");
  EXPECT_FALSE(accounting.extended);
  uint32_t day = 0, month = 0;
  GetDefaultMessageLimits(day, month);
  EXPECT_EQ(day, 5u);
  EXPECT_EQ(month, 50u);
  WriteSMSOutLog("GW1.req", "s", "+1", "OK");
  EXPECT_TRUE(fs::is_empty(GetLogDirectory()));

  ForgetTarskStartSettings();
  EXPECT_EQ(TarskStartSettings().messageIDPrefix, "FILE");
}

// Two rows for one key would be two owners that can disagree. The SMPP
// library's table shares [TARSK] (its T rows) and the connection sections.
TEST(SettingTables, EachKeyHasOneRowInItsSection) {
  auto upper = [](std::string s) {
    for (char& c : s) c = CharToUpper(c);
    return s;
  };
  std::map<std::string, int> tarskKeys, pavoKeys, linkKeys;
#define COUNT_KEY(when, name, key, def, rule) ++keys[upper(key)];
  {
    auto& keys = tarskKeys;
    TARSK_SETTINGS(COUNT_KEY)
  }
  {
    auto& keys = pavoKeys;
    PAVO_SETTINGS(COUNT_KEY)
    PAVO_CENTRE_SETTINGS(COUNT_KEY)
  }
  {
    auto& keys = linkKeys;
    LINK_SECTION_SETTINGS(COUNT_KEY)
  }
#undef COUNT_KEY
  auto countCorvaleKey = [&](std::string_view rule, const char* key) {
    if (rule == "T") ++tarskKeys[upper(key)];
    if (rule == "A" || rule == "B" || rule == "C") ++linkKeys[upper(key)];  // S rows are [SMPP]'s alone
  };
#define COUNT_CORVALE_KEY(key, rule, kind, def, max) countCorvaleKey(#rule, #key);
  CORVALE_SETTINGS(COUNT_CORVALE_KEY)
#undef COUNT_CORVALE_KEY
  for (const auto* keys : {&tarskKeys, &pavoKeys, &linkKeys})
    for (const auto& [key, rows] : *keys) EXPECT_EQ(rows, 1) << key;
}

// The keys of an SMPP link's section that the gateway keeps in its record and
// Corvale reads too come from one row: the record's table and Corvale's link
// rows share no other key.
TEST(SettingTables, AnSmppLinkKeyHasOneRowForTheGatewayAndCorvale) {
  std::map<std::string, int> rows;
#define COUNT_GATEWAY_KEY(name, key, def, rule, change) ++rows[key];
  SMPP_LINK_SETTINGS(COUNT_GATEWAY_KEY)
#undef COUNT_GATEWAY_KEY
  std::set<std::string> shared;
#define COUNT_CORVALE_KEY(key, rule, kind, def, max) \
  if (std::string_view(#rule) != "S" && std::string_view(#rule) != "T" && rows.count(#key)) shared.insert(#key);
  CORVALE_SETTINGS(COUNT_CORVALE_KEY)
#undef COUNT_CORVALE_KEY
  std::set<std::string> fromOneRow;
#define SHARED_KEY(X, key, ...) fromOneRow.insert(#key);
  SMPP_SHARED_LINK_SETTINGS(unused, SHARED_KEY)
#undef SHARED_KEY
  EXPECT_EQ(shared, fromOneRow);
  for (const auto& [key, n] : rows) EXPECT_EQ(n, 1) << key;
}

}  // namespace
