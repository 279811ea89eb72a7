// The trace log: SMSDEBUG.LOG (SMPPDEBUG.LOG in the SMPP library) with one
// time-stamped line per WriteDebugLog call, turned over to .BAK at the first
// trace of a run, of each day, and when it outgrows DebugMaxSize.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/sleep.h"
#include "platform/write_all.h"
#include "shared/frame/frame_internal.h"
#include "shared/frame/thread_registry.h"
#include "shared/frame/trace_log.h"

TraceSettings g_Trace;

namespace {

// Guards everything below and each line's write, so lines never interleave.
std::mutex g_traceLock;
std::string g_baseName = "SMSDEBUG";
std::string g_directory;   // empty: GetDebugLogDirectory() at the first open
std::atomic<int> g_fd{-1};  // also read by the crash path
int g_day = -1;            // day of the month when opened; -1 forces a turn-over

std::string Directory() {
  if (g_directory.empty()) g_directory = GetDebugLogDirectory();
  if (!g_directory.empty() && g_directory.back() != '/') g_directory += '/';
  return g_directory;
}
std::string LogPath() { return Directory() + g_baseName + ".LOG"; }
std::string BakPath() { return Directory() + g_baseName + ".BAK"; }

void CloseLocked() {
  int fd = g_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// The previous generation: one .BAK only. The rename needs no wait (an open
// descriptor does not keep a file from being renamed or removed); the
// centre keeps its pauses, which its operators know.
void TurnOverLocked() {
  CloseLocked();
  const std::chrono::milliseconds pause(g_Trace.turnOverPauseMs.load());
  ::unlink(BakPath().c_str());
  if (pause.count() > 0) (void)SleepUntil(Deadline::After(pause));
  if (::rename(LogPath().c_str(), BakPath().c_str()) != 0) ::unlink(LogPath().c_str());
  if (pause.count() > 0) (void)SleepUntil(Deadline::After(pause));
}

int LocalDay(time_t t) {
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return tm.tm_mday + 100 * tm.tm_mon + 10000 * tm.tm_year;
}

int OpenLocked() {
  if (g_fd.load() >= 0) return 1;
  std::string path = LogPath();
  time_t now = ::time(nullptr);
  time_t created = FileCreationTime(path);
  if (created != 0 && LocalDay(created) != LocalDay(now)) TurnOverLocked();
  // O_APPEND: the SMPP library's log may be written by two programs at once.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  struct tm tm {};
  ::localtime_r(&now, &tm);
  g_day = tm.tm_mday;
  g_fd.store(fd);
  return 1;
}

}  // namespace

void SetDebugLogName(const char* baseName, const std::string& directory) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  CloseLocked();
  g_baseName = baseName && *baseName ? baseName : "SMSDEBUG";
  g_directory = directory;
  g_day = -1;
}

int OpenDebugLog() {
  std::lock_guard<std::mutex> lock(g_traceLock);
  return OpenLocked();
}

// The day stays recorded: a trace after the close (a late thread, a second
// stop signal) goes to the console only, instead of turning the whole run's
// log over to .BAK, where the next start would delete it.
void CloseDebugLog() {
  std::lock_guard<std::mutex> lock(g_traceLock);
  CloseLocked();
}

namespace {

// The file's "%02u:%02u:%02u:%03u [%u] " of now, after turning the file over
// when its day or size calls for it.
std::string FileLinePrefix() {
  timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  frame_internal::RefreshUtcOffset();
  {
    std::lock_guard<std::mutex> lock(g_traceLock);
    int fd = g_fd.load();
    uint64_t maxSize = g_Trace.maxSize.load();
    if (fd >= 0 && maxSize != 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxSize) g_day = -1;
    }
    if (tm.tm_mday != g_day) {
      TurnOverLocked();
      OpenLocked();
    }
  }
  char prefix[48];
  int n = std::snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%03u ", static_cast<unsigned>(tm.tm_hour),
                        static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
                        static_cast<unsigned>(ts.tv_nsec / 1000000));
  if (g_Trace.threadNumbers.load() && n > 0 && static_cast<size_t>(n) < sizeof prefix)
    std::snprintf(prefix + n, sizeof prefix - n, "[%u] ", CurrentThreadNumber());
  return prefix;
}

void WriteFileLines(const std::string& lines) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  int fd = g_fd.load();
  if (fd >= 0) (void)WriteAll(fd, lines);  // a failed trace write is not reported
}

}  // namespace

namespace {

// A console line in one write of its own, not through stdio: standard error
// is unbuffered, and its stream lock queued every thread that traces (a
// callback writes about ten lines) behind the others.
void WriteConsole(std::string_view lines) { (void)WriteAll(STDERR_FILENO, lines); }  // a failed trace write is not reported

}  // namespace

int WriteDebugLog(const char* tag, const char* text) {
  if (!tag) tag = "";
  if (!text) text = "";
  if (g_Trace.debug.load()) WriteFileLines(FileLinePrefix() + tag + ":  " + text + "\r\n");
  if (!g_Trace.console.load()) return 0;
  std::string line(tag);
  line.append(": ").append(text).push_back('\n');
  WriteConsole(line);
  return static_cast<int>(line.size());
}

void WriteDebugLogLines(const char* tag, std::span<const std::string> texts) {
  if (texts.empty()) return;
  if (!tag) tag = "";
  if (g_Trace.debug.load()) {
    const std::string prefix = FileLinePrefix() + tag + ":  ";
    std::string lines;
    for (const std::string& text : texts) lines += prefix + text + "\r\n";
    WriteFileLines(lines);
  }
  if (!g_Trace.console.load()) return;
  std::string console;
  for (const std::string& text : texts) console += std::string(tag) + ": " + text + "\n";
  WriteConsole(console);
}

int WriteDebugLogF(const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
  va_end(args);
  return WriteDebugLog(tag, text.c_str());
}

namespace frame_internal {

int TraceFileDescriptor() { return g_fd.load(); }

namespace {
char g_crashTracePath[4096];
std::atomic<bool> g_crashTracePathSet{false};
}  // namespace

void PrepareCrashTracePath() {
  std::lock_guard<std::mutex> lock(g_traceLock);
  std::string path = LogPath();
  g_crashTracePathSet.store(false);
  std::snprintf(g_crashTracePath, sizeof g_crashTracePath, "%s", path.c_str());
  g_crashTracePathSet.store(true);
}

const char* CrashTracePath() { return g_crashTracePathSet.load() ? g_crashTracePath : nullptr; }

}  // namespace frame_internal
