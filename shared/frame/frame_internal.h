// Helpers the process-frame files share among themselves (not for callers):
// the signal-safe views of the thread registry, the trace file and the time
// zone, and the date texts both the normal and the crash path print.
#pragma once

#include <cstddef>
#include <ctime>

namespace frame_internal {

// Thread registry, safe inside a signal handler: the number of the calling
// thread (a scan by kernel thread id) and the description of a slot.
unsigned SignalSafeThreadNumber();
const char* SlotDescription(unsigned number);

// The open trace file descriptor (-1 when closed), for the crash path, and
// the trace file's name, prepared beforehand for a crash before the first trace.
int TraceFileDescriptor();
void PrepareCrashTracePath();
const char* CrashTracePath();
// Every thread's lines kept by a TraceLineBatch: the file's to fileFd (none
// when negative), the console's to standard error. Signal-safe.
void WriteKeptTraceLinesAtCrash(int fileFd);

// The local offset from UTC in seconds, refreshed by every trace line and by
// the exception-handler installation, read by the crash path.
void RefreshUtcOffset();
long CachedUtcOffset();

// Broken-down local time without the C library (signal handlers).
struct CivilTime {
  int year, month, day, weekday, hour, minute, second, millisecond;
};
CivilTime CivilFromEpoch(long long seconds, int millisecond);

// "Thursday, December 10, 2026" and "02:20": the long date and short time.
// Signal-safe; write at most size - 1 characters and a NUL; return the length.
size_t LongDateText(const CivilTime& t, char* out, size_t size);
size_t ShortTimeText(const CivilTime& t, char* out, size_t size);

// Small signal-safe text builder over a fixed buffer (cuts at its end).
class SafeText {
 public:
  SafeText(char* buffer, size_t size) : buf_(buffer), size_(size) {
    if (size_) buf_[0] = 0;
  }
  SafeText& Add(const char* text);
  SafeText& AddUnsigned(unsigned long long value, int width = 0);
  const char* c_str() const { return buf_; }
  size_t length() const { return len_; }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

}  // namespace frame_internal
