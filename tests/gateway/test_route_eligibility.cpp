// Tests of route eligibility (accounts, binary or text, service types,
// preferred routes and senders, blocked routes, the no-route answer, the SDK
// link) and of backup links taking over while their primary is down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_tables.h"
#include "gateway/routing/route_eligibility.h"
#include "shared/queue/alerts.h"
#include "shared/frame/trace_log.h"

namespace {

// Each test writes its own TARSK.INI into a fresh data folder and loads the gateway's start-up
// tables from it, so no routing state carries over between tests.
class RouteTest : public ::testing::Test {
 protected:
  // The tables are freed and debug2 is cleared even when a test fails partway. Otherwise the
  // tracing switched on in BlockedRouteRefusesAndTracesWithDebug2 would leak into the stderr
  // checks of later tests.
  void TearDown() override {
    FreeGatewayTables();
    g_Trace.debug2 = false;
  }
  // Writes TARSK.INI and loads the start-up tables from it, as main does.
  void Configure(const std::string& ini) {
    // The INI file name is set before LoadGatewayTables, because the loader reads the tables from
    // whichever file is named at that moment.
    WriteFileText(data_.path() + "TARSK.INI", ini);
    SMSIniSetFilename((data_.path() + "TARSK.INI").c_str());
    LoadGatewayTables();
  }
  QueueDataFolder data_;
};

// One expectation row: the inputs to IsRouteEligible, the answer expected, and the value it should
// write through its no-route pointer.
struct Case {
  const char* what;
  const char* account;
  const char* sender;
  const char* recipient;
  bool binary;
  const char* serviceType;
  const char* link;
  bool eligible;
  int noRoute;  // expected no-route flag
};

// noRoute starts at -1, so a row expecting 0 or 1 also fails when IsRouteEligible never writes the
// flag. Each failure names the row label, the recipient and the link.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    int noRoute = -1;
    bool got = IsRouteEligible(c.account, c.sender, c.recipient, c.binary, c.serviceType, c.link, &noRoute);
    EXPECT_EQ(got, c.eligible) << c.what << " (" << c.recipient << " on " << c.link << ")";
    EXPECT_EQ(noRoute, c.noRoute) << c.what << " (" << c.recipient << " on " << c.link << ")";
  }
}

// Three links listed as Modem1 to Modem3; each test appends sections for only the links it needs.
constexpr const char* kThreeLinks =
    "[TARSK]\r\nModem1=SMPP - A\r\nModem2=SMPP - B\r\nModem3=SMPP - C\r\n";

// 447700 matches A's 44* (3 characters) and B's 447* (4 characters), so only B qualifies. 331234
// matches 33* on both A and B with equal length, so both accept. 491234 matches no pattern, so
// every link may take it.
TEST_F(RouteTest, LongestRecipientPatternWinsAndTiesGoToEveryLinkThatMatches) {
  Configure(std::string(kThreeLinks) +
            "[SMPP - A]\r\nRoute1=44*\r\nRoute2=33*\r\n"
            "[SMPP - B]\r\nRoute1=447*\r\nRoute2=33*\r\n"
            "[SMPP - C]\r\nHost=x\r\n");
  RunCases({
      {"longer pattern of B", "u", "", "447700", false, "", "SMPP - A", false, 0},
      {"longer pattern of B", "u", "", "447700", false, "", "SMPP - B", true, 0},
      {"longer pattern of B", "u", "", "447700", false, "", "SMPP - C", false, 0},
      {"only A matches", "u", "", "441234", false, "", "SMPP - A", true, 0},
      {"only A matches", "u", "", "441234", false, "", "SMPP - B", false, 0},
      {"equal patterns: both accept", "u", "", "331234", false, "", "SMPP - A", true, 0},
      {"equal patterns: both accept", "u", "", "331234", false, "", "SMPP - B", true, 0},
      {"equal patterns: others refuse", "u", "", "331234", false, "", "SMPP - C", false, 0},
      {"no pattern: every link", "u", "", "491234", false, "", "SMPP - A", true, 0},
      {"no pattern: every link", "u", "", "491234", false, "", "SMPP - C", true, 0},
  });
}

TEST_F(RouteTest, BlockedRouteRefusesAndTracesWithDebug2) {
  Configure(std::string(kThreeLinks) + "[SMPP - A]\r\nRoute1=!44*\r\n[SMPP - B]\r\nHost=x\r\n");
  RunCases({
      {"blocked on A", "u", "", "441234", false, "", "SMPP - A", false, 0},
      {"B not blocked", "u", "", "441234", false, "", "SMPP - B", true, 0},
      {"other numbers pass A", "u", "", "331234", false, "", "SMPP - A", true, 0},
  });
  // With debug2 on, each blocking check is traced with the recipient, "/service type" when one is
  // given, the link and the pattern that blocked it.
  g_Trace.debug2 = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(CheckBlockedRoute("SMPP - A", "441234", ""));
  EXPECT_TRUE(CheckBlockedRoute("SMPP - A", "441234", "WAP"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CheckBlockedRoute: 441234 is blocked for route SMPP - A: 44*\n"), std::string::npos) << err;
  EXPECT_NE(err.find("CheckBlockedRoute: 441234/WAP is blocked for route SMPP - A: 44*\n"), std::string::npos)
      << err;
  g_Trace.debug2 = false;
  // With debug2 off, the same blocked check writes nothing to stderr.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(CheckBlockedRoute("SMPP - A", "441234", ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RouteTest, ServiceTypeRouteClaimsItsTypeAndRefusesOthers) {
  Configure(std::string(kThreeLinks) + "[SMPP - A]\r\nRoute1=service_type=WAP*\r\n[SMPP - B]\r\nHost=x\r\n");
  // The value "service_type=WAP*" becomes a preferred-route entry with a leading "=" and the link
  // name after a comma.
  ASSERT_FALSE(g_PreferredRouteTable.empty());
  EXPECT_EQ(g_PreferredRouteTable[0], "=service_type=WAP*,SMPP - A");
  // WAPPUSH matches WAP*, so only A may carry it. A refuses any other type, including an empty
  // one, while B carries the rest.
  RunCases({
      {"A carries its type", "u", "", "441234", false, "WAPPUSH", "SMPP - A", true, 0},
      {"no other link takes it", "u", "", "441234", false, "WAPPUSH", "SMPP - B", false, 0},
      {"no other link takes it", "u", "", "441234", false, "WAPPUSH", "SMPP - C", false, 0},
      {"A refuses other types", "u", "", "441234", false, "MMS", "SMPP - A", false, 0},
      {"B carries other types", "u", "", "441234", false, "MMS", "SMPP - B", true, 0},
      {"B carries messages without type", "u", "", "441234", false, "", "SMPP - B", true, 0},
  });
  // Unlike a blocked number, this refusal is traced without debug2. The empty service type sits
  // between the two spaces of the message.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(IsRouteEligible("u", "", "441234", false, "", "SMPP - A"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CheckBlockedRoute:  does not match service type for route SMPP - A\n"), std::string::npos)
      << err;
  // The service-type pattern matches "wapx" whatever its case. Other "=name=" entries never match,
  // even an identical recipient. "?" stands for exactly one character.
  EXPECT_TRUE(MatchRouteEntry("=service_type=WAP*", "", "wapx"));
  EXPECT_FALSE(MatchRouteEntry("=other=x", "=other=x", "x"));
  EXPECT_TRUE(MatchRouteEntry("44?1", "4401", ""));
}

TEST_F(RouteTest, ServiceTypeEntryBeforeBlockLetsTheMessageThrough) {
  Configure(std::string(kThreeLinks) + "[SMPP - A]\r\nRoute1=service_type=WAP\r\nRoute2=!44*\r\n");
  // Entries are checked in order: WAP meets its service_type entry before the !44* block, while
  // MMS goes on to reach the block.
  EXPECT_FALSE(CheckBlockedRoute("SMPP - A", "441234", "WAP"));
  EXPECT_TRUE(CheckBlockedRoute("SMPP - A", "441234", "MMS"));
}

TEST_F(RouteTest, AccountsAndBinaryOrText) {
  // AllowedUser keys are read from 1 until the first missing number, so AllowedUser4 after a
  // missing 3 is ignored. "localsystem-7" passes through the localsystem entry, and account names
  // and BinaryOrTextOnly values compare regardless of case.
  Configure(std::string(kThreeLinks) +
            "[SMPP - A]\r\nAllowedUserOnly=yes\r\nAllowedUser1=localsystem\r\nAllowedUser2=Alice\r\n"
            "AllowedUser4=never-read\r\n"
            "[SMPP - B]\r\nBinaryOrTextOnly=binary\r\n"
            "[SMPP - C]\r\nBinaryOrTextOnly=TEXT\r\n");
  RunCases({
      {"account not listed", "user1", "", "441234", false, "", "SMPP - A", false, 0},
      {"localsystem- account", "localsystem-7", "", "441234", false, "", "SMPP - A", true, 0},
      {"listed account, any case", "alice", "", "441234", false, "", "SMPP - A", true, 0},
      {"list ends at the first gap", "never-read", "", "441234", false, "", "SMPP - A", false, 0},
      {"binary-only link refuses text", "u", "", "441234", false, "", "SMPP - B", false, 0},
      {"binary-only link takes binary", "u", "", "441234", true, "", "SMPP - B", true, 0},
      {"text-only link refuses binary", "u", "", "441234", true, "", "SMPP - C", false, 0},
      {"text-only link takes text", "u", "", "441234", false, "", "SMPP - C", true, 0},
  });
}

// A's preferred route does not count for an account A refuses. bob's text falls to C's equal 44*,
// which then outranks B. For binary, both A and C are skipped, so B takes it with no pattern.
TEST_F(RouteTest, PreferredRouteOfALinkTheAccountMayNotUseDoesNotStrandTheMessage) {
  Configure(std::string(kThreeLinks) +
            "[SMPP - A]\r\nRoute1=44*\r\nAllowedUserOnly=yes\r\nAllowedUser1=alice\r\n"
            "[SMPP - B]\r\nHost=x\r\n[SMPP - C]\r\nRoute1=44*\r\nBinaryOrTextOnly=Text\r\n");
  RunCases({
      {"A refuses bob", "bob", "", "441234", false, "", "SMPP - A", false, 0},
      {"C wins for bob's text", "bob", "", "441234", false, "", "SMPP - C", true, 0},
      {"B loses to C for text", "bob", "", "441234", false, "", "SMPP - B", false, 0},
      {"binary: A and C skipped, B takes it", "bob", "", "441234", true, "", "SMPP - B", true, 0},
      {"alice's text: A and C tie, both accept", "alice", "", "441234", false, "", "SMPP - A", true, 0},
  });
}

// PhoneNumber may list several senders separated by commas and spaces. B and C share 3333 (B
// through SenderAddress, C through PhoneNumber), and the longer matching route then decides: for
// 441234, C's 4412* beats B's 44*. C's SenderAddress 9999 is ignored because it also has
// PhoneNumber.
TEST_F(RouteTest, PreferredSenders) {
  Configure(std::string(kThreeLinks) +
            "[SMPP - A]\r\nPhoneNumber=1111, 2222\r\n"
            "[SMPP - B]\r\nSenderAddress=3333\r\nRoute1=44*\r\n"
            "[SMPP - C]\r\nPhoneNumber=3333\r\nSenderAddress=9999\r\nRoute1=4412*\r\n");
  RunCases({
      {"own sender, no own route", "u", "1111", "441234", false, "", "SMPP - A", true, 0},
      {"second sender of the list", "u", "2222", "441234", false, "", "SMPP - A", true, 0},
      {"sender of A refused by B", "u", "1111", "441234", false, "", "SMPP - B", false, 0},
      {"shared sender: longer route of C", "u", "3333", "441234", false, "", "SMPP - C", true, 0},
      {"shared sender: B loses to C", "u", "3333", "441234", false, "", "SMPP - B", false, 0},
      {"shared sender: only B's route matches", "u", "3333", "449999", false, "", "SMPP - B", true, 0},
      {"shared sender: C without match", "u", "3333", "449999", false, "", "SMPP - C", false, 0},
      {"shared sender, no route matches", "u", "3333", "331234", false, "", "SMPP - B", true, 0},
      {"SenderAddress unused when PhoneNumber set", "u", "9999", "331234", false, "", "SMPP - A", true, 0},
      {"unknown sender: routes decide", "u", "5555", "441234", false, "", "SMPP - C", true, 0},
      {"unknown sender: routes decide", "u", "5555", "441234", false, "", "SMPP - A", false, 0},
  });
}

// With RoutePrefOnly on every link and no matching route, each link refuses and the no-route flag
// is set to 1.
TEST_F(RouteTest, RoutePrefOnlyAndTheNoRouteAnswer) {
  Configure("[TARSK]\r\nModem1=SMPP - A\r\nModem2=SMPP - B\r\n"
            "[SMPP - A]\r\nRoutePrefOnly=yes\r\nRoute1=44*\r\n"
            "[SMPP - B]\r\nRoutePrefOnly=yes\r\n");
  RunCases({
      {"A's own route", "u", "", "441234", false, "", "SMPP - A", true, 0},
      {"nowhere to go", "u", "", "331234", false, "", "SMPP - A", false, 1},
      {"nowhere to go", "u", "", "331234", false, "", "SMPP - B", false, 1},
  });
  // No flag pointer is passed, so the answer is only this link's refusal.
  EXPECT_FALSE(IsRouteEligible("u", "", "331234", false, "", "SMPP - A"));  // no flag asked: no walk
  // The change takes effect without reloading, so RoutePrefOnly is read from the INI at call time.
  // B now takes 331234 and the flag drops to 0.
  SMSIniWriteProfileString("SMPP - B", "RoutePrefOnly", "no");
  RunCases({
      {"B takes the rest", "u", "", "331234", false, "", "SMPP - A", false, 0},
      {"B takes the rest", "u", "", "331234", false, "", "SMPP - B", true, 0},
  });
  // The tables are reloaded so the new Route1 block enters them. With B blocking and A preferring
  // its own routes, the flag returns to 1.
  SMSIniWriteProfileString("SMPP - B", "Route1", "!33*");
  LoadGatewayTables();
  RunCases({{"B blocks it: nowhere to go", "u", "", "331234", false, "", "SMPP - A", false, 1}});
}

TEST_F(RouteTest, SDKLinkTakesExactlyItsRecipients) {
  // Keys of [SDKLink] are recipients. Only those with a non-empty value go to the SDK link, and
  // then to no other link.
  Configure("[TARSK]\r\nModem1=SMPP - A\r\n[SMPP - A]\r\nHost=x\r\n[SDKLink]\r\n4455=yes\r\n4466=\r\n");
  SMSIniWriteProfileString("TARSK", "SDKLinkEnabled", "Yes");
  RunCases({
      {"listed recipient", "u", "", "4455", false, "", "SDKLink - one", true, 0},
      {"listed recipient", "u", "", "4455", false, "", "SMPP - A", false, 0},
      {"empty value is not listed", "u", "", "4466", false, "", "SDKLink - one", false, 0},
      {"other recipient", "u", "", "3333", false, "", "sdklink - one", false, 0},
      {"other recipient", "u", "", "3333", false, "", "SMPP - A", true, 0},
  });
  SMSIniWriteProfileString("TARSK", "SDKLinkEnabled", nullptr);  // read at each call
  RunCases({{"SDK link off", "u", "", "4455", false, "", "SMPP - A", true, 0}});
}

// ---- Backups -------------------------------------------------------------------------------

constexpr const char* kBackupIni =
    "[TARSK]\r\nModem1=SMPP - A\r\nModem2=SMPP - B\r\nModem3=SMPP - C\r\nModem4=GSM1\r\n"
    "[SMPP - A]\r\nRouteName=R\r\n"
    "[SMPP - B]\r\nRouteName=R\r\n"
    "[SMPP - C]\r\nRouteName=R\r\nBackupForRoute=Modem - SMPP - A\r\n"
    "[Modem - GSM1]\r\nRouteName=Mobile\r\n";

TEST_F(RouteTest, BackupOfALinkFollowsItsErrorFile) {
  Configure(kBackupIni);
  // "Modem - SMPP - A" yields the link "SMPP - A", and primaryRoute is that link's RouteName, R.
  BackupTarget t = ReadBackupTarget("SMPP - C");
  EXPECT_EQ(t.value, "SMPP - A");
  EXPECT_EQ(t.primaryLink, "SMPP - A");
  EXPECT_EQ(t.primaryRoute, "R");
  EXPECT_TRUE(ReadBackupTarget("SMPP - A").value.empty());
  // Link names are compared regardless of case.
  EXPECT_TRUE(IsConfiguredLink("smpp - a"));
  EXPECT_FALSE(IsConfiguredLink("SMPP - Z"));

  EXPECT_FALSE(IsBackupNeeded("SMPP - A"));
  // A non-empty error state marks the link unhealthy and calls for its backup. Clearing the state
  // ends the need.
  SetLinkErrorState("SMPP - A", "Connection refused");
  EXPECT_FALSE(IsLinkHealthy("SMPP - A"));
  EXPECT_TRUE(IsBackupNeeded("SMPP - A"));
  SetLinkErrorState("SMPP - A", "");
  EXPECT_FALSE(IsBackupNeeded("SMPP - A"));
  // An empty error file means healthy.
  WriteFileText(LinkErrorFileName("SMPP - A"), "");
  EXPECT_TRUE(IsLinkHealthy("SMPP - A"));
  EXPECT_FALSE(IsBackupNeeded("SMPP - A"));
}

TEST_F(RouteTest, ALinkWhoseErrorFileCannotBeWrittenStillLooksDown) {
  Configure(kBackupIni);
  const std::string file = LinkErrorFileName("SMPP - A");
  // A directory created at the error file's path makes the write fail. The state is still held, so
  // the link reads as down.
  std::filesystem::create_directories(file);  // where the file should go: nothing can be written there
  SetLinkErrorState("SMPP - A", "Connection refused");
  EXPECT_EQ(GetLinkErrorState("SMPP - A"), "Connection refused");
  EXPECT_FALSE(IsLinkHealthy("SMPP - A"));
  EXPECT_TRUE(IsBackupNeeded("SMPP - A"));
  // Once the file can be written again it is the one that counts.
  std::filesystem::remove(file);
  // With the path free again, the state is written to the file, and an emptied file then reads as
  // healthy.
  SetLinkErrorState("SMPP - A", "Timeout");
  EXPECT_EQ(ReadFileText(file), "Timeout");
  WriteFileText(file, "");
  EXPECT_TRUE(IsLinkHealthy("SMPP - A"));
}

TEST_F(RouteTest, BackupOfARouteNeedsEveryPrimaryDown) {
  Configure(kBackupIni);
  // BackupForRoute naming a route leaves primaryLink empty. The backup is then needed only when
  // every other link with RouteName R is down.
  SMSIniWriteProfileString("SMPP - C", "BackupForRoute", "R");
  BackupTarget t = ReadBackupTarget("SMPP - C");
  EXPECT_EQ(t.value, "R");
  EXPECT_EQ(t.primaryLink, "");
  EXPECT_EQ(t.primaryRoute, "R");

  EXPECT_FALSE(IsBackupNeeded("R"));
  SetLinkErrorState("SMPP - A", "down");
  EXPECT_FALSE(IsBackupNeeded("R"));
  SetLinkErrorState("SMPP - B", "down");
  EXPECT_TRUE(IsBackupNeeded("R"));
  SetLinkErrorState("SMPP - C", "down");  // the backup itself does not count
  EXPECT_TRUE(IsBackupNeeded("R"));
  SetLinkErrorState("SMPP - B", "");
  EXPECT_FALSE(IsBackupNeeded("R"));
  // A route that no link names never calls for a backup.
  EXPECT_FALSE(IsBackupNeeded("NoSuchRoute"));

  // "Modem - GSM1" gives the link GSM1, and its route is read from the [Modem - GSM1] section,
  // which is Mobile.
  SMSIniWriteProfileString("SMPP - C", "BackupForRoute", "Modem - GSM1");
  t = ReadBackupTarget("SMPP - C");
  EXPECT_EQ(t.primaryLink, "GSM1");
  EXPECT_EQ(t.primaryRoute, "Mobile");
}

TEST_F(RouteTest, BackupWaitsUntilThePrimaryFailsAndStopsOnRequest) {
  Configure(kBackupIni);
  BackupTarget t = ReadBackupTarget("SMPP - C");
  // The primary fails 100 ms after the wait begins, so activation must come from polling rather
  // than from the first check.
  std::thread fail([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetLinkErrorState("SMPP - A", "Connection refused");
  });
  std::atomic<int> polls{0};
  auto giveUp = [&] { return ++polls > 2000; };  // bounds the wait at about 20 seconds
  testing::internal::CaptureStderr();
  // The wait polls every 10 ms until the primary is down, returning true, or until giveUp says to
  // stop.
  bool activated = WaitForBackupActivation("SMPP - C", t, 10, giveUp);
  // The thread is joined before stderr is read, so its error state is set and any trace lines are
  // complete.
  fail.join();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(activated);
  EXPECT_NE(err.find("ThreadProcessModem: Route SMPP - C is a backup for SMPP - A\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ThreadProcessModem: Activating backup route SMPP - C for SMPP - A\n"), std::string::npos)
      << err;

  // With the primary healthy again, the wait ends only through giveUp, on the fourth call, returns
  // false, and logs no activation.
  SetLinkErrorState("SMPP - A", "");
  int calls = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WaitForBackupActivation("SMPP - C", t, 10, [&] { return ++calls > 3; }));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Activating"), std::string::npos) << err;
}

}  // namespace
