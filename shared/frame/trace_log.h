// The trace log (SMSDEBUG.LOG, SMPPDEBUG.LOG in the SMPP library).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

// Trace settings, loaded by main before any thread starts.
struct TraceSettings {
  std::atomic<bool> debug{false};        // Debug: write the trace file
  std::atomic<bool> debug2{false};       // Debug2: memory and registry traces
  std::atomic<uint64_t> maxSize{0};      // DebugMaxSize in bytes, 0 = daily turn-over only
  std::atomic<bool> threadNumbers{true}; // "[n] " after the time (the SMPP library's log has none)
  std::atomic<bool> console{true};       // each line to standard error too (not for the configuration program)
  // The centre's trace pauses this long after deleting the old .BAK and
  // again after the rename when it starts afresh; the gateway's does not.
  std::atomic<unsigned> turnOverPauseMs{0};
};
extern TraceSettings g_Trace;
// The trace file's base name ("SMSDEBUG" -> SMSDEBUG.LOG / SMSDEBUG.BAK) and
// folder (default GetDebugLogDirectory()). Set before the first trace.
void SetDebugLogName(const char* baseName, const std::string& directory = "");

// "%02u:%02u:%02u:%03u [%u] tag:  text\r\n" to the trace file when Debug is on;
// "tag: text\n" to standard error unless console is off. Returns the
// characters printed.
int WriteDebugLog(const char* tag, const char* text);
int WriteDebugLogF(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Several lines of one tag as WriteDebugLog writes them, in one write to each
// (threads that trace every message then do not queue for each line).
void WriteDebugLogLines(const char* tag, std::span<const std::string> texts);
// While one lives on a thread (they nest), its lines are kept and written
// together (one write to the file and one to the console) when the outermost
// ends, before the thread waits in any wait of platform/, when they pass
// 16 KB, and by the crash path; the texts and their order within the thread
// are those of single lines. For threads that trace several lines per
// request or batch: the web ports' requests, a link's batch.
class TraceLineBatch {
 public:
  TraceLineBatch();
  ~TraceLineBatch();
  TraceLineBatch(const TraceLineBatch&) = delete;
  TraceLineBatch& operator=(const TraceLineBatch&) = delete;
};
// Writes this thread's kept lines now.
void WriteTraceLines();

int OpenDebugLog();
void CloseDebugLog();
