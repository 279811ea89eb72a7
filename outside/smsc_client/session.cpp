// Session table and the socket reads and writes of the protocol clients.
#include "outside/smsc_client/session.h"

#include <sys/stat.h>

#include <chrono>
#include <string>

#include "platform/net.h"

namespace smsc_client {
namespace {

// The inode of the descriptor's open socket identifies it. A failed fstat, such as on a closed
// descriptor, yields 0.
ino_t IdentityOf(int socket) {
  struct stat st{};
  return ::fstat(socket, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

HeldSession SessionTable::Hold(int socket, bool fresh) {
  ino_t identity = IdentityOf(socket);
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> l(lock_);
    // operator[] creates an empty slot the first time a descriptor number is held.
    auto& slot = sessions_[socket];
    // A new session replaces the slot when none exists, when connecting, or when the descriptor
    // was closed and reused for another socket. A thread still holding the old one keeps it alive
    // through its shared_ptr.
    if (!slot || fresh || slot->identity != identity) {
      slot = std::make_shared<Session>();
      slot->identity = identity;
      // A descriptor with no identity gets a session that is broken from the start, so every call
      // on it fails at once.
      if (identity == 0) slot->broken = true;
    }
    // The table lock is released before the session lock is taken. A call blocked on one socket's
    // session therefore never stalls Hold for other sockets.
    s = slot;
  }
  HeldSession held{s, std::unique_lock<std::mutex>(s->lock)};
  return held;
}

bool Session::NoteDamaged() {
  constexpr unsigned kDamagedInARow = 8;
  // The eighth dropped frame in a row breaks the session. NoteGood resets the count, but once set,
  // broken stays set for that session.
  if (++damaged >= kDamagedInARow) broken = true;
  return broken;
}

Fill ReadMore(int socket, Session& s, Deadline deadline, size_t bound) {
  if (s.broken) return Fill::kClosed;
  char buffer[4096];
  net::IoResult r = net::ReadSome(socket, buffer, net::IoLimits{deadline});
  if (r.status == net::Status::kTimedOut) return Fill::kTimedOut;
  if (!r.ok()) {
    s.broken = true;
    return Fill::kClosed;
  }
  // The bound is checked after appending, so one read may carry pending past it before the session
  // is broken.
  s.pending.append(buffer, r.done);
  if (s.pending.size() > bound) {
    s.broken = true;
    return Fill::kClosed;
  }
  return Fill::kData;
}

bool SendFrame(int socket, Session& s, std::string_view frame) {
  if (s.broken) return false;
  // The 30-second limit applies to each frame regardless of the caller's own deadline.
  net::IoResult r = net::WriteAll(socket, frame, net::IoLimits{Deadline::After(std::chrono::seconds(30))});
  if (!r.ok()) s.broken = true;
  return r.ok();
}

}  // namespace smsc_client

namespace smsc_client {

int ConnectSession(SessionTable& table, int socket, const char* host, unsigned port) {
  HeldSession s = table.Hold(socket, true);
  // The session is marked broken first, so every early return leaves it unusable. Only a
  // successful connect clears it.
  s->broken = true;
  if (host == nullptr || port == 0 || port > 65535) return -1;
  // A second connection to the same SMSC is named "host#2": the suffix only tells the links apart.
  const std::string full(host);
  // "host#2" becomes "host". With no '#', find returns npos and the whole name is kept.
  const std::string name = full.substr(0, full.find('#'));
  net::ConnectOptions each;
  each.perAddress = std::chrono::seconds(30);
  // There is no overall deadline. Each resolved address gets its own 30 seconds.
  if (net::ConnectSocket(socket, net::Resolve(name, static_cast<uint16_t>(port)), Deadline::Never(), each) !=
      net::Status::kOk)
    return -1;
  s->broken = false;
  return 0;
}

int SessionUsable(SessionTable& table, int socket, size_t bound) {
  HeldSession s = table.Hold(socket);
  // A peer that closed shows as readable with nothing to read.
  if (!s->broken && net::WaitReadable(socket, Deadline::Now()) == net::Status::kOk) {
    // The zero-wait read only serves to detect a close or error, which ReadMore records as broken.
    // Any bytes it reads stay on pending for the next call.
    ReadMore(socket, *s, Deadline::Now(), bound);
  }
  return s->broken ? 0 : 1;
}

int ServeSession(int socket, Session& s, int seconds, size_t bound, const std::function<void()>& drain) {
  if (s.broken) return -1;
  // Negative seconds count as zero. The deadline is fixed once, so all reads in the loop share it.
  Deadline deadline = Deadline::After(std::chrono::seconds(seconds > 0 ? seconds : 0));
  for (;;) {
    // Draining first serves frames already on pending from earlier calls before waiting for new
    // bytes.
    drain();
    if (s.broken) return -2;
    Fill fill = ReadMore(socket, s, deadline, bound);
    if (fill == Fill::kClosed) {
      drain();  // what came before the end is still served
      return -2;
    }
    if (fill == Fill::kTimedOut) return 0;
  }
}

}  // namespace smsc_client
