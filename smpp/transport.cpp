// Sending, the link check and the socket wait of Corvale. Sends go through
// the stream: a peer that stops reading gets 30 s without progress before
// the send fails.
#include "smpp/transport.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/deadline.h"
#include "platform/net.h"
#include "platform/stream.h"
#include "shared/http/tls_stream.h"
#include "smpp/debug_log.h"
#include "smpp/library_frame.h"
#include "smpp/pdu.h"

namespace corvale {
namespace {

// Used as the stall limit of every send, with Deadline::Never() as the other limit. A peer that
// keeps taking octets, however slowly, never makes a send fail; only 30 s without any progress
// does.
constexpr std::chrono::seconds kSendStall{30};  // a send that makes no progress this long fails
// Kept answers go out alone at the next poll once the oldest waited this long
// for a request to ride with.
constexpr std::chrono::milliseconds kKeptAnswerLimit{20};

// One socket's answers waiting to go out. It holds the connection they were kept for, so a socket
// number that was closed and reused does not receive them. It also holds when the batch falls due,
// and the answers' octets joined in the order they were kept.
struct Kept {
  uint64_t connection = 0;
  // Set only when a batch starts empty, so it measures the wait of the oldest answer. Later
  // answers joining the batch do not push it back.
  Deadline due;
  std::vector<uint8_t> octets;
};

class KeptAnswers {
 public:
  // Appends the PDU to the socket's batch. A non-empty batch kept for another connection is traced
  // and cleared first. A batch that starts empty takes the current connection and a due time 20 ms
  // from now.
  void Add(int socket, std::span<const uint8_t> pdu) {
    // Looked up before the lock is taken, so the fstat stays outside the mutex.
    const uint64_t connection = ConnectionOf(socket);
    std::lock_guard<std::mutex> lock(lock_);
    Kept& k = kept_[socket];
    if (!k.octets.empty() && k.connection != connection) {
      WriteSocketTrace(socket, "SendData", "SMPP Debug:  connection closed before its answers were sent, dropped");
      k.octets.clear();
    }
    if (k.octets.empty()) {
      k.connection = connection;
      k.due = Deadline::After(kKeptAnswerLimit);
    }
    k.octets.insert(k.octets.end(), pdu.begin(), pdu.end());
  }

  // The socket's kept octets, taken off (onlyDue: only once they are due);
  // none when they were kept for a connection closed since.
  std::vector<uint8_t> Take(int socket, bool onlyDue) {
    // The entry is moved out and erased under the lock, and the connection is compared only after
    // the lock is released. A batch from a closed connection is therefore removed and can never be
    // sent later. With onlyDue and a batch not yet due, the entry stays untouched.
    Kept k;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto found = kept_.find(socket);
      if (found == kept_.end() || (onlyDue && !found->second.due.Expired())) return {};
      k = std::move(found->second);
      kept_.erase(found);
    }
    if (k.connection != ConnectionOf(socket)) {
      WriteSocketTrace(socket, "SendData", "SMPP Debug:  connection closed before its answers were sent, dropped");
      return {};
    }
    return std::move(k.octets);
  }

 private:
  // Guards kept_; Add and Take may run on different threads for the same socket.
  std::mutex lock_;
  // Keyed by socket number: at most one batch per socket.
  std::map<int, Kept> kept_;
};

// The seen heads of the plain sockets (see transport.h).
class SeenHeads {
 public:
  // Replaces the socket's head with what the latest look saw and tags it with the current
  // connection. An empty look, where the peer has closed, is stored as an empty head, which Known
  // then reports as 0.
  void Note(int socket, std::span<const uint8_t> octets) {
    const uint64_t connection = ConnectionOf(socket);
    std::lock_guard<std::mutex> lock(lock_);
    Head& h = heads_[socket];
    h.connection = connection;
    h.octets.assign(octets.begin(), octets.end());
  }

  // Copies at most into.size() octets but returns the full known count, so a caller can tell its
  // buffer was too small. A head noted on an earlier connection with the same socket number is
  // erased and counts as none.
  size_t Known(int socket, std::span<uint8_t> into) {
    const uint64_t connection = ConnectionOf(socket);
    std::lock_guard<std::mutex> lock(lock_);
    auto found = heads_.find(socket);
    if (found == heads_.end()) return 0;
    if (found->second.connection != connection) {
      heads_.erase(found);
      return 0;
    }
    const std::vector<uint8_t>& octets = found->second.octets;
    std::copy_n(octets.begin(), std::min(octets.size(), into.size()), into.begin());
    return octets.size();
  }

  // Drops count octets from the front. Taking all of them, or more, erases the entry, so the next
  // look goes to the socket again.
  void Took(int socket, size_t count) {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = heads_.find(socket);
    if (found == heads_.end()) return;
    std::vector<uint8_t>& octets = found->second.octets;
    if (count >= octets.size()) {
      heads_.erase(found);
      return;
    }
    octets.erase(octets.begin(), octets.begin() + static_cast<long>(count));
  }

  void Forget(int socket) {
    std::lock_guard<std::mutex> lock(lock_);
    heads_.erase(socket);
  }

 private:
  struct Head {
    uint64_t connection = 0;
    std::vector<uint8_t> octets;
  };
  std::mutex lock_;
  std::map<int, Head> heads_;
};

// A function-local static is initialised once even when several threads get here first; the object
// is never freed.
SeenHeads& TheHeads() {
  static SeenHeads* heads = new SeenHeads;
  return *heads;
}

// Never destroyed: a thread may still send while the process ends.
KeptAnswers& TheKept() {
  static KeptAnswers* kept = new KeptAnswers;
  return *kept;
}

int SendOctets(int socket, SMPPSession session, std::span<const uint8_t> data);

}  // namespace

namespace {

// The socket of the calling thread's library call, and its connection once looked up.
thread_local int t_callSocket = -1;
// Meaningful only while t_callKnown is true for t_callSocket.
thread_local uint64_t t_callConnection = 0;
thread_local bool t_callKnown = false;

// The socket's inode number stands for the connection: a new socket given the same number gets a
// different inode. The result is 0 when fstat fails, as it does for a number that is not open.
uint64_t LookUpConnection(int socket) {
  struct stat st {};
  if (::fstat(socket, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_ino);
}

}  // namespace

// Only the socket of the thread's current SocketCall is cached, and only after its first lookup.
// Any other socket, or a negative one, costs an fstat every time.
uint64_t ConnectionOf(int socket) {
  if (socket < 0 || socket != t_callSocket) return LookUpConnection(socket);
  if (!t_callKnown) {
    t_callConnection = LookUpConnection(socket);
    t_callKnown = true;
  }
  return t_callConnection;
}

// Saves the thread's previous call state for the destructor to restore, so nested calls on other
// sockets unwind correctly. On the same socket the existing cache is kept, and a nested call
// reuses the lookup already made.
SocketCall::SocketCall(int socket) : socket_(t_callSocket), connection_(t_callConnection), known_(t_callKnown) {
  if (socket == t_callSocket) return;  // a call within a call on the same socket
  t_callSocket = socket;
  t_callKnown = false;
}

SocketCall::~SocketCall() {
  t_callSocket = socket_;
  t_callConnection = connection_;
  t_callKnown = known_;
}

void KeepAnswer(int socket, std::span<const uint8_t> pdu) { TheKept().Add(socket, pdu); }

// Without now, Take leaves a batch that is not yet due, so it can still ride with a request sent
// within its 20 ms.
void SendKeptAnswers(int socket, SMPPSession session, bool now) {
  const std::vector<uint8_t> kept = TheKept().Take(socket, !now);
  if (!kept.empty()) (void)SendOctets(socket, session, kept);  // as an answer sent alone: a failure shows on the next read
}

// Kept answers go first in the same buffer, and the count returned covers only data. Example: 40
// kept and 100 new octets, all 140 sent, returns 140 - 40 = 100. The max clamps a count below the
// kept size to 0 instead of going negative.
int SendData(int socket, SMPPSession session, std::span<const uint8_t> data) {
  std::vector<uint8_t> octets = TheKept().Take(socket, false);
  if (octets.empty()) return SendOctets(socket, session, data);
  const int kept = static_cast<int>(octets.size());
  octets.insert(octets.end(), data.begin(), data.end());
  const int sent = SendOctets(socket, session, octets);
  return sent < 0 ? -1 : std::max(sent - kept, 0);
}

namespace {

// TLS sessions hand all of the data to one TlsStream WriteAll. Plain sockets loop on WriteSome
// until everything is written, each pass bound by the 30 s stall. Both paths return -1 on any
// failure.
int SendOctets(int socket, SMPPSession session, std::span<const uint8_t> data) {
  const net::IoLimits limits{Deadline::Never(), kSendStall};
  if (UseSsl(session)) {
    TlsStream stream(socket, session, SslApi(), TlsStream::Ownership::kBorrowed);
    const net::IoResult r = stream.WriteAll(data, limits);
    return r.ok() ? static_cast<int>(r.done) : -1;
  }
  // Empty data on a plain socket returns 0 without touching the socket.
  if (data.empty()) return 0;
  net::SocketStream stream(socket);
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  size_t sent = 0;
  while (sent < bytes.size()) {
    const net::IoResult r = stream.WriteSome(bytes.substr(sent), limits);
    if (!r.ok()) {
      // errno takes the stream's error, so both the trace and the caller see why the send failed.
      errno = r.error;
      WriteSocketTrace(socket, "SendData", FormatText("Error on send data %u", static_cast<unsigned>(errno)));
      return -1;
    }
    sent += r.done;
    // Traced only when the send is not yet complete. Example: 100 of 300 traces "Sent 100 bytes of
    // 300 total", and the pass that reaches 300 traces nothing.
    if (sent < data.size()) {
      WriteSocketTrace(socket, "SendData",
                       FormatText("Sent %u bytes of %u total", static_cast<unsigned>(sent),
                                  static_cast<unsigned>(data.size())));
    }
  }
  return static_cast<int>(sent);
}

}  // namespace

// Peeks into a per-thread buffer two maximum PDUs wide, whatever the size of into. The seen head
// can therefore hold more than the caller asked for. Only min(n, into.size()) octets are copied,
// but *count is the full n. The loop body runs once, since every path returns.
Peek PeekSocket(int socket, std::span<uint8_t> into, int* count) {
  // Wide enough for the few PDUs a busy link finds waiting at once.
  thread_local std::array<uint8_t, 2 * kMaxPduSize> seen;
  for (;;) {
    const long n = net::PeekNow(socket, std::span<char>(reinterpret_cast<char*>(seen.data()), seen.size()));
    if (n >= 0) {
      const auto octets = std::span<const uint8_t>(seen.data(), static_cast<size_t>(n));
      TheHeads().Note(socket, octets);
      std::copy_n(octets.begin(), std::min(octets.size(), into.size()), into.begin());
      *count = static_cast<int>(n);
      return Peek::Seen;
    }
    // Forget locks a mutex and erases from a map, so errno is saved and restored around it. The
    // checks below then see the peek's own error.
    const int error = errno;
    // After a failed look the kept head can no longer be trusted, so it is dropped.
    TheHeads().Forget(socket);
    errno = error;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Peek::Nothing;
    if (errno == EBADF || errno == ENOTSOCK) return Peek::BadSocket;
    // For any other recv error, FIONREAD supplies the count. Seen with a count of 0 then reads as
    // a closed peer.
    int waiting = 0;
    if (::ioctl(socket, FIONREAD, &waiting) != 0) return Peek::Failed;
    *count = waiting;
    return Peek::Seen;
  }
}

size_t SeenHead(int socket, std::span<uint8_t> into) { return TheHeads().Known(socket, into); }

void TookFromHead(int socket, size_t count) { TheHeads().Took(socket, count); }

void ForgetHead(int socket) { TheHeads().Forget(socket); }

LinkState CheckLinkState(int socket) {
  constexpr const char* kTag = "SMPPCheckLinkStatus";
  // Nothing to read is an idle link, an octet a readable one, the end of the
  // stream a closed one.
  uint8_t octet = 0;
  int waiting = 0;
  // The one-octet buffer is enough: waiting receives the full count of octets seen.
  switch (PeekSocket(socket, std::span<uint8_t>(&octet, 1), &waiting)) {
    case Peek::Nothing:
      return LinkState::Idle;
    case Peek::BadSocket:
      WriteSocketTrace(socket, kTag, FormatText("SMPP Debug:  select failed, WSAGetLastError reports %lu", LastSocketError()));
      return LinkState::Down;
    case Peek::Failed:
      WriteSocketTrace(socket, kTag,
                       FormatText("SMPP Debug:  ioctlsocket failed, WSAGetLastError reports %lu", LastSocketError()));
      return LinkState::Down;
    case Peek::Seen:
      break;
  }
  // Seen with nothing waiting means the peer closed (or FIONREAD reported 0). The sending
  // direction is shut and the link reported down.
  if (waiting > 0) return LinkState::Readable;
  (void)net::Shutdown(socket, net::Shut::kSending);
  WriteSocketTrace(socket, kTag, "SMPP Debug:  ioctlsocket failed, no data");
  return LinkState::Down;
}

// Idle and Readable both count as alive.
int CheckLinkStatus(int socket) { return CheckLinkState(socket) != LinkState::Down ? 1 : 0; }

// The dump is written before the send, so a PDU that fails still appears in the log. Any count
// below the PDU's size, -1 included, is a failure.
bool SendTraced(int socket, SMPPSession session, std::span<const uint8_t> pdu, const char* tag, const char* failText) {
  TracePDU(Direction::Sent, socket, pdu);
  if (SendData(socket, session, pdu) < static_cast<int>(pdu.size())) {
    WriteSocketTrace(socket, tag, failText);
    return false;
  }
  return true;
}

// Goes straight out through SendData rather than being kept, and its result is ignored.
void SendAnswer(int socket, SMPPSession session, std::span<const uint8_t> pdu, bool dump) {
  if (dump) TracePDU(Direction::Sent, socket, pdu);
  SendData(socket, session, pdu);
}

}  // namespace corvale
