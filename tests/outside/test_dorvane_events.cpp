// Tests of the named events of Dorvane, which the gateway threads and the
// SMPP library use to wake each other per link.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "outside/dorvane/dorvane.h"

namespace {

// Creating twice or opening the same pair of names gives one handle; a link never created opens as
// null, and another interface name gives another event.
TEST(DorvaneEvents, CreateOpenAndAutoReset) {
  InterfaceEvent created = CreateEventForInterface("SmppReceiveAsync", "LinkA");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(CreateEventForInterface("SmppReceiveAsync", "LinkA"), created);
  EXPECT_EQ(OpenEventForInterface("SmppReceiveAsync", "LinkA"), created);
  EXPECT_EQ(OpenEventForInterface("SmppReceiveAsync", "NoSuchLink"), nullptr);
  EXPECT_NE(OpenEventForInterface("SmppSubmitAsync", "LinkA"), created);

  // A wait that runs out before any set returns 0; a set event makes it return nonzero.
  EXPECT_EQ(WaitEventForInterface(created, 10), 0);
  EXPECT_NE(SetEventForInterface("SmppReceiveAsync", "LinkA"), 0);
  EXPECT_NE(SetEventForInterface("SmppReceiveAsync", "LinkA"), 0);  // not counted
  EXPECT_NE(WaitEventForInterface(created, 0), 0);
  EXPECT_EQ(WaitEventForInterface(created, 10), 0);  // taken by the first wait
  // A null handle returns 0 at once.
  EXPECT_EQ(WaitEventForInterface(nullptr, 0), 0);
}

TEST(DorvaneEvents, SetBeforeCreateIsKept) {
  // A set with no event yet is kept, and the later create hands back an event already signalled.
  EXPECT_NE(SetEventForInterface("SmppSubmitAsync", "Early"), 0);
  InterfaceEvent e = CreateEventForInterface("SmppSubmitAsync", "Early");
  EXPECT_NE(WaitEventForInterface(e, 0), 0);
}

TEST(DorvaneEvents, SetFromAnotherThreadWakesTheWaiter) {
  InterfaceEvent e = CreateEventForInterface("SmppSubmitAsync", "Threads");
  std::atomic<int> woken{0};
  std::thread waiter([&] { woken = WaitEventForInterface(e, 10000); });
  // The pause lets the waiter reach its wait first; the kept signal makes the test pass even if it
  // has not.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(SetEventForInterface("SmppSubmitAsync", "Threads"), 0);
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
}

}  // namespace
