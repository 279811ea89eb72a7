// TCP sockets with deadlines (see net.h). Every wait goes through WaitFor, so
// interruptions, deadlines and the stop flag follow one rule everywhere: a
// signal never shortens or lengthens a wait, and the deadline is never
// recomputed from a fresh start.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/wait_hook.h"

namespace net {
namespace {

using Clock = Deadline::Clock;  // its time points; SteadyNow() reads it

// The time-out of one pass of a wait: the deadline's, but a stop flag is
// looked at every kStopCheckInterval, and a moved clock at once.
int PassMs(const Deadline& deadline, StopFlag stop) {
  // With no stop flag, cap -1 leaves each pass bounded by the deadline alone.
  int cap = stop ? static_cast<int>(kStopCheckInterval.count()) : -1;
  // While SteadyClockMoved reports a moved clock, passes are cut to kMovedClockSlice whether or
  // not there is a stop flag.
  if (SteadyClockMoved()) cap = static_cast<int>(kMovedClockSlice.count());
  return deadline.PollMs(cap);
}

Status WaitFor(int fd, short events, const Deadline& deadline, StopFlag stop) {
  // A negative descriptor is rejected here. poll would ignore it and just sleep until the
  // time-out.
  if (fd < 0) {
    errno = EBADF;
    return Status::kFailed;
  }
  pollfd p{fd, events, 0};
  bool hooked = false;
  for (;;) {
    // The stop flag is read before every pass, so setting it ends the wait within one pass.
    if (stop && stop->load() != 0) return Status::kStopped;
    const int ms = PassMs(deadline, stop);
    // Only a wait that can block calls the hook: a look that returns at once
    // (a kept connection's test) leaves a thread's kept trace lines kept.
    if (ms != 0 && !hooked) {
      BeforeWait();
      hooked = true;
    }
    // The time-out is worked out again from the same deadline each pass, so an EINTR return
    // resumes with only the time that is left.
    const int ready = ::poll(&p, 1, ms);
    if (ready > 0) {
      // POLLNVAL means fd is not an open descriptor.
      if (p.revents & POLLNVAL) {
        errno = EBADF;
        return Status::kFailed;
      }
      // An error or hang-up counts as ready: the next call on the socket reports it.
      return Status::kOk;
    }
    if (ready < 0 && errno != EINTR) return Status::kFailed;
    // A pass that timed out or was interrupted loops again, unless the deadline itself has passed.
    if (deadline.Expired()) return Status::kTimedOut;
  }
}

// The errno that goes with a wait that did not end ready.
int ErrorOf(Status status) {
  switch (status) {
    case Status::kOk: return 0;
    case Status::kTimedOut: return ETIMEDOUT;
    case Status::kStopped: return ECANCELED;
    case Status::kClosed: return ECONNRESET;
    // Uses the errno left by the failing call, so it must be read before anything else changes
    // errno.
    case Status::kFailed: return errno;
  }
  return 0;
}

// The deadline of the next wait: the transfer's own, or sooner when the idle
// limit since the last progress runs out first.
Deadline NextDeadline(const IoLimits& limits, Clock::time_point lastProgress) {
  // An idle limit of zero or less means only the transfer's deadline applies. Example: deadline in
  // 60 s, idle limit 10 s, last progress 3 s ago: the next wait ends 7 s from now.
  if (limits.idle.count() <= 0) return limits.deadline;
  return limits.deadline.Sooner(Deadline::At(lastProgress + limits.idle));
}

IoResult ReadSomeSince(int fd, std::span<char> into, const IoLimits& limits, Clock::time_point lastProgress) {
  IoResult result;
  // An empty buffer returns ok with nothing done, without touching the socket.
  if (into.empty()) return result;
  // What is already there is taken without a wait; the wait comes only when
  // nothing is (most reads of a PDU or a response find their bytes waiting).
  bool wait = false;
  for (;;) {
    // The first pass only checks the stop flag. A wait happens only after recv found no bytes.
    const Status waited =
        wait ? WaitFor(fd, POLLIN, NextDeadline(limits, lastProgress), limits.stop)
             : (limits.stop && limits.stop->load() != 0 ? Status::kStopped : Status::kOk);
    if (waited != Status::kOk) {
      result.status = waited;
      result.error = ErrorOf(waited);
      return result;
    }
    // MSG_DONTWAIT keeps even a blocking socket from blocking here; all waiting goes through
    // WaitFor and its deadline.
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) {
      result.done = static_cast<size_t>(n);
      return result;
    }
    // Zero bytes means the peer closed its sending side. error stays 0.
    if (n == 0) {
      result.status = Status::kClosed;
      return result;
    }
    // Interrupted before any bytes arrived: try again without waiting.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait = true;
      continue;
    }
    result.status = Status::kFailed;
    result.error = errno;
    return result;
  }
}

bool SetIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

const char* StatusName(Status status) {
  switch (status) {
    case Status::kOk: return "ok";
    case Status::kTimedOut: return "timed out";
    case Status::kStopped: return "stopped";
    case Status::kClosed: return "closed";
    case Status::kFailed: return "failed";
  }
  return "";
}

const char* StepName(Step step) {
  switch (step) {
    case Step::kNone: return "";
    case Step::kLookup: return "lookup";
    case Step::kSocket: return "socket";
    case Step::kBind: return "bind";
    case Step::kConnect: return "connect";
    case Step::kListen: return "listen";
    case Step::kAccept: return "accept";
  }
  return "";
}

// ---- Addresses --------------------------------------------------------------

std::optional<Address> Address::Numeric(const std::string& host, uint16_t port) {
  // The port is set last, by SetPort, which works by the family written here.
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    a.length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    a.length = sizeof(sockaddr_in6);
  } else {
    return std::nullopt;
  }
  a.SetPort(port);
  return a;
}

Address Address::Ipv4(uint32_t networkOrder, uint16_t port) {
  // networkOrder is stored as given, without a byte swap. Only the port is converted, inside
  // SetPort.
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = networkOrder;
  a.length = sizeof(sockaddr_in);
  a.SetPort(port);
  return a;
}

uint32_t Address::Ipv4NetworkOrder() const {
  // Gives 0 for an IPv6 or unset address.
  return Family() == AF_INET ? reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr : 0;
}

uint16_t Address::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  // 0 when the family is neither IPv4 nor IPv6.
  return 0;
}

void Address::SetPort(uint16_t port) {
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string Address::Text() const {
  // Stays "" for any other family, and when inet_ntop fails.
  char text[INET6_ADDRSTRLEN] = "";
  if (Family() == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
  else if (Family() == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
  return text;
}

std::vector<Address> Resolve(const std::string& host, uint16_t port, int family, int* resolverError) {
  if (resolverError) *resolverError = 0;
  std::vector<Address> found;
  // An empty host gives no addresses and resolver error 0, so Connect reports a failed lookup with
  // error 0.
  if (host.empty()) return found;
  // A numeric literal of the wanted family skips getaddrinfo. A literal of the other family goes
  // on to the resolver.
  if (auto numeric = Address::Numeric(host, port); numeric && (family == AF_UNSPEC || numeric->Family() == family)) {
    found.push_back(*numeric);
    return found;
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // No service is passed. The port is written into each address found by SetPort below.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    if (resolverError) *resolverError = rc;
    return found;
  }
  for (addrinfo* i = list; i; i = i->ai_next) {
    // Entries without an address, or longer than the storage can hold, are skipped.
    if (!i->ai_addr || i->ai_addrlen > sizeof(sockaddr_storage)) continue;
    if (i->ai_family != AF_INET && i->ai_family != AF_INET6) continue;
    Address a;
    std::memcpy(&a.storage, i->ai_addr, i->ai_addrlen);
    a.length = i->ai_addrlen;
    a.SetPort(port);
    found.push_back(a);
  }
  ::freeaddrinfo(list);
  return found;
}

std::vector<Address> ResolveInTurn(const std::string& host, uint16_t port, int family, int* resolverError) {
  std::vector<Address> found = Resolve(host, port, family, resolverError);
  if (found.size() > 1) {
    // Example: three addresses and a tick of 1000001 ms give 1000001 % 3 = 2, so the list starts
    // at the third address. Successive calls spread connections over all of them.
    const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyNow().time_since_epoch());
    const size_t first = static_cast<size_t>(tick.count()) % found.size();
    std::rotate(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(first), found.end());
  }
  return found;
}

// ---- Connecting, listening, accepting ---------------------------------------

namespace {

// One attempt on a non-blocking socket; error gets its errno.
Status AttemptConnect(int fd, const Address& to, Deadline deadline, StopFlag stop, int& error) {
  error = 0;
  // An immediate success, as can happen on a local connection, needs no wait.
  if (::connect(fd, to.Raw(), to.length) == 0) return Status::kOk;
  // An interrupted connect still goes on in the kernel, so it is waited on like EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) {
    error = errno;
    return Status::kFailed;
  }
  Status status = WaitFor(fd, POLLOUT, deadline, stop);
  if (status == Status::kOk) {
    socklen_t length = sizeof error;
    // Being writable only means the attempt ended; SO_ERROR tells whether it connected. A failure
    // of getsockopt itself counts as failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) status = Status::kFailed;
  } else {
    // Turns a time-out or stop into ETIMEDOUT or ECANCELED.
    error = ErrorOf(status);
  }
  return status;
}

// A new socket of family with extra type flags, bound when asked.
Opened OpenSocketOfType(int family, int extraType, const std::string& bindAddress, uint16_t bindPort) {
  Opened result;
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | extraType, 0));
  if (!fd) {
    result.failedStep = Step::kSocket;
    result.error = errno;
    return result;
  }
  // Bound only when an address or port is given; otherwise the kernel picks both at connect.
  if (!bindAddress.empty() || bindPort != 0) {
    const std::optional<Address> local =
        Address::Numeric(bindAddress.empty() ? (family == AF_INET6 ? "::" : "0.0.0.0") : bindAddress, bindPort);
    SetReuseAddress(fd.get(), true);
    // A literal of the other family, such as "::1" for an AF_INET socket, fails as EINVAL.
    if (!local || local->Family() != family) {
      result.failedStep = Step::kBind;
      result.error = EINVAL;
      return result;
    }
    if (::bind(fd.get(), local->Raw(), local->length) != 0) {
      result.failedStep = Step::kBind;
      result.error = errno;
      return result;
    }
    // Here peer holds the local address that was bound, with the port as given; a port of 0 is not
    // read back.
    result.peer = *local;
  }
  result.fd = std::move(fd);
  result.status = Status::kOk;
  return result;
}

}  // namespace

Status ConnectSocket(int fd, const Address& to, Deadline deadline, StopFlag stop, int* errorOut) {
  // The caller's flags are saved so the socket gets back its own blocking mode after the attempt.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    if (errorOut) *errorOut = errno;
    return Status::kFailed;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  const Status status = AttemptConnect(fd, to, deadline, stop, error);
  if (status != Status::kOk) {
    // An attempt still in progress would make the next connect on this
    // socket fail at once (EALREADY); dissolving it lets another address be tried.
    sockaddr none{};
    // On Linux, connect to AF_UNSPEC cancels the socket's pending association.
    none.sa_family = AF_UNSPEC;
    ::connect(fd, &none, sizeof none);
  }
  // Restored whether the attempt succeeded or not.
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags);
  if (errorOut) *errorOut = error;
  return status;
}

Opened OpenSocket(int family, const std::string& bindAddress, uint16_t bindPort) {
  // No extra type flags: the socket is blocking.
  return OpenSocketOfType(family, 0, bindAddress, bindPort);
}

namespace {

// The socket one address is tried on: a new one (owned) or the caller's.
struct Attempt {
  // Empty when the attempt uses the caller's socket.
  UniqueFd owned;  // made non-blocking for the attempt, closed when it fails
  // The socket the connect runs on, owned or not.
  int fd = -1;
  Step failedStep = Step::kNone;
  int error = 0;
};

// One address after another on the socket that open() gives for each; the
// result tells the last address's end.
template <class OpenFor>
Opened ConnectInTurn(std::span<const Address> addresses, Deadline deadline, const ConnectOptions& options,
                     OpenFor open) {
  Opened result;
  result.failedStep = Step::kConnect;
  // With an empty address list, the result keeps this step and error.
  result.error = EHOSTUNREACH;  // no address to try
  bool first = true;
  for (const Address& to : addresses) {
    if (options.stop && options.stop->load() != 0) {
      result.status = Status::kStopped;
      result.error = ECANCELED;
      break;
    }
    // The first address is tried even with an expired deadline, so a non-empty list always gets at
    // least one attempt unless stopped.
    if (!first && deadline.Expired()) {
      result.status = Status::kTimedOut;
      result.error = ETIMEDOUT;
      break;
    }
    first = false;
    // Set before opening, so a failure names the address that was tried.
    result.peer = to;
    Attempt opened = open(to);
    if (opened.failedStep != Step::kNone) {
      result.status = Status::kFailed;
      result.failedStep = opened.failedStep;
      result.error = opened.error;
      if (options.onAttempt) options.onAttempt(to, result.status);
      // A socket that could not be made or bound skips only this address.
      continue;
    }
    const Deadline attempt =
        options.perAddress.count() > 0 ? deadline.Sooner(Deadline::After(options.perAddress)) : deadline;
    int error = 0;
    // The caller's socket goes through ConnectSocket, which restores its mode and cancels a failed
    // attempt so the next address does not fail with EALREADY.
    if (!opened.owned) {
      result.status = ConnectSocket(opened.fd, to, attempt, options.stop, &error);
    } else {
      result.status = AttemptConnect(opened.fd, to, attempt, options.stop, error);
      // A new socket holds no other status flag: it leaves blocking, as promised.
      if (result.status == Status::kOk && ::fcntl(opened.fd, F_SETFL, 0) != 0) {
        result.status = Status::kFailed;
        error = errno;
      }
    }
    if (options.onAttempt) options.onAttempt(to, result.status);
    if (result.status == Status::kOk) {
      // With the caller's socket, owned is empty, so result.fd stays empty and only the status
      // tells of success.
      result.fd = std::move(opened.owned);
      result.failedStep = Step::kNone;
      result.error = 0;
      return result;
    }
    result.failedStep = Step::kConnect;
    result.error = error;
    // A stop ends the whole list. A time-out or failure moves on to the next address.
    if (result.status == Status::kStopped) break;
  }
  return result;
}

}  // namespace

Opened Connect(std::span<const Address> addresses, Deadline deadline, const ConnectOptions& options) {
  return ConnectInTurn(addresses, deadline, options, [&options](const Address& to) {
    // SOCK_NONBLOCK lets AttemptConnect wait on the socket under the deadline.
    Opened fresh = OpenSocketOfType(to.Family(), SOCK_NONBLOCK, options.bindAddress, options.bindPort);
    Attempt a;
    a.fd = fresh.fd.get();
    a.owned = std::move(fresh.fd);
    a.failedStep = fresh.failedStep;
    a.error = fresh.error;
    return a;
  });
}

Status ConnectSocket(int fd, std::span<const Address> addresses, Deadline deadline, const ConnectOptions& options,
                     int* error) {
  // Every address is tried on the same caller's socket.
  const Opened result = ConnectInTurn(addresses, deadline, options, [fd](const Address&) {
    Attempt a;
    a.fd = fd;
    return a;
  });
  if (error) *error = result.error;
  return result.status;
}

Opened Connect(const std::string& host, uint16_t port, Deadline deadline, const ConnectOptions& options) {
  int resolverError = 0;
  // Only IPv4 addresses are looked up.
  const std::vector<Address> addresses = Resolve(host, port, AF_INET, &resolverError);
  if (addresses.empty()) {
    Opened result;
    result.failedStep = Step::kLookup;
    result.error = resolverError;
    // The error is a getaddrinfo code, not an errno, and is 0 for an empty host.
    return result;
  }
  return Connect(addresses, deadline, options);
}

Opened Listen(const Address& local, int backlog) {
  Opened result;
  // The listening socket is non-blocking, so an accept after readiness returns EAGAIN instead of
  // blocking when another thread took the connection.
  UniqueFd fd(::socket(local.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    result.failedStep = Step::kSocket;
    result.error = errno;
    return result;
  }
  // Lets the port be bound again while old connections on it linger in TIME_WAIT.
  SetReuseAddress(fd.get(), true);
  if (::bind(fd.get(), local.Raw(), local.length) != 0) {
    result.failedStep = Step::kBind;
    result.error = errno;
    return result;
  }
  if (::listen(fd.get(), backlog) != 0) {
    result.failedStep = Step::kListen;
    result.error = errno;
    return result;
  }
  // Reads back the real address, so a local port of 0 reports the port the kernel chose.
  result.peer = LocalAddress(fd.get()).value_or(local);
  result.fd = std::move(fd);
  result.status = Status::kOk;
  return result;
}

namespace {

// One accept on a listening socket that was ready: true when result is
// settled (a connection, or an error that ends the wait); false when the
// client went away before it was taken, or another thread took it.
bool TakeConnection(int listenFd, Opened& result) {
  Address peer;
  socklen_t length = sizeof peer.storage;
  // Without SOCK_NONBLOCK, the accepted socket on Linux is blocking, whatever the listening
  // socket's flags.
  const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer.storage), &length, SOCK_CLOEXEC);
  if (fd >= 0) {
    peer.length = length;
    result.fd.reset(fd);
    result.peer = peer;
    result.status = Status::kOk;
    result.failedStep = Step::kNone;
    return true;
  }
  // A client that went away, or a connection taken by another thread, sends the caller back to
  // waiting.
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return false;
  result.status = Status::kFailed;
  result.error = errno;
  return true;
}

}  // namespace

Opened Accept(int listenFd, Deadline deadline, StopFlag stop) {
  Opened result;
  // Kept for every failure; TakeConnection sets kNone on success.
  result.failedStep = Step::kAccept;
  for (;;) {
    const Status waited = WaitFor(listenFd, POLLIN, deadline, stop);
    if (waited != Status::kOk) {
      result.status = waited;
      result.error = ErrorOf(waited);
      return result;
    }
    if (TakeConnection(listenFd, result)) return result;
  }
}

// ---- Accepting on several threads ------------------------------------------

WakeFlag::WakeFlag() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeFlag::Set() {
  const uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);  // a full counter is set all the same
}

void WakeFlag::Clear() {
  uint64_t count = 0;
  (void)!::read(fd_.get(), &count, sizeof count);  // nothing to take: already clear
}

AcceptWaiter::AcceptWaiter(int listenFd, const WakeFlag* wake)
    : listenFd_(listenFd), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
  if (!epoll_) return;
  // Exclusive: of the waiters on the socket, the kernel wakes one per connection.
  epoll_event listen{};
  // EPOLLEXCLUSIVE: among the waiters on the socket, the kernel wakes one per connection.
  listen.events = EPOLLIN | EPOLLEXCLUSIVE;
  listen.data.fd = listenFd;
  bool ok = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listenFd, &listen) == 0;
  if (ok && wake != nullptr && wake->valid()) {
    epoll_event flag{};
    flag.events = EPOLLIN;
    flag.data.fd = wake->fd();
    ok = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake->fd(), &flag) == 0;
  }
  // Any failed registration leaves epoll_ empty, and Accept then fails with EBADF.
  if (!ok) epoll_.reset();
}

Opened AcceptWaiter::Accept(Deadline deadline, StopFlag stop) {
  Opened result;
  result.failedStep = Step::kAccept;
  if (!epoll_) {
    result.error = EBADF;
    return result;
  }
  // Called once, before the first pass.
  BeforeWait();
  for (;;) {
    if (stop && stop->load() != 0) {
      result.status = Status::kStopped;
      result.error = ECANCELED;
      return result;
    }
    epoll_event events[2];
    // At most two events can be ready: the listening socket and the wake flag.
    const int ready = ::epoll_wait(epoll_.get(), events, 2, PassMs(deadline, stop));
    if (ready < 0 && errno != EINTR) {
      result.error = errno;
      return result;
    }
    bool connection = false;
    bool woken = false;
    // Each ready descriptor marks either the connection or the wake.
    for (int i = 0; i < ready; ++i) (events[i].data.fd == listenFd_ ? connection : woken) = true;
    // A wake the kernel gave this thread alone must end in an accept, or the
    // connection would wait for the next one.
    if (connection && TakeConnection(listenFd_, result)) return result;
    // A wake returns kOk with no descriptor, so callers tell it apart by result.fd being empty.
    // The flag is not cleared here; it stays readable for every waiter until Clear.
    if (woken) {
      result.status = Status::kOk;
      result.failedStep = Step::kNone;
      return result;
    }
    // The deadline is checked only after a pass that had no events.
    if (ready <= 0 && deadline.Expired()) {
      result.status = Status::kTimedOut;
      result.error = ETIMEDOUT;
      return result;
    }
  }
}

// ---- Waiting and transfers -------------------------------------------------

Status WaitReadable(int fd, Deadline deadline, StopFlag stop) { return WaitFor(fd, POLLIN, deadline, stop); }

Status WaitWritable(int fd, Deadline deadline, StopFlag stop) { return WaitFor(fd, POLLOUT, deadline, stop); }

Status WaitReadableOrWoken(int fd, const WakeFlag& wake, Deadline deadline, bool* woken) {
  const int others[] = {wake.fd()};
  return WaitReadableOrOthers(fd, others, deadline, woken);
}

Status WaitReadableOrOthers(int fd, std::span<const int> others, Deadline deadline, bool* otherReady) {
  *otherReady = false;
  std::array<pollfd, 4> p{};
  // The fixed array holds fd and at most three others.
  if (fd < 0 || others.size() >= p.size()) {
    errno = fd < 0 ? EBADF : EINVAL;
    return Status::kFailed;
  }
  p[0] = {fd, POLLIN, 0};
  for (size_t i = 0; i < others.size(); ++i) p[i + 1] = {others[i], POLLIN, 0};
  const nfds_t count = static_cast<nfds_t>(others.size() + 1);
  BeforeWait();
  for (;;) {
    // There is no stop flag here: only the deadline and the other descriptors end the wait.
    const int ready = ::poll(p.data(), count, PassMs(deadline, nullptr));
    if (ready > 0) {
      if (p[0].revents & POLLNVAL) {
        errno = EBADF;
        return Status::kFailed;
      }
      // Any event on another descriptor counts, errors included. Only fd's POLLNVAL is checked.
      for (nfds_t i = 1; i < count; ++i) *otherReady = *otherReady || p[i].revents != 0;
      return Status::kOk;
    }
    if (ready < 0 && errno != EINTR) return Status::kFailed;
    if (deadline.Expired()) return Status::kTimedOut;
  }
}

IoResult ReadSome(int fd, std::span<char> into, const IoLimits& limits) {
  return ReadSomeSince(fd, into, limits, SteadyNow());
}

IoResult ReadExact(int fd, std::span<char> into, const IoLimits& limits) {
  IoResult result;
  auto lastProgress = SteadyNow();
  // Pieces share the transfer's deadline. The idle window starts again after each piece that made
  // progress.
  while (result.done < into.size()) {
    const IoResult piece = ReadSomeSince(fd, into.subspan(result.done), limits, lastProgress);
    // Bytes from a piece that ended in failure still count, so done tells how far the read got.
    result.done += piece.done;
    if (!piece.ok()) {
      result.status = piece.status;
      result.error = piece.error;
      return result;
    }
    lastProgress = SteadyNow();
  }
  return result;
}

IoResult ReadExact(int fd, std::span<uint8_t> into, const IoLimits& limits) {
  return ReadExact(fd, std::span<char>(reinterpret_cast<char*>(into.data()), into.size()), limits);
}

IoResult WriteSome(int fd, std::string_view data, const IoLimits& limits) {
  IoResult result;
  if (data.empty()) return result;
  // The idle window runs from the call's start, because a call ends at its first progress.
  const auto start = SteadyNow();
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      result.done = static_cast<size_t>(n);
      return result;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer is not reading: wait for room within the limits.
      const Status waited = WaitFor(fd, POLLOUT, NextDeadline(limits, start), limits.stop);
      if (waited == Status::kOk) continue;
      result.status = waited;
      result.error = ErrorOf(waited);
      return result;
    }
    result.status = Status::kFailed;
    // A send that took no bytes from non-empty data is reported as EIO.
    result.error = n < 0 ? errno : EIO;
    return result;
  }
}

IoResult WriteAll(int fd, std::string_view data, const IoLimits& limits) {
  return Repeat(data.size(), [&](size_t done) { return WriteSome(fd, data.substr(done), limits); });
}

IoResult WriteAll(int fd, std::span<const uint8_t> data, const IoLimits& limits) {
  return WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limits);
}

long SendOnce(int fd, std::string_view data) {
  ssize_t n;
  // Blocks or not according to the socket's own mode. Gives -1 with errno on failure, but never
  // for EINTR.
  do n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long ReceiveOnce(int fd, std::span<char> into) {
  ssize_t n;
  do n = ::recv(fd, into.data(), into.size(), 0);
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long PeekNow(int fd, std::span<char> into) {
  ssize_t n;
  // The bytes stay queued. Gives -1 with EAGAIN when none are waiting and 0 when the peer has
  // closed.
  do n = ::recv(fd, into.data(), into.size(), MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

IoResult Drain(int fd, const IoLimits& limits) {
  IoResult result;
  char discard[512];
  auto lastProgress = SteadyNow();
  for (;;) {
    const IoResult piece = ReadSomeSince(fd, discard, limits, lastProgress);
    // A close by the peer is the expected end: ok, with the bytes thrown away counted in done.
    if (piece.status == Status::kClosed) return result;
    if (!piece.ok()) {
      result.status = piece.status;
      result.error = piece.error;
      return result;
    }
    result.done += piece.done;
    lastProgress = SteadyNow();
  }
}

// ---- Ending a connection ---------------------------------------------------------

bool Shutdown(int fd, Shut how) {
  // kSending shuts writes and kReceiving shuts reads; any other value shuts both.
  const int direction = how == Shut::kSending ? SHUT_WR : how == Shut::kReceiving ? SHUT_RD : SHUT_RDWR;
  return ::shutdown(fd, direction) == 0;
}

IoResult CloseGracefully(UniqueFd socket, const IoLimits& drain) {
  if (!socket) return IoResult{Status::kFailed, 0, EBADF};
  (void)Shutdown(socket.get(), Shut::kSending);  // not connected: the drain says so
  // The drain waits for the peer's close within the limits given, reading and discarding whatever
  // arrives.
  return Drain(socket.get(), drain);
}

// ---- Datagrams ----------------------------------------------------------------

Opened OpenDatagram(int family, const Address* local, bool reuseAddress) {
  Opened result;
  UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    result.failedStep = Step::kSocket;
    result.error = errno;
    return result;
  }
  // Without local the socket stays unbound, and peer is left as default.
  if (local) {
    if (reuseAddress) SetReuseAddress(fd.get(), true);
    if (::bind(fd.get(), local->Raw(), local->length) != 0) {
      result.failedStep = Step::kBind;
      result.error = errno;
      return result;
    }
    result.peer = LocalAddress(fd.get()).value_or(*local);
  }
  result.fd = std::move(fd);
  result.status = Status::kOk;
  return result;
}

IoResult SendDatagram(int fd, std::string_view data, const Address& to, Deadline deadline) {
  IoResult result;
  for (;;) {
    const ssize_t n = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT, to.Raw(), to.length);
    // A datagram goes whole or not at all; any n >= 0, zero-length ones included, is success.
    if (n >= 0) {
      result.done = static_cast<size_t>(n);
      return result;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const Status waited = WaitFor(fd, POLLOUT, deadline, nullptr);
      if (waited == Status::kOk) continue;
      result.status = waited;
      result.error = ErrorOf(waited);
      return result;
    }
    result.status = Status::kFailed;
    result.error = errno;
    return result;
  }
}

IoResult SendDatagram(int fd, std::span<const uint8_t> data, const Address& to, Deadline deadline) {
  return SendDatagram(fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), to, deadline);
}

Datagram ReceiveDatagram(int fd, std::span<char> into, Deadline deadline, StopFlag stop) {
  Datagram d;
  for (;;) {
    const Status waited = WaitFor(fd, POLLIN, deadline, stop);
    if (waited != Status::kOk) {
      d.result.status = waited;
      d.result.error = ErrorOf(waited);
      return d;
    }
    // A socket shut down stays readable for ever: the flag decides first.
    if (stop && stop->load() != 0) {
      d.result.status = Status::kStopped;
      d.result.error = ECANCELED;
      return d;
    }
    d.from = Address();
    // Reset on each pass, because recvfrom rewrites the length it is given.
    d.from.length = sizeof d.from.storage;
    // MSG_TRUNC: the datagram's real length, so a longer one is known to be cut.
    const ssize_t n = ::recvfrom(fd, into.data(), into.size(), MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&d.from.storage), &d.from.length);
    if (n >= 0) {
      d.length = static_cast<size_t>(n);
      // Example: a 512-byte buffer and a 700-byte datagram give length 700, cut true and done 512.
      d.cut = d.length > into.size();
      d.result.done = std::min(d.length, into.size());
      return d;
    }
    // Readable but nothing there, since another reader may have taken it: wait again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    d.result.status = Status::kFailed;
    d.result.error = errno;
    return d;
  }
}

Datagram ReceiveDatagram(int fd, std::span<uint8_t> into, Deadline deadline, StopFlag stop) {
  return ReceiveDatagram(fd, std::span<char>(reinterpret_cast<char*>(into.data()), into.size()), deadline, stop);
}

bool SameAddress(const Address& a, const Address& b, bool withPort) {
  // An IPv4 address and its IPv4-mapped IPv6 form count as different.
  if (a.Family() != b.Family()) return false;
  if (withPort && a.Port() != b.Port()) return false;
  if (a.Family() == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b.storage)->sin_addr.s_addr;
  }
  if (a.Family() == AF_INET6) {
    // Only the 16 address bytes are compared, not scope id or flow label.
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(&b.storage)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

// ---- Interfaces ----------------------------------------------------------------

std::vector<InterfaceAddress> InterfaceAddresses(int family) {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  const auto copy = [](const sockaddr* from) {
    Address a;
    // The filter below lets only IPv4 and IPv6 through, so these are the only two lengths needed.
    a.length = from->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(&a.storage, from, a.length);
    return a;
  };
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    const int f = i->ifa_addr->sa_family;
    if (f != AF_INET && f != AF_INET6) continue;
    if (family != AF_UNSPEC && f != family) continue;
    InterfaceAddress entry;
    entry.name = i->ifa_name ? i->ifa_name : "";
    entry.address = copy(i->ifa_addr);
    // A netmask is kept only when it has the address's family; otherwise it stays default.
    if (i->ifa_netmask && i->ifa_netmask->sa_family == f) entry.netmask = copy(i->ifa_netmask);
    entry.up = (i->ifa_flags & IFF_UP) != 0;
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  return out;
}

// ---- Options and addresses of a socket --------------------------------------

bool SetNoDelay(int fd, bool on) { return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }
bool SetKeepAlive(int fd, bool on) { return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0); }
bool SetReceiveBuffer(int fd, int bytes) { return SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, bytes); }
bool SetSendBuffer(int fd, int bytes) { return SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, bytes); }
bool SetReuseAddress(int fd, bool on) { return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  // No second fcntl call when the socket is already in the wanted mode.
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool IsBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && !(flags & O_NONBLOCK);
}

namespace {

std::chrono::milliseconds FromTimeval(const timeval& t) {
  // Microseconds are rounded down to whole milliseconds.
  return std::chrono::milliseconds(static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000);
}

timeval ToTimeval(std::chrono::milliseconds span) {
  // A negative span becomes 0, which for SO_RCVTIMEO and SO_SNDTIMEO means no limit. Example: 1500
  // ms gives 1 s and 500000 µs.
  const long long ms = span.count() > 0 ? span.count() : 0;
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

}  // namespace

std::optional<BlockingLimits> GetBlockingLimits(int fd) {
  timeval receive{}, send{};
  socklen_t length = sizeof receive;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, &length) != 0) return std::nullopt;
  length = sizeof send;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, &length) != 0) return std::nullopt;
  return BlockingLimits{FromTimeval(receive), FromTimeval(send)};
}

bool SetBlockingLimits(int fd, const BlockingLimits& limits) {
  const timeval receive = ToTimeval(limits.receive), send = ToTimeval(limits.send);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send) == 0;
}

std::optional<Address> PeerAddress(int fd) {
  Address a;
  a.length = sizeof a.storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0) return std::nullopt;
  // Sockets of other families, such as Unix ones, give nullopt.
  if (a.Family() != AF_INET && a.Family() != AF_INET6) return std::nullopt;
  return a;
}

std::string PeerAddressText(int fd) {
  const std::optional<Address> peer = PeerAddress(fd);
  // Empty when the socket is not connected or not IPv4 or IPv6.
  return peer ? peer->Text() : std::string();
}

std::optional<Address> LocalAddress(int fd) {
  Address a;
  a.length = sizeof a.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0) return std::nullopt;
  if (a.Family() != AF_INET && a.Family() != AF_INET6) return std::nullopt;
  return a;
}

}  // namespace net
