// The held answers of every socket and the one thread that waits for their
// flushes (see flush_waiter.h). Batches are waited for in the order they were
// taken: tickets grow, so a later batch is most often covered by the sync the
// earlier one waited for, and one thread shares the syncs as well as many.
// The thread runs while there is something to wait for.
#include "smpp/flush_waiter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/deadline.h"
#include "platform/sleep.h"
#include "shared/frame/process_frame.h"
#include "smpp/library_frame.h"
#include "smpp/transport.h"

namespace corvale {
namespace {

enum class Wait { Waiting, Durable, NotDurable };

// How long the waiting thread stays for the next batch once none is left.
constexpr std::chrono::milliseconds kLinger{20};
// A gathering batch's wait begins this long after it was taken, so that the
// batches taken meanwhile share its sync: one sync for each of a few small
// batches stalls every file written on the file system meanwhile.
constexpr std::chrono::milliseconds kGather{20};
// The longest a reader waits for a batch's flush (the host's own wait has a
// shorter limit); past it the answers stay held, sent by a later read.
constexpr std::chrono::seconds kFlushedWait{150};

struct HeldBatch {
  int socket = -1;
  FlushedAnswers flushed;
  uint64_t connection = 0;
  Deadline gathered = Deadline::Now();  // the wait for it begins no sooner
  void* taken = nullptr;
  SMPPFlushWaitCallback wait = nullptr;
  Wait state = Wait::Waiting;  // under the waiter's lock
};

// Never destroyed: its thread may still wait while the process ends.
class Waiter {
 public:
  void Hold(int socket, std::unique_ptr<HeldBatch> batch) {
    std::lock_guard<std::mutex> lock(lock_);
    batch->socket = socket;
    if (batch->state == Wait::Waiting) {
      if (!running_) {
        running_ = true;
        std::thread([this] { Run(); }).detach();
      }
      queue_.push_back(batch.get());
      work_.notify_one();
    } else {
      WakeReaderLocked(socket);
    }
    held_[socket].push_back(std::move(batch));
  }

  bool Watch(int socket, net::WakeFlag* wake) {
    std::lock_guard<std::mutex> lock(lock_);
    watchers_[socket] = wake;
    const auto found = held_.find(socket);
    return found != held_.end() && !found->second.empty() && found->second.front()->state != Wait::Waiting;
  }

  void Unwatch(int socket) {
    std::lock_guard<std::mutex> lock(lock_);
    watchers_.erase(socket);
  }

  std::unique_ptr<FlushedAnswers> Next(int socket, bool wait) {
    std::unique_lock<std::mutex> lock(lock_);
    auto found = held_.find(socket);
    if (found == held_.end() || found->second.empty()) return nullptr;
    std::deque<std::unique_ptr<HeldBatch>>& held = found->second;
    HeldBatch* first = held.front().get();
    if (wait) (void)AwaitWithinLimit(changed_, lock, kFlushedWait, [first] { return first->state != Wait::Waiting; });
    if (first->state == Wait::Waiting) return nullptr;
    std::unique_ptr<HeldBatch> done = std::move(held.front());
    held.pop_front();
    if (held.empty()) held_.erase(found);
    lock.unlock();
    auto flushed = std::make_unique<FlushedAnswers>(std::move(done->flushed));
    flushed->durable = done->state == Wait::Durable;
    flushed->sameConnection = done->connection == ConnectionOf(socket);
    return flushed;
  }

  bool Holds(int socket) {
    std::lock_guard<std::mutex> lock(lock_);
    return held_.count(socket) != 0;
  }

 private:
  // Ends when nothing was left to wait for a short while: what the
  // callbacks keep per thread goes with it, and the next batch starts
  // another. A link that reads receipts steadily keeps the one thread.
  void Run() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!queue_.empty() || work_.wait_for(lock, kLinger, [this] { return !queue_.empty(); })) {
      HeldBatch* batch = queue_.front();
      queue_.pop_front();
      void* taken = batch->taken;
      SMPPFlushWaitCallback wait = batch->wait;
      const Deadline gathered = batch->gathered;
      lock.unlock();
      (void)SleepUntil(gathered, &StopRequested);  // a stop waits no longer
      const bool durable = wait(taken) == 0;
      lock.lock();
      // The socket's reader may take the batch away from here on.
      batch->state = durable ? Wait::Durable : Wait::NotDurable;
      WakeReaderLocked(batch->socket);
      changed_.notify_all();
    }
    running_ = false;
  }

  // A reader waiting on the socket learns that it has answers to send.
  void WakeReaderLocked(int socket) {
    const auto watcher = watchers_.find(socket);
    if (watcher != watchers_.end()) watcher->second->Set();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::condition_variable work_;  // a batch was queued
  bool running_ = false;
  std::deque<HeldBatch*> queue_;  // taken, not yet waited for (owned by held_)
  std::map<int, std::deque<std::unique_ptr<HeldBatch>>> held_;
  std::map<int, net::WakeFlag*> watchers_;  // readers waiting on their socket
};

Waiter& TheWaiter() {
  static Waiter* waiter = new Waiter;
  return *waiter;
}

}  // namespace

void HoldForFlush(int socket, std::vector<HeldAnswer> answers, bool pause, bool gather, uint64_t connection) {
  auto batch = std::make_unique<HeldBatch>();
  if (gather) batch->gathered = Deadline::After(kGather);
  batch->flushed.answers = std::move(answers);
  batch->flushed.pause = pause;
  batch->connection = connection != 0 ? connection : ConnectionOf(socket);
  // Without registered callbacks the receive callbacks waited themselves.
  const FlushCallbacks callbacks = RegisteredFlushCallbacks();
  if (callbacks.take != nullptr) batch->taken = callbacks.take();
  batch->wait = callbacks.wait;
  if (batch->taken == nullptr) batch->state = Wait::Durable;
  TheWaiter().Hold(socket, std::move(batch));
}

std::unique_ptr<FlushedAnswers> NextFlushed(int socket, bool wait) { return TheWaiter().Next(socket, wait); }

bool AnswersHeld(int socket) { return TheWaiter().Holds(socket); }

bool WatchFlushes(int socket, net::WakeFlag* wake) { return TheWaiter().Watch(socket, wake); }

void UnwatchFlushes(int socket) { TheWaiter().Unwatch(socket); }

}  // namespace corvale
