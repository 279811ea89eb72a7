// The process's budget of request buffers (see buffer_budget.h).
#include "shared/http/buffer_budget.h"

#include <condition_variable>
#include <mutex>

#include "platform/sleep.h"
#include "shared/frame/process_frame.h"

namespace buffer_budget {
namespace {

// Keeps two process-wide ledgers, memory and disk, each a mutex-guarded count of bytes held
// against a limit. Hold::GrowTo asks only for the growth of its share and waits on the condition
// variable until it fits, the deadline passes or a stop comes. Reset and a new limit wake every
// waiter to test again.
struct Books {
  explicit Books(size_t bytes) : limit(bytes) {}
  std::mutex lock;
  std::condition_variable freed;
  size_t inUse = 0;
  size_t limit;
};

Books& TheBooks(Pool pool) {
  // They outlive every server thread at exit.
  static Books* memory = new Books(kDefaultBytes);
  static Books* disk = new Books(kDefaultDiskBytes);
  return pool == Pool::kDisk ? *disk : *memory;
}

}  // namespace

bool Hold::GrowTo(size_t bytes, const Deadline& until) {
  if (bytes <= bytes_) return true;
  Books& books = TheBooks(pool_);
  std::unique_lock<std::mutex> hold(books.lock);
  // Only the growth is charged: a share of 4096 grown to 10000 asks 5904 more.
  const size_t more = bytes - bytes_;
  // Fails at once, since no freeing could ever make room.
  if (bytes > books.limit) return false;
  if (WaitCondition(books.freed, hold, until, &StopRequested,
                    [&] { return books.inUse + more <= books.limit; }) != WaitEnd::kReady) {
    return false;
  }
  books.inUse += more;
  bytes_ = bytes;
  return true;
}

void Hold::Reset() {
  if (bytes_ == 0) return;
  Books& books = TheBooks(pool_);
  {
    std::lock_guard<std::mutex> guard(books.lock);
    books.inUse -= bytes_;
  }
  bytes_ = 0;
  // All waiters, not one: each needs a different amount, so any may now fit.
  books.freed.notify_all();
}

size_t InUse(Pool pool) {
  Books& books = TheBooks(pool);
  std::lock_guard<std::mutex> guard(books.lock);
  return books.inUse;
}

size_t Limit(Pool pool) {
  Books& books = TheBooks(pool);
  std::lock_guard<std::mutex> guard(books.lock);
  return books.limit;
}

void SetLimitForTests(size_t bytes, Pool pool) {
  Books& books = TheBooks(pool);
  {
    std::lock_guard<std::mutex> guard(books.lock);
    books.limit = bytes;
  }
  books.freed.notify_all();
}

}  // namespace buffer_budget
