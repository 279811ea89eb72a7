// Sharing a modem through Orbell (libOrbell.so as the programs load it): one
// holder per modem name across threads and programs, a waiter the holder can
// see, waits that end on the stop flag, and a reservation that ends with the
// process holding it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dorvane_test_util.h"
#include "tests/outside/bound_libraries.h"
#include "tests/test_support/child_process.h"

namespace {

using namespace std::chrono_literals;

class ModemSharingTest : public dorvane_test::DataFolder {
 protected:
  void SetUp() override {
    DataFolder::SetUp();
    const char* bin = std::getenv("TARSK_BIN");
    ASSERT_NE(bin, nullptr);
    ::setenv("TARSK_PROGRAM_DIR", bin, 1);
    api_ = BoundOrbell();
    ASSERT_NE(api_, nullptr) << "libOrbell.so did not bind";
  }
  // Polls ModemRequested(handle) until it answers want (bounded).
  bool RequestedBecomes(uintptr_t handle, bool want) {
    for (int i = 0; i < 1000; ++i) {
      if ((api_->ModemRequested(handle) != 0) == want) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  const OrbellApi* api_ = nullptr;
};

TEST_F(ModemSharingTest, OneHolderPerNameWhateverItsCase) {
  const std::string longA = std::string(300, 'x') + "A";
  const std::string longB = std::string(300, 'x') + "B";
  struct Name {
    const char* first;
    const char* again;  // the same modem written otherwise
  };
  for (const Name& n : {Name{"COM3:", "com3:"}, Name{"IPModem - 127.0.0.1:2000", "ipmodem - 127.0.0.1:2000"},
                        Name{"Standard 56000 bps Modem/..", "STANDARD 56000 BPS MODEM/.."},
                        Name{longA.c_str(), longA.c_str()}}) {
    uintptr_t h = api_->ModemAllocate(n.first, 0, nullptr);
    ASSERT_NE(h, 0u) << n.first;
    EXPECT_EQ(api_->ModemAllocate(n.again, 0, nullptr), 0u) << n.again;
    EXPECT_EQ(api_->ModemRequested(h), 0) << n.first;
    api_->ModemRelease(h);
    uintptr_t again = api_->ModemAllocate(n.again, 0, nullptr);
    EXPECT_NE(again, 0u) << n.again;
    api_->ModemRelease(again);
  }
  // Long names that share their first characters are still two modems.
  uintptr_t a = api_->ModemAllocate(longA.c_str(), 0, nullptr);
  uintptr_t b = api_->ModemAllocate(longB.c_str(), 0, nullptr);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  api_->ModemRelease(a);
  api_->ModemRelease(b);
  // Handles that are none, or gone, are ignored.
  EXPECT_EQ(api_->ModemRequested(0), 0);
  api_->ModemRelease(0);
  api_->ModemRelease(a);
  EXPECT_EQ(api_->ModemRequested(a), 0);
  EXPECT_EQ(api_->ModemAllocate("", 0, nullptr), 0u);
}

TEST_F(ModemSharingTest, AWaitingThreadIsSeenAndGetsTheModemOnRelease) {
  uintptr_t holder = api_->ModemAllocate("COM7:", 0, nullptr);
  ASSERT_NE(holder, 0u);
  std::atomic<uintptr_t> got{0};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    got = api_->ModemAllocate("COM7:", 60, nullptr);
    returned = true;
  });
  EXPECT_TRUE(RequestedBecomes(holder, true));
  EXPECT_FALSE(returned.load());
  api_->ModemRelease(holder);
  waiter.join();
  ASSERT_NE(got.load(), 0u);
  EXPECT_EQ(api_->ModemRequested(got.load()), 0) << "the waiter stopped waiting when it got the modem";
  api_->ModemRelease(got.load());
}

TEST_F(ModemSharingTest, StopFlagEndsAWaitAtOnceAndABusyModemGivesZero) {
  uintptr_t holder = api_->ModemAllocate("COM8:", 0, nullptr);
  ASSERT_NE(holder, 0u);
  // A short wait on a busy modem ends with 0.
  EXPECT_EQ(api_->ModemAllocate("COM8:", 1, nullptr), 0u);

  std::atomic<int> stop{0};
  std::atomic<bool> returned{false};
  uintptr_t got = 1;
  std::thread waiter([&] {
    got = api_->ModemAllocate("COM8:", 300, &stop);
    returned = true;
  });
  ASSERT_TRUE(RequestedBecomes(holder, true));
  const auto asked = std::chrono::steady_clock::now();
  stop = 1;
  waiter.join();
  EXPECT_EQ(got, 0u);
  // The 300 s wait ended with the flag, not with its time.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
  EXPECT_TRUE(RequestedBecomes(holder, false)) << "a waiter that gave up is no longer seen";
  api_->ModemRelease(holder);
}

TEST_F(ModemSharingTest, TwoProgramsWaitForEachOtherAndAReservationEndsWithItsProcess) {
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    uintptr_t h = api_->ModemAllocate("COM9:", 0, nullptr);
    char state = h != 0 ? 'H' : 'X';
    (void)!::write(toParent[1], &state, 1);
    // Holds the modem until the parent waits for it, then exits without
    // releasing it: the reservation must end with the process.
    for (int i = 0; i < 3000 && h != 0; ++i) {
      if (api_->ModemRequested(h) != 0) {
        state = 'R';
        (void)!::write(toParent[1], &state, 1);
        ::_exit(0);
      }
      std::this_thread::sleep_for(10ms);
    }
    ::_exit(1);
  }
  ::close(toParent[1]);
  char state = 0;
  ASSERT_EQ(::read(toParent[0], &state, 1), 1);
  ASSERT_EQ(state, 'H');
  EXPECT_EQ(api_->ModemAllocate("COM9:", 0, nullptr), 0u) << "another program holds it";
  uintptr_t mine = api_->ModemAllocate("COM9:", 60, nullptr);
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(::read(toParent[0], &state, 1), 1);
  EXPECT_EQ(state, 'R') << "the holding program saw this one waiting";
  ::close(toParent[0]);
  EXPECT_EQ(test_support::WaitChild(child, 30s), 0);
  api_->ModemRelease(mine);
}

}  // namespace
