// Tests of the recipients' routing: the markers of a recipient list, numbers
// normalised and given their delivery type, the routing table, a route's
// Protocol and a service provider's fixed route deciding the suffix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/outbound_routing.h"
#include "centre/core/routing_callback.h"
#include "tests/shared/queue_test_util.h"

namespace {

class RoutingCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    CentreStartSettings().pavo = PavoCentreSettings{};
    CentreStartSettings().mmsRoutingURL.clear();
    ResetOutboundRoutingForTests();
  }
  void TearDown() override { ResetOutboundRoutingForTests(); }
  QueueDataFolder data;
};

TEST_F(RoutingCallback, ListWithoutRoutingService) {
  std::vector<std::string> list = {
      "TO: 07700900000",            // national number of the sender's country
      "cc:x@example.com",           // e-mail: as it is
      "D-TO:07700900001",           // left alone
      "BCC:  +4930111/TYPE=VASP:R",  // explicit routing kept
      "  12345",                    // a short code, no marker
      "+4930222/type=plmn",
  };
  NormalizeRecipientList("+447700900999", list, {}, {}, 0);
  const std::vector<std::string> expected = {
      "TO: +447700900000/TYPE=PLMN", "cc:x@example.com", "D-TO:07700900001", "BCC:  +4930111/TYPE=VASP:R",
      "12345/TYPE=PLMN",             "+4930222/type=plmn",
  };
  EXPECT_EQ(list, expected);

  std::string recipient = "+4930222";
  MMSRoutingCallback("+447700900999", recipient, {}, {}, 0);
  EXPECT_EQ(recipient, "+4930222") << "no rule routes it: unchanged";
}

}  // namespace
