// The per-socket state of a protocol client library: what was read and not
// yet framed, the sequence counter, and whether the connection still works.
// The gateway calls the library on many sockets from many threads at once;
// each call holds its socket's lock for its whole length, so the frames of
// one exchange never interleave with another thread's.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/deadline.h"

namespace smsc_client {

struct Session {
  std::mutex lock;
  ino_t identity = 0;   // the socket object: a descriptor number used again is a new session
  std::string pending;  // bytes read and not yet framed
  bool broken = false;  // closed, failed, or the peer sent what cannot be framed
  unsigned counter = 0; // the protocol's sequence counter
  unsigned damaged = 0; // frames dropped since the last good one

  // A dropped frame; true once so many came in a row that the peer is
  // sending what is not the protocol (the session is then broken).
  bool NoteDamaged();
  void NoteGood() { damaged = 0; }
};

// A session held for the length of one call.
struct HeldSession {
  std::shared_ptr<Session> session;
  std::unique_lock<std::mutex> guard;
  Session* operator->() const { return session.get(); }
  Session& operator*() const { return *session; }
};

class SessionTable {
 public:
  // The session of the socket, locked; a fresh one when the descriptor now
  // names another socket (or fresh = true, at connect).
  HeldSession Hold(int socket, bool fresh = false);

 private:
  std::mutex lock_;
  std::map<int, std::shared_ptr<Session>> sessions_;
};

// How one wait for bytes ended.
enum class Fill { kData, kTimedOut, kClosed };

// Reads what the socket has (waiting until the deadline) onto pending. A
// closed or failed stream marks the session broken; so does pending growing
// past `bound`, which only a peer that never frames its bytes can cause.
Fill ReadMore(int socket, Session& s, Deadline deadline, size_t bound);
// Sends the whole frame within 30 seconds; a failure marks the session broken.
bool SendFrame(int socket, Session& s, std::string_view frame);

// Connects the caller's socket to host:port within 30 seconds, with a fresh
// session: 0, or -1 (no connection).
int ConnectSession(SessionTable& table, int socket, const char* host, unsigned port);
// 1 while the socket's connection is usable, 0 once it is not.
int SessionUsable(SessionTable& table, int socket, size_t bound);
// Reads for up to seconds, calling drain after every read to serve what
// came: 0 at the end of the time, -2 once the connection broke.
int ServeSession(int socket, Session& s, int seconds, size_t bound, const std::function<void()>& drain);

}  // namespace smsc_client
