// Answers of Corvale's read loop held for their flush: the answers to the
// messages the loop took together wait on their connection while one thread
// of the library waits (through the registered flush callbacks) for the sync
// of what their receive callbacks stored, so that the loop reads on, and
// completes submissions, meanwhile. Used by read_loop.cpp, which sends them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/net.h"
#include "smpp/corvale.h"

namespace corvale {

// A response carrying a message id, held for the flush of its message.
struct HeldAnswer {
  int socket;
  SMPPSession session;
  uint32_t responseId, status, sequence, failStatus;
  std::string messageId;
};

// The answers of one batch, once their wait is over.
struct FlushedAnswers {
  std::vector<HeldAnswer> answers;
  bool pause = false;       // a refusal among them: they go out after the pause
  bool durable = true;      // false: the accepting ones go out with their failStatus
  bool sameConnection = true;  // false: the socket was closed and its number reused since
};

// Takes what the receive callbacks stored on this thread (the registered
// take callback) and holds the answers on their socket until its wait is
// done. Nothing to wait for (no callbacks, or nothing stored): done at once.
// With gather, the wait begins a little later, so that the batches taken
// meanwhile share its sync. connection: the socket's (ConnectionOf) when the
// messages were read, 0 for now.
void HoldForFlush(int socket, std::vector<HeldAnswer> answers, bool pause, bool gather, uint64_t connection = 0);

// The socket's oldest held batch once its wait is over (with wait, after
// waiting for it, within a limit), taken off; nothing when none is held or it
// still waits.
[[nodiscard]] std::unique_ptr<FlushedAnswers> NextFlushed(int socket, bool wait);

// True while answers are held on the socket.
[[nodiscard]] bool AnswersHeld(int socket);

// The reading thread's wake-up while it waits on the socket with answers
// held: from now until UnwatchFlushes, a batch of the socket whose wait ends
// (or that needed none) sets wake. True when one is done already, and the
// reader need not wait for it. One reader a socket.
[[nodiscard]] bool WatchFlushes(int socket, net::WakeFlag* wake);
void UnwatchFlushes(int socket);

}  // namespace corvale
