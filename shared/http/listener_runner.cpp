// The capped listener runner (see listener_runner.h).
#include "shared/http/listener_runner.h"

#include <sys/socket.h>
#include <unistd.h>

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

// Connections held by every runner of the process, against the descriptor budget.
std::atomic<size_t> g_heldConnections{0};

}  // namespace

struct ListenerBooks {
  struct Entry {
    uint64_t id;
    int socket;
    std::string peer;
    bool pending = true;
    bool ended = false;  // shut down for a newer connection; its thread is on its way out
  };
  mutable std::mutex lock;  // guards everything below
  std::condition_variable threadEnded;
  std::list<Entry> entries;  // oldest first
  uint64_t nextId = 1;
  int threads = 0;

  bool Live(const Entry& e) const { return e.pending && !e.ended; }

  // Ends the oldest live pending connection (of peer when given); false when there is none.
  bool EndOldest(const std::string* peer) {
    for (Entry& e : entries) {
      if (!Live(e) || (peer && e.peer != *peer)) continue;
      e.ended = true;
      // Wakes its thread's reads and writes; the number stays ours until Release.
      ::shutdown(e.socket, SHUT_RDWR);
      return true;
    }
    return false;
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
    const size_t limit = DescriptorLimit();
    const size_t budget = limit > 2 * kDescriptorReserve ? limit - kDescriptorReserve : limit / 2;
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
                                       std::string peer)
    : books_(std::move(books)), id_(id), socket_(socket), peer_(std::move(peer)) {}

ListenerConnection::~ListenerConnection() { Release(); }

void ListenerConnection::Established() {
  std::lock_guard<std::mutex> hold(books_->lock);
  for (ListenerBooks::Entry& e : books_->entries) {
    if (e.id == id_) e.pending = false;
  }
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
  // Threads may outlive this call (they end on the stop too): each holds the body.
  const auto shared = std::make_shared<const std::function<void(ListenerConnection&)>>(body);
  while (!StopRequested.load()) {
    {
      // A free thread slot first: until then the backlog holds new clients.
      std::unique_lock<std::mutex> hold(books.lock);
      if (!books.threadEnded.wait_for(hold, net::kStopCheckInterval,
                                      [&] { return books.threads < limits_.threadCap || StopRequested.load(); })) {
        continue;
      }
    }
    if (StopRequested.load()) break;
    net::Opened accepted = net::Accept(listenSocket, Deadline::After(kAcceptWait), &StopRequested);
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
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> hold(books.lock);
      books.MakeRoom(peer, limits_);
      id = books.nextId++;
      books.entries.push_back({id, socket, peer});
      g_heldConnections.fetch_add(1);
      ++books.threads;
    }
    auto connection = std::make_shared<ListenerConnection>(books_, id, socket, std::move(peer));
    std::shared_ptr<ListenerBooks> kept = books_;
    const bool started = start_([connection, kept, shared]() mutable {
      (*shared)(*connection);
      connection->Release();
      connection.reset();
      std::lock_guard<std::mutex> hold(kept->lock);
      --kept->threads;
      kept->threadEnded.notify_all();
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
