// The reads and writes of an open modem with the time limits its serial
// time-outs give (poll in place of overlapped I/O with a wait and a cancel),
// and the stop-aware pauses of the modem layers. Used by the gateway's modem
// device layer and the configuration program's modem self-test.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/frame/system_time.h"
#include "shared/modem/modem_port.h"

namespace modem_io {

// The frame's steady milliseconds: a test clock moves the modems' time limits too.
struct Clock {
  using duration = std::chrono::milliseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(duration(static_cast<rep>(SteadyMilliseconds()))); }
};
long long ElapsedMs(Clock::time_point since);

// StopRequested or the caller's test.
bool Stopped(const ModemStopTest& stop);
// Sleeps ms; true when it ended early on a stop.
bool SleepUnless(unsigned ms, const ModemStopTest& stop);

struct ReadResult {
  size_t bytes = 0;
  int error = 0;  // errno of a failed read (the far end closing included)
};
// One read of at most room bytes: waits up to waitMs for the first byte (a
// serial device at most its read total), then takes what follows while bytes
// keep coming within the read interval. room 0 reads nothing.
ReadResult ReadPort(ModemPort& port, char* into, size_t room, long long waitMs, const ModemStopTest& stop);

struct WriteResult {
  size_t bytes = 0;
  int error = 0;
};
// One write of what the port takes of data within waitMs.
WriteResult WritePort(ModemPort& port, std::string_view data, long long waitMs, const ModemStopTest& stop);
// Every byte of data, with no send delay or pieces (telnet answers).
bool WriteRaw(ModemPort& port, std::string_view data, const ModemStopTest& stop);

}  // namespace modem_io

// "OK\n" or "OK\r" occurs in text.
bool HasOKResponse(std::string_view text);
// Reads and drops what is waiting (up to 1024 bytes, 100 ms).
size_t FlushInput(ModemPort& port);
