// The process frame: trace-line format and turn-over, the thread registry
// under concurrent claims, counted memory, retried file I/O, the console
// control handler, section names and date texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <cstring>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "frame_test_util.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "platform/unique_fd.h"
#include "shared/frame/frame_internal.h"
#include "shared/frame/date_texts.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"

namespace {

using namespace std::chrono_literals;

// Each whole trace line: a time stamp as hh:mm:ss:mmm, the thread number in brackets, the traced
// name, a colon and two spaces, then the text. It checks every line of the turned-over file and
// every line written by many threads at once.
const std::regex kLinePattern(R"(^\d{2}:\d{2}:\d{2}:\d{3} \[\d+\] [A-Za-z]+:  .*$)");

// Each test traces into the SMSDEBUG log of its own data folder, with tracing on, debug2 off and
// no size limit. TearDown closes the log and clears the fault injector, so no later test inherits
// an open log, the debug flag or failing writes.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDebugLogName("SMSDEBUG", data.path());
    g_Trace.debug = true;
    g_Trace.debug2 = false;
    g_Trace.maxSize = 0;
    // Clearing the thread table makes the first claim in a test get number 1, whatever earlier
    // tests left registered.
    ClearThreadTable();
  }
  void TearDown() override {
    CloseDebugLog();
    g_Trace.debug = false;
    g_Trace.maxSize = 0;
    SetFileIoFaultInjector(nullptr);
  }
  std::string Log() const { return ReadText(data.path() + "SMSDEBUG.LOG"); }
  std::string Bak() const { return ReadText(data.path() + "SMSDEBUG.BAK"); }
  FrameDataFolder data;
};

// The console and the file get different shapes of one trace. The console gets "name: text" with
// one space and a newline. The file gets the stamped line with two spaces and CRLF. WriteDebugLog
// returns the count of console bytes.
TEST_F(TraceTest, LineFormatAndConsoleEcho) {
  testing::internal::CaptureStderr();
  int printed = WriteDebugLog("main", "Qiv SMS/MMS Gateway Web server started on port number 8800");
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(console, "main: Qiv SMS/MMS Gateway Web server started on port number 8800\n");
  EXPECT_EQ(printed, static_cast<int>(console.size()));

  std::string log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  // The test thread holds no number after the table was cleared, so its lines carry [0].
  std::regex exact(R"(^(\d{2}):(\d{2}):(\d{2}):(\d{3}) \[0\] main:  Qiv SMS/MMS Gateway Web server started on port number 8800\r\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(log, m, exact)) << log;
  // The pattern already fixes the digit counts, so only the hour and minute ranges are checked
  // here.
  EXPECT_LT(std::stoi(m[1]), 24);
  EXPECT_LT(std::stoi(m[2]), 60);
}

// The test thread takes slot 1. The ThreadFrame in the other thread takes the next free slot, 2,
// for as long as the frame lives. "tick" is written before "tock" because the join comes first.
TEST_F(TraceTest, RegisteredThreadShowsItsNumber) {
  unsigned first = AssignThreadNumber("ThreadProcessInboundSMS");
  ASSERT_EQ(first, 1u);
  std::thread([] {
    ThreadFrame frame("ThreadScanAlerts");
    WriteDebugLog("ThreadScanAlerts", "tick");
  }).join();
  WriteDebugLog("ThreadProcessInboundSMS", "tock");
  auto lines = SplitCrLf(Log());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" [2] ThreadScanAlerts:  tick"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" [1] ThreadProcessInboundSMS:  tock"), std::string::npos) << lines[1];
  // Slot 1 is given back so the test thread does not stay registered into tests that do not clear
  // the table.
  ReleaseThreadNumber();
}

// With debug off, the console line is still printed but the log file is never created.
TEST_F(TraceTest, DebugOffWritesOnlyTheConsole) {
  g_Trace.debug = false;
  testing::internal::CaptureStderr();
  WriteDebugLog("main", "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "main: quiet\n");
  EXPECT_FALSE(std::filesystem::exists(data.path() + "SMSDEBUG.LOG"));
}

// Only the first write of a run moves the old LOG to BAK, replacing any older BAK. The second
// write appends, so LOG holds just this run's two lines.
TEST_F(TraceTest, FirstTraceOfARunMovesThePreviousLogAside) {
  { std::ofstream(data.path() + "SMSDEBUG.LOG") << "previous run\r\n"; }
  { std::ofstream(data.path() + "SMSDEBUG.BAK") << "older run\r\n"; }
  testing::internal::CaptureStderr();
  WriteDebugLog("main", "started");
  WriteDebugLog("main", "second line");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Bak(), "previous run\r\n");
  EXPECT_EQ(SplitCrLf(Log()).size(), 2u);
}

// A trace after CloseDebugLog still reaches the console. It neither starts a new run nor moves the
// log aside: LOG keeps its one line and no BAK appears.
TEST_F(TraceTest, TraceAfterTheCloseLeavesTheRunsLogInPlace) {
  testing::internal::CaptureStderr();
  WriteDebugLog("main", "Shutdown:  Closing log files");
  CloseDebugLog();
  // A second stop signal while the process ends.
  WriteDebugLog("HandlerRoutine", "Initiating shutdown...");
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("HandlerRoutine: Initiating shutdown...\n"), std::string::npos);
  auto lines = SplitCrLf(Log());
  ASSERT_EQ(lines.size(), 1u) << Log();
  EXPECT_NE(lines[0].find("main:  Shutdown:  Closing log files"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(data.path() + "SMSDEBUG.BAK"));
}

// Each line here is roughly 12 stamp bytes, " [0] main:  ", up to 82 text bytes and CRLF, about
// 108 bytes, which is why 120 is the slack. Forty lines of that size pass 1000 several times, so
// the file turns over more than once.
TEST_F(TraceTest, TurnsOverWhenGrownBeyondDebugMaxSize) {
  g_Trace.maxSize = 1000;
  const std::string text(80, 'x');
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) WriteDebugLog("main", (std::to_string(i) + text).c_str());
  testing::internal::GetCapturedStderr();
  std::string log = Log(), bak = Bak();
  // The file passes the limit by at most one line before the next trace turns it over.
  EXPECT_LE(log.size(), 1000u + 120u);
  // A turn-over happens only after the file has already passed the limit, so the moved file is
  // always larger than 1000 bytes.
  EXPECT_GT(bak.size(), 1000u);
  EXPECT_LE(bak.size(), 1000u + 120u);
  auto last = SplitCrLf(log);
  ASSERT_FALSE(last.empty());
  // The newest line, number 39, must land in the current LOG and not in BAK.
  EXPECT_NE(last.back().find("main:  39x"), std::string::npos);
  for (const std::string& line : SplitCrLf(bak)) EXPECT_TRUE(std::regex_match(line, kLinePattern)) << line;
}

// A maxSize of 0 sets no size limit, so all forty lines, about 4000 bytes, stay in one file.
TEST_F(TraceTest, WithoutALimitOnlyTheDayTurnsItOver) {
  const std::string text(80, 'x');
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) WriteDebugLog("main", text.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(SplitCrLf(Log()).size(), 40u);
}

// Single lines and batches of them alike: whole lines, each thread's in the
// order it traced them, in the file and on the console.
TEST_F(TraceTest, LinesOfManyThreadsNeverInterleave) {
  // The same check runs once with plain writes and once with each thread's lines held in batches.
  // Eight threads of 200 lines give 1600 lines in either round.
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "in batches" : "single lines");
    SetDebugLogName("SMSDEBUG", data.path());  // afresh: the earlier round's lines go to .BAK
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t, batched] {
        ThreadFrame frame("worker");
        std::optional<TraceLineBatch> batch;
        for (int i = 0; i < 200; ++i) {
          if (batched && i % 50 == 0) batch.emplace();  // a batch of 50, the last ended by the next
          // 'a' + t gives each thread its own fill letter. A line split by another thread's bytes
          // would then break the pattern or the number match.
          WriteDebugLogF("worker", "thread %d line %d %s", t, i, std::string(50, 'a' + t).c_str());
        }
      });
    for (auto& th : threads) th.join();
    const std::string console = testing::internal::GetCapturedStderr();
    auto lines = SplitCrLf(Log());
    ASSERT_EQ(lines.size(), 1600u);
    // next[t] is the line number expected next from thread t. Any gap, repeat or reorder within
    // one thread fails the equality below.
    std::vector<int> next(8, 0), nextOnConsole(8, 0);
    const std::regex numbers(R"(thread (\d) line (\d+) )");
    for (const std::string& line : lines) {
      ASSERT_TRUE(std::regex_match(line, kLinePattern)) << line;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, numbers)) << line;
      EXPECT_EQ(std::stoi(m[2]), next[std::stoi(m[1])]++) << line;
    }
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, numbers)) << line;
      EXPECT_EQ(std::stoi(m[2]), nextOnConsole[std::stoi(m[1])]++) << line;
    }
    // Every thread's 200 lines must reach the console, each line whole and in the order traced.
    EXPECT_EQ(nextOnConsole, std::vector<int>(8, 200));
  }
}

// A batch keeps a thread's lines until it ends, the thread waits in any of
// the waits, or they outgrow the buffer; they then leave as traced.
TEST_F(TraceTest, BatchedLinesLeaveWhenTheBatchEndsOrTheThreadWaits) {
  // Nothing is ever written to this pipe, so waiting on its read end always lasts until the
  // deadline. UniqueFd closes both ends.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  std::mutex lock;
  std::condition_variable changed;
  // Each kind of wait runs inside an open batch. By the time the wait returns, the two kept lines
  // must already be in the file.
  const struct {
    const char* wait;
    std::function<void()> run;
  } cases[] = {
      {"a pause", [] { (void)SleepUntil(Deadline::After(1ms)); }},
      {"a condition",
       [&] {
         // The predicate is never true, so the condition wait lasts its full 50 ms.
         std::unique_lock held(lock);
         (void)WaitCondition(changed, held, Deadline::After(50ms), nullptr, [] { return false; });
       }},
      // Long enough that a loaded machine cannot let it pass before the look,
      // which would then be no wait at all.
      {"a socket or pipe", [&] { (void)net::WaitReadable(readEnd.get(), Deadline::After(50ms)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    SetDebugLogName("SMSDEBUG", data.path());  // its first write turns the earlier case's lines over
    const std::string before = Log();
    testing::internal::CaptureStderr();
    {
      TraceLineBatch batch;
      WriteDebugLog("main", "one");
      WriteDebugLog("main", "two");
      // While the batch is open and the thread has not waited, the file is unchanged.
      EXPECT_EQ(Log(), before);
      c.run();
      // Exactly this case's two lines: the earlier case's are turned over.
      const auto written = SplitCrLf(Log());
      ASSERT_EQ(written.size(), 2u);
      EXPECT_TRUE(written[0].ends_with("main:  one")) << written[0];
      EXPECT_TRUE(written[1].ends_with("main:  two")) << written[1];
      WriteDebugLog("main", "three");
      {
        // "three" and "four" stay kept after the inner batch ends, because the outer batch is
        // still open.
        TraceLineBatch inner;  // an inner batch's end leaves them to the outer one
        WriteDebugLog("main", "four");
      }
      EXPECT_EQ(Log().find("three"), std::string::npos);
    }
    // The console receives each of the four lines exactly once and in traced order.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "main: one\nmain: two\nmain: three\nmain: four\n");
    const auto lines = SplitCrLf(Log());
    ASSERT_EQ(lines.size(), 4u);
    const char* const texts[] = {"one", "two", "three", "four"};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].ends_with(std::string("main:  ") + texts[i])) << lines[i];
  }
  // A look at a socket that returns at once is no wait: the lines stay kept
  // for the batch's one write (a kept connection is tested before each use).
  testing::internal::CaptureStderr();
  {
    TraceLineBatch batch;
    WriteDebugLog("main", "kept");
    // A deadline of Now returns kTimedOut at once, which counts as no wait, so "kept" stays
    // unwritten until the batch ends.
    EXPECT_EQ(net::WaitReadable(readEnd.get(), Deadline::Now()), net::Status::kTimedOut);
    EXPECT_EQ(Log().find("kept"), std::string::npos);
  }
  EXPECT_NE(Log().find("main:  kept"), std::string::npos);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "main: kept\n");
  // A thread that traces much without waiting writes as it goes.
  testing::internal::CaptureStderr();
  // The log already holds the last case's four lines and "kept". More than 104 lines means at
  // least 100 of the 400 left while the batch was open. Fewer than 404 means not all of them did.
  size_t written = 0;
  {
    TraceLineBatch batch;
    for (int i = 0; i < 400; ++i) WriteDebugLogF("main", "line %d %s", i, std::string(100, 'x').c_str());
    written = SplitCrLf(Log()).size();
  }
  (void)testing::internal::GetCapturedStderr();
  EXPECT_GT(written, 4u + 100u);
  EXPECT_LT(written, 4u + 400u);
}

// All 64 threads hold their slots until released, so no slot can be freed and handed out twice
// before the numbers are compared.
TEST(ThreadRegistry, ConcurrentClaimsGetDistinctSlots) {
  ClearThreadTable();
  constexpr int kThreads = 64;
  std::vector<unsigned> numbers(kThreads);
  std::atomic<int> claimed{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      std::string description = "worker " + std::to_string(i);
      numbers[i] = AssignThreadNumber(description.c_str());
      EXPECT_EQ(CurrentThreadNumber(), numbers[i]);
      claimed.fetch_add(1);
      while (!release.load()) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(ReleaseThreadNumber(), numbers[i]);
      EXPECT_EQ(CurrentThreadNumber(), 0u);
    });
  // The loop waits up to about ten seconds for every thread to claim before checking.
  for (int spins = 0; claimed.load() < kThreads && spins < 10000; ++spins) std::this_thread::sleep_for(1ms);
  std::set<unsigned> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(distinct.count(0), 0u);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(ThreadDescription(numbers[i]), "worker " + std::to_string(i));
  release = true;
  for (auto& th : threads) th.join();
  // Once released, a slot's description reads empty.
  EXPECT_EQ(ThreadDescription(numbers[0]), "");
}

// A 150-character description is kept as its first 99 characters. Slots 1 to kThreadSlots then
// fill in order, and one more claim returns 0. Numbers 0 and kThreadSlots+1 are out of range and
// read as empty.
TEST(ThreadRegistry, FullTableAndLongDescriptions) {
  ClearThreadTable();
  std::string longText(150, 'd');
  EXPECT_EQ(AssignThreadNumber(longText.c_str()), 1u);
  EXPECT_EQ(ThreadDescription(1), std::string(99, 'd'));
  for (int i = 2; i <= kThreadSlots; ++i) ASSERT_EQ(AssignThreadNumber("filler"), static_cast<unsigned>(i));
  EXPECT_EQ(AssignThreadNumber("one too many"), 0u);
  EXPECT_EQ(ThreadDescription(0), "");
  EXPECT_EQ(ThreadDescription(kThreadSlots + 1), "");
  ClearThreadTable();
  // After ClearThreadTable the test thread reads number 0, and releasing gives 0.
  EXPECT_EQ(CurrentThreadNumber(), 0u);
  EXPECT_EQ(ReleaseThreadNumber(), 0u);
}

// A thread keeps its kernel id rather than asking for it on every trace
// line; the child of a fork has a new one.
TEST(ThreadRegistry, AForkedChildIsNotItsParentsThread) {
  // The child reports all of its checks through its exit status, because expectations raised in a
  // forked child do not reach the parent's results. _exit skips the atexit handlers and stdio
  // flushing the child inherited.
  ClearThreadTable();
  const unsigned mine = AssignThreadNumber("parent");
  ASSERT_NE(mine, 0u);
  ASSERT_EQ(CurrentThreadNumber(), mine);
  const pid_t child = ::fork();
  if (child == 0) {
    const bool notParents = CurrentThreadNumber() == 0;
    const unsigned own = AssignThreadNumber("child");
    ::_exit(notParents && own != 0 && own != mine && CurrentThreadNumber() == own ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's claim was made in its own copy of the table, so the parent's registration is
  // unchanged.
  EXPECT_EQ(CurrentThreadNumber(), mine);
  EXPECT_EQ(ReleaseThreadNumber(), mine);
  ClearThreadTable();
}

// The frame adds one to LiveThreadCount and registers its description while it lives. It undoes
// both when it ends, so slot 1, the first one claimed after the clear, reads empty after the join.
TEST(ThreadFrame, CountsTheThreadLiveAndRegistersIt) {
  FrameDataFolder data;  // the frame readies its exception log there
  ClearThreadTable();
  int before = LiveThreadCount.load();
  std::thread([before] {
    ThreadFrame frame("ThreadProcessBulkQ");
    EXPECT_EQ(LiveThreadCount.load(), before + 1);
    EXPECT_NE(frame.number(), 0u);
    EXPECT_EQ(ThreadDescription(frame.number()), "ThreadProcessBulkQ");
  }).join();
  EXPECT_EQ(LiveThreadCount.load(), before);
  EXPECT_EQ(ThreadDescription(1), "");
}

// The stop's join: it ends when the last frame ends and the caller's own
// count, signalled, drops to nothing; a thread that stays holds it to its deadline.
TEST(ThreadFrame, TheJoinEndsWhenTheLastThreadSignalsItsEnd) {
  FrameDataFolder data;
  ClearThreadTable();
  std::atomic<bool> release{false};
  std::atomic<int> ownCount{1};
  // The waiter's own count acts as a busy predicate. The join ends only when no frame is live and
  // this predicate returns false.
  const auto busy = [&] { return ownCount.load() > 0; };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&release] {
      ThreadFrame frame("ThreadProcessBulkQ");
      while (!release.load()) std::this_thread::yield();
    });
  }
  while (LiveThreadCount.load() < 3) std::this_thread::yield();
  // Three frames are still live, so the wait runs out at 100 ms and returns false.
  EXPECT_FALSE(WaitForThreadsToEnd(Deadline::After(std::chrono::milliseconds(100)), busy));
  std::thread own([&] {
    release = true;
    while (LiveThreadCount.load() > 0) std::this_thread::yield();
    // The count drops to zero before the signal, so the woken waiter finds nothing busy.
    ownCount = 0;
    SignalThreadEnded();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForThreadsToEnd(Deadline::After(std::chrono::seconds(30)), busy));
  // Returning well inside the 30 s deadline shows the join woke on the signal and did not time
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  own.join();
  for (std::thread& t : threads) t.join();
}

// GWmalloc zero-fills the block and 64 bytes past it, 164 here, and counts it as live. GWrealloc
// keeps all 164 bytes and zero-fills up to 1000 + 64 = 1064, without changing the count. GWfree
// returns nonzero and drops the count.
TEST(Memory, ZeroFilledCountedAndGrownWithZeros) {
  long before = GWLiveBlockCount();
  auto* p = static_cast<unsigned char*>(GWmalloc(100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 164; ++i) ASSERT_EQ(p[i], 0) << i;  // 64 bytes of slack beyond the size
  EXPECT_EQ(GWLiveBlockCount(), before + 1);
  std::memset(p, 0xAB, 164);
  p = static_cast<unsigned char*>(GWrealloc(p, 1000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0xAB);
  EXPECT_EQ(p[163], 0xAB);
  for (int i = 164; i < 1064; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(GWLiveBlockCount(), before + 1);
  EXPECT_NE(GWfree(p), 0);
  EXPECT_EQ(GWLiveBlockCount(), before);
  // A request that cannot be met returns null and leaves the count alone. Realloc of null acts as
  // an allocation.
  EXPECT_EQ(GWmalloc(SIZE_MAX - 10), nullptr);
  void* q = GWrealloc(nullptr, 8);
  ASSERT_NE(q, nullptr);
  GWfree(q);
  EXPECT_EQ(GWLiveBlockCount(), before);
}

// ---- Retried file I/O ----------------------------------------------------------
std::atomic<int> g_failuresLeft{0};
std::atomic<int> g_failWith{0};
// Fault injector: only writes fail, g_failuresLeft times, each with the errno in g_failWith.
// Returning 0 lets the call go through. The state sits in globals because the injector is a plain
// function with no context.
int FailSomeWrites(bool isWrite) {
  if (!isWrite) return 0;
  if (g_failuresLeft.load() <= 0) return 0;
  g_failuresLeft.fetch_sub(1);
  return g_failWith.load();
}

// ENOMEM and ENOBUFS count as a shortage: the write is retried until it succeeds and the trace
// gives the retry count. For one retry the word is "attempt", which the expected CRLF pins. ENOSPC
// fails at once with -1 and no trace.
TEST_F(TraceTest, WriteRetriesOnResourceShortageAndSaysHowOften) {
  struct Case {
    int failures;
    int error;
    long result;
    const char* trace;  // expected in the trace file, or nullptr for no trace
  } cases[] = {
      {3, ENOMEM, 5, "WriteFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES triggered 3 retry attempts"},
      {1, ENOBUFS, 5, "WriteFileWithRetry:  Debug:  ERROR_NO_SYSTEM_RESOURCES triggered 1 retry attempt\r\n"},
      {1, ENOSPC, -1, nullptr},  // not a shortage: failed at once
      {0, 0, 5, nullptr},
  };
  SetFileIoFaultInjector(FailSomeWrites);
  // At the file position, and in place at an offset of a file already
  // written and read through: the position stays where the read left it.
  for (const bool atOffset : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(atOffset ? "at an offset" : "at the position");
      std::string path = data.path() + "retry.dat";
      std::filesystem::remove(path);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      char before[4];
      if (atOffset) {
        // Writing ten bytes, seeking to 3 and reading 4 leaves the position at 7. Writing "hello"
        // at offset 2 then gives "01hello789" and must leave the position at 7.
        ASSERT_TRUE(::write(fd, "0123456789", 10) == 10 && ::lseek(fd, 3, SEEK_SET) == 3 && ::read(fd, before, 4) == 4);
      }
      g_failuresLeft = c.failures;
      g_failWith = c.error;
      SetDebugLogName("SMSDEBUG", data.path());  // a fresh log for each case
      // The log is removed so that it holds only this case's retry trace, or nothing.
      std::filesystem::remove(data.path() + "SMSDEBUG.LOG");
      testing::internal::CaptureStderr();
      const long written = atOffset ? WriteFileAtWithRetry(fd, "hello", 5, 2) : WriteFileWithRetry(fd, "hello", 5);
      EXPECT_EQ(written, c.result) << c.failures << " x " << c.error;
      testing::internal::GetCapturedStderr();
      if (atOffset) {
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
      }
      ::close(fd);
      if (c.result == 5) {
        EXPECT_EQ(ReadText(path), atOffset ? "01hello789" : "hello");
      }
      std::string log = Log();
      if (c.trace) {
        EXPECT_NE(log.find(c.trace), std::string::npos) << log;
      } else {
        EXPECT_EQ(log, "");
      }
    }
  }
}

TEST_F(TraceTest, WholeFileReadAndStringWrite) {
  std::string path = data.path() + "text.dat";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // WriteFileString returns the bytes written, and 0 for an empty string. ReadWholeFile returns
  // false for a missing file.
  EXPECT_EQ(WriteFileString(fd, "abc"), 3);
  EXPECT_EQ(WriteFileString(fd, ""), 0);
  ::close(fd);
  std::string back;
  EXPECT_TRUE(ReadWholeFile(path, back));
  EXPECT_EQ(back, "abc");
  EXPECT_FALSE(ReadWholeFile(data.path() + "missing", back));
}

// ---- Console control --------------------------------------------------------------
TEST_F(TraceTest, ConsoleEventsAndSignals) {
  // HandlerRoutine returns 1 for every event. Only events 0, 1, 2 and 6 set StopRequested, and
  // each of those traces one shutdown line, which gives the count of 4 below.
  struct Case {
    int event;
    bool stops;
  } cases[] = {{0, true}, {1, true}, {2, true}, {6, true}, {5, false}, {3, false}, {4, false}};
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    StopRequested = 0;
    EXPECT_EQ(HandlerRoutine(c.event), 1);
    EXPECT_EQ(StopRequested.load(), c.stops ? 1 : 0) << c.event;
  }
  StopRequested = 0;
  InstallConsoleHandler();
  ::kill(::getpid(), SIGPIPE);
  auto shutdownLines = [this] {
    std::string log = Log();
    size_t n = 0;
    for (size_t p = log.find("HandlerRoutine:  Initiating shutdown..."); p != std::string::npos;
         p = log.find("HandlerRoutine:  Initiating shutdown...", p + 1))
      ++n;
    return n;
  };
  size_t before = shutdownLines();
  EXPECT_EQ(before, 4u);
  // Each stop signal sets the flag and traces once; SIGHUP is the closed
  // terminal. The SIGPIPE sent first changed nothing.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    EXPECT_EQ(StopRequested.load(), 0);
    ::kill(::getpid(), sig);
    // SleepUnlessStopped returns true early once the flag is set. The trace line is then polled
    // for, up to about five seconds.
    EXPECT_TRUE(SleepUnlessStopped(10000)) << "the signal must set StopRequested";
    for (int i = 0; i < 500 && shutdownLines() == before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(shutdownLines(), ++before);
    StopRequested = 0;
  }
  testing::internal::GetCapturedStderr();
  // With no stop pending, the sleep runs its 20 ms and returns false.
  EXPECT_FALSE(SleepUnlessStopped(20));
}

// ---- Names and dates ----------------------------------------------------------------
TEST(SectionNames, ConnectionSectionNameCases) {
  // A display name that starts with a known protocol followed by " - ", in any case, keeps its
  // text. Any other name, including "SMPP-nospace", gets "Modem - " in front. Square brackets
  // become \x5B and \x5D, and UnescapeSectionName turns them back.
  struct Case {
    const char* display;
    const char* section;
  } cases[] = {
      {"COM1", "Modem - COM1"},
      {"SMPP - 10.0.0.1:2775", "SMPP - 10.0.0.1:2775"},
      {"smpp - a[1]", "smpp - a\\x5B1\\x5D"},
      {"HTTP - host", "HTTP - host"},
      {"UCP - host:5000", "UCP - host:5000"},
      {"CIMD - host", "CIMD - host"},
      {"IPModem - 10.0.0.9", "IPModem - 10.0.0.9"},
      {"SMPP-nospace", "Modem - SMPP-nospace"},
      {"[x]", "Modem - \\x5Bx\\x5D"},
      {"", "Modem - "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionSectionName(c.display), c.section) << c.display;
    EXPECT_EQ(UnescapeSectionName(c.section).find("\\x5"), std::string::npos);
  }
  EXPECT_EQ(UnescapeSectionName("smpp - a\\x5B1\\x5D"), "smpp - a[1]");
  EXPECT_EQ(UnescapeSectionName("Modem - COM1"), "Modem - COM1");
}

// TZ is saved and restored, with tzset, so later tests run in the original local zone.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
  }
  void TearDown() override {
    if (had_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(ZoneTest, RFC822DateShapeAndZone) {
  struct Case {
    const char* tz;
    const char* zone;
  } cases[] = {{"UTC0", "+0000"}, {"XYZ-5:30", "+0530"}, {"ABC+3", "-0300"}, {"QQQ-1", "+0100"}};
  std::regex shape(R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}$)");
  for (const Case& c : cases) {
    Zone(c.tz);
    std::string date = FormatRFC822Date();
    EXPECT_TRUE(std::regex_match(date, shape)) << date;
    EXPECT_EQ(date.substr(date.size() - 5), c.zone) << c.tz;
  }
}

TEST(DateTexts, CivilDatesLongDateAndShortTime) {
  // CivilFromEpoch with 0 must agree with gmtime_r field by field, including a leap day and a time
  // before the epoch.
  for (long long t : {0LL, 951782400LL /* 2000-02-29 */, 1796178040LL, -86400LL * 365, 4102444799LL, 1709164800LL}) {
    time_t tt = static_cast<time_t>(t);
    struct tm g {};
    ::gmtime_r(&tt, &g);
    frame_internal::CivilTime c = frame_internal::CivilFromEpoch(t, 0);
    EXPECT_EQ(c.year, g.tm_year + 1900) << t;
    EXPECT_EQ(c.month, g.tm_mon + 1) << t;
    EXPECT_EQ(c.day, g.tm_mday) << t;
    EXPECT_EQ(c.weekday, g.tm_wday) << t;
    EXPECT_EQ(c.hour, g.tm_hour) << t;
    EXPECT_EQ(c.minute, g.tm_min) << t;
  }
  struct tm when {};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 10;
  when.tm_hour = 2;
  when.tm_min = 20;
  when.tm_sec = 40;
  // timegm reads these fields as UTC, so with 0 the same civil fields come back. The long date
  // spells out weekday and month, and the short time is HH:MM without seconds.
  frame_internal::CivilTime c = frame_internal::CivilFromEpoch(::timegm(&when), 0);
  char out[100];
  frame_internal::LongDateText(c, out, sizeof out);
  EXPECT_STREQ(out, "Thursday, December 10, 2026");
  frame_internal::ShortTimeText(c, out, sizeof out);
  EXPECT_STREQ(out, "02:20");
  // An 8-byte buffer holds 7 characters and the terminator.
  char small[8];
  frame_internal::LongDateText(c, small, sizeof small);
  EXPECT_STREQ(small, "Thursda") << "cut at the buffer, never past it";
  // These two use the current time, so only their shape is checked: a non-empty date and a
  // five-character time.
  EXPECT_FALSE(FormatLongDate().empty());
  EXPECT_EQ(FormatShortTime().size(), 5u);
}

}  // namespace
