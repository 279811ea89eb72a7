// Answers written after their hold by one thread (see held_answers.h).
#include "shared/http/held_answers.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/deadline.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "platform/unique_fd.h"
#include "shared/frame/process_frame.h"
#include "shared/http/http_connection.h"

namespace held_answers {
namespace {

// The held answer is small and the socket's buffer empty: a client that
// does not read still takes it at once, so one slow peer cannot stall the rest.
constexpr std::chrono::milliseconds kWriteWait{200};

struct Held {
  std::unique_ptr<net::Stream> stream;
  UniqueFd socket;
  std::string peer;
  std::string bytes;
};

struct Books {
  std::mutex lock;
  std::condition_variable changed;
  std::multimap<Deadline::Clock::time_point, Held> due;  // soonest first
  std::unordered_map<std::string, size_t> from;
  bool running = false;  // the writer thread is alive
};

Books& TheBooks() {
  static Books* books = new Books;  // outlives the writer thread at exit
  return *books;
}

void Send(Held& held) {
  (void)SendOnStream(*held.stream, held.bytes, Deadline::After(kWriteWait));  // a client gone is no matter
  held.stream.reset();  // ends a TLS session before the socket goes
  (void)net::Shutdown(held.socket.get(), net::Shut::kSending);  // a client gone is no matter
  held.socket.reset();
}

// Takes the answers that are due (all of them once a stop is asked).
std::vector<Held> TakeDue(Books& books, bool all) {
  std::vector<Held> ready;
  const SteadyTime now = SteadyNow();
  while (!books.due.empty() && (all || books.due.begin()->first <= now)) {
    Held held = std::move(books.due.begin()->second);
    books.due.erase(books.due.begin());
    const auto count = books.from.find(held.peer);
    if (count != books.from.end() && --count->second == 0) books.from.erase(count);
    ready.push_back(std::move(held));
  }
  return ready;
}

void Writer() {
  ThreadFrame frame("HeldAnswers");
  Books& books = TheBooks();
  std::unique_lock<std::mutex> hold(books.lock);
  for (;;) {
    const bool stopping = StopRequested.load();
    std::vector<Held> ready = TakeDue(books, stopping);
    if (!ready.empty()) {
      hold.unlock();
      for (Held& held : ready) Send(held);
      hold.lock();
      continue;
    }
    if (stopping || books.due.empty()) break;
    // Until the soonest is due, a new one comes, or a stop.
    const size_t waiting = books.due.size();
    const SteadyTime soonest = books.due.begin()->first;
    (void)WaitCondition(books.changed, hold, Deadline::At(soonest), &StopRequested,
                        [&] { return books.due.size() != waiting || books.due.begin()->first != soonest; });
  }
  books.running = false;
}

}  // namespace

void Hold(std::unique_ptr<net::Stream> stream, UniqueFd socket, const std::string& peer, std::string bytes,
          std::chrono::milliseconds hold) {
  Held held{std::move(stream), std::move(socket), peer, std::move(bytes)};
  Books& books = TheBooks();
  {
    std::lock_guard<std::mutex> guard(books.lock);
    if (!StopRequested.load()) {
      if (!books.running) {
        try {
          std::thread(Writer).detach();
          books.running = true;
        } catch (const std::system_error&) {
          // no thread: answered at once below
        }
      }
      if (books.running) {
        ++books.from[peer];
        books.due.emplace(Deadline::After(hold).When(), std::move(held));
        books.changed.notify_all();
        return;
      }
    }
  }
  Send(held);  // stopping, or no thread to wait with
}

size_t HeldInAll() {
  Books& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  return books.due.size();
}

size_t HeldFrom(const std::string& peer) {
  Books& books = TheBooks();
  std::lock_guard<std::mutex> guard(books.lock);
  const auto count = books.from.find(peer);
  return count == books.from.end() ? 0 : count->second;
}

bool Full(const std::string& peer) { return HeldInAll() >= kMostHeld || HeldFrom(peer) >= kMostHeldFrom; }

}  // namespace held_answers
