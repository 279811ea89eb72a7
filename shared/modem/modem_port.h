// An open modem as both programs hold it: a serial device or the socket of
// an IP modem, with the waits its reads take. The gateway's modem link and
// the configuration program's modem self-test open, read and write it
// through the rest of shared/modem.
#pragma once

#include <functional>
#include <utility>

#include "platform/unique_fd.h"

// Waits of a device read, as the serial time-outs of the two phases give them.
struct ModemTimeouts {
  unsigned readIntervalMs = 200;   // a pause this long after a byte ends a read
  unsigned readTotalMs = 1000;     // a read ends after this long, with or without bytes
  unsigned writeTotalMs = 2000;    // a write piece must be taken within this long
};
inline constexpr ModemTimeouts kOpeningTimeouts{200, 1000, 2000};

// An open modem: a serial device or a TCP socket. Its user owns it and
// closes it (on destruction at the latest). Invalid: fd() == -1.
class ModemPort {
 public:
  ModemPort() = default;
  ModemPort(UniqueFd fd, bool socket) : fd_(std::move(fd)), socket_(socket) {}
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  bool isSocket() const { return socket_; }
  void Close() { fd_.reset(); }

  ModemTimeouts timeouts = kOpeningTimeouts;  // used for serial devices only

 private:
  UniqueFd fd_;
  bool socket_ = false;
};

// The caller's stop test, asked besides StopRequested in every wait (the link
// thread passes LinkThread::Stopping). Empty: StopRequested alone.
using ModemStopTest = std::function<bool()>;
