// The reads and writes of an open modem (see modem_port_io.h).
#include "shared/modem/modem_port_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/net.h"
#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"

namespace modem_io {

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

bool Stopped(const ModemStopTest& stop) { return StopRequested.load() != 0 || (stop && stop()); }

bool SleepUnless(unsigned ms, const ModemStopTest& stop) {
  return SleepUntil(Deadline::After(std::chrono::milliseconds(ms)), &StopRequested, stop, std::chrono::milliseconds(50));
}

// Waits up to ms for fd to be ready for events, looking at the stop test
// every 50 ms. 1 ready, 0 not (time or stop), -1 error.
static int WaitFd(int fd, short events, long long ms, const ModemStopTest& stop) {
  const auto end = Clock::now() + std::chrono::milliseconds(std::max(0LL, ms));
  for (;;) {
    const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    const Deadline slice = Deadline::After(std::chrono::milliseconds(std::clamp(left, 0LL, 50LL)));
    const net::Status r = events == POLLIN ? net::WaitReadable(fd, slice) : net::WaitWritable(fd, slice);
    if (r == net::Status::kOk) return 1;
    if (r == net::Status::kFailed) return -1;
    if (left <= 0 || Stopped(stop)) return 0;
  }
}

ReadResult ReadPort(ModemPort& port, char* into, size_t room, long long waitMs, const ModemStopTest& stop) {
  ReadResult r;
  if (room == 0 || !port.valid()) return r;
  // A serial read ends after its total time-out whatever the caller waits for.
  const long long first = port.isSocket() ? waitMs : std::min<long long>(waitMs, port.timeouts.readTotalMs);
  const auto start = Clock::now();
  const int ready = WaitFd(port.fd(), POLLIN, first, stop);
  if (ready < 0) {
    r.error = errno;
    return r;
  }
  if (ready == 0) return r;
  for (;;) {
    const ssize_t n = ::read(port.fd(), into + r.bytes, room - r.bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (r.bytes == 0) r.error = errno;
      break;
    }
    if (n == 0) {
      // The far end closed: a socket that ends is an error, not a reply.
      if (r.bytes == 0) r.error = port.isSocket() ? ECONNRESET : EIO;
      break;
    }
    r.bytes += static_cast<size_t>(n);
    if (r.bytes == room || port.isSocket()) break;
    // A burst that ends a line is handed over at once (replies end so); a
    // line still coming is taken on while bytes keep coming within the interval.
    if (into[r.bytes - 1] == '\n' || into[r.bytes - 1] == '\r') break;
    const long long left = static_cast<long long>(port.timeouts.readTotalMs) - ElapsedMs(start);
    const long long gap = std::min<long long>(port.timeouts.readIntervalMs, std::max(0LL, left));
    if (gap <= 0 || WaitFd(port.fd(), POLLIN, gap, stop) != 1) break;
  }
  return r;
}

WriteResult WritePort(ModemPort& port, std::string_view data, long long waitMs, const ModemStopTest& stop) {
  WriteResult w;
  if (!port.valid()) {
    w.error = EBADF;
    return w;
  }
  const int ready = WaitFd(port.fd(), POLLOUT, waitMs, stop);
  if (ready < 0) {
    w.error = errno;
    return w;
  }
  if (ready == 0) return w;
  for (;;) {
    const ssize_t n = port.isSocket() ? net::SendOnce(port.fd(), data) : ::write(port.fd(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) w.error = errno;
      return w;
    }
    w.bytes = static_cast<size_t>(n);
    return w;
  }
}

bool WriteRaw(ModemPort& port, std::string_view data, const ModemStopTest& stop) {
  while (!data.empty()) {
    const WriteResult w = WritePort(port, data, 11000, stop);
    if (w.bytes == 0) return false;
    data.remove_prefix(w.bytes);
  }
  return true;
}

}  // namespace modem_io

using namespace modem_io;

bool HasOKResponse(std::string_view text) {
  return text.find("OK\n") != std::string_view::npos || text.find("OK\r") != std::string_view::npos;
}

size_t FlushInput(ModemPort& port) {
  char chunk[1024];
  const ReadResult r = ReadPort(port, chunk, sizeof chunk, 100, {});
  if (r.error != 0) WriteDebugLogF("FlushInput", "Error - %X -", static_cast<unsigned>(r.error));
  return r.bytes;
}
