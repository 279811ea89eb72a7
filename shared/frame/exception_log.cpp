// The unhandled-exception path: a fatal signal or std::terminate appends one
// record to EXCEPT.LOG, traces it, and ends the process with 45233. The
// signal path uses only async-signal-safe calls: the file name and the time
// zone are prepared beforehand by InstallExceptionHandlers and the trace.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "platform/signals.h"
#include "shared/frame/frame_internal.h"
#include "shared/frame/exception_log.h"
#include "shared/frame/trace_log.h"

namespace {

using frame_internal::SafeText;

// Off in the centre, which keeps no exception log of its own.
std::atomic<bool> g_writeExceptLog{true};

// Two buffers so the path can be refreshed while a crash may read it.
char g_exceptPath[2][4096];
std::atomic<int> g_exceptPathIndex{-1};

void WriteAllSafe(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

[[noreturn]] void ExceptionExit() {
  static std::atomic<int> once{0};
  if (once.exchange(1) != 0) {
    // Another thread is writing the record; give it time, then end anyway
    // (nanosleep, not SleepUntil: only async-signal-safe calls here).
    timespec pause {2, 0};
    ::nanosleep(&pause, nullptr);
    ::_exit(kExceptionExitCode);
  }
  unsigned number = frame_internal::SignalSafeThreadNumber();
  timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  frame_internal::CivilTime t =
      frame_internal::CivilFromEpoch(ts.tv_sec + frame_internal::CachedUtcOffset(), static_cast<int>(ts.tv_nsec / 1000000));

  char record[1024];
  SafeText r(record, sizeof record);
  char date[100], time[20];
  frame_internal::LongDateText(t, date, sizeof date);
  frame_internal::ShortTimeText(t, time, sizeof time);
  r.Add("Exception occurred in thread #").AddUnsigned(number).Add("\r\n");
  r.Add("Thread Description:  ").Add(frame_internal::SlotDescription(number)).Add("\r\n");
  r.Add(date).Add(" @ ").Add(time).Add("\r\n");
  r.Add("-------\r\n");
  int index = g_exceptPathIndex.load();
  if (index >= 0 && g_writeExceptLog.load()) {
    int fd = ::open(g_exceptPath[index], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      WriteAllSafe(fd, r.c_str(), r.length());
      ::close(fd);
    }
  }

  char text[64];
  SafeText message(text, sizeof text);
  message.Add("Exception occurred in thread #").AddUnsigned(number);
  int traceFd = frame_internal::TraceFileDescriptor();
  int ownFd = -1;
  if (g_Trace.debug.load() && traceFd < 0) {
    if (const char* path = frame_internal::CrashTracePath())
      traceFd = ownFd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }
  // What the threads traced before, ahead of the crash's own line.
  frame_internal::WriteKeptTraceLinesAtCrash(g_Trace.debug.load() ? traceFd : -1);
  if (g_Trace.debug.load() && traceFd >= 0) {
    char line[256];
    SafeText l(line, sizeof line);
    l.AddUnsigned(static_cast<unsigned>(t.hour), 2).Add(":").AddUnsigned(static_cast<unsigned>(t.minute), 2).Add(":");
    l.AddUnsigned(static_cast<unsigned>(t.second), 2).Add(":").AddUnsigned(static_cast<unsigned>(t.millisecond), 3);
    l.Add(" [").AddUnsigned(number).Add("] UnhandledExceptionFilter:  ").Add(message.c_str()).Add("\r\n");
    WriteAllSafe(traceFd, l.c_str(), l.length());
  }
  if (ownFd >= 0) ::close(ownFd);
  char console[128];
  SafeText c(console, sizeof console);
  c.Add("UnhandledExceptionFilter: ").Add(message.c_str()).Add("\n");
  WriteAllSafe(2, c.c_str(), c.length());
  ::_exit(kExceptionExitCode);
}

void OnFatalSignal(int) { ExceptionExit(); }

[[noreturn]] void OnTerminate() { ExceptionExit(); }

void RefreshExceptionLogPath() {
  static std::mutex refreshLock;
  static std::string refreshedFor;  // the data folder the path was made for
  // Every thread frame asks (a test may switch the data folder); the folder
  // is made, and the path written, only when the data folder changed.
  std::string root = GetProgramDataDirectory();
  std::lock_guard<std::mutex> lock(refreshLock);
  if (root == refreshedFor) return;
  std::string path = GetPrivateDataDirectory() + "EXCEPT.LOG";
  refreshedFor = std::move(root);
  int next = g_exceptPathIndex.load() == 0 ? 1 : 0;
  std::strncpy(g_exceptPath[next], path.c_str(), sizeof g_exceptPath[next] - 1);
  g_exceptPath[next][sizeof g_exceptPath[next] - 1] = 0;
  g_exceptPathIndex.store(next);
}

}  // namespace

void InstallExceptionHandlers() {
  RefreshExceptionLogPath();
  frame_internal::PrepareCrashTracePath();
  frame_internal::RefreshUtcOffset();
  static std::once_flag once;
  std::call_once(once, [] {
    InstallFatalSignalHandlers(OnFatalSignal);
    std::set_terminate(OnTerminate);
  });
  EnsureAltSignalStack();
}

void InstallTraceOnlyExceptionHandlers() {
  g_writeExceptLog.store(false);
  InstallExceptionHandlers();
}

void UnhandledException() { ExceptionExit(); }
