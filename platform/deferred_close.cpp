// Background closing of deleted files' descriptors. See deferred_close.h.
#include "platform/deferred_close.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Several at once: a device takes discards in parallel far faster than one
// after another.
constexpr int kClosers = 8;
constexpr size_t kMaxWaiting = 128;

class Closers {
 public:
  bool Take(UniqueFd& fd) {
    std::lock_guard<std::mutex> held(lock_);
    if (running_ == 0 || owner_ != ::getpid() || waiting_.size() >= kMaxWaiting) return false;
    waiting_.push_back(std::move(fd));
    ready_.notify_one();
    return true;
  }

  Closers() : owner_(::getpid()) {
    for (int i = 0; i < kClosers; ++i) {
      try {
        std::thread([this] { Run(); }).detach();
        ++running_;
      } catch (const std::system_error&) {
        break;  // with none, every descriptor is closed by its caller
      }
    }
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      ready_.wait(held, [this] { return !waiting_.empty(); });
      UniqueFd fd = std::move(waiting_.front());
      waiting_.pop_front();
      held.unlock();
      fd.reset();
      held.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<UniqueFd> waiting_;
  const pid_t owner_;  // a forked child has none of the threads
  int running_ = 0;
};

}  // namespace

void CloseLater(UniqueFd fd) {
  // Never destroyed: its threads run until the process ends.
  static Closers* closers = new Closers;
  if (!closers->Take(fd)) fd.reset();
}
