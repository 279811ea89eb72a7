// Named status areas across processes and the "already active" rule decided
// by the owner's lock, also after the owner was killed.
#include <gtest/gtest.h>

#include "platform/status_area.h"
#include "platform_test_util.h"

namespace {

constexpr const char* kName = "QIV_TARSK_ShMem";
constexpr size_t kSize = 512;

TEST(StatusArea, OwnerCreatesOthersOpenAndWriteAcrossProcesses) {
  TempFolder dir;
  StatusArea owner;
  ASSERT_EQ(owner.Create(kName, kSize, dir.path()), StatusAreaResult::Created);
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(owner.Get(i), 0) << i;
  EXPECT_TRUE(StatusArea::IsActive(kName, dir.path()));

  // A second owner in the same installation is refused, even in this process.
  StatusArea second;
  EXPECT_EQ(second.Create(kName, kSize, dir.path()), StatusAreaResult::AlreadyActive);
  EXPECT_FALSE(second.valid());

  owner.Set(3, 1);
  pid_t pid = ::fork();
  if (pid == 0) {
    StatusArea other;
    if (!other.Open(kName, kSize, dir.path())) ::_exit(2);
    if (other.Get(3) != 1) ::_exit(3);
    other.Set(0, 1);  // the configuration program asks for a stop
    ::_exit(0);
  }
  int status = WaitChild(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(owner.Get(0), 1);

  // Out-of-range access is harmless.
  owner.Set(kSize, 1);
  EXPECT_EQ(owner.Get(kSize), 0);

  owner.Close();
  EXPECT_FALSE(StatusArea::IsActive(kName, dir.path()));
  StatusArea late;
  EXPECT_FALSE(late.Open(kName, kSize, dir.path())) << "an orderly owner removes its area";
}

TEST(StatusArea, KilledOwnerNeverBlocksTheNextStart) {
  TempFolder dir;
  Pipe ready;
  pid_t pid = ::fork();
  if (pid == 0) {
    StatusArea area;
    if (area.Create(kName, kSize, dir.path()) != StatusAreaResult::Created) ::_exit(2);
    area.Set(4, 1);
    ready.Send();
    for (;;) ::pause();
  }
  ASSERT_TRUE(ready.Receive());
  StatusArea mine;
  EXPECT_EQ(mine.Create(kName, kSize, dir.path()), StatusAreaResult::AlreadyActive);
  StatusArea peek;
  ASSERT_TRUE(peek.Open(kName, kSize, dir.path()));
  EXPECT_EQ(peek.Get(4), 1);

  ::kill(pid, SIGKILL);
  WaitChild(pid);
  EXPECT_FALSE(StatusArea::IsActive(kName, dir.path()));
  StatusArea stale;
  EXPECT_FALSE(stale.Open(kName, kSize, dir.path())) << "the area of a dead owner is gone";
  ASSERT_EQ(mine.Create(kName, kSize, dir.path()), StatusAreaResult::Created);
  EXPECT_EQ(mine.Get(4), 0) << "the crashed owner's bytes are not seen again";
  StatusArea fresh;
  ASSERT_TRUE(fresh.Open(kName, kSize, dir.path()));
  EXPECT_EQ(fresh.Get(4), 0);
  mine.Set(5, 1);
  EXPECT_EQ(fresh.Get(5), 1);
  mine.Close();
  StatusArea::Remove(kName, dir.path());
}

TEST(StatusArea, InstallationsWithDifferentFoldersAreSeparate) {
  TempFolder a, b;
  StatusArea first, second;
  ASSERT_EQ(first.Create(kName, kSize, a.path()), StatusAreaResult::Created);
  ASSERT_EQ(second.Create(kName, kSize, b.path()), StatusAreaResult::Created);
  first.Set(1, 1);
  EXPECT_EQ(second.Get(1), 0);
  EXPECT_NE(StatusArea::ObjectName(kName, a.path()), StatusArea::ObjectName(kName, b.path()));
  // The same folder named with or without its trailing slash is one installation.
  std::string noSlash = a.path().substr(0, a.path().size() - 1);
  EXPECT_EQ(StatusArea::ObjectName(kName, a.path()), StatusArea::ObjectName(kName, noSlash));
}

TEST(StatusArea, OpenRefusesAnAreaSmallerThanAsked) {
  TempFolder dir;
  StatusArea owner;
  ASSERT_EQ(owner.Create(kName, 16, dir.path()), StatusAreaResult::Created);
  StatusArea other;
  EXPECT_FALSE(other.Open(kName, kSize, dir.path()));
  EXPECT_TRUE(other.Open(kName, 16, dir.path()));
}

}  // namespace
