// The capped listener runner (see listener_runner.h).
#include "shared/http/listener_runner.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "platform/descriptor_limit.h"
#include "platform/net.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr std::chrono::seconds kAcceptWait{30};
constexpr std::chrono::milliseconds kQueuedRecheck{20};
// A thread that ended its connection waits this long for the next one before
// it ends: under load, starting a thread costs more than serving a request.
constexpr std::chrono::seconds kThreadLinger{2};

// Connections held by every runner of the process, against the descriptor budget.
std::atomic<size_t> g_heldConnections{0};

}  // namespace

struct ListenerBooks {
  struct Entry {
    uint64_t id;
    int socket;
    std::string peer;
    uint16_t peerPort = 0;
    bool pending = true;
    bool queued = true;  // accepted, no thread yet
    bool ended = false;  // shut down for a newer connection; its thread is on its way out
  };
  mutable std::mutex lock;  // guards everything below
  std::condition_variable threadEnded;
  std::condition_variable workQueued;  // wakes idle threads
  int idle = 0;                        // threads waiting for a queued connection
  std::list<Entry> entries;  // oldest first
  uint64_t nextId = 1;
  int threads = 0;
  size_t budget = 0;  // connections the descriptor limit leaves room for, beside the reserve

  bool Live(const Entry& e) const { return e.pending && !e.ended; }

  // Ends the oldest live pending connection (of peer when given); false when there is none.
  bool EndOldest(const std::string* peer) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      Entry& e = *it;
      if (!Live(e) || (peer && e.peer != *peer)) continue;
      if (e.queued) {
        // No thread has it yet: closed here.
        ::close(e.socket);
        entries.erase(it);
        g_heldConnections.fetch_sub(1);
        return true;
      }
      e.ended = true;
      // Wakes its thread's reads and writes; the number stays ours until Release.
      ::shutdown(e.socket, SHUT_RDWR);
      return true;
    }
    return false;
  }

  Entry* OldestQueued() {
    for (Entry& e : entries) {
      if (e.queued) return &e;
    }
    return nullptr;
  }

  int QueuedCount() const {
    int n = 0;
    for (const Entry& e : entries) n += e.queued;
    return n;
  }

  int PendingFrom(const std::string& peer) const {
    int n = 0;
    for (const Entry& e : entries) n += Live(e) && e.peer == peer;
    return n;
  }
  int Pending() const {
    int n = 0;
    for (const Entry& e : entries) n += Live(e);
    return n;
  }

  // Makes room for one more pending connection from peer.
  void MakeRoom(const std::string& peer, const ListenerLimits& limits) {
    if (PendingFrom(peer) >= limits.pendingPerAddress) EndOldest(&peer);
    if (Pending() >= limits.pendingCap) EndOldest(nullptr);
    if (g_heldConnections.load() >= budget) EndOldest(nullptr);
  }

  void Remove(uint64_t id) {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->id != id) continue;
      entries.erase(it);
      g_heldConnections.fetch_sub(1);
      return;
    }
  }
};

ListenerConnection::ListenerConnection(std::shared_ptr<ListenerBooks> books, uint64_t id, int socket,
                                       std::string peer, uint16_t peerPort)
    : books_(std::move(books)), id_(id), socket_(socket), peer_(std::move(peer)), peerPort_(peerPort) {}

ListenerConnection::~ListenerConnection() { Release(); }

void ListenerConnection::Established() {
  std::lock_guard<std::mutex> hold(books_->lock);
  for (ListenerBooks::Entry& e : books_->entries) {
    if (e.id == id_) e.pending = false;
  }
}

bool ListenerConnection::Ended() const {
  std::lock_guard<std::mutex> hold(books_->lock);
  for (const ListenerBooks::Entry& e : books_->entries) {
    if (e.id == id_) return e.ended;
  }
  return false;
}

void ListenerConnection::Release() {
  if (released_) return;
  released_ = true;
  books_->Remove(id_);
}

ListenerRunner::ListenerRunner(const char* tag, ListenerLimits limits, ThreadStarter start)
    : tag_(tag), limits_(limits), start_(std::move(start)), books_(std::make_shared<ListenerBooks>()) {
  if (limits_.threadCap < 1) limits_.threadCap = 1;
  if (limits_.pendingCap < 1) limits_.pendingCap = 1;
  if (limits_.pendingPerAddress < 1) limits_.pendingPerAddress = 1;
  if (!start_) {
    start_ = [](std::function<void()> procedure) {
      try {
        std::thread(std::move(procedure)).detach();
        return true;
      } catch (const std::system_error&) {
        return false;
      }
    };
  }
}

int ListenerRunner::ThreadsAlive() const {
  std::lock_guard<std::mutex> hold(books_->lock);
  return books_->threads;
}

int ListenerRunner::PendingCount() const {
  std::lock_guard<std::mutex> hold(books_->lock);
  return books_->Pending();
}

void ListenerRunner::Run(int listenSocket, const std::function<void(ListenerConnection&)>& body,
                         const std::function<void(int)>& refuse) {
  ListenerBooks& books = *books_;
  {
    const size_t limit = DescriptorLimit();
    std::lock_guard<std::mutex> hold(books.lock);
    books.budget = limit > 2 * kDescriptorReserve ? limit - kDescriptorReserve : limit / 2;
  }
  // Threads may outlive this call (they end on the stop too): each holds the body.
  const auto shared = std::make_shared<const std::function<void(ListenerConnection&)>>(body);
  while (!StopRequested.load()) {
    StartQueued(shared, refuse);
    bool queueWaits = false;
    {
      // Accept only with a free thread slot, or a pending connection that can
      // give way to the new one; else the backlog holds new clients.
      std::unique_lock<std::mutex> hold(books.lock);
      const auto canAccept = [&] {
        return books.threads < limits_.threadCap || books.idle > 0 || books.Pending() > 0 || StopRequested.load();
      };
      if (!books.threadEnded.wait_for(hold, net::kStopCheckInterval, canAccept)) continue;
      queueWaits = books.OldestQueued() != nullptr;
    }
    if (StopRequested.load()) break;
    // With connections queued, come back soon to hand them to freed threads.
    net::Opened accepted = net::Accept(listenSocket, Deadline::After(queueWaits ? kQueuedRecheck : kAcceptWait),
                                       &StopRequested);
    if (accepted.status == net::Status::kTimedOut) continue;
    if (accepted.status == net::Status::kStopped) break;
    if (accepted.status == net::Status::kFailed) {
      const int e = accepted.error;
      if (e == EINVAL || e == EBADF || e == ENOTSOCK) break;  // shut down
      // Descriptors exhausted: an idle client gives way; with none to end,
      // wait for a connection to end rather than spin on a readable socket.
      std::unique_lock<std::mutex> hold(books.lock);
      if (!books.EndOldest(nullptr)) books.threadEnded.wait_for(hold, net::kStopCheckInterval);
      continue;
    }
    if (StopRequested.load()) break;  // the accepted socket closes with `accepted`

    const int socket = accepted.fd.release();
    std::string peer = accepted.peer.Text();
    const uint16_t peerPort = accepted.peer.Port();
    std::lock_guard<std::mutex> hold(books.lock);
    books.MakeRoom(peer, limits_);
    // At the cap a thread frees only when a pending connection gives way.
    if (books.threads >= limits_.threadCap && books.idle == 0) books.EndOldest(nullptr);
    books.entries.push_back({books.nextId++, socket, std::move(peer), peerPort});
    g_heldConnections.fetch_add(1);
  }
}

namespace {

// Takes the oldest queued connection for the calling thread; null when none.
std::shared_ptr<ListenerConnection> TakeQueued(const std::shared_ptr<ListenerBooks>& books) {
  ListenerBooks::Entry* next = books->OldestQueued();
  if (next == nullptr) return nullptr;
  next->queued = false;
  return std::make_shared<ListenerConnection>(books, next->id, next->socket, next->peer, next->peerPort);
}

// A connection thread: serves its connection, then queued ones while they
// come within kThreadLinger, and ends.
void ServeConnections(std::shared_ptr<ListenerBooks> books, std::shared_ptr<ListenerConnection> connection,
                      const std::shared_ptr<const std::function<void(ListenerConnection&)>>& body) {
  while (connection) {
    (*body)(*connection);
    connection->Release();
    connection.reset();
    std::unique_lock<std::mutex> hold(books->lock);
    const Deadline linger = Deadline::After(kThreadLinger);
    ++books->idle;
    while (!(connection = TakeQueued(books)) && !linger.Expired() && !StopRequested.load()) {
      books->workQueued.wait_for(hold, std::min<std::chrono::milliseconds>(linger.Left(), net::kStopCheckInterval));
    }
    --books->idle;
    if (!connection) {
      --books->threads;
      books->threadEnded.notify_all();
    }
  }
}

}  // namespace

void ListenerRunner::StartQueued(const std::shared_ptr<const std::function<void(ListenerConnection&)>>& body,
                                 const std::function<void(int)>& refuse) {
  ListenerBooks& books = *books_;
  for (;;) {
    std::shared_ptr<ListenerConnection> connection;
    {
      std::lock_guard<std::mutex> hold(books.lock);
      const int queued = books.QueuedCount();
      if (queued == 0) return;
      if (books.idle > 0) {
        // One idle thread per queued connection: waking them all would have
        // every one of them contend for the lock to find one connection.
        for (int i = std::min(queued, books.idle); i > 0; --i) books.workQueued.notify_one();
        return;
      }
      if (books.threads >= limits_.threadCap) return;
      connection = TakeQueued(books_);
      ++books.threads;
    }
    const int socket = connection->socket();
    const bool started = start_([kept = books_, connection, body]() mutable {
      ServeConnections(std::move(kept), std::move(connection), body);
    });
    if (!started) {
      WriteDebugLog(tag_, "Error starting thread");
      connection->Release();
      {
        std::lock_guard<std::mutex> hold(books.lock);
        --books.threads;
      }
      refuse(socket);
    }
  }
}
