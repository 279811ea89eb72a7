// The unhandled-exception path: a fatal signal, std::terminate or abort in a
// child process leaves one EXCEPT.LOG record and the exit status 177
// (45233 cut to eight bits).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "frame_test_util.h"
#include "shared/frame/exception_log.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"
#include "tests/test_support/child_process.h"

namespace {

// Runs body in a child that has the frame installed; returns the wait status.
template <typename Body>
int RunCrashingChild(const std::string& dataDir, Body body) {
  // The crash runs in a forked child so that the signal, terminate or abort ends only that
  // process; the parent just collects its wait status.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TARSK_DATA", dataDir.c_str(), 1);
    DorvaneResetForTests();
    SetDebugLogName("SMSDEBUG", dataDir);
    // The tests search SMSDEBUG.LOG for the handler's trace line, so debug tracing is switched on
    // before anything can crash.
    g_Trace.debug = true;
    // Clearing the table in every child makes numbering start afresh, which is why the first
    // thread registered in each child is reported as #1.
    ClearThreadTable();
    InstallExceptionHandlers();
    body();
    ::_exit(0);  // not reached when the body crashes
  }
  // The raw wait status is returned for the callers to decode with WIFEXITED and WEXITSTATUS; the
  // 60-second bound keeps a hung child from stalling the suite.
  return test_support::WaitChild(pid, std::chrono::seconds(60));
}

// Matches a record's date line: a weekday name, a comma, a month name, a one- or two-digit day, a
// four-digit year, then "@" and a two-digit hour and minute.
const std::regex kDateLine(R"(^[A-Z][a-z]+day, [A-Z][a-z]+ \d{1,2}, \d{4} @ \d{2}:\d{2}$)");

// Checks one four-line record starting at index at: the thread number, the description after two
// blanks, the date line and the dashes. When too few lines are left, the ASSERT returns from this
// helper only.
void ExpectRecord(const std::vector<std::string>& lines, size_t at, unsigned number, const std::string& description) {
  ASSERT_GE(lines.size(), at + 4);
  EXPECT_EQ(lines[at], "Exception occurred in thread #" + std::to_string(number));
  EXPECT_EQ(lines[at + 1], "Thread Description:  " + description);
  EXPECT_TRUE(std::regex_match(lines[at + 2], kDateLine)) << lines[at + 2];
  EXPECT_EQ(lines[at + 3], "-------");
}

TEST(ExceptionLog, FatalSignalInARegisteredThread) {
  FrameDataFolder data;
  int status = RunCrashingChild(data.path(), [] {
    // Six earlier registrations take numbers 1 to 6, so the crashing thread's frame gets 7,
    // showing that the record carries the registered number.
    for (int i = 0; i < 6; ++i) AssignThreadNumber("other");
    std::thread([] {
      ThreadFrame frame("ThreadScanAlerts");  // number 7
      ::raise(SIGSEGV);
    }).join();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 177);
  std::string text = ReadText(GetPrivateDataDirectory() + "EXCEPT.LOG");
  auto lines = SplitCrLf(text);
  // Four lines mean exactly one record was written.
  ASSERT_EQ(lines.size(), 4u) << text;
  ExpectRecord(lines, 0, 7, "ThreadScanAlerts");
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::string trace = ReadText(data.path() + "SMSDEBUG.LOG");
  // The trace line carries the crashing thread's number in brackets ahead of the handler's name.
  EXPECT_NE(trace.find(" [7] UnhandledExceptionFilter:  Exception occurred in thread #7\r\n"), std::string::npos)
      << trace;
}

TEST(ExceptionLog, UncaughtExceptionAndAbortAppendRecords) {
  FrameDataFolder data;
  // The three children share one data folder, so their records pile up in the same EXCEPT.LOG in
  // the order the children ran.
  int status = RunCrashingChild(data.path(), [] {
    std::thread([] {
      ThreadFrame frame("ThreadProcessDelayQ");
      throw std::runtime_error("nobody catches this");
    }).join();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 177);

  // The unregistered thread is reported as #0 with an empty description, as the checks below
  // expect.
  status = RunCrashingChild(data.path(), [] { std::abort(); });  // main thread, not registered
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 177);

  status = RunCrashingChild(data.path(), [] { ::raise(SIGFPE); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 177);

  auto lines = SplitCrLf(ReadText(GetPrivateDataDirectory() + "EXCEPT.LOG"));
  // Three records of four lines each.
  ASSERT_EQ(lines.size(), 12u) << "appended, never truncated";
  ExpectRecord(lines, 0, 1, "ThreadProcessDelayQ");
  ExpectRecord(lines, 4, 0, "");
  ExpectRecord(lines, 8, 0, "");
}

TEST(ExceptionLog, CleanExitWritesNothing) {
  FrameDataFolder data;
  // The frame is built and destroyed without a crash, so the child reaches _exit(0).
  int status = RunCrashingChild(data.path(), [] { ThreadFrame frame("ThreadProcessBulkQ"); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(GetPrivateDataDirectory() + "EXCEPT.LOG"));
}

}  // namespace

namespace {

// Lines a thread kept in a batch are not lost with it: the crash writes them
// ahead of its own line, to the file and to the console.
TEST(ExceptionLog, TheCrashWritesBatchedLinesFirst) {
  FrameDataFolder data;
  const std::string console = data.path() + "console.txt";
  int status = RunCrashingChild(data.path(), [&console] {
    // Standard error now goes to console.txt; dup2 gives the new descriptor without close-on-exec.
    // Any failure exits with 1, which fails the 177 check.
    const int fd = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(1);
    std::thread([] {
      ThreadFrame frame("ThreadProcessBulkQ");
      // The two lines below go into this batch, which is still open when the signal is raised.
      TraceLineBatch batch;
      WriteDebugLog("ThreadProcessBulkQ", "first kept");
      WriteDebugLog("ThreadProcessBulkQ", "second kept");
      ::raise(SIGSEGV);
    }).join();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 177);
  for (const std::string& text : {ReadText(data.path() + "SMSDEBUG.LOG"), ReadText(console)}) {
    // first is where the thread's first trace line begins; a missing marker gives npos, and that
    // fails the ordering checks.
    const size_t first = text.find("ThreadProcessBulkQ:"), second = text.find("second kept"),
                 crash = text.find("UnhandledExceptionFilter:");
    ASSERT_NE(crash, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
    EXPECT_LT(second, crash) << text;
    EXPECT_NE(text.find("first kept"), std::string::npos) << text;
  }
}

// The centre's form: the first exception is one trace line, no exception
// log is written, and the exit status is the same 177.
TEST(ExceptionLog, TheCentresFormOnlyTraces) {
  FrameDataFolder data;
  int status = RunCrashingChild(data.path(), [] {
    // Called after RunCrashingChild has already installed the full handlers; the checks below show
    // that the trace-only form is the one in effect.
    InstallTraceOnlyExceptionHandlers();
    std::thread([] {
      ThreadFrame frame("ThreadRouteSMTPIn");
      ::raise(SIGSEGV);
    }).join();
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 177);
  EXPECT_FALSE(std::filesystem::exists(GetPrivateDataDirectory() + "EXCEPT.LOG"));
  const std::string trace = ReadText(data.path() + "SMSDEBUG.LOG");
  // The brackets are escaped for the regex; the thread is #1 because the child cleared the thread
  // table.
  EXPECT_EQ(std::regex_search(trace, std::regex(R"(\[1\] UnhandledExceptionFilter:  Exception occurred in thread #1\r\n)")),
            true)
      << trace;
}

}  // namespace
