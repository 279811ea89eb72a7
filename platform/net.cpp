// TCP sockets with deadlines (see net.h). Every wait goes through WaitFor, so
// interruptions, deadlines and the stop flag follow one rule everywhere: a
// signal never shortens or lengthens a wait, and the deadline is never
// recomputed from a fresh start.
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {
namespace {

using Clock = Deadline::Clock;

Status WaitFor(int fd, short events, const Deadline& deadline, StopFlag stop) {
  if (fd < 0) {
    errno = EBADF;
    return Status::kFailed;
  }
  pollfd p{fd, events, 0};
  const int cap = stop ? static_cast<int>(kStopCheckInterval.count()) : -1;
  for (;;) {
    if (stop && stop->load() != 0) return Status::kStopped;
    const int ready = ::poll(&p, 1, deadline.PollMs(cap));
    if (ready > 0) {
      if (p.revents & POLLNVAL) {
        errno = EBADF;
        return Status::kFailed;
      }
      // An error or hang-up counts as ready: the next call on the socket reports it.
      return Status::kOk;
    }
    if (ready < 0 && errno != EINTR) return Status::kFailed;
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
    case Status::kFailed: return errno;
  }
  return 0;
}

// The deadline of the next wait: the transfer's own, or sooner when the idle
// limit since the last progress runs out first.
Deadline NextDeadline(const IoLimits& limits, Clock::time_point lastProgress) {
  if (limits.idle.count() <= 0) return limits.deadline;
  return limits.deadline.Sooner(Deadline::At(lastProgress + limits.idle));
}

IoResult ReadSomeSince(int fd, std::span<char> into, const IoLimits& limits, Clock::time_point lastProgress) {
  IoResult result;
  if (into.empty()) return result;
  // What is already there is taken without a wait; the wait comes only when
  // nothing is (most reads of a PDU or a response find their bytes waiting).
  bool wait = false;
  for (;;) {
    const Status waited =
        wait ? WaitFor(fd, POLLIN, NextDeadline(limits, lastProgress), limits.stop)
             : (limits.stop && limits.stop->load() != 0 ? Status::kStopped : Status::kOk);
    if (waited != Status::kOk) {
      result.status = waited;
      result.error = ErrorOf(waited);
      return result;
    }
    const ssize_t n = ::recv(fd, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) {
      result.done = static_cast<size_t>(n);
      return result;
    }
    if (n == 0) {
      result.status = Status::kClosed;
      return result;
    }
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
  Address a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = networkOrder;
  a.length = sizeof(sockaddr_in);
  a.SetPort(port);
  return a;
}

uint16_t Address::Port() const {
  if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (Family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

void Address::SetPort(uint16_t port) {
  if (Family() == AF_INET) reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
  if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string Address::Text() const {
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
  if (host.empty()) return found;
  if (auto numeric = Address::Numeric(host, port); numeric && (family == AF_UNSPEC || numeric->Family() == family)) {
    found.push_back(*numeric);
    return found;
  }
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    if (resolverError) *resolverError = rc;
    return found;
  }
  for (addrinfo* i = list; i; i = i->ai_next) {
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

// ---- Connecting, listening, accepting ---------------------------------------

Status ConnectSocket(int fd, const Address& to, Deadline deadline, StopFlag stop, int* errorOut) {
  int error = 0;
  Status status = Status::kFailed;
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    if (errorOut) *errorOut = errno;
    return Status::kFailed;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (::connect(fd, to.Raw(), to.length) == 0) {
    status = Status::kOk;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    status = WaitFor(fd, POLLOUT, deadline, stop);
    if (status == Status::kOk) {
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error != 0) status = Status::kFailed;
    } else {
      error = ErrorOf(status);
    }
  } else {
    error = errno;
  }
  if (status != Status::kOk) {
    // An attempt still in progress would make the next connect on this
    // socket fail at once (EALREADY); dissolving it lets another address be tried.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ::connect(fd, &none, sizeof none);
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags);
  if (errorOut) *errorOut = error;
  return status;
}

Opened Connect(std::span<const Address> addresses, Deadline deadline, const ConnectOptions& options) {
  Opened result;
  result.failedStep = Step::kConnect;
  result.error = EHOSTUNREACH;  // no address to try
  bool first = true;
  for (const Address& to : addresses) {
    if (options.stop && options.stop->load() != 0) {
      result.status = Status::kStopped;
      result.error = ECANCELED;
      break;
    }
    if (!first && deadline.Expired()) {
      result.status = Status::kTimedOut;
      result.error = ETIMEDOUT;
      break;
    }
    first = false;
    result.peer = to;
    UniqueFd fd(::socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
      result.status = Status::kFailed;
      result.failedStep = Step::kSocket;
      result.error = errno;
      continue;
    }
    if (!options.bindAddress.empty() || options.bindPort != 0) {
      std::optional<Address> local;
      if (options.bindAddress.empty()) {
        local = Address::Numeric(to.Family() == AF_INET6 ? "::" : "0.0.0.0", options.bindPort);
      } else {
        local = Address::Numeric(options.bindAddress, options.bindPort);
      }
      SetReuseAddress(fd.get(), true);
      if (!local || local->Family() != to.Family() || ::bind(fd.get(), local->Raw(), local->length) != 0) {
        result.status = Status::kFailed;
        result.failedStep = Step::kBind;
        result.error = local && local->Family() == to.Family() ? errno : EINVAL;
        continue;
      }
    }
    const Deadline attempt =
        options.perAddress.count() > 0 ? deadline.Sooner(Deadline::After(options.perAddress)) : deadline;
    int error = 0;
    result.status = ConnectSocket(fd.get(), to, attempt, options.stop, &error);
    if (result.status == Status::kOk) {
      result.fd = std::move(fd);
      result.failedStep = Step::kNone;
      result.error = 0;
      return result;
    }
    result.failedStep = Step::kConnect;
    result.error = error;
    if (result.status == Status::kStopped) break;
  }
  return result;
}

Opened Connect(const std::string& host, uint16_t port, Deadline deadline, const ConnectOptions& options) {
  int resolverError = 0;
  const std::vector<Address> addresses = Resolve(host, port, AF_INET, &resolverError);
  if (addresses.empty()) {
    Opened result;
    result.failedStep = Step::kLookup;
    result.error = resolverError;
    return result;
  }
  return Connect(addresses, deadline, options);
}

Opened Listen(const Address& local, int backlog) {
  Opened result;
  UniqueFd fd(::socket(local.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    result.failedStep = Step::kSocket;
    result.error = errno;
    return result;
  }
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
  result.peer = LocalAddress(fd.get()).value_or(local);
  result.fd = std::move(fd);
  result.status = Status::kOk;
  return result;
}

Opened Accept(int listenFd, Deadline deadline, StopFlag stop) {
  Opened result;
  result.failedStep = Step::kAccept;
  for (;;) {
    const Status waited = WaitFor(listenFd, POLLIN, deadline, stop);
    if (waited != Status::kOk) {
      result.status = waited;
      result.error = ErrorOf(waited);
      return result;
    }
    Address peer;
    socklen_t length = sizeof peer.storage;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer.storage), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
      peer.length = length;
      result.fd.reset(fd);
      result.peer = peer;
      result.status = Status::kOk;
      result.failedStep = Step::kNone;
      return result;
    }
    // A client that went away before it was taken: wait for the next.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
    result.status = Status::kFailed;
    result.error = errno;
    return result;
  }
}

// ---- Waiting and transfers -------------------------------------------------

Status WaitReadable(int fd, Deadline deadline, StopFlag stop) { return WaitFor(fd, POLLIN, deadline, stop); }

Status WaitWritable(int fd, Deadline deadline, StopFlag stop) { return WaitFor(fd, POLLOUT, deadline, stop); }

IoResult ReadSome(int fd, std::span<char> into, const IoLimits& limits) {
  return ReadSomeSince(fd, into, limits, Clock::now());
}

IoResult ReadExact(int fd, std::span<char> into, const IoLimits& limits) {
  IoResult result;
  auto lastProgress = Clock::now();
  while (result.done < into.size()) {
    const IoResult piece = ReadSomeSince(fd, into.subspan(result.done), limits, lastProgress);
    result.done += piece.done;
    if (!piece.ok()) {
      result.status = piece.status;
      result.error = piece.error;
      return result;
    }
    lastProgress = Clock::now();
  }
  return result;
}

IoResult ReadExact(int fd, std::span<uint8_t> into, const IoLimits& limits) {
  return ReadExact(fd, std::span<char>(reinterpret_cast<char*>(into.data()), into.size()), limits);
}

IoResult WriteAll(int fd, std::string_view data, const IoLimits& limits) {
  IoResult result;
  auto lastProgress = Clock::now();
  while (result.done < data.size()) {
    const ssize_t n =
        ::send(fd, data.data() + result.done, data.size() - result.done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      result.done += static_cast<size_t>(n);
      lastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The peer is not reading: wait for room within the limits.
      const Status waited = WaitFor(fd, POLLOUT, NextDeadline(limits, lastProgress), limits.stop);
      if (waited == Status::kOk) continue;
      result.status = waited;
      result.error = ErrorOf(waited);
      return result;
    }
    result.status = Status::kFailed;
    result.error = n < 0 ? errno : EIO;
    return result;
  }
  return result;
}

IoResult WriteAll(int fd, std::span<const uint8_t> data, const IoLimits& limits) {
  return WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limits);
}

IoResult Drain(int fd, const IoLimits& limits) {
  IoResult result;
  char discard[512];
  auto lastProgress = Clock::now();
  for (;;) {
    const IoResult piece = ReadSomeSince(fd, discard, limits, lastProgress);
    if (piece.status == Status::kClosed) return result;
    if (!piece.ok()) {
      result.status = piece.status;
      result.error = piece.error;
      return result;
    }
    result.done += piece.done;
    lastProgress = Clock::now();
  }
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
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool IsBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && !(flags & O_NONBLOCK);
}

namespace {

std::chrono::milliseconds FromTimeval(const timeval& t) {
  return std::chrono::milliseconds(static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000);
}

timeval ToTimeval(std::chrono::milliseconds span) {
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

std::string PeerAddressText(int fd) {
  Address a;
  a.length = sizeof a.storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0) return std::string();
  return a.Text();
}

std::optional<Address> LocalAddress(int fd) {
  Address a;
  a.length = sizeof a.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0) return std::nullopt;
  if (a.Family() != AF_INET && a.Family() != AF_INET6) return std::nullopt;
  return a;
}

}  // namespace net
