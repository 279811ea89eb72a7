// Reads and writes through a Halvec session within the stream's limits (see
// tls_stream.h). A read first waits for the socket (or finds decrypted bytes);
// the blocking call that follows may still wait for the rest of a record, and
// a write for room, so each call runs under the socket's receive or send
// limit set to what is left of the wait, and to the stop check's interval
// when a stop flag is given. A call ended by that limit is tried again: the
// session keeps what it had read or has still to send.
#include "shared/http/tls_stream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "shared/http/http_ssl.h"

namespace {

using Clock = Deadline::Clock;
using std::chrono::milliseconds;

// Larger writes go out in pieces of one record, so a limit is checked between them.
constexpr size_t kWritePiece = 16384;

// The socket's receive or send limit for one blocking call, restored after it.
class BlockingCallLimit {
 public:
  BlockingCallLimit(int fd, bool receive, milliseconds limit) : fd_(fd) {
    const auto saved = net::GetBlockingLimits(fd);
    if (!saved) return;
    saved_ = *saved;
    net::BlockingLimits limits = saved_;
    (receive ? limits.receive : limits.send) = std::max(limit, milliseconds(1));
    active_ = net::SetBlockingLimits(fd, limits);
  }
  ~BlockingCallLimit() {
    if (active_) net::SetBlockingLimits(fd_, saved_);
  }
  BlockingCallLimit(const BlockingCallLimit&) = delete;
  BlockingCallLimit& operator=(const BlockingCallLimit&) = delete;

 private:
  int fd_;
  net::BlockingLimits saved_;
  bool active_ = false;
};

// The deadline of the next wait: the transfer's own, or sooner when the idle
// limit since the last progress runs out first.
Deadline NextDeadline(const net::IoLimits& limits, Clock::time_point lastProgress) {
  if (limits.idle.count() <= 0) return limits.deadline;
  return limits.deadline.Sooner(Deadline::At(lastProgress + limits.idle));
}

// How long one blocking call may take before the loop looks again; 0: unbounded.
milliseconds CallLimit(const Deadline& next, net::StopFlag stop) {
  milliseconds limit = next.IsNever() ? milliseconds(0) : std::max(next.Left(), milliseconds(1));
  if (stop && (limit.count() == 0 || limit > net::kStopCheckInterval)) limit = net::kStopCheckInterval;
  return limit;
}

bool Stopped(net::StopFlag stop) { return stop && stop->load() != 0; }

// The socket non-blocking for one call that must not wait: a blocking read
// would wait for application data when only a record without any (a session
// ticket) had come.
class NonBlockingCall {
 public:
  explicit NonBlockingCall(int fd) : fd_(fd), restore_(net::IsBlocking(fd) && net::SetBlocking(fd, false)) {}
  ~NonBlockingCall() {
    if (restore_) (void)net::SetBlocking(fd_, true);
  }
  NonBlockingCall(const NonBlockingCall&) = delete;
  NonBlockingCall& operator=(const NonBlockingCall&) = delete;

 private:
  int fd_;
  bool restore_;
};

net::IoResult Ended(net::Status status, size_t done = 0) {
  net::IoResult r;
  r.status = status;
  r.done = done;
  r.error = status == net::Status::kTimedOut ? ETIMEDOUT
            : status == net::Status::kStopped ? ECANCELED
            : status == net::Status::kClosed  ? ECONNRESET
                                              : (errno ? errno : EIO);
  return r;
}

int Clamp(size_t length) { return static_cast<int>(std::min<size_t>(length, INT_MAX)); }

}  // namespace

TlsStream::TlsStream(int fd, HalvecSession session, const HalvecApi* api, Ownership ownership)
    : net::Stream(fd), session_(session), api_(api), ownership_(ownership) {}

TlsStream::~TlsStream() {
  if (ownership_ == Ownership::kOwned && session_ && api_) api_->sslFreeSession(session_);
}

std::unique_ptr<TlsStream> TlsStream::Accept(int fd, const Deadline& deadline, std::string& diagnostic) {
  diagnostic.clear();
  const HalvecApi* api = HttpSslApi();
  if (!api) {
    diagnostic = "SSL/TLS is not available";
    return nullptr;
  }
  std::string text(kHalvecDiagnosticSize, '\0');
  LimitNextHandshake(deadline);
  HalvecSession session = api->sslAcceptSession(fd, text.data());
  text.back() = '\0';
  diagnostic = text.c_str();
  if (!session) return nullptr;
  return std::make_unique<TlsStream>(fd, session, api);
}

std::unique_ptr<TlsStream> TlsStream::Connect(int fd, const std::string& host, const Deadline& deadline,
                                              std::string& diagnostic) {
  LimitNextHandshake(deadline);
  HalvecSession session = StartClientSession(fd, host, diagnostic);
  if (!session) return nullptr;
  return std::make_unique<TlsStream>(fd, session, HttpSslApi());
}

HalvecSession TlsStream::Release() {
  HalvecSession session = session_;
  session_ = nullptr;
  return session;
}

std::unique_ptr<net::Stream> ConnectionStream(int socket, HalvecSession session) {
  if (session && HttpSslApi()) return std::make_unique<TlsStream>(socket, session, HttpSslApi(), TlsStream::Ownership::kBorrowed);
  return std::make_unique<net::SocketStream>(socket);
}

bool TlsStream::TransportBuffered() const { return session_ && api_ && api_->sslDataPending(session_) > 0; }

net::IoResult TlsStream::Receive(std::span<char> into, const net::IoLimits& limits) {
  if (into.empty()) return {};
  if (!session_ || !api_) {
    errno = EBADF;
    return Ended(net::Status::kFailed);
  }
  const auto start = SteadyNow();
  for (;;) {
    const Deadline next = NextDeadline(limits, start);
    if (Stopped(limits.stop)) return Ended(net::Status::kStopped);
    // A read that may not wait takes what the session can give at once.
    const bool now = next.Expired();
    if (!now && !TransportBuffered()) {
      const net::Status waited = net::WaitReadable(Socket(), next, limits.stop);
      if (waited != net::Status::kOk) return Ended(waited);
    }
    int n;
    int error;  // the call's, whatever restoring the socket does to errno
    if (now) {
      NonBlockingCall guard(Socket());
      errno = 0;
      n = api_->sslRecv(session_, into.data(), Clamp(into.size()));
      error = errno;
    } else {
      BlockingCallLimit guard(Socket(), /*receive=*/true, CallLimit(next, limits.stop));
      errno = 0;
      n = api_->sslRecv(session_, into.data(), Clamp(into.size()));
      error = errno;
    }
    errno = error;
    if (n > 0) {
      net::IoResult r;
      r.done = static_cast<size_t>(n);
      return r;
    }
    if (n == 0) return Ended(net::Status::kClosed);
    // The limit ended a wait for the rest of a record: the next wait decides.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (next.Expired()) return Ended(net::Status::kTimedOut);
      continue;
    }
    return Ended(net::Status::kFailed);
  }
}

net::IoResult TlsStream::Send(std::string_view data, const net::IoLimits& limits) {
  if (!session_ || !api_) {
    errno = EBADF;
    return Ended(net::Status::kFailed);
  }
  // At most one record; a write the limit ended is repeated with the same
  // bytes, as the session requires.
  const size_t piece = std::min(kWritePiece, data.size());
  const auto start = SteadyNow();
  for (bool again = false;; again = true) {
    // As with a plain socket, the first try goes out whatever the limits say.
    const Deadline next = NextDeadline(limits, start);
    if (again && Stopped(limits.stop)) return Ended(net::Status::kStopped);
    if (again && next.Expired()) return Ended(net::Status::kTimedOut);
    int n;
    {
      BlockingCallLimit guard(Socket(), /*receive=*/false, CallLimit(next, limits.stop));
      errno = 0;
      n = api_->sslSend(session_, data.data(), static_cast<int>(piece));
    }
    if (n > 0) {
      net::IoResult r;
      r.done = static_cast<size_t>(n);
      return r;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return Ended(net::Status::kFailed);
  }
}
