// Tests of Dunmer's message-id maps: stored, replaced and read back with the
// caller's buffer sizes, shared by two processes writing at once, and its
// SMSC id calls reading Dorvane's store rather than a second one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "tests/outside/bound_libraries.h"
#include "tests/test_support/temp_folder.h"

namespace {

class DunmerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
    if (const char* bin = std::getenv("TARSK_BIN")) ::setenv("TARSK_PROGRAM_DIR", bin, 1);
    api_ = BoundDunmer();
    ASSERT_NE(api_, nullptr);
  }
  void TearDown() override {
    api_->sqlSMSCMessageIdCloseAll();
    DorvaneResetForTests();
  }
  test_support::TempFolder data_{"dunmer"};
  const DunmerApi* api_ = nullptr;
};

TEST_F(DunmerTest, MapsStoreReplaceAndCutToTheCallersBuffers) {
  char local[16], address[8], route[64];
  EXPECT_EQ(api_->sqlMMSRemoteIDGet("r1", local, sizeof local), 0);
  EXPECT_STREQ(local, "");
  ASSERT_EQ(api_->sqlMMSRemoteIDAdd("r1", "local-1"), 1);
  ASSERT_EQ(api_->sqlMMSRemoteIDAdd("r1", "local-2"), 1);  // the newest mapping wins
  EXPECT_EQ(api_->sqlMMSRemoteIDGet("r1", local, sizeof local), 1);
  EXPECT_STREQ(local, "local-2");
  ASSERT_EQ(api_->sqlMMSLocalIDAdd("local-2", "+4930123456", "route'; DROP TABLE x;--"), 1);
  EXPECT_EQ(api_->sqlMMSLocalIDGet("local-2", address, sizeof address, route, sizeof route), 1);
  EXPECT_STREQ(address, "+493012");  // cut to 8 octets with the NUL
  EXPECT_STREQ(route, "route'; DROP TABLE x;--");
  EXPECT_EQ(api_->sqlMMSLocalIDGet("", address, sizeof address, route, sizeof route), 0);
  EXPECT_EQ(api_->sqlMMSRemoteIDAdd("", "x"), 0);
  EXPECT_EQ(api_->sqlMMSLocalIDGet(nullptr, nullptr, 0, nullptr, 0), 0);
}

TEST_F(DunmerTest, TwoProcessesWriteAtOnceAndSeeEachOthersMaps) {
  ASSERT_EQ(api_->sqlMMSRemoteIDAdd("warm", "up"), 1);  // both processes use one file
  const pid_t child = ::fork();
  if (child == 0) {
    int ok = 1;
    for (int i = 0; i < 200; ++i) ok &= api_->sqlMMSRemoteIDAdd(("child-" + std::to_string(i)).c_str(), "c");
    ::_exit(ok ? 0 : 1);
  }
  int ok = 1;
  for (int i = 0; i < 200; ++i) ok &= api_->sqlMMSRemoteIDAdd(("parent-" + std::to_string(i)).c_str(), "p");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ok, 1);
  char local[8];
  for (int i = 0; i < 200; i += 37) {
    EXPECT_EQ(api_->sqlMMSRemoteIDGet(("child-" + std::to_string(i)).c_str(), local, sizeof local), 1);
    EXPECT_STREQ(local, "c");
  }
}

TEST_F(DunmerTest, SMSCIdsAreDorvanesStore) {
  ASSERT_EQ(SMSCMessageIdAdd("SMPP - A", "smsc-1", "L1", "user", "+49", "+30"), 1);
  char local[4], user[64], sender[64], recipient[64], time[32];
  EXPECT_EQ(api_->sqlSMSCMessageIdGet2("SMPP - A", "smsc-1", local, sizeof local, user, sizeof user, sender,
                                       sizeof sender, recipient, sizeof recipient, time, sizeof time),
            1);
  EXPECT_STREQ(local, "L1");
  EXPECT_STREQ(user, "user");
  EXPECT_EQ(std::strlen(time), 14u);
  ASSERT_EQ(api_->sqlSMSCMessageIdAdd("SMPP - A", "smsc-2", "L2", "u", "s", "r"), 1);
  char direct[256], a[256], b[256], c[256];
  EXPECT_EQ(SMSCMessageIdGet2("SMPP - A", "smsc-2", direct, a, b, c, nullptr), 1);
  EXPECT_STREQ(direct, "L2");
  // The centre's user store is not kept here: it fails cleanly.
  EXPECT_EQ(api_->sqlPavoOpenUserDB(), 0);
  EXPECT_EQ(api_->sqlPavoFindUserRecordNumber("x"), -1);
}

}  // namespace
