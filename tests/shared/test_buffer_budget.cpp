// The process's budget of request buffers: shares are taken whole or not at
// all, a share waits for room another gives back, and a wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shared/http/buffer_budget.h"

namespace {

using namespace std::chrono_literals;

class BufferBudget : public ::testing::Test {
 protected:
  void SetUp() override { buffer_budget::SetLimitForTests(1000); }
  void TearDown() override { buffer_budget::SetLimitForTests(buffer_budget::kDefaultBytes); }
};

TEST_F(BufferBudget, SharesAreTakenWholeAndGivenBackWhenTheyEnd) {
  {
    buffer_budget::Hold a, b;
    ASSERT_TRUE(a.GrowTo(600, Deadline::Now()));
    EXPECT_FALSE(b.GrowTo(500, Deadline::Now()));  // no part of it is taken
    EXPECT_EQ(b.bytes(), 0u);
    EXPECT_TRUE(b.GrowTo(400, Deadline::Now()));
    EXPECT_TRUE(a.GrowTo(100, Deadline::Now()));  // never less than it holds
    EXPECT_EQ(buffer_budget::InUse(), 1000u);
    buffer_budget::Hold c;
    EXPECT_FALSE(c.GrowTo(1001, Deadline::After(10s)));  // more than the whole: refused at once
  }
  EXPECT_EQ(buffer_budget::InUse(), 0u);
}

TEST_F(BufferBudget, AWaitEndsWhenRoomIsGivenBackOrAtItsDeadline) {
  buffer_budget::Hold big;
  ASSERT_TRUE(big.GrowTo(900, Deadline::Now()));
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    buffer_budget::Hold h;
    got = h.GrowTo(500, Deadline::After(20s));
  });
  big.Reset();  // whether the waiter waits already or comes later, it gets room
  waiter.join();
  EXPECT_TRUE(got.load());

  ASSERT_TRUE(big.GrowTo(900, Deadline::Now()));
  buffer_budget::Hold late;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(late.GrowTo(200, Deadline::After(100ms)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
