// The delivery threads (see delivery_worker.h): one per socket with
// deliveries released, ending once its queue stayed empty a short while. A
// thread takes what is released at once, hands each delivery to its callback
// and holds the answers of all of them for one flush wait, as the read loop
// did when it decoded them itself.
#include "smpp/delivery_worker.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shared/frame/process_frame.h"
#include "smpp/answer_batch.h"
#include "smpp/debug_log.h"
#include "smpp/delivery.h"
#include "smpp/library_frame.h"
#include "smpp/pdu_reader.h"
#include "smpp/transport.h"

namespace corvale {
namespace {

// Deliveries (and their octets) a socket may have queued before its reader
// waits: bounds the memory a peer that does not wait for its answers can
// take. A peer that keeps a window never comes near: its deliveries are
// answered only once stored. Below that, submit responses read behind a run
// of deliveries never wait for them to be stored.
constexpr size_t kQueueLimit = 4096;
constexpr size_t kQueueOctets = size_t{1} << 20;
// The longest a reader waits for room in a full queue before it refuses the
// delivery for now (the peer delivers it again), and for the socket's
// deliveries to be stored (their callbacks wait for no more than the host's
// own limits).
constexpr std::chrono::seconds kRoomWait{30};
constexpr std::chrono::seconds kStoredWait{150};
// Handled deliveries whose buffers are kept for reuse.
constexpr size_t kSpareLimit = 256;
// How long a thread stays for the next delivery once its queue is empty.
constexpr std::chrono::milliseconds kLinger{20};
// How often a thread with an empty queue looks for released deliveries. It
// looks rather than being woken: a wake is a system call on the reading
// thread for every delivery, and the answers wait some milliseconds for their
// flush in any case.
constexpr std::chrono::milliseconds kLook{1};

struct Delivery {
  uint64_t connection;  // the socket's when the delivery was read: its number may be reused since
  SMPPSession session;
  bool hasSection;
  std::string section;
  uint32_t responseId, sequence;
  std::vector<uint8_t> pdu;
};

// A handled delivery's buffers are kept for the next one read: they were
// allocated by the reading thread, and freeing them on the socket's thread
// would contend with the reader for its allocator's lock at every receipt.
struct SocketDeliveries {
  std::vector<Delivery> gathering;  // read together, not yet released
  std::vector<Delivery> queued;
  std::vector<Delivery> spare;      // handled, buffers kept for reuse
  size_t octets = 0;                // of the PDUs gathering and queued
  size_t handling = 0;  // taken off the queue, answers not yet held
  bool running = false;
};

// Never destroyed: its threads may still run while the process ends.
class Workers {
 public:
  bool Queue(int socket, SMPPSession session, const char* section, uint32_t responseId, uint32_t sequence,
             std::span<const uint8_t> pdu) {
    const uint64_t connection = ConnectionOf(socket);
    std::unique_lock<std::mutex> lock(lock_);
    SocketDeliveries& s = sockets_[socket];
    const auto room = [&s] { return s.queued.size() < kQueueLimit && s.octets < kQueueOctets; };
    // Nothing of it is stored yet: after the limit, or at a stop, it is refused for now.
    if (WaitCondition(changed_, lock, Deadline::After(kRoomWait), &StopRequested, [&] { return room() || HostStopping(); }) !=
            WaitEnd::kReady ||
        !room()) {
      return false;
    }
    if (s.spare.empty()) {
      s.gathering.emplace_back();
    } else {
      s.gathering.push_back(std::move(s.spare.back()));
      s.spare.pop_back();
    }
    Delivery& d = s.gathering.back();
    d.connection = connection;
    d.session = session;
    d.hasSection = section != nullptr;
    d.section.assign(section != nullptr ? section : "");
    d.responseId = responseId;
    d.sequence = sequence;
    d.pdu.assign(pdu.begin(), pdu.end());
    s.octets += pdu.size();
    if ((s.gathering.size() < kQueueLimit && s.octets < kQueueOctets) || !ReleaseLocked(socket, s)) return true;
    lock.unlock();
    work_.notify_all();
    return true;
  }

  // The socket's thread finds them within kLook.
  void Release(int socket) {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = sockets_.find(socket);
    if (found != sockets_.end()) (void)ReleaseLocked(socket, found->second);
  }

  void Await(int socket) {
    std::unique_lock<std::mutex> lock(lock_);
    auto found = sockets_.find(socket);
    if (found == sockets_.end()) return;
    if (ReleaseLocked(socket, found->second)) work_.notify_all();
    // Bounded: answers of deliveries still being stored go out with a later read.
    (void)AwaitWithinLimit(changed_, lock, kStoredWait, [&] {
      auto now = sockets_.find(socket);
      return now == sockets_.end() || (now->second.queued.empty() && now->second.handling == 0);
    });
  }

  bool Pending(int socket) {
    std::lock_guard<std::mutex> lock(lock_);
    auto found = sockets_.find(socket);
    if (found == sockets_.end()) return false;
    const SocketDeliveries& s = found->second;
    return !s.gathering.empty() || !s.queued.empty() || s.handling != 0;
  }

 private:
  // True when the caller is to wake the threads (work_).
  bool ReleaseLocked(int socket, SocketDeliveries& s) {
    if (s.gathering.empty()) return false;
    for (Delivery& d : s.gathering) s.queued.push_back(std::move(d));
    s.gathering.clear();
    if (!s.running) {
      s.running = true;
      std::thread([this, socket] { Run(socket); }).detach();
    }
    return true;
  }

  void Run(int socket) {
    std::vector<Delivery> taken;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      SocketDeliveries& s = sockets_[socket];
      const auto lingerEnd = std::chrono::steady_clock::now() + kLinger;
      while (s.queued.empty() && std::chrono::steady_clock::now() < lingerEnd) (void)work_.wait_for(lock, kLook);
      if (s.queued.empty()) {
        s.running = false;
        if (s.gathering.empty()) sockets_.erase(socket);
        changed_.notify_all();
        return;
      }
      taken.swap(s.queued);
      s.handling = taken.size();
      for (const Delivery& d : taken) s.octets -= d.pdu.size();
      changed_.notify_all();  // room in the queue
      lock.unlock();
      Handle(socket, taken);
      lock.lock();
      SocketDeliveries& after = sockets_[socket];
      for (Delivery& d : taken) {
        if (after.spare.size() >= kSpareLimit) break;
        after.spare.push_back(std::move(d));
      }
      taken.clear();
      after.handling = 0;
      changed_.notify_all();
    }
  }

  static void Handle(int socket, std::vector<Delivery>& taken) {
    AnswerBatch answers;
    uint64_t connection = taken.front().connection;
    for (Delivery& d : taken) {
      if (d.connection != connection) {  // a connection's answers never go out on the next one's
        answers.Hold(connection);
        connection = d.connection;
      }
      PduCheck result = DecodeDelivery(d.hasSection ? d.section.c_str() : nullptr, d.pdu);
      if (!result && result.status != ESME_RX_T_APPN) {
        LoopTrace(socket, "SMPP Debug:  deliver message does not decode, refused: " + result.reason);
      }
      answers.Add(socket, d.session, d.responseId, result.status, d.sequence, "", ESME_RX_T_APPN, false);
    }
    answers.Hold(connection);
  }

  std::mutex lock_;
  std::condition_variable work_;     // a delivery was queued
  std::condition_variable changed_;  // room in a queue, or a queue done
  std::map<int, SocketDeliveries> sockets_;
};

Workers& TheWorkers() {
  static Workers* workers = new Workers;
  return *workers;
}

}  // namespace

bool QueueDelivery(int socket, SMPPSession session, const char* section, uint32_t responseId, uint32_t sequence,
                   std::span<const uint8_t> pdu) {
  return TheWorkers().Queue(socket, session, section, responseId, sequence, pdu);
}

void ReleaseDeliveries(int socket) { TheWorkers().Release(socket); }

void AwaitDeliveries(int socket) { TheWorkers().Await(socket); }

bool DeliveriesPending(int socket) { return TheWorkers().Pending(socket); }

}  // namespace corvale
