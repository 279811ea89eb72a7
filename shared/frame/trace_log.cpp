// The trace log: SMSDEBUG.LOG (SMPPDEBUG.LOG in the SMPP library) with one
// time-stamped line per WriteDebugLog call, turned over to .BAK at the first
// trace of a run, of each day, and when it outgrows DebugMaxSize. Inside a
// TraceLineBatch a thread's lines go out together.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/sleep.h"
#include "platform/wait_hook.h"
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

// The local offset is looked up again when the second changes: per line it
// cost a call that takes the C library's time-zone lock.
std::atomic<time_t> g_offsetSecond{0};

frame_internal::CivilTime LocalTimeOf(const timespec& ts) {
  if (g_offsetSecond.exchange(ts.tv_sec, std::memory_order_relaxed) != ts.tv_sec) frame_internal::RefreshUtcOffset();
  return frame_internal::CivilFromEpoch(static_cast<long long>(ts.tv_sec) + frame_internal::CachedUtcOffset(),
                                        static_cast<int>(ts.tv_nsec / 1000000));
}

// The file's "%02u:%02u:%02u:%03u [%u] tag:  text\r\n" of now.
void AppendFileLine(std::string& out, const char* tag, std::string_view text) {
  timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const frame_internal::CivilTime t = LocalTimeOf(ts);
  char prefix[48];
  int n = std::snprintf(prefix, sizeof prefix, "%02u:%02u:%02u:%03u ", static_cast<unsigned>(t.hour),
                        static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second),
                        static_cast<unsigned>(t.millisecond));
  if (g_Trace.threadNumbers.load() && n > 0 && static_cast<size_t>(n) < sizeof prefix)
    n += std::snprintf(prefix + n, sizeof prefix - n, "[%u] ", CurrentThreadNumber());
  out.append(prefix, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof prefix) - 1)));
  out.append(tag).append(":  ").append(text).append("\r\n");
}

void AppendConsoleLine(std::string& out, const char* tag, std::string_view text) {
  out.append(tag).append(": ").append(text).push_back('\n');
}

// Lines for the file, after turning it over when its day or size calls for it.
void WriteFileLines(std::string_view lines) {
  std::lock_guard<std::mutex> lock(g_traceLock);
  int fd = g_fd.load();
  const uint64_t maxSize = g_Trace.maxSize.load();
  if (fd >= 0 && maxSize != 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxSize) g_day = -1;
  }
  const time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  if (tm.tm_mday != g_day) {
    TurnOverLocked();
    OpenLocked();
  }
  fd = g_fd.load();
  if (fd >= 0) (void)WriteAll(fd, lines);  // a failed trace write is not reported
}

// Console lines in one write of their own, not through stdio: standard error
// is unbuffered, and its stream lock queued every thread that traces (a
// callback writes about ten lines) behind the others.
void WriteConsole(std::string_view lines) { (void)WriteAll(STDERR_FILENO, lines); }  // a failed trace write is not reported

// ---- Lines kept by a thread inside a TraceLineBatch ----------------------------------------

// Beyond this a thread's kept lines are written at once.
constexpr size_t kKeptBytes = 16384;
// Threads that keep lines at once; a thread finding no free slot writes each line.
constexpr size_t kKeptSlots = 1024;

// A slot outlives its thread (it is handed to the next one, never freed), so
// that the crash path may read any slot it finds.
struct KeptLines {
  std::atomic<bool> owned{true};
  // Set while the owner changes or writes the lines: the crash path leaves
  // such a slot alone.
  std::atomic<bool> busy{false};
  std::string file, console;
};
std::atomic<KeptLines*> g_keptSlots[kKeptSlots];

KeptLines* ClaimSlot() {
  for (std::atomic<KeptLines*>& slot : g_keptSlots) {
    KeptLines* kept = slot.load(std::memory_order_acquire);
    if (kept == nullptr) {
      auto fresh = std::make_unique<KeptLines>();
      if (slot.compare_exchange_strong(kept, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    }
    bool free = false;
    if (kept != nullptr && kept->owned.compare_exchange_strong(free, true, std::memory_order_acquire)) return kept;
  }
  return nullptr;
}

void WriteKept(KeptLines& kept) {
  if (!kept.file.empty()) WriteFileLines(kept.file);
  if (!kept.console.empty()) WriteConsole(kept.console);
  kept.file.clear();
  kept.console.clear();
}

// Plain data, so that a thread's end needs no registration of a destructor;
// the slot goes back through the key below.
struct ThreadLines {
  KeptLines* kept = nullptr;
  int depth = 0;
  bool writing = false;  // a wait inside the write itself (a turn-over's pause) must not write again
};
thread_local ThreadLines t_lines;

// At a thread's end: what it kept is written and its slot freed for the next thread.
void ReleaseSlot(void* slot) {
  ThreadLines& t = t_lines;
  t.writing = true;
  WriteKept(*static_cast<KeptLines*>(slot));
  static_cast<KeptLines*>(slot)->owned.store(false, std::memory_order_release);
  t.kept = nullptr;  // a line traced later in the thread's end is written at once
  t.depth = 0;
  t.writing = false;
}

pthread_key_t SlotKey() {
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    (void)pthread_key_create(&made, &ReleaseSlot);  // without a key a slot is not handed on
    return made;
  }();
  return key;
}

// Guards a thread's own slot while it changes: marks it for the crash path
// and keeps a wait inside from writing it again.
class Holding {
 public:
  explicit Holding(ThreadLines& t) : t_(t) {
    t_.writing = true;
    t_.kept->busy.store(true);
  }
  ~Holding() {
    t_.kept->busy.store(false);
    t_.writing = false;
  }

 private:
  ThreadLines& t_;
};

// The thread's slot while it keeps lines and is not writing them already.
KeptLines* KeepingSlot() {
  ThreadLines& t = t_lines;
  return t.depth > 0 && t.kept != nullptr && !t.writing ? t.kept : nullptr;
}

void WriteLines(const char* tag, std::span<const std::string_view> texts) {
  const bool toFile = g_Trace.debug.load(), toConsole = g_Trace.console.load();
  if (KeepingSlot() != nullptr) {
    ThreadLines& t = t_lines;
    Holding hold(t);
    KeptLines& kept = *t.kept;
    for (std::string_view text : texts) {
      if (toFile) AppendFileLine(kept.file, tag, text);
      if (toConsole) AppendConsoleLine(kept.console, tag, text);
    }
    if (kept.file.size() >= kKeptBytes || kept.console.size() >= kKeptBytes) WriteKept(kept);
    return;
  }
  std::string lines;
  if (toFile) {
    for (std::string_view text : texts) AppendFileLine(lines, tag, text);
    WriteFileLines(lines);
  }
  if (toConsole) {
    lines.clear();
    for (std::string_view text : texts) AppendConsoleLine(lines, tag, text);
    WriteConsole(lines);
  }
}

}  // namespace

TraceLineBatch::TraceLineBatch() {
  ThreadLines& t = t_lines;
  if (t.depth++ > 0) return;
  static std::once_flag hooked;
  std::call_once(hooked, [] { SetBeforeWait(&WriteTraceLines); });
  if (t.kept == nullptr && (t.kept = ClaimSlot()) != nullptr) (void)pthread_setspecific(SlotKey(), t.kept);
}

TraceLineBatch::~TraceLineBatch() {
  ThreadLines& t = t_lines;
  if (--t.depth == 0) WriteTraceLines();
}

void WriteTraceLines() {
  ThreadLines& t = t_lines;
  if (t.kept == nullptr || t.writing || (t.kept->file.empty() && t.kept->console.empty())) return;
  Holding hold(t);
  WriteKept(*t.kept);
}

int WriteDebugLog(const char* tag, const char* text) {
  if (!tag) tag = "";
  if (!text) text = "";
  const std::string_view line[] = {text};
  WriteLines(tag, line);
  if (!g_Trace.console.load()) return 0;
  return static_cast<int>(std::strlen(tag) + 2 + line[0].size() + 1);
}

void WriteDebugLogLines(const char* tag, std::span<const std::string> texts) {
  if (texts.empty()) return;
  if (!tag) tag = "";
  std::vector<std::string_view> views(texts.begin(), texts.end());
  WriteLines(tag, views);
}

int WriteDebugLogF(const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // Most lines fit here and are formatted once; a longer one is formatted again at its size.
  char shortLine[512];
  const int n = std::vsnprintf(shortLine, sizeof shortLine, fmt, copy);
  va_end(copy);
  if (n < 0 || static_cast<size_t>(n) < sizeof shortLine) {
    va_end(args);
    return WriteDebugLog(tag, n > 0 ? shortLine : "");
  }
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, args);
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

// Signal-safe: plain writes of what each slot holds, skipping a slot whose
// owner was changing it.
void WriteKeptTraceLinesAtCrash(int fileFd) {
  for (std::atomic<KeptLines*>& slot : g_keptSlots) {
    KeptLines* kept = slot.load(std::memory_order_acquire);
    bool idle = false;
    if (kept == nullptr || !kept->busy.compare_exchange_strong(idle, true)) continue;
    if (fileFd >= 0) (void)WriteAll(fileFd, kept->file);
    (void)WriteAll(STDERR_FILENO, kept->console);
  }
}

}  // namespace frame_internal
