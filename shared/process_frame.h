// The frame every routine and thread of a service stands in: memory, the
// thread registry, the trace log, retried file I/O, the stop flag and the
// live-thread count, the exception log, section names and date texts.
// The gateway, the centre, the configuration program and the SMPP library
// each carry one copy (the library's is hidden inside it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Process-wide state ------------------------------------------------------
extern std::atomic<int> StopRequested;    // 0 while running, 1 once a stop is asked; never reset
extern std::atomic<int> LiveThreadCount;  // worker threads started and not yet ended

// Trace settings, loaded by main before any thread starts.
struct TraceSettings {
  std::atomic<bool> debug{false};        // Debug: write the trace file
  std::atomic<bool> debug2{false};       // Debug2: memory and registry traces
  std::atomic<uint64_t> maxSize{0};      // DebugMaxSize in bytes, 0 = daily turn-over only
  std::atomic<bool> threadNumbers{true}; // "[n] " after the time (the SMPP library's log has none)
};
extern TraceSettings g_Trace;
// The trace file's base name ("SMSDEBUG" -> SMSDEBUG.LOG / SMSDEBUG.BAK) and
// folder (default GetDebugLogDirectory()). Set before the first trace.
void SetDebugLogName(const char* baseName, const std::string& directory = "");

// ---- Memory ------------------------------------------------------------------
void* GWmalloc(size_t size);              // zero-filled, size + 64 bytes, counted
void* GWrealloc(void* block, size_t size);
int GWfree(void* block);
long GWLiveBlockCount();

// ---- Thread registry (4096 slots) ---------------------------------------------
constexpr int kThreadSlots = 4096;
unsigned AssignThreadNumber(const char* description);
unsigned ReleaseThreadNumber();
unsigned CurrentThreadNumber();
std::string ThreadDescription(unsigned number);
void ClearThreadTable();

// The thread frame as an object: counts the thread live, registers it and
// installs the exception handling; undone in reverse when it goes out of scope.
class ThreadFrame {
 public:
  explicit ThreadFrame(const char* description);
  ~ThreadFrame();
  ThreadFrame(const ThreadFrame&) = delete;
  ThreadFrame& operator=(const ThreadFrame&) = delete;
  unsigned number() const { return number_; }
 private:
  unsigned number_;
};

// Sleeps up to ms milliseconds, returning early (true) once StopRequested is set.
bool SleepUnlessStopped(unsigned ms);

// ---- Trace log ------------------------------------------------------------------
// "%02u:%02u:%02u:%03u [%u] tag:  text\r\n" to the trace file when Debug is on;
// always "tag: text\n" to standard error. Returns the characters printed.
int WriteDebugLog(const char* tag, const char* text);
int WriteDebugLogF(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int OpenDebugLog();
void CloseDebugLog();

// ---- File I/O retried on resource shortage --------------------------------------
// As read(2)/write(2) on a descriptor; write loops until all is written.
long ReadFileWithRetry(int fd, void* buffer, size_t length);
long WriteFileWithRetry(int fd, const void* data, size_t length);
long WriteFileString(int fd, const char* text);
// Whole-file helpers on top of them.
bool ReadWholeFile(const std::string& path, std::string& out);
// Tests: the injector is asked before each attempt; a non-zero errno it
// returns is taken as that attempt's failure. nullptr turns it off.
using FileIoFaultInjector = int (*)(bool isWrite);
void SetFileIoFaultInjector(FileIoFaultInjector injector);

// ---- Exceptions ------------------------------------------------------------------
constexpr int kExceptionExitCode = 45233;  // seen by a Linux parent as 177
// Installs the fatal-signal handlers and the std::terminate handler that write
// EXCEPT.LOG and end the process with kExceptionExitCode.
void InstallExceptionHandlers();
[[noreturn]] void UnhandledException();

// ---- Console control -----------------------------------------------------------
// SIGINT/SIGTERM/SIGQUIT set StopRequested (tracing "Initiating shutdown...");
// SIGHUP and SIGPIPE are ignored.
void InstallConsoleHandler();
int HandlerRoutine(int event);

// ---- Names and dates ---------------------------------------------------------------
std::string ConnectionSectionName(const std::string& displayName);
std::string UnescapeSectionName(const std::string& text);
std::string FormatRFC822Date();
std::string FormatLongDate();
std::string FormatShortTime();
