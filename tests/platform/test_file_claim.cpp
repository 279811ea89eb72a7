// Taking files between threads and programs: exclusive creation, flock
// claims and "delete only if nobody holds it".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/deferred_close.h"
#include "platform/file_claim.h"
#include "platform/file_lock.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "platform_test_util.h"
#include "tests/test_support/deleted_files.h"
#include "tests/test_support/moved_clock.h"

namespace {

using test_support::ClosedWithin;
using test_support::DeletedFilesHeldUnder;

TEST(FileClaim, ExclusiveCreateRefusesATakenName) {
  TempFolder dir;
  std::string path = dir / "UID.LCK";
  UniqueFd first = CreateExclusive(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(IsFileHeld(path)) << "a new file is claimed while it is written";
  errno = 0;
  UniqueFd second = CreateExclusive(path);
  EXPECT_FALSE(second);
  EXPECT_EQ(errno, EEXIST);
}

TEST(FileClaim, OneClaimAtATimeAndDeleteOnlyWhenUnheld) {
  TempFolder dir;
  std::string path = dir / "Q2.req";
  ASSERT_TRUE(PublishFile(path, "x"));
  FileClaim a, b;
  ASSERT_TRUE(a.Claim(path));
  EXPECT_FALSE(b.Claim(path)) << "another thread must not take a claimed file";
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Held);
  EXPECT_TRUE(std::filesystem::exists(path));
  a.Release();
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Deleted);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Missing);
}

// The file is replaced or deleted after Claim opened it and before it took
// the lock: the lock is on a file nobody can reach by its name any more, and
// the claim must fail as if the file had gone.
TEST(FileClaim, ClaimOfAFileReplacedOrDeletedMeanwhileFails) {
  struct Case {
    const char* what;
    void (*meanwhile)(const std::string& path);
    const char* afterwards;  // what a later claim reads, nullptr: it finds nothing
  } cases[] = {
      {"replaced", [](const std::string& path) { ASSERT_TRUE(PublishFile(path, "new")); }, "new"},
      {"deleted", [](const std::string& path) { ::unlink(path.c_str()); }, nullptr},
  };
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir / "Q3.req";
    ASSERT_TRUE(PublishFile(path, "old"));
    SetClaimOpenedHookForTests(c.meanwhile);
    FileClaim claim;
    errno = 0;
    EXPECT_FALSE(claim.Claim(path));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(claim.held());
    SetClaimOpenedHookForTests(nullptr);

    FileClaim later;
    if (c.afterwards == nullptr) {
      EXPECT_FALSE(later.Claim(path));
      continue;
    }
    ASSERT_TRUE(later.Claim(path));
    std::string got(3, '\0');
    ASSERT_EQ(::pread(later.fd(), got.data(), 3, 0), 3);
    EXPECT_EQ(got, c.afterwards);
    EXPECT_TRUE(later.DeleteAndRelease());
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(FileClaim, AClaimHeldByAnotherProgramEndsWithIt) {
  TempFolder dir;
  std::string path = dir / "Q4.req";
  ASSERT_TRUE(PublishFile(path, "x"));
  Pipe ready;
  pid_t pid = ::fork();
  if (pid == 0) {
    FileClaim c;
    if (!c.Claim(path)) ::_exit(2);
    ready.Send();
    for (;;) ::pause();
  }
  ASSERT_TRUE(ready.Receive());
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Held);
  ::kill(pid, SIGKILL);
  WaitChild(pid);
  EXPECT_EQ(DeleteIfUnheld(path), DeleteResult::Deleted);
}

// A claim leaves the access time alone where the owner may; a file of
// another owner (a queue file another account's program wrote) is claimed
// all the same.
TEST(FileClaim, AFileOfAnotherOwnerIsClaimedToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempFolder dir;
  std::string path = dir / "Q5.req";
  ASSERT_TRUE(PublishFile(path, "x"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    FileClaim c;
    ::_exit(c.Claim(path) ? 0 : 2);
  }
  EXPECT_EQ(WaitChild(pid), 0);
}

// A spent file's name goes at once; its descriptor is closed later, also
// when far more are spent at once than the background closing takes.
TEST(FileClaim, ASpentFileIsDeletedAndItsDescriptorClosedLater) {
  TempFolder dir;
  constexpr int kFiles = 600;
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(PublishFile(dir / ("S" + std::to_string(i) + ".req"), "message"));
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir / ("S" + std::to_string(i) + ".req");
    FileClaim claim;
    ASSERT_TRUE(claim.Claim(path));
    ASSERT_EQ(claim.DeleteSpentAndRelease(), SpentFile::Deleted);
    EXPECT_FALSE(claim.held());
    ASSERT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_TRUE(ClosedWithin(dir.path(), std::chrono::seconds(30))) << DeletedFilesHeldUnder(dir.path());
}

// A pass's spent files stay open until the pass is over (its flush waited
// for), then close in the background; a pass holds at most an eighth of the
// descriptor limit, and closes the rest as it goes.
TEST(FileClaim, APassesSpentFilesCloseWhenThePassIsOver) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct Case {
    rlim_t limit;  // the soft descriptor limit during the pass (0: as it is)
    int files;
    size_t held;  // open until the pass is over
  };
  for (const Case c : {Case{0, 40, 40}, Case{160, 40, 20}}) {
    SCOPED_TRACE(c.limit);
    TempFolder dir;
    for (int i = 0; i < c.files; ++i) ASSERT_TRUE(PublishFile(dir / ("S" + std::to_string(i) + ".req"), "message"));
    rlimit during = before;
    if (c.limit != 0) during.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &during), 0);
    {
      ClosesAfterPass pass;
      for (int i = 0; i < c.files; ++i) {
        FileClaim claim;
        ASSERT_TRUE(claim.Claim(dir / ("S" + std::to_string(i) + ".req")));
        if (i % 2 == 0) {
          ASSERT_EQ(claim.DeleteSpentAndRelease(&pass), SpentFile::Deleted);
        } else {  // a rewritten entry's old file goes the same way
          ASSERT_EQ(::unlink(claim.path().c_str()), 0);
          claim.ReleaseReplaced(&pass);
        }
      }
      EXPECT_TRUE(ClosedWithin(dir.path(), std::chrono::seconds(30), c.held));
      EXPECT_EQ(DeletedFilesHeldUnder(dir.path()), c.held);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_TRUE(ClosedWithin(dir.path(), std::chrono::seconds(30))) << DeletedFilesHeldUnder(dir.path());
  }
}

// One taker holds a folder at a time, whether in this process or another,
// until it lets go; a folder that is not there is held by nobody.
TEST(FileClaim, OneTakerHoldsAFolderAtATime) {
  TempFolder dir;
  FolderHold first;
  ASSERT_TRUE(first.Take(dir.path()));
  FolderHold second;
  EXPECT_FALSE(second.Take(dir.path()));
  EXPECT_FALSE(second.held());
  pid_t pid = ::fork();
  if (pid == 0) {
    FolderHold child;
    ::_exit(child.Take(dir.path()) ? 2 : 0);
  }
  EXPECT_EQ(WaitChild(pid), 0);
  // Its claims still take only what nobody else holds.
  ASSERT_TRUE(PublishFile(dir / "S1.req", "message"));
  FileClaim writer, claim;
  ASSERT_TRUE(writer.Claim(dir / "S1.req"));
  EXPECT_FALSE(claim.Claim(dir / "S1.req", 0, &first));
  writer.Release();
  EXPECT_TRUE(claim.Claim(dir / "S1.req", 0, &first));
  first = FolderHold();
  EXPECT_TRUE(second.Take(dir.path()));
  FolderHold missing;
  EXPECT_FALSE(missing.Take(dir / "none"));
}

// A forked child has none of the closing threads: it closes its own at once.
TEST(FileClaim, AForkedChildClosesItsSpentFilesItself) {
  TempFolder dir;
  const std::string before = dir / "S0.req";
  ASSERT_TRUE(PublishFile(before, "message"));
  FileClaim first;
  ASSERT_TRUE(first.Claim(before));
  ASSERT_EQ(first.DeleteSpentAndRelease(), SpentFile::Deleted);  // the threads run in this process
  ASSERT_TRUE(ClosedWithin(dir.path(), std::chrono::seconds(30)));
  const std::string path = dir / "S1.req";
  ASSERT_TRUE(PublishFile(path, "message"));
  pid_t pid = ::fork();
  if (pid == 0) {
    FileClaim claim;
    if (!claim.Claim(path) || claim.DeleteSpentAndRelease() != SpentFile::Deleted) ::_exit(2);
    ::_exit(DeletedFilesHeldUnder(dir.path()) == 0 ? 0 : 3);
  }
  EXPECT_EQ(WaitChild(pid), 0);
}

// A name that cannot be removed (here: moved away since the claim) leaves
// the file emptied and let go, so that it is never taken as a message again.
TEST(FileClaim, ASpentFileThatCannotBeDeletedIsEmptied) {
  TempFolder dir;
  const std::string path = dir / "S1.req";
  const std::string moved = dir / "moved";
  ASSERT_TRUE(PublishFile(path, "message"));
  FileClaim claim;
  ASSERT_TRUE(claim.Claim(path));
  ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
  EXPECT_EQ(claim.DeleteSpentAndRelease(), SpentFile::Emptied);
  EXPECT_FALSE(claim.held());
  EXPECT_EQ(std::filesystem::file_size(moved), 0u);
  EXPECT_FALSE(IsFileHeld(moved));
  FileClaim none;
  EXPECT_EQ(none.DeleteSpentAndRelease(), SpentFile::Kept);
}

TEST(FileClaim, CreationTimeOfAFreshFileIsNow) {
  TempFolder dir;
  std::string path = dir / "SMSDEBUG.LOG";
  EXPECT_EQ(FileCreationTime(path), 0);
  ASSERT_TRUE(PublishFile(path, ""));
  time_t now = ::time(nullptr);
  EXPECT_LE(std::abs(static_cast<long>(FileCreationTime(path) - now)), 5L);
}

// Two descriptors of one file are two flock owners, as two programs are.
TEST(FileLock, LockWithinWaitsForTheHolderAndEndsAtItsLimitOrStop) {
  TempFolder dir;
  std::string path = dir / "MODEM.lck";
  UniqueFd holder = OpenOrCreateRegularFile(path, 0666);
  UniqueFd waiter = OpenOrCreateRegularFile(path, 0666);
  ASSERT_TRUE(holder && waiter);
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);

  // Held past the limit: refused at the limit (moved, not waited for), and not before.
  {
    MovedClockForTests clock;
    const auto locked = moved_clock::RunToLimit(clock, std::chrono::minutes(5), [&] {
      const bool got = LockWithin(waiter.get(), LOCK_EX, Deadline::After(std::chrono::minutes(5)));
      return std::pair{got, errno};
    });
    EXPECT_FALSE(locked.early);
    EXPECT_FALSE(locked.result.first);
    EXPECT_EQ(locked.result.second, EWOULDBLOCK);
  }

  // A stop request ends a wait whose limit is far away.
  std::atomic<int> stop{0};
  std::thread stopper([&] { stop = 1; });
  EXPECT_FALSE(LockWithin(waiter.get(), LOCK_EX, Deadline::Never(), &stop));
  stopper.join();

  // Let go while waiting: the waiter has it.
  std::thread release([&] { holder.reset(); });
  EXPECT_TRUE(LockWithin(waiter.get(), LOCK_EX, Deadline::After(std::chrono::seconds(30))));
  release.join();
  UniqueFd third = OpenOrCreateRegularFile(path, 0666);
  EXPECT_FALSE(LockWithin(third.get(), LOCK_SH, Deadline::Now())) << "the waiter holds it now";
}

}  // namespace
