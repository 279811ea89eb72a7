// Tests of what the gateway's main routine loads before its threads start:
// the settings table with its defaults and rules, port numbers, the restart
// trigger comparison, the address, route and sender tables and the plans of
// link and inbound threads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_tables.h"
#include "gateway/core/gateway_threads.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/section_names.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder as TARSK_DATA, with empty TARSK.INI and PAVO.INI, and
// the library state reset. Each test therefore sees only the keys it writes itself.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Paths below are formed by appending file names straight to dir_, as in dir_ + "TARSK.INI".
    dir_ = test_support::MakeTempFolder("settings");
    // An empty name means no folder was made. The ASSERT stops the test before anything is written
    // outside a fresh folder.
    ASSERT_FALSE(dir_.empty());
    ::setenv("TARSK_DATA", dir_.c_str(), 1);
    // Clears what earlier tests in this process left in the settings library. It runs after
    // TARSK_DATA points at the new folder.
    DorvaneResetForTests();
    // Both files exist but hold nothing, so a test that writes no keys loads the built-in defaults
    // checked in EmptyFilesGiveEveryDefault.
    Write("TARSK.INI", "");
    Write("PAVO.INI", "");
    SMSIniSetFilename((dir_ + "TARSK.INI").c_str());
    PavoIniSetFilename((dir_ + "PAVO.INI").c_str());
  }
  void TearDown() override {
    // Uses the error_code overload, so a failed cleanup is ignored instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const std::string& name, const std::string& text) {
    // trunc makes every Write replace the whole file, and binary keeps each "\n" exactly as
    // written.
    std::ofstream(dir_ + name, std::ios::binary | std::ios::trunc) << text;
  }
  // The record is not copyable (one atomic flag); tests read it through this.
  const GatewaySettings& Load() {
    // Makes a fresh record on every call, so a second Load in one test starts from defaults rather
    // than from the first load's values.
    settings_ = std::make_unique<GatewaySettings>();
    LoadGatewaySettings(*settings_);
    return *settings_;
  }
  std::unique_ptr<GatewaySettings> settings_;
  std::string dir_;
};

TEST_F(SettingsTest, EmptyFilesGiveEveryDefault) {
  const GatewaySettings& s = Load();
  EXPECT_FALSE(s.debug);
  EXPECT_FALSE(s.debug2);
  EXPECT_EQ(s.defaultMsgLimitPerDay, 0u);
  EXPECT_EQ(s.userQueueThreshold, 10u);
  EXPECT_TRUE(s.separateUserQueues);
  EXPECT_EQ(s.maxRingToneFragmentCount, 6u);
  // DebugMaxSize is held in bytes; the default 512 megabytes is 536870912.
  EXPECT_EQ(s.debugMaxSize, 512ull * 1048576);
  EXPECT_EQ(s.maxQDirEntries, 10000u);
  EXPECT_TRUE(s.accountingKeepAlive);
  EXPECT_TRUE(s.twoWayKeepAlive);
  EXPECT_TRUE(s.accountingExtended);
  EXPECT_TRUE(s.smppSubmitAsyncHelperThread);
  EXPECT_TRUE(s.enableBulkQ);
  EXPECT_FALSE(s.useGlobalTAPI);
  EXPECT_EQ(s.ipModemMaxBytes, 1u);
  EXPECT_EQ(s.modemMaxBytesPerSend, 16u);
  EXPECT_EQ(s.binaryDCS, 0xF5);
  EXPECT_EQ(s.longTextDCS, 0);
  EXPECT_TRUE(s.nokia3510Compatible);
  EXPECT_TRUE(s.eMailAutoSmil);
  EXPECT_EQ(s.eMailAutoSmilParDurText, "<par dur=\"3s\">");
  EXPECT_EQ(s.eMailAutoSmilParDurImage, "<par dur=\"5s\">");
  EXPECT_EQ(s.eMailAutoSmilParDurVideo, "<par dur=\"11s\">");
  EXPECT_TRUE(s.messageIDPrefix.empty());
  EXPECT_FALSE(s.ipNotification.load());
  // The SDK link switch is read through a tarsk function rather than through the record.
  EXPECT_FALSE(tarsk::SDKLinkEnabled());
  EXPECT_TRUE(s.extraHttpArgList.empty());
}

// Boolean keys accept yes, 1, TRUE, No and off in any case. Numbers take their leading digits, so
// "25x" gives 25 and "abc" gives 0. A zero in some keys falls back to the default.
TEST_F(SettingsTest, RulesOfTheTable) {
  Write("TARSK.INI",
        "[TARSK]\n"
        "Debug=yes\nDebug2=1\nSeparateUserQueues=No\nAccountingKeepAlive=off\nUseGlobalTAPI=TRUE\n"
        "UserQueueThreshold=0\nMaxQDirEntries=0\nIPModemMaxBytes=0\nModemMaxBytesPerSend=7\n"
        "DebugMaxSize=1\nDefaultMsgLimitPerDay=25x\nDefaultMsgLimitPerMonth=abc\nDefaultCodePage=-5\n"
        "MaxRingToneFragmentCount=99999999999999999999\n"
        "BinaryDCS=5Z\nLongTextDCS=Z0\nMessageIDPrefix=GW\nSDKLinkEnabled=Yes\n"
        "SMSAccountingURL=" + std::string(600, 'u') + "\n"
        "ExtraHttpArgList=a,b;c,,d\n");
  Write("PAVO.INI",
        "[PAVO]\nNokia3510Compatible=No\nEMailAutoSmilParDur=4s\nEMailAutoSmilParDurVideo=20s\n"
        "EMailAutoSmilHeader=<smil>\\r\\n<head>\n"
        "[IPNotify]\n4477=10.0.0.1\n");
  const GatewaySettings& s = Load();
  EXPECT_TRUE(s.debug);
  EXPECT_TRUE(s.debug2);
  EXPECT_FALSE(s.separateUserQueues);
  EXPECT_FALSE(s.accountingKeepAlive);
  EXPECT_TRUE(s.useGlobalTAPI);
  // A zero for UserQueueThreshold is not kept: it gives the default 10.
  EXPECT_EQ(s.userQueueThreshold, 10u);
  // MaxQDirEntries=0 does not keep its default of 10000; it becomes 1000000.
  EXPECT_EQ(s.maxQDirEntries, 1000000u);
  EXPECT_EQ(s.ipModemMaxBytes, 1u);
  EXPECT_EQ(s.modemMaxBytesPerSend, 7u);
  // DebugMaxSize is given in megabytes: 1 becomes 1048576 bytes.
  EXPECT_EQ(s.debugMaxSize, 1048576u);
  EXPECT_EQ(s.defaultMsgLimitPerDay, 25u);
  EXPECT_EQ(s.defaultMsgLimitPerMonth, 0u);
  EXPECT_EQ(s.defaultCodePage, 0u);                      // negative is no code page, not 4 billion
  EXPECT_EQ(s.maxRingToneFragmentCount, 0xFFFFFFFFu);    // saturates, never wraps
  // "5Z" reads the leading hex digit, giving 0x05. "Z0" starts with a non-hex character, so
  // LongTextDCS keeps its default 0.
  EXPECT_EQ(s.binaryDCS, 0x05);
  EXPECT_EQ(s.longTextDCS, 0);
  EXPECT_EQ(s.messageIDPrefix, "GW");
  EXPECT_TRUE(tarsk::SDKLinkEnabled());
  // A 600-character URL is kept only up to its first 499 characters.
  EXPECT_EQ(s.smsAccountingURL, std::string(499, 'u'));
  // Commas and semicolons both separate items, and the empty item between ",," is dropped.
  EXPECT_EQ(s.extraHttpArgList, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(s.nokia3510Compatible);
  // EMailAutoSmilParDur sets both the text and image durations. The video duration has its own
  // key, which wins over it.
  EXPECT_EQ(s.eMailAutoSmilParDurText, "<par dur=\"4s\">");
  EXPECT_EQ(s.eMailAutoSmilParDurImage, "<par dur=\"4s\">");
  EXPECT_EQ(s.eMailAutoSmilParDurVideo, "<par dur=\"20s\">");
  // The two-character sequences \r and \n written in the file become a real CR LF.
  EXPECT_EQ(s.eMailAutoSmilHeader, "<smil>\r\n<head>");
  // A single entry under [IPNotify] is enough to turn ipNotification on.
  EXPECT_TRUE(s.ipNotification.load());
}

TEST_F(SettingsTest, DebugMaxSizeZeroMeansNoLimit) {
  Write("TARSK.INI", "[TARSK]\nDebugMaxSize=0\n");
  // Zero is kept as zero here rather than replaced by the 512 MB default.
  EXPECT_EQ(Load().debugMaxSize, 0u);
}

TEST_F(SettingsTest, SharedVolumeMessageIdPrefixWins) {
  Write("TARSK.INI", "[TARSK]\nMessageIDPrefix=LOCAL\n");
  Write("SHAREDVOLUME.INI", "[SharedVolume]\nMessageIDPrefix=SHARED\n");
  // SHAREDVOLUME.INI in the data folder overrides the local TARSK.INI value.
  EXPECT_EQ(Load().messageIDPrefix, "SHARED");
}

// Hex digits are read in either case until the first non-hex character: "08x" gives 0x08. An empty
// text, or one starting with a non-hex character, returns the fallback.
TEST(SettingRules, HexByte) {
  struct Case {
    const char* text;
    uint8_t fallback;
    uint8_t expected;
  } cases[] = {{"5", 0xF5, 0x05}, {"F5", 0, 0xF5}, {"f5", 0, 0xF5}, {"5Z", 0xF5, 0x05},
               {"Z5", 0xF5, 0xF5}, {"", 0xF5, 0xF5}, {"", 0, 0},         {"08x", 0, 0x08}};
  for (const Case& c : cases) EXPECT_EQ(ParseHexByteSetting(c.text, c.fallback), c.expected) << c.text;
}

// Empty and non-numeric texts count as valid port 0, and a leading space is skipped. Values above
// 65535 or below 0 are invalid with port 0, while raw still keeps the parsed number.
TEST(SettingRules, PortsOutOfRangeAreRefusedNotWrapped) {
  struct Case {
    const char* text;
    bool valid;
    uint16_t port;
  } cases[] = {{"", true, 0},        {"abc", true, 0},       {"8800", true, 8800}, {" 2775", true, 2775},
               {"65535", true, 65535}, {"65536", false, 0}, {"70000", false, 0}, {"-1", false, 0},
               {"99999999999999999999999", false, 0}};
  for (const Case& c : cases) {
    PortSetting p = ParsePortSetting(c.text);
    EXPECT_EQ(p.valid, c.valid) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
  }
  EXPECT_EQ(ParsePortSetting("70000").raw, 70000);
}

// The strings are compared with case ignored, and a restart happens only when now is strictly
// greater. So "b" beats "A", while "abc" equals "ABC". Any non-empty value beats an empty atStart.
TEST(SettingRules, RestartTriggerComparesGreaterWithoutCase) {
  struct Case {
    const char* now;
    const char* atStart;
    bool restart;
  } cases[] = {{"20260102000000", "20260101000000", true}, {"20260101000000", "20260101000000", false},
               {"20251231235959", "20260101000000", false}, {"20260101000000", "", true},
               {"", "20260101000000", false},                {"abc", "ABC", false},
               {"b", "A", true},                             {"A", "b", false}};
  for (const Case& c : cases) EXPECT_EQ(tarsk::RestartTriggerNewer(c.now, c.atStart), c.restart) << c.now << " vs " << c.atStart;
}

// Allowed3 is missing, so Allowed4 is never read. The 200-character Blocked2 value is cut to 149
// characters.
TEST_F(SettingsTest, IPRestrictionsStopAtFirstEmptyKey) {
  Write("TARSK.INI",
        "[IPRestrictions]\nAllowed1=10.0.0.*\nAllowed2=192.168.1.1\nAllowed4=1.2.3.4\n"
        "Blocked1=10.0.0.66\nBlocked2=" + std::string(200, '9') + "\n");
  IPRestrictionLists l = LoadIPRestrictionLists();
  EXPECT_EQ(l.allowed, (std::vector<std::string>{"10.0.0.*", "192.168.1.1"}));
  ASSERT_EQ(l.blocked.size(), 2u);
  EXPECT_EQ(l.blocked[1], std::string(149, '9'));  // cut at 149 characters
}

// Every section whose name is a connection name is scanned, whether or not a ModemN key lists it;
// [Other] is not. Entries are written as "value,display name". A route containing '=' gets a
// leading '='. The missing Route3 ends the list before Route4. PhoneNumber is split at commas,
// with spaces trimmed and empty items skipped. The prefix "smpp" matches in lower case too.
TEST_F(SettingsTest, PreferredRoutesAndSendersOfConnectionSections) {
  Write("TARSK.INI",
        "[TARSK]\nModem1=SMPP - 10.0.0.1:2775\n"
        "[SMPP - 10.0.0.1:2775]\nRoute1=44*\nRoute2=4477=x\nRoute4=49*\nPhoneNumber=111, 222,,333\n"
        "[Modem - COM1]\nRoute1=33*\nSenderAddress=999\n"
        "[smpp - a\\x5B1\\x5D]\nRoute1=1*\n"
        "[Other]\nRoute1=7*\nPhoneNumber=555\n");
  EXPECT_EQ(LoadPreferredRouteTable(),
            (std::vector<std::string>{"44*,SMPP - 10.0.0.1:2775", "=4477=x,SMPP - 10.0.0.1:2775", "33*,COM1",
                                      "1*,smpp - a[1]"}));
  EXPECT_EQ(LoadPreferredSenderTable(),
            (std::vector<std::string>{"111,SMPP - 10.0.0.1:2775", "222,SMPP - 10.0.0.1:2775",
                                      "333,SMPP - 10.0.0.1:2775", "999,COM1"}));
}

TEST(SectionNames, ConnectionSectionsAndDisplayNames) {
  EXPECT_TRUE(IsConnectionSectionName("http - x"));
  EXPECT_TRUE(IsConnectionSectionName("IPModem - 1.2.3.4:23"));
  EXPECT_TRUE(IsConnectionSectionName("UCP - h:1"));
  EXPECT_TRUE(IsConnectionSectionName("CIMD - h:1"));
  // The kind must be followed by " - " with the spaces, so "SMPP-x" does not count.
  EXPECT_FALSE(IsConnectionSectionName("SMPP-x"));
  EXPECT_FALSE(IsConnectionSectionName("TARSK"));
  // Only the "Modem - " prefix is stripped; "IPModem - " names stay whole. Escaped \x5B and \x5D
  // become square brackets.
  EXPECT_EQ(LinkDisplayName("Modem - COM1"), "COM1");
  EXPECT_EQ(LinkDisplayName("IPModem - 1.2.3.4:23"), "IPModem - 1.2.3.4:23");
  EXPECT_EQ(LinkDisplayName("HTTP - a\\x5Bb\\x5D"), "HTTP - a[b]");
}

// Each link index appears once per thread, and a ThreadCount below 1 or a missing section gives
// one thread. So link 1 gives 1,1,1, while COM1 (0) and HTTP - y (-4) give one thread each.
// Modem203 is missing, so Modem204 is dropped.
TEST_F(SettingsTest, LinkThreadPlan) {
  // Gaps up to Modem201 are allowed; past it the first empty key ends the list.
  Write("TARSK.INI",
        "[TARSK]\nModem1=SMPP - a:1\nModem3=COM1\nModem201=HTTP - z\nModem202=HTTP - y\nModem204=HTTP - lost\n"
        "[SMPP - a:1]\nThreadCount=3\n"
        "[COM1]\nThreadCount=0\n"
        "[HTTP - y]\nThreadCount=-4\n");
  EXPECT_EQ(LinkThreadPlan(), (std::vector<unsigned>{1, 1, 1, 3, 201, 202}));
}

TEST_F(SettingsTest, MistypedThreadCountsAreCutNotFatal) {
  // Building a plan of 10^18 threads would end the process; the registry's
  // 4096 slots bound what can run.
  Write("TARSK.INI", "[TARSK]\nModem1=COM1\n[COM1]\nThreadCount=999999999999999999999\n");
  std::vector<unsigned> plan = LinkThreadPlan();
  // The oversized count saturates, and the plan stops at 4096 entries.
  EXPECT_EQ(plan.size(), 4096u);
  EXPECT_EQ(plan.front(), 1u);
  // 2 + 2 × 2047 = 4096: extra inbound pairs are capped at 2047, keeping this plan within the same
  // 4096 slots.
  EXPECT_EQ(InboundThreadPlan(LLONG_MAX, false).size(), 2u + 2u * 2047u);
}

TEST_F(SettingsTest, ReceiveFlagsFollowTheAccounts) {
  auto account = [](const char* name, bool smpp, bool smtp) {
    // The record is zero-initialised, and snprintf keeps the name within userName including its
    // terminator.
    GatewayUserRecord r{};
    std::snprintf(r.userName, sizeof r.userName, "%s", name);
    r.smppLoginEnabled = smpp;
    r.smtpLoginEnabled = smtp;
    return r;
  };
  SMSUserFileHandle file = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE));
  for (const GatewayUserRecord& r : {account("smppuser", true, false), account("mailuser", false, true),
                                     account("webonly", false, false), account("stale", false, false)})
    ASSERT_TRUE(SMSAddUser(file, &r));
  SMSCloseUserFile(file);
  // A flag left from when "stale" still had SMPP access.
  fs::create_directories(dir_ + "USERS/stale");
  Write("USERS/stale/RECV.FLG", "");

  // Accounts with SMPP or SMTP login get an empty RECV.FLG, and the others lose any existing flag.
  // The call returns 4 here, one for each account added.
  EXPECT_EQ(UpdateReceiveFlags(), 4);
  EXPECT_TRUE(fs::exists(dir_ + "USERS/smppuser/RECV.FLG"));
  EXPECT_TRUE(fs::exists(dir_ + "USERS/mailuser/RECV.FLG"));
  EXPECT_FALSE(fs::exists(dir_ + "USERS/webonly/RECV.FLG"));
  EXPECT_FALSE(fs::exists(dir_ + "USERS/stale/RECV.FLG"));
  EXPECT_EQ(fs::file_size(dir_ + "USERS/smppuser/RECV.FLG"), 0u);
}

// Every plan starts with {S,1},{S,2}, plus {R,1} when receipts are on. A count n above 1 adds n−1
// pairs {S,0},{S,2}, and {R,0} when receipts are on. For example, n=3 with receipts adds two pairs
// and {R,0}.
TEST(ThreadPlans, InboundThreads) {
  using P = std::vector<std::pair<InboundThread, int>>;
  const auto S = InboundThread::SMS;
  const auto R = InboundThread::Receipts;
  EXPECT_EQ(InboundThreadPlan(0, true), (P{{S, 1}, {S, 2}, {R, 1}}));
  EXPECT_EQ(InboundThreadPlan(1, false), (P{{S, 1}, {S, 2}}));
  EXPECT_EQ(InboundThreadPlan(3, true), (P{{S, 1}, {S, 2}, {R, 1}, {S, 0}, {S, 2}, {S, 0}, {S, 2}, {R, 0}}));
  EXPECT_EQ(InboundThreadPlan(2, false), (P{{S, 1}, {S, 2}, {S, 0}, {S, 2}}));
}

TEST(WakeEvents, AutoReset) {
  // Signals do not accumulate: one pending signal is taken by a single Wait, and the next Wait
  // times out.
  WakeEvent e;
  EXPECT_FALSE(e.Wait(10));
  e.Signal();
  e.Signal();  // two signals before a wait still wake once
  EXPECT_TRUE(e.Wait(10));
  EXPECT_FALSE(e.Wait(10));
}

// A signal skips the wake-up when nobody sleeps: one that lands while the
// other thread is between its look and its sleep must still wake it, or a
// ping-pong stalls for the whole time-out.
TEST(WakeEvents, PingPongLosesNoSignal) {
  WakeEvent ping, pong;
  // Each of the 20000 rounds must cross both ways. Any Wait that runs out its time-out counts as a
  // lost signal.
  constexpr int kRounds = 20000;
  std::atomic<int> lost{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!ping.Wait(10000)) ++lost;
      pong.Signal();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Signal();
    if (!pong.Wait(10000)) ++lost;
  }
  other.join();
  EXPECT_EQ(lost.load(), 0);
}

}  // namespace
