// The listener runner every TCP server of the gateway and the centre runs on
// (the web ports, the SMPP server's ports): serves each connection on a
// thread of its own, starting threads only while fewer than a cap are alive
// (accept waits for a free slot or a pending connection still being read,
// which can give way;
// the backlog holds the rest). A thread whose connection ended accepts the
// next one itself for a moment before it ends; the listener's own thread
// accepts only while none is waiting. A connection counts as pending until
// its body calls Established (a web request read, an SMPP session bound);
// pending connections are capped in all and per peer address, and a new one
// past a cap ends the oldest pending one (past the cap in all, one of the
// address with the most), so idle connections can neither take every
// descriptor nor shut a real client out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/unique_fd.h"

struct ListenerLimits {
  int threadCap = 256;          // connection threads alive at once
  int pendingCap = 256;         // connections not yet established, in all
  int pendingPerAddress = 64;   // the same, from one peer address
};

// Descriptors kept free of connections, for queue files, logs and links: past
// the process's limit less this, a new connection ends the oldest pending one.
constexpr size_t kDescriptorReserve = 256;

struct ListenerBooks;
struct ListenerEntry;

// One accepted connection as its thread sees it. The runner owns the socket
// until the body takes it with Release (until then the runner may shut a
// pending socket down, and must never touch a number the system has given out
// again); a socket the body did not take closes with the connection.
class ListenerConnection {
 public:
  ListenerConnection(std::shared_ptr<ListenerBooks> books, ListenerEntry* entry);
  ~ListenerConnection();
  ListenerConnection(const ListenerConnection&) = delete;
  ListenerConnection& operator=(const ListenerConnection&) = delete;

  int socket() const { return socket_; }
  const std::string& peer() const { return peer_; }  // the peer's address text
  uint16_t peerPort() const { return peerPort_; }     // its source port
  // No longer pending: not ended for a newer connection, not counted in the caps.
  void Established();
  // Shut down to make room for a newer connection: nothing more to answer.
  bool Ended() const;
  // Leaves the runner's books and hands the body the socket to close (once;
  // later calls give nothing).
  [[nodiscard]] UniqueFd Release();

 private:
  std::shared_ptr<ListenerBooks> books_;
  ListenerEntry* entry_;  // the books' record, until Release
  int socket_;
  std::string peer_;
  uint16_t peerPort_ = 0;
  bool released_ = false;
};

// Starts a thread running the procedure; false when the system refuses one.
using ThreadStarter = std::function<bool(std::function<void()>)>;

class ListenerRunner {
 public:
  // tag: the trace tag of the listener ("Error starting thread"). start: how
  // threads are launched (a process that counts its threads passes its
  // launcher); empty: a detached thread.
  ListenerRunner(const char* tag, ListenerLimits limits, ThreadStarter start = {});

  // Accepts until StopRequested is set or the listening socket is shut down,
  // running body on a thread of its own for each connection. A connection no
  // thread could be started for is handed to refuse (which closes it).
  void Run(int listenSocket, const std::function<void(ListenerConnection&)>& body,
           const std::function<void(UniqueFd socket)>& refuse);

  const ListenerLimits& limits() const { return limits_; }
  int ThreadsAlive() const;   // connection threads started and not yet ended (idle ones too)
  int PendingCount() const;   // pending connections not yet ended

 private:
  // Starts a thread for an accepted connection (counted already); refused when none starts.
  void StartThread(ListenerEntry* entry, const std::shared_ptr<const std::function<void(ListenerConnection&)>>& body,
                   const std::function<void(UniqueFd)>& refuse);

  const char* tag_;
  ListenerLimits limits_;
  ThreadStarter start_;
  std::shared_ptr<ListenerBooks> books_;
};
