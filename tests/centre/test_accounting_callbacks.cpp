// Tests of the centre's accounting callbacks: refused recipients, and the
// answers of the operator's service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "centre/core/accounting_callbacks.h"
#include "centre/core/centre_settings.h"
#include "tests/shared/queue_test_util.h"

namespace {

class AccountingCallbacks : public ::testing::Test {
 protected:
  void SetUp() override { CentreStartSettings().pavo = PavoCentreSettings{}; }
  QueueDataFolder data;
};

TEST_F(AccountingCallbacks, WithoutServiceOnlyDeniedRecipientsRefuse) {
  std::string refusal = "left over";
  EXPECT_EQ(CheckMMSRecipients("MMSSend", "+4930111", {"TO: +4930222/TYPE=PLMN", "CC:+4930333/TYPE=VASP:R"}, 1, 900,
                               {}, {}, refusal),
            1);
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(CheckMMSRecipients("MMSSend", "+4930111", {"TO: +4930222/TYPE=PLMN", "BCC: +4930333/TYPE=DENY"}, 1, 0,
                               {}, {}, refusal),
            0);
  EXPECT_EQ(refusal, "Unsupported recipient - +4930333");

  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", "+4930222/TYPE=DENY", 1, 0, {}, {}, refusal), 0);
  EXPECT_EQ(refusal, "Unsupported recipient - +4930222");
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", "+4930333,+4930222/TYPE=DENY", 1, 0, {}, {}, refusal), 0);
  EXPECT_EQ(refusal, "Unsupported recipient");
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+4930111", "+4930333/TYPE=PLMN", 1, 0, {}, {}, refusal), 1);
  EXPECT_EQ(SMSAccountingPreAuth("SMSSend", "acct", "+4930333", 1, refusal), 1);
}

}  // namespace
