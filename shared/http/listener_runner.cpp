// The capped listener runner (see listener_runner.h).
#include "shared/http/listener_runner.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/descriptor_limit.h"
#include "platform/net.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"

namespace {

constexpr std::chrono::seconds kAcceptWait{30};
// A thread that ended its connection waits this long for the next one before
// it ends: under load, starting a thread costs more than serving a request.
constexpr std::chrono::seconds kThreadLinger{2};

// Descriptors held by every runner of the process, against the descriptor
// budget: its connections, and the waiters of threads that accept.
std::atomic<size_t> g_heldConnections{0};

using Body = std::function<void(ListenerConnection&)>;

bool ListeningSocketGone(int error) { return error == EINVAL || error == EBADF || error == ENOTSOCK; }

}  // namespace

struct ListenerEntry {
  UniqueFd socket;  // until the connection's body takes it
  std::string peer;
  uint16_t peerPort = 0;
  bool pending = true;
  bool queued = false;  // accepted by the listener's thread, no connection thread yet
  bool ended = false;   // shut down for a newer connection; its thread is on its way out
  std::list<ListenerEntry>::iterator self;
};

struct ListenerBooks {
  explicit ListenerBooks(const ListenerLimits& l) : limits(l) {}

  const ListenerLimits limits;
  mutable std::mutex lock;  // guards everything below
  // For the listener's thread: no thread waits on the listening socket any
  // more, a thread ended, or the listening socket was shut down.
  std::condition_variable changed;
  std::list<ListenerEntry> entries;  // oldest first
  int threads = 0;
  int idle = 0;    // threads waiting on the listening socket
  int queued = 0;  // entries waiting for a thread
  // Live pending connections (pending and not ended), in all and by peer:
  // counted, as every accept checks them.
  int livePending = 0;
  std::unordered_map<std::string, int> liveFrom;
  size_t budget = 0;  // connections the descriptor limit leaves room for, beside the reserve
  int listenSocket = -1;
  bool accepting = false;  // Run is running: idle threads may wait on listenSocket
  bool listenClosed = false;
  net::WakeFlag queuedFlag;  // set while entries are queued (and when Run ends)

  static bool Live(const ListenerEntry& e) { return e.pending && !e.ended; }

  void Unlive(ListenerEntry& e) {
    if (!Live(e)) return;
    --livePending;
    const auto from = liveFrom.find(e.peer);
    if (from != liveFrom.end() && --from->second == 0) liveFrom.erase(from);
  }

  ListenerEntry& Add(UniqueFd socket, std::string peer, uint16_t peerPort) {
    ListenerEntry& e = entries.emplace_back();
    e.socket = std::move(socket);
    e.peer = std::move(peer);
    e.peerPort = peerPort;
    e.self = std::prev(entries.end());
    ++livePending;
    ++liveFrom[e.peer];
    g_heldConnections.fetch_add(1);
    return e;
  }

  void Erase(ListenerEntry& e) {
    Unlive(e);
    if (e.queued && --queued == 0) queuedFlag.Clear();
    entries.erase(e.self);
    g_heldConnections.fetch_sub(1);
  }

  void Queue(ListenerEntry& e) {
    e.queued = true;
    if (queued++ == 0) queuedFlag.Set();
  }

  // The oldest queued entry, now the caller's; null when none.
  ListenerEntry* TakeQueued() {
    if (queued == 0) return nullptr;
    for (ListenerEntry& e : entries) {
      if (!e.queued) continue;
      e.queued = false;
      if (--queued == 0) queuedFlag.Clear();
      return &e;
    }
    return nullptr;
  }

  // Ends the oldest live pending connection (of peer when given); false when there is none.
  bool EndOldest(const std::string* peer) {
    for (ListenerEntry& e : entries) {
      if (!Live(e) || (peer && e.peer != *peer)) continue;
      if (e.queued) {
        Erase(e);  // no thread has it yet: closed here
        return true;
      }
      Unlive(e);
      e.ended = true;
      // Wakes its thread's reads and writes; the number stays ours until Release.
      (void)net::Shutdown(e.socket.get(), net::Shut::kBoth);
      return true;
    }
    return false;
  }

  // Ends the oldest pending connection of the address with the most of them,
  // the new peer counted as one more (and chosen on a tie): a flood from one
  // address makes room at its own cost, not at other clients'. When the new
  // peer's address is the busiest but has nothing pending, nothing is ended.
  bool EndOldestOfBusiest(const std::string& peer) {
    const auto own = liveFrom.find(peer);
    std::string chosen = peer;
    int most = (own == liveFrom.end() ? 0 : own->second) + 1;
    for (const auto& [address, count] : liveFrom) {
      if (count > most) {
        most = count;
        chosen = address;
      }
    }
    if (chosen == peer) return EndOldest(&peer);
    return EndOldest(&chosen) || EndOldest(nullptr);
  }

  // Makes room for one more pending connection from peer.
  void MakeRoom(const std::string& peer) {
    const auto from = liveFrom.find(peer);
    if (from != liveFrom.end() && from->second >= limits.pendingPerAddress) EndOldest(&peer);
    if (livePending >= limits.pendingCap) EndOldestOfBusiest(peer);
    if (g_heldConnections.load() >= budget) EndOldestOfBusiest(peer);
  }

  // A thread no longer waits on the listening socket.
  void LeaveIdle() {
    if (--idle == 0) changed.notify_all();
  }
};

ListenerConnection::ListenerConnection(std::shared_ptr<ListenerBooks> books, ListenerEntry* entry)
    : books_(std::move(books)),
      entry_(entry),
      socket_(entry->socket.get()),
      peer_(entry->peer),
      peerPort_(entry->peerPort) {}

ListenerConnection::~ListenerConnection() { (void)Release(); }

void ListenerConnection::Established() {
  if (released_) return;
  std::lock_guard<std::mutex> hold(books_->lock);
  books_->Unlive(*entry_);
  entry_->pending = false;
}

bool ListenerConnection::Ended() const {
  if (released_) return false;
  std::lock_guard<std::mutex> hold(books_->lock);
  return entry_->ended;
}

UniqueFd ListenerConnection::Release() {
  if (released_) return UniqueFd();
  released_ = true;
  std::lock_guard<std::mutex> hold(books_->lock);
  UniqueFd socket = std::move(entry_->socket);
  books_->Erase(*entry_);
  return socket;
}

ListenerRunner::ListenerRunner(const char* tag, ListenerLimits limits, ThreadStarter start)
    : tag_(tag), limits_(limits), start_(std::move(start)) {
  if (limits_.threadCap < 1) limits_.threadCap = 1;
  if (limits_.pendingCap < 1) limits_.pendingCap = 1;
  if (limits_.pendingPerAddress < 1) limits_.pendingPerAddress = 1;
  books_ = std::make_shared<ListenerBooks>(limits_);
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
  return books_->livePending;
}

namespace {

// A connection thread's next connection once its last one ended: a queued
// one, or one it accepts itself within kThreadLinger; null: the thread ends.
ListenerEntry* NextConnection(ListenerBooks& books, std::optional<net::AcceptWaiter>& waiter) {
  int listenSocket = -1;
  {
    std::lock_guard<std::mutex> hold(books.lock);
    if (ListenerEntry* queued = books.TakeQueued()) return queued;
    if (!books.accepting || StopRequested.load()) return nullptr;
    ++books.idle;
    listenSocket = books.listenSocket;
  }
  if (!waiter) {
    waiter.emplace(listenSocket, &books.queuedFlag);
    if (waiter->valid()) g_heldConnections.fetch_add(1);
  }
  const Deadline linger = Deadline::After(kThreadLinger);
  std::unique_lock<std::mutex> hold(books.lock, std::defer_lock);
  while (waiter->valid()) {
    net::Opened accepted = waiter->Accept(linger, &StopRequested);
    std::string peer = accepted.fd ? accepted.peer.Text() : std::string();
    hold.lock();
    if (accepted.fd) {
      books.LeaveIdle();
      books.MakeRoom(peer);
      return &books.Add(std::move(accepted.fd), std::move(peer), accepted.peer.Port());
    }
    if (accepted.status == net::Status::kOk) {  // woken: a connection was queued, or Run ends
      if (ListenerEntry* queued = books.TakeQueued()) {
        books.LeaveIdle();
        return queued;
      }
    }
    if (!books.accepting || (accepted.status != net::Status::kOk && accepted.status != net::Status::kFailed)) break;
    if (accepted.status == net::Status::kFailed) {
      if (ListeningSocketGone(accepted.error)) {
        books.listenClosed = true;
        books.changed.notify_all();
        break;
      }
      // Descriptors exhausted: an idle client gives way; with none to end,
      // wait for a connection to end rather than spin on a readable socket.
      if (!books.EndOldest(nullptr)) books.changed.wait_for(hold, net::kStopCheckInterval);
    }
    hold.unlock();
  }
  if (!hold.owns_lock()) hold.lock();
  books.LeaveIdle();
  return nullptr;
}

// A connection thread: serves its connection, then the next ones while they
// come within kThreadLinger, and ends.
void ServeConnections(const std::shared_ptr<ListenerBooks>& books, ListenerEntry* entry,
                      const std::shared_ptr<const Body>& body) {
  std::optional<net::AcceptWaiter> waiter;
  while (entry != nullptr) {
    {
      ListenerConnection connection(books, entry);
      (*body)(connection);
    }
    entry = NextConnection(*books, waiter);
  }
  if (waiter && waiter->valid()) g_heldConnections.fetch_sub(1);
  waiter.reset();
  std::lock_guard<std::mutex> hold(books->lock);
  --books->threads;
  books->changed.notify_all();
}

}  // namespace

void ListenerRunner::Run(int listenSocket, const Body& body, const std::function<void(UniqueFd)>& refuse) {
  ListenerBooks& books = *books_;
  {
    const size_t limit = DescriptorLimit();
    std::lock_guard<std::mutex> hold(books.lock);
    books.budget = limit > 2 * kDescriptorReserve ? limit - kDescriptorReserve : limit / 2;
    books.listenSocket = listenSocket;
    books.accepting = true;
    books.listenClosed = false;
  }
  // Threads may outlive this call (they end on the stop too): each holds the body.
  const auto shared = std::make_shared<const Body>(body);
  const int cap = limits_.threadCap;
  for (;;) {
    {
      // This thread accepts only while no connection thread waits to, and
      // then with a free thread slot or a pending connection that can give
      // way; else the backlog holds new clients.
      std::unique_lock<std::mutex> hold(books.lock);
      const auto mine = [&] { return books.idle == 0 && (books.threads < cap || books.livePending > 0); };
      books.changed.wait_for(hold, net::kStopCheckInterval,
                             [&] { return mine() || books.listenClosed || StopRequested.load(); });
      if (books.listenClosed || StopRequested.load()) break;
      if (!mine()) continue;
    }
    const net::Status ready = net::WaitReadable(listenSocket, Deadline::After(kAcceptWait), &StopRequested);
    if (ready == net::Status::kTimedOut) continue;
    if (ready != net::Status::kOk) break;  // stopped, or the socket is closed
    {
      std::lock_guard<std::mutex> hold(books.lock);
      if (books.idle > 0) continue;  // a connection thread woke for it too and takes it
    }
    net::Opened accepted = net::Accept(listenSocket, Deadline::Now(), &StopRequested);
    if (accepted.status == net::Status::kTimedOut) continue;  // taken by a connection thread
    if (accepted.status == net::Status::kStopped) break;
    if (accepted.status == net::Status::kFailed) {
      if (ListeningSocketGone(accepted.error)) break;
      std::unique_lock<std::mutex> hold(books.lock);
      if (!books.EndOldest(nullptr)) books.changed.wait_for(hold, net::kStopCheckInterval);
      continue;
    }
    if (StopRequested.load()) break;  // the accepted socket closes with `accepted`

    ListenerEntry* entry = nullptr;
    bool startThread = false;
    std::string peer = accepted.peer.Text();
    {
      std::lock_guard<std::mutex> hold(books.lock);
      books.MakeRoom(peer);
      // At the cap a thread frees only when a pending connection gives way:
      // one of the address with the most, so a flood does not end other clients'.
      if (books.threads >= cap && books.idle == 0) books.EndOldestOfBusiest(peer);
      entry = &books.Add(std::move(accepted.fd), std::move(peer), accepted.peer.Port());
      startThread = books.threads < cap;
      if (startThread) {
        ++books.threads;
      } else {
        books.Queue(*entry);  // for the thread that frees first
      }
    }
    if (startThread) StartThread(entry, shared, refuse);
  }
  // Idle threads stop waiting on the listening socket before the caller may close it.
  std::unique_lock<std::mutex> hold(books.lock);
  books.accepting = false;
  books.queuedFlag.Set();
  while (books.idle > 0) books.changed.wait_for(hold, net::kStopCheckInterval);
  if (books.queued == 0) books.queuedFlag.Clear();
  if (books.threads > 0) return;  // they take what is still queued
  while (ListenerEntry* left = books.TakeQueued()) books.Erase(*left);  // closes it
}

void ListenerRunner::StartThread(ListenerEntry* entry, const std::shared_ptr<const Body>& body,
                                 const std::function<void(UniqueFd)>& refuse) {
  const bool started =
      start_([books = books_, entry, body]() { ServeConnections(books, entry, body); });
  if (started) return;
  WriteDebugLog(tag_, "Error starting thread");
  UniqueFd socket;
  {
    std::lock_guard<std::mutex> hold(books_->lock);
    socket = std::move(entry->socket);
    books_->Erase(*entry);
    --books_->threads;
    books_->changed.notify_all();
  }
  refuse(std::move(socket));
}
