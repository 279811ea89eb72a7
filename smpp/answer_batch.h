// Answers to the messages Corvale's read loop took together, held back until
// the flush that covers what their callbacks stored: Hold takes what the
// callbacks stored and leaves the wait to the flush waiter (flush_waiter.h).
// Filled by the read loop's handlers (read_loop.h) and by the delivery
// threads (delivery_worker.h); the read loop sends them once flushed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "smpp/corvale.h"
#include "smpp/flush_waiter.h"

namespace corvale {

// An accepting answer whose flush failed goes out with its temporary error
// instead.
class AnswerBatch {
 public:
  // A response carrying a message id. status 0 waits for the flush and
  // becomes failStatus (message id empty) when the flush fails; a refusal
  // with pauseOnRefusal makes the batch go out after a 1-second pause.
  void Add(int socket, SMPPSession session, uint32_t responseId, uint32_t status, uint32_t sequence,
           std::string messageId, uint32_t failStatus, bool pauseOnRefusal);
  // A delivery handed to the socket's delivery thread (delivery_worker.h);
  // whoever holds the batch releases the socket's deliveries with it
  // (TakeQueued), so that those read together share one flush.
  void AddQueued(int socket) { queuedOn_ = socket; }
  [[nodiscard]] int TakeQueued() { return std::exchange(queuedOn_, -1); }
  bool empty() const { return answers_.empty() && queuedOn_ < 0; }
  size_t size() const { return answers_.size(); }
  // Hands the answers to the flush waiter; they are gone from the batch afterwards.
  // connection: the socket's (ConnectionOf) when its messages were read, 0 for now.
  void Hold(uint64_t connection = 0);

 private:
  std::vector<HeldAnswer> answers_;
  bool pause_ = false;
  int queuedOn_ = -1;
};

}  // namespace corvale
