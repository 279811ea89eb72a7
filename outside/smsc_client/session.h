// The per-socket state of a protocol client library: what was read and not
// yet framed, the sequence counter, and whether the connection still works.
// The gateway calls the library on many sockets from many threads at once;
// each call holds its socket's lock for its whole length, so the frames of
// one exchange never interleave with another thread's.
#pragma once

#include <sys/types.h>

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

}  // namespace smsc_client
