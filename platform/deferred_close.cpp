// Background closing of deleted files' descriptors. See deferred_close.h.
#include "platform/deferred_close.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/descriptor_limit.h"
#include "platform/sleep.h"

namespace {

// Several at once: a device takes discards in parallel far faster than one
// after another. One more is woken for each kPerCloser waiting; an awake one
// lingers a little before it sleeps, so a busy queue costs a wake per linger,
// not one per file.
constexpr int kClosers = 8;
constexpr size_t kMaxWaiting = 128;
constexpr size_t kPerCloser = 4;
constexpr std::chrono::milliseconds kLinger{2};
// How long a sleeping closer waits before it looks again (at the stop).
constexpr std::chrono::seconds kIdleLook{1};
// A pass holds at most this many spent descriptors, and at most an eighth of
// the descriptor limit: the rest of the limit stays for listeners, queues
// and links.
constexpr size_t kMostHeldAfterPass = 4096;

size_t PassShare() { return std::min(kMostHeldAfterPass, DescriptorLimit() / 8); }

class Closers {
 public:
  Closers() {
    std::lock_guard<std::mutex> held(lock_);
    for (int i = 0; i < kClosers; ++i) {
      try {
        std::thread([this] { Run(); }).detach();
        ++sleeping_;
      } catch (const std::system_error&) {
        break;  // with none, every descriptor is closed by its caller
      }
    }
  }

  bool Take(UniqueFd& fd) {
    std::lock_guard<std::mutex> held(lock_);
    if (sleeping_ + awake_ == 0 || waiting_.size() >= kMaxWaiting) return false;
    waiting_.push_back(std::move(fd));
    WakeForWaiting();
    return true;
  }

  // A pass's spent descriptors, all or none. Kept apart from CloseLater's
  // bound, so that a pass's backlog never sends other queues' closes back
  // onto their own threads; a backlog of passes already as large as one
  // pass's share is closed by the caller.
  bool TakeAll(std::vector<UniqueFd>& fds) {
    std::lock_guard<std::mutex> held(lock_);
    if (sleeping_ + awake_ == 0 || fromPasses_.size() >= PassShare()) return false;
    for (UniqueFd& fd : fds) fromPasses_.push_back(std::move(fd));
    fds.clear();
    WakeForWaiting();
    return true;
  }

  // Around a fork: the child has none of the threads, so it closes its
  // descriptors itself.
  void BeforeFork() { lock_.lock(); }
  void AfterForkInParent() { lock_.unlock(); }
  void AfterForkInChild() {
    sleeping_ = awake_ = calls_ = 0;
    lock_.unlock();
  }

 private:
  // Sleeps until called, looking at the process's stop now and then: from
  // the stop on, closers that are not called retire, and callers close their
  // descriptors themselves once none is left.
  void Run() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      if (WaitCondition(sleep_, held, Deadline::After(kIdleLook), nullptr, [this] { return calls_ > 0; }) !=
          WaitEnd::kReady) {
        const net::StopFlag stop = ProcessStopFlag();
        if (stop == nullptr || stop->load() == 0) continue;
        --sleeping_;
        return;
      }
      --calls_;
      while (Waiting() > 0 || linger_.wait_for(held, kLinger, [this] { return Waiting() > 0; })) {
        std::deque<UniqueFd>& from = waiting_.empty() ? fromPasses_ : waiting_;
        UniqueFd fd = std::move(from.front());
        from.pop_front();
        held.unlock();
        fd.reset();
        held.lock();
      }
      --awake_;
      ++sleeping_;
    }
  }

  // One more closer for each kPerCloser waiting; with lock_ held.
  void WakeForWaiting() {
    while (sleeping_ > 0 && Waiting() > kPerCloser * awake_) {
      --sleeping_;
      ++awake_;
      ++calls_;
      sleep_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable sleep_;   // sleeping closers, woken by calls
  std::condition_variable linger_;  // never signalled: an awake closer's pause
  size_t Waiting() const { return waiting_.size() + fromPasses_.size(); }

  std::deque<UniqueFd> waiting_;     // from CloseLater, at most kMaxWaiting
  std::deque<UniqueFd> fromPasses_;  // handed over by passes
  size_t sleeping_ = 0;
  size_t awake_ = 0;
  size_t calls_ = 0;  // wakes asked for and not yet taken
};

Closers& TheClosers() {
  // Never destroyed: its threads run until the process ends.
  static Closers* closers = [] {
    auto* c = new Closers;
    ::pthread_atfork([] { TheClosers().BeforeFork(); }, [] { TheClosers().AfterForkInParent(); },
                     [] { TheClosers().AfterForkInChild(); });
    return c;
  }();
  return *closers;
}

}  // namespace

void CloseLater(UniqueFd fd) {
  if (!TheClosers().Take(fd)) fd.reset();
}

ClosesAfterPass::ClosesAfterPass() : budget_(PassShare()) {}

void ClosesAfterPass::Add(UniqueFd fd) {
  if (held_.size() >= budget_) return CloseLater(std::move(fd));
  held_.push_back(std::move(fd));
}

void ClosesAfterPass::HandOver() {
  if (held_.empty() || TheClosers().TakeAll(held_)) return;
  held_.clear();  // no closer: closed here
}
