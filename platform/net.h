// TCP sockets with deadlines: resolving, connecting to a host's addresses in
// turn, listening, accepting, waiting for a socket (until a deadline or a stop
// flag), reading and writing whole buffers, ending a connection, socket
// options and address texts. Every client and server of the gateway, the
// centre and their libraries calls the socket layer through here alone; a
// socket is owned by a UniqueFd and closed with it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // The IPv4 address in network byte order; 0 when not an IPv4 address.
  uint32_t Ipv4NetworkOrder() const;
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
// As Resolve, but a name's addresses take turns being first: the list starts
// at the steady clock's milliseconds modulo their number and wraps, so that
// connections spread over every address of a name. A numeric host is its one
// address.
std::vector<Address> ResolveInTurn(const std::string& host, uint16_t port, int family = AF_INET,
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
  // Local address and port to bind a new socket to before connecting ("" and
  // 0: the system's choice).
  std::string bindAddress;
  uint16_t bindPort = 0;
  // Longest time one address may take; 0: the rest of the deadline.
  std::chrono::milliseconds perAddress{0};
  StopFlag stop = nullptr;
  // Told of each address tried and how it ended (for the caller's trace).
  std::function<void(const Address&, Status)> onAttempt;
};

// A new TCP socket for family (blocking, close-on-exec), bound first to
// bindAddress and bindPort when either is given (SO_REUSEADDR set; "" is any
// address). On failure failedStep is kSocket or kBind.
Opened OpenSocket(int family, const std::string& bindAddress = std::string(), uint16_t bindPort = 0);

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
// The caller's socket to the addresses in turn, from the first, until one
// answers, the deadline passes or the stop flag is set (options' bind fields
// are not used: bind the socket first, see OpenSocket).
Status ConnectSocket(int fd, std::span<const Address> addresses, Deadline deadline, const ConnectOptions& options,
                     int* error = nullptr);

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

// ---- Accepting on several threads ------------------------------------------

// A flag that wakes every AcceptWaiter watching it, until it is cleared (the
// connections one thread queued for others).
class WakeFlag {
 public:
  WakeFlag();
  bool valid() const { return fd_.valid(); }
  void Set();
  void Clear();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// One thread's wait for connections on a listening socket that other threads
// wait on too, each with a waiter of its own: a connection wakes one waiting
// thread rather than all, and the thread that wakes accepts it itself (no
// hand-over, whose two context switches cost more than serving a short
// request). A thread keeps its waiter (it holds a descriptor) while it may
// accept again. The listening socket must stay open while a waiter waits.
class AcceptWaiter {
 public:
  AcceptWaiter(int listenFd, const WakeFlag* wake = nullptr);
  bool valid() const { return epoll_.valid(); }
  // As Accept, for the calling thread. kOk without a socket: the wake flag is
  // set and no connection was waiting.
  Opened Accept(Deadline deadline, StopFlag stop = nullptr);

 private:
  int listenFd_;
  UniqueFd epoll_;
};

// Waits until fd is readable (data, end of stream or an error to collect) or
// writable. kFailed (errno EBADF) for a negative or closed descriptor.
Status WaitReadable(int fd, Deadline deadline, StopFlag stop = nullptr);
Status WaitWritable(int fd, Deadline deadline, StopFlag stop = nullptr);
// As WaitReadable, but a set wake flag ends the wait too: kOk with *woken
// true (the socket may be readable as well). The flag stays set.
Status WaitReadableOrWoken(int fd, const WakeFlag& wake, Deadline deadline, bool* woken);
// As WaitReadable, but any of others (at most 3; negative ones are left out)
// becoming readable ends the wait too: kOk with *otherReady true (fd may be
// readable as well).
Status WaitReadableOrOthers(int fd, std::span<const int> others, Deadline deadline, bool* otherReady);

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

// A whole transfer made of pieces: piece(done) moves some of what is left
// from offset done, until total bytes moved or a piece ends otherwise. Each
// piece starts just after the last progress, so an idle limit counts from there.
template <class Piece>
IoResult Repeat(size_t total, Piece piece) {
  IoResult result;
  while (result.done < total) {
    const IoResult moved = piece(result.done);
    result.done += moved.done;
    if (!moved.ok()) {
      result.status = moved.status;
      result.error = moved.error;
      return result;
    }
  }
  return result;
}

// Waits for data and takes what is there, at most into.size() bytes (at
// least one on kOk); kClosed at the end of the stream.
[[nodiscard]] IoResult ReadSome(int fd, std::span<char> into, const IoLimits& limits);
// Reads exactly into.size() bytes, never more.
[[nodiscard]] IoResult ReadExact(int fd, std::span<char> into, const IoLimits& limits);
[[nodiscard]] IoResult ReadExact(int fd, std::span<uint8_t> into, const IoLimits& limits);
// Sends every byte (never raising SIGPIPE).
[[nodiscard]] IoResult WriteAll(int fd, std::string_view data, const IoLimits& limits);
// Waits for room and sends what the socket takes at once (at least one byte on kOk).
[[nodiscard]] IoResult WriteSome(int fd, std::string_view data, const IoLimits& limits);
[[nodiscard]] IoResult WriteAll(int fd, std::span<const uint8_t> data, const IoLimits& limits);
// One send or receive as the socket is set (blocking or not, its own limits
// apply), retried after a signal; sends never raise SIGPIPE. Results as
// send/recv: bytes moved, 0 at the end of the stream, -1 with errno. For
// layers that drive a socket in their own way (the TLS library's transport).
[[nodiscard]] long SendOnce(int fd, std::string_view data);
[[nodiscard]] long ReceiveOnce(int fd, std::span<char> into);
// One look at the bytes waiting, never waiting and taking none: how many were
// copied into `into` (0: the peer has closed), or -1 with errno (EAGAIN:
// nothing yet).
[[nodiscard]] long PeekNow(int fd, std::span<char> into);
// Reads and drops bytes until the peer ends the stream (kOk, done = bytes
// dropped), the limits or an error.
[[nodiscard]] IoResult Drain(int fd, const IoLimits& limits);

// ---- Ending a connection -------------------------------------------------------

enum class Shut { kSending, kReceiving, kBoth };
// Shuts down one direction of a connected socket, or both; a thread waiting
// on it (another's read, an accept on a listener) wakes. The descriptor stays
// open. False when the system refused (not connected).
bool Shutdown(int fd, Shut how);
// Ends a connection gracefully: the end of the stream is sent, what the peer
// still sends is read and dropped until it closes or drain's limits end (a
// passed deadline: only what has already arrived, which a close would
// otherwise answer with a reset), and the socket is closed. How the drain
// ended: kOk when the peer closed.
IoResult CloseGracefully(UniqueFd socket, const IoLimits& drain = {Deadline::Now()});

// ---- Datagrams (UDP) --------------------------------------------------------

// A datagram socket for family (close-on-exec), bound to *local when given,
// SO_REUSEADDR first when reuseAddress. failedStep kSocket or kBind; peer
// holds the bound address.
Opened OpenDatagram(int family, const Address* local = nullptr, bool reuseAddress = false);
// Sends data as one datagram to `to`, waiting for room until the deadline.
[[nodiscard]] IoResult SendDatagram(int fd, std::string_view data, const Address& to, Deadline deadline);
[[nodiscard]] IoResult SendDatagram(int fd, std::span<const uint8_t> data, const Address& to, Deadline deadline);
// One datagram received: the bytes kept in done, the sender, and whether it
// was longer than the buffer (cut: its end is lost; length is then its
// whole length).
struct Datagram {
  IoResult result;
  Address from;
  bool cut = false;
  size_t length = 0;
};
// Waits for one datagram until the deadline or the stop flag.
[[nodiscard]] Datagram ReceiveDatagram(int fd, std::span<char> into, Deadline deadline, StopFlag stop = nullptr);
[[nodiscard]] Datagram ReceiveDatagram(int fd, std::span<uint8_t> into, Deadline deadline, StopFlag stop = nullptr);
// The same host (and port, unless withPort is false).
bool SameAddress(const Address& a, const Address& b, bool withPort = true);

// ---- Interfaces ---------------------------------------------------------------

// One address of a network interface of this machine.
struct InterfaceAddress {
  std::string name;  // "eth0"
  Address address;
  std::optional<Address> netmask;
  bool up = false;
  bool loopback = false;
};
// The IPv4 and IPv6 addresses of this machine's interfaces, in the system's
// order; family AF_INET or AF_INET6 keeps only those.
std::vector<InterfaceAddress> InterfaceAddresses(int family = AF_UNSPEC);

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

// The connected peer's address; nothing when fd is not connected.
std::optional<Address> PeerAddress(int fd);
// The peer's address as text ("" when not connected); see Address::Text.
std::string PeerAddressText(int fd);
// The socket's local address; nothing when fd is not an IP socket.
std::optional<Address> LocalAddress(int fd);

}  // namespace net
