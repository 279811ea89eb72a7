// Publishing files whole and the group flush: drafts no reader sees, links
// that never replace, and waiters that return only after a sync begun after
// their publication, many of them sharing one sync, all of a failed sync's
// batch told so. The flush seam holds a sync back or fails it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/deferred_flush.h"
#include "platform/file_publish.h"
#include "platform_test_util.h"
#include "tests/test_support/flush_seam.h"

namespace {

using test_support::FlushSeam;
using test_support::WaitFlushTickets;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t EntriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(FilePublish, PublishReplacesWholeAndLeavesNoTemporaries) {
  TempFolder dir;
  std::string path = dir / "Q1.req";
  ASSERT_TRUE(PublishFile(path, "[SMS]\r\nPhoneNumber=1\r\n"));
  ASSERT_TRUE(PublishFile(path, "[SMS]\r\nPhoneNumber=2\r\n"));
  EXPECT_EQ(Slurp(path), "[SMS]\r\nPhoneNumber=2\r\n");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(FilePublish, PublishNewNeverReplaces) {
  TempFolder dir;
  std::string path = dir / "M1.in";
  FlushTicket ticket = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(path, "first", &ticket));
  EXPECT_NE(ticket, kNothingToFlush);
  errno = 0;
  EXPECT_FALSE(PublishNewFile(path, "second"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Slurp(path), "first");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  errno = 0;
  EXPECT_FALSE(PublishFile(dir / "missing/x", "y")) << "a missing folder is an error, not a crash";
  EXPECT_EQ(errno, ENOENT);
}

TEST(FilePublish, ADraftIsSeenOnlyWholeAndTakesAnotherNameWhenItsOwnIsTaken) {
  TempFolder dir;
  std::string path = dir / "Q2.req";
  FileDraft draft;
  ASSERT_TRUE(draft.Open(path));
  ASSERT_TRUE(draft.Write("[SMS]\r\n"));
  ASSERT_TRUE(draft.Write("PhoneNumber=1\r\n"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(draft.ticket(), kNothingToFlush);

  { std::ofstream(path) << "foreign"; }
  errno = 0;
  EXPECT_FALSE(draft.LinkAs(path));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(Slurp(path), "foreign");
  ASSERT_TRUE(draft.LinkAs(dir / "Q3.req"));
  EXPECT_TRUE(draft.published());
  EXPECT_EQ(Slurp(dir / "Q3.req"), "[SMS]\r\nPhoneNumber=1\r\n");
  EXPECT_TRUE(draft.valid()) << "the descriptor stays open after publication";
  EXPECT_EQ(EntriesIn(dir.path()), 2u);

  {
    FileDraft dropped;
    ASSERT_TRUE(dropped.Open(dir / "Q4.req"));
    ASSERT_TRUE(dropped.Write("half"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Q4.req"));
  }
  EXPECT_EQ(EntriesIn(dir.path()), 2u) << "an unpublished draft goes with its object";
}

TEST(GroupFlush, AWaiterReturnsOnlyAfterASyncBegunAfterItsPublication) {
  TempFolder dir;
  FlushSeam seam(1);
  const FlushCounts before = GetFlushCounts();
  FlushTicket first = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(dir / "A.req", "a", &first));
  std::thread flusher([&] { EXPECT_TRUE(WaitForFlush(first)); });
  EXPECT_TRUE(seam.WaitEntered(1));  // the sync covering A is held

  // Published while that sync is held: it cannot count for this file.
  FlushTicket second = kNothingToFlush;
  EXPECT_TRUE(PublishNewFile(dir / "B.req", "b", &second));
  uint64_t syncsWhenSecondReturned = 0;
  std::thread waiter([&] {
    EXPECT_TRUE(WaitForFlush(second));
    syncsWhenSecondReturned = GetFlushCounts().syncs - before.syncs;
  });
  seam.Release();
  flusher.join();
  waiter.join();
  EXPECT_EQ(syncsWhenSecondReturned, 2u);
  EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 2u);
  EXPECT_TRUE(WaitForFlush(kNothingToFlush));
  errno = 0;
  EXPECT_FALSE(WaitForFlush(GetFlushCounts().tickets + 1000)) << "a ticket never handed out";
  EXPECT_EQ(errno, EINVAL);
}

TEST(GroupFlush, WaitersArrivingDuringASyncShareTheNextOne) {
  TempFolder dir;
  FlushSeam seam(1);
  const FlushCounts before = GetFlushCounts();
  FlushTicket first = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(dir / "first.req", "x", &first));
  std::thread flusher([&] { EXPECT_TRUE(WaitForFlush(first)); });
  EXPECT_TRUE(seam.WaitEntered(1));

  constexpr int kWriters = 16;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      FlushTicket ticket = kNothingToFlush;
      ASSERT_TRUE(PublishNewFile(dir / ("W" + std::to_string(i) + ".req"), "w", &ticket));
      EXPECT_TRUE(WaitForFlush(ticket));
    });
  }
  EXPECT_TRUE(WaitFlushTickets(before.tickets, kWriters + 1));
  seam.Release();
  flusher.join();
  for (auto& w : writers) w.join();
  // One held sync for the first file, one more for all sixteen.
  EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 2u);
  EXPECT_EQ(GetFlushCounts().failed, before.failed);
  EXPECT_EQ(EntriesIn(dir.path()), kWriters + 1u);
}

// A waiter whose file the running sync already covers waits for that sync's
// end, and hears its outcome: never an answer while the sync is held, a
// failure when it fails.
TEST(GroupFlush, AWaiterOfTheRunningSyncHearsItsOutcomeOnlyOnceItEnds) {
  for (const int error : {0, EIO}) {
    SCOPED_TRACE(error);
    TempFolder dir;
    const FlushCounts before = GetFlushCounts();
    FlushTicket first = kNothingToFlush, second = kNothingToFlush;
    ASSERT_TRUE(PublishNewFile(dir / "A.req", "a", &first));
    ASSERT_TRUE(PublishNewFile(dir / "B.req", "b", &second));
    FlushSeam seam(1, error);
    std::thread flusher([&] { EXPECT_EQ(WaitForFlush(first), error == 0); });
    ASSERT_TRUE(seam.WaitEntered(1));  // the sync covering both is held
    std::atomic<int> answered{-1};
    int answerErrno = 0;
    std::thread waiter([&] {
      errno = 0;
      const bool durable = WaitForFlush(second);
      answerErrno = errno;
      answered = durable ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answered.load(), -1) << "answered before its sync ended";
    seam.Release();
    flusher.join();
    waiter.join();
    EXPECT_EQ(answered.load(), error == 0 ? 1 : 0);
    if (error != 0) {
      EXPECT_EQ(answerErrno, EIO);
    }
    EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 1u) << "the second file shares the first one's sync";
  }
}

TEST(GroupFlush, AFailedSyncFailsEveryWaiterOfItsBatchAndNoOther) {
  TempFolder dir;
  const FlushCounts before = GetFlushCounts();
  std::vector<FlushTicket> batch(5);
  for (size_t i = 0; i < batch.size(); ++i)
    ASSERT_TRUE(PublishNewFile(dir / ("F" + std::to_string(i) + ".req"), "f", &batch[i]));
  {
    FlushSeam seam(0, EIO);
    std::vector<std::thread> waiters;
    std::atomic<int> failed{0};
    for (FlushTicket t : batch) {
      waiters.emplace_back([&, t] {
        if (!WaitForFlush(t) && errno == EIO) ++failed;
      });
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(failed.load(), 5);
    EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 1u) << "one sync for the whole batch";
    EXPECT_EQ(GetFlushCounts().failed - before.failed, 1u);
    // A late waiter of that batch hears the same.
    EXPECT_FALSE(WaitForFlush(batch[2]));
  }
  // The next batch syncs again and succeeds.
  FlushTicket later = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(dir / "later.req", "l", &later));
  EXPECT_TRUE(WaitForFlush(later));
  EXPECT_FALSE(WaitForFlush(batch[0])) << "a later success does not make a lost batch durable";
}

// A deferred change that could not be made fails the first wait of its
// owner that covers it, even on a later ticket; other threads' waits and the
// owner's later waits are not failed by it.
TEST(GroupFlush, AFailedDeferredChangeFailsItsOwnersCoveringWait) {
  TempFolder dir;
  const FlushTicket change = TakeDeferredTicket();
  FlushTicket later = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(dir / "later.req", "l", &later));
  ASSERT_GT(later, change);
  DeferredDone({change}, false);
  std::thread other([&] {
    FlushTicket theirs = kNothingToFlush;
    ASSERT_TRUE(PublishNewFile(dir / "theirs.req", "t", &theirs));
    EXPECT_TRUE(WaitForFlush(theirs));
  });
  other.join();
  errno = 0;
  EXPECT_FALSE(WaitForFlush(later)) << "the wait covers the failed change";
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(WaitForFlush(later)) << "told once";
  EXPECT_FALSE(WaitForFlush(change)) << "its own ticket stays failed";
  // A failure on a ticket above the one waited on is not that wait's.
  FlushTicket before = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(dir / "before.req", "b", &before));
  const FlushTicket after = TakeDeferredTicket();
  DeferredDone({after}, false);
  EXPECT_TRUE(WaitForFlush(before));
  FlushTicket last = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(dir / "last.req", "x", &last));
  EXPECT_FALSE(WaitForFlush(last));
  EXPECT_TRUE(WaitForFlush(last));
}

// A failure nobody waited for is forgotten with its owner: a thread that
// ends leaves none to the threads after it (which may get its id), and a
// child of fork starts with none of its parent's.
TEST(GroupFlush, AFailedDeferredChangeIsItsOwnersAlone) {
  TempFolder dir;
  std::thread([] { DeferredDone({TakeDeferredTicket()}, false); }).join();
  FlushTicket orphan = kNothingToFlush;
  std::thread([&] { orphan = TakeDeferredTicket(); }).join();
  DeferredDone({orphan}, false);
  for (int i = 0; i < 16; ++i) {
    std::thread([&] {
      FlushTicket mine = kNothingToFlush;
      ASSERT_TRUE(PublishNewFile(dir / ("t" + std::to_string(i)), "t", &mine));
      EXPECT_TRUE(WaitForFlush(mine)) << "thread " << i;
    }).join();
  }
  DeferredDone({TakeDeferredTicket()}, false);
  const pid_t child = ::fork();
  if (child == 0) {
    FlushTicket mine = kNothingToFlush;
    ::_exit(PublishNewFile(dir / "child", "c", &mine) && WaitForFlush(mine) ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's wait failed";
  FlushTicket last = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(dir / "last", "x", &last));
  EXPECT_FALSE(WaitForFlush(last)) << "the parent's own failure is still told";
}

}  // namespace
