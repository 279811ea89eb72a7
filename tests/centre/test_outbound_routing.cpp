// Tests of the outbound routing table: the longest pattern, ties with and
// without a list, a required route, a route's preferred sender, the three
// defaults, and a changed table taken up within 15 seconds of moved time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "centre/core/outbound_routing.h"
#include "centre/core/preferred_senders.h"
#include "platform/clock.h"
#include "tests/shared/queue_test_util.h"

namespace {

struct Case {
  const char* sender;
  const char* recipient;
  const char* required;
  bool listTies;
  bool routed;
  const char* route;
};

class OutboundRouting : public ::testing::Test {
 protected:
  void SetUp() override { ResetOutboundRoutingForTests(); }
  void TearDown() override {
    SetPreferredSenderList({});
    ResetOutboundRoutingForTests();
  }
  void Check(const Case& c, bool useDefaults = true) {
    std::string route = "left over";
    EXPECT_EQ(CheckOutboundRouting(c.sender, c.recipient, c.required, c.listTies, useDefaults, route), c.routed)
        << c.sender << " -> " << c.recipient << " required " << c.required;
    EXPECT_EQ(route, c.route) << c.sender << " -> " << c.recipient << " required " << c.required;
  }
  QueueDataFolder data;
};

TEST_F(OutboundRouting, LongestPatternTiesAndRequiredRoutes) {
  data.PavoIni("Outbound MMS Routing", "A", "+44*,*@example.com");
  data.PavoIni("Outbound MMS Routing", "B", "+44*,+4930*");
  data.PavoIni("Outbound MMS Routing", "C", "+4930111*");
  data.PavoIni("Outbound MMS Routing", "D", "+33*,,+34*");  // the patterns end at the empty one
  data.PavoIni("Outbound MMS Routing", "E", "+35*,+?5*");   // one route, two patterns of one length
  data.PavoIni("Outbound MMS Routing", "F", "+33 *");       // blanks are part of a pattern
  const Case cases[] = {
      {"+4930555", "+447700900000", "", true, true, "A:B"},
      {"+4930555", "+447700900000", "", false, true, "A"},
      {"+4930555", "+447700900000", "b", false, true, "B"},
      {"+4930555", "+447700900000", "B", true, true, "B"},
      {"+4930555", "+447700900000", "C", true, false, "A:B"},
      {"+4930555", "+447700900000/TYPE=PLMN", "", true, true, "A:B"},
      {"", "+4930111222", "", true, true, "C"},
      {"", "+4930999", "", true, true, "B"},
      {"", "+3312345", "", true, true, "D"},
      {"", "+3412345", "", true, false, ""},
      {"", "+3531234", "", true, true, "E"},
      {"", "x@example.com", "", true, true, "A"},
      {"", "\"Doe, J <x>\" <x@example.com>", "", true, true, "A"},
      {"", "+44@example.org", "", true, false, ""},  // only "@" patterns for e-mail recipients
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(OutboundRouting, PreferredSendersAndDefaults) {
  data.PavoIni("Outbound MMS Routing", "A", "+44*");
  data.PavoIni("Outbound MMS Routing", "B", "+44*,+4930*");
  data.PavoIni("Outbound MMS Routing", "C", "+4930111*");
  SetPreferredSenderList({"+4930555,B", "+4930555,C", "mms@example.com,A"});
  const Case preferred[] = {
      {"+4930555", "+1555", "", true, true, "B"},                 // no pattern: the sender's route
      {"+4930555/TYPE=PLMN", "+447700900000", "", true, true, "B"},  // A is no route of this sender
      {"+4930555", "+4930111222", "", true, true, "C"},
      {"+4930555", "+1555", "C", true, false, "B"},
      {"mms@example.com", "+4930111222", "", true, true, "A"},   // C and B are not its routes
      {"+4930555", "y@example.com", "", true, false, ""},        // e-mail recipients take no preferred route
  };
  for (const Case& c : preferred) Check(c);

  SetPreferredSenderList({});
  Check({"", "+1555", "", true, false, ""});
  data.PavoIni("PAVO", "WAPPushToExternalUsers", "Yes");
  Check({"", "+1555", "", true, true, "WAPPush"});
  data.PavoIni("PAVO", "SMSPushToExternalUsers", "Yes");
  Check({"", "+1555", "", true, true, "SMSPush"});
  data.PavoIni("PAVO", "DefaultOutboundRoute", "R9");
  Check({"", "+1555", "", true, true, "R9"});
  Check({"", "+1555", "R9", true, true, "R9"});
  Check({"", "+1555", "", true, false, ""}, /*useDefaults=*/false);
  Check({"", "z@example.net", "", true, false, ""});  // no default for e-mail recipients
}

TEST_F(OutboundRouting, ChangedTableIsUsedWithinFifteenSeconds) {
  MovedClockForTests clock;
  data.PavoIni("Outbound MMS Routing", "A", "+44*");
  testing::internal::CaptureStderr();
  Check({"", "+447700900000", "", true, true, "A"});
  data.PavoIni("Outbound MMS Routing", "A", nullptr);
  data.PavoIni("Outbound MMS Routing", "B", "+44*");
  Check({"", "+447700900000", "", true, true, "A"});  // the file is not looked at yet
  clock.Advance(std::chrono::seconds(15));
  Check({"", "+447700900000", "", true, true, "A"});
  clock.Advance(std::chrono::seconds(1));
  Check({"", "+447700900000", "", true, true, "B"});
  clock.Advance(std::chrono::seconds(16));
  Check({"", "+447700900000", "", true, true, "B"});  // looked at, unchanged: no reload
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "Reloading Outbound MMS Routing Table\r\n"), 2u);
}

}  // namespace
