// TCP sockets with deadlines: resolving, connecting to a host's addresses in
// turn, listening, accepting, waiting for a socket (until a deadline or a stop
// flag), reading and writing whole buffers, socket options and address texts.
// Every client and server of the gateway, the centre and their libraries waits
// on one socket through here; a loop that waits on several descriptors at once
// keeps its own poll().
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "platform/unique_fd.h"

namespace net {

// How a wait or a transfer ended.
enum class Status {
  kOk,        // ready, connected, accepted, or every byte moved
  kTimedOut,  // the deadline (or the idle limit) passed first
  kStopped,   // the stop flag was set
  kClosed,    // the peer ended the stream before the bytes asked for
  kFailed,    // a socket error (see the error beside it)
};
const char* StatusName(Status status);

// A stop flag: a wait ends soon after it turns non-zero (the process frame's
// StopRequested is one). Null: no flag.
using StopFlag = const std::atomic<int>*;
// How often a wait with a stop flag looks at it.
constexpr std::chrono::milliseconds kStopCheckInterval{100};

// An IPv4 or IPv6 socket address.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // A numeric address ("192.0.2.1", "::1"); nothing for a name or an empty text.
  static std::optional<Address> Numeric(const std::string& host, uint16_t port);
  // An IPv4 address in network byte order (INADDR_ANY for any).
  static Address Ipv4(uint32_t networkOrder, uint16_t port);

  int Family() const { return storage.ss_family; }
  uint16_t Port() const;
  void SetPort(uint16_t port);
  // "192.0.2.1" or "2001:db8::1", without the port; "" when not an address.
  std::string Text() const;
  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The addresses of host (numeric ones without a look-up) with port, in the
// resolver's order. family AF_INET (what the gateway's peers use), AF_INET6 or
// AF_UNSPEC. Empty when the name is unknown; *resolverError then holds the
// resolver's EAI_ code (0 for an empty host).
std::vector<Address> Resolve(const std::string& host, uint16_t port, int family = AF_INET,
                             int* resolverError = nullptr);

// The step an open, connect or accept failed at.
enum class Step { kNone, kLookup, kSocket, kBind, kConnect, kListen, kAccept };
// "lookup", "socket", "bind", "connect", "listen", "accept" ("" for kNone).
const char* StepName(Step step);

// A socket opened by Connect, Listen or Accept, or why there is none.
struct Opened {
  UniqueFd fd;
  Status status = Status::kFailed;
  Step failedStep = Step::kNone;
  int error = 0;  // errno of the failed step (ETIMEDOUT after the deadline); EAI_ code for kLookup
  Address peer;   // connected to, or accepted from; the local address for Listen
  explicit operator bool() const { return fd.valid(); }
};

struct ConnectOptions {
  // Local address and port to bind before connecting ("" and 0: the system's choice).
  std::string bindAddress;
  uint16_t bindPort = 0;
  // Longest time one address may take; 0: the rest of the deadline.
  std::chrono::milliseconds perAddress{0};
  StopFlag stop = nullptr;
};

// Connects to the addresses in turn until one answers, the deadline passes or
// the stop flag is set. A new socket (blocking, close-on-exec) for each
// attempt, bound first when options ask for it (SO_REUSEADDR set). On failure
// the result tells the last address's step and error.
Opened Connect(std::span<const Address> addresses, Deadline deadline, const ConnectOptions& options = {});
inline Opened Connect(const Address& address, Deadline deadline, const ConnectOptions& options = {}) {
  return Connect(std::span<const Address>(&address, 1), deadline, options);
}
// Resolve (IPv4) and then Connect; failedStep kLookup when the name is unknown.
Opened Connect(const std::string& host, uint16_t port, Deadline deadline, const ConnectOptions& options = {});

// Connects the caller's own socket (which may already be bound) to one
// address. Its blocking mode is as before afterwards. A failed or timed-out
// attempt is dissolved, so the same socket can try the next address.
// *error gets the errno (ETIMEDOUT after the deadline) when given.
Status ConnectSocket(int fd, const Address& to, Deadline deadline, StopFlag stop = nullptr, int* error = nullptr);

// A listening TCP socket bound to local: non-blocking (accepting never
// blocks on a client that went away), close-on-exec, SO_REUSEADDR (a
// restarted program binds again while old connections sit in TIME_WAIT; on
// Linux it never shares a port with a live listener). peer holds the bound
// address, with the port the system chose for port 0.
Opened Listen(const Address& local, int backlog);

// Waits for one connection until the deadline or the stop flag. The accepted
// socket is blocking and close-on-exec; peer holds the client's address. A
// client gone before it was taken is skipped. kFailed with EINVAL, EBADF or
// ENOTSOCK means the listening socket was shut down or closed; other errors
// (EMFILE, ENOBUFS) may pass.
Opened Accept(int listenFd, Deadline deadline, StopFlag stop = nullptr);

// Waits until fd is readable (data, end of stream or an error to collect) or
// writable. kFailed (errno EBADF) for a negative or closed descriptor.
Status WaitReadable(int fd, Deadline deadline, StopFlag stop = nullptr);
Status WaitWritable(int fd, Deadline deadline, StopFlag stop = nullptr);

// Bounds of a read or write: the deadline for the whole transfer and,
// optionally, the longest time without progress (any byte moved restarts it).
struct IoLimits {
  Deadline deadline;
  std::chrono::milliseconds idle{0};  // 0: no idle limit
  StopFlag stop = nullptr;
};

// How far a read or write got: done bytes moved before status ended it;
// error is the errno behind kFailed.
struct IoResult {
  Status status = Status::kOk;
  size_t done = 0;
  int error = 0;
  bool ok() const { return status == Status::kOk; }
};

// Waits for data and takes what is there, at most into.size() bytes (at
// least one on kOk); kClosed at the end of the stream.
[[nodiscard]] IoResult ReadSome(int fd, std::span<char> into, const IoLimits& limits);
// Reads exactly into.size() bytes, never more.
[[nodiscard]] IoResult ReadExact(int fd, std::span<char> into, const IoLimits& limits);
[[nodiscard]] IoResult ReadExact(int fd, std::span<uint8_t> into, const IoLimits& limits);
// Sends every byte (never raising SIGPIPE).
[[nodiscard]] IoResult WriteAll(int fd, std::string_view data, const IoLimits& limits);
[[nodiscard]] IoResult WriteAll(int fd, std::span<const uint8_t> data, const IoLimits& limits);
// Reads and drops bytes until the peer ends the stream (kOk, done = bytes
// dropped), the limits or an error.
[[nodiscard]] IoResult Drain(int fd, const IoLimits& limits);

// Socket options; true when the system took them.
bool SetNoDelay(int fd, bool on);
bool SetKeepAlive(int fd, bool on);
bool SetReceiveBuffer(int fd, int bytes);
bool SetSendBuffer(int fd, int bytes);
bool SetReuseAddress(int fd, bool on);
bool SetBlocking(int fd, bool blocking);
// True for a blocking descriptor (false when fd is not open).
bool IsBlocking(int fd);

// The socket's own limits on one blocking receive or send (SO_RCVTIMEO,
// SO_SNDTIMEO); 0: none. A blocking TLS call is bounded only by these.
struct BlockingLimits {
  std::chrono::milliseconds receive{0};
  std::chrono::milliseconds send{0};
};
std::optional<BlockingLimits> GetBlockingLimits(int fd);
bool SetBlockingLimits(int fd, const BlockingLimits& limits);

// The peer's address as text ("" when not connected); see Address::Text.
std::string PeerAddressText(int fd);
// The socket's local address; nothing when fd is not an IP socket.
std::optional<Address> LocalAddress(int fd);

}  // namespace net
