// Acknowledgements that share one group flush: a protocol read loop that
// takes several messages before it answers any of them lets the routines
// that store them leave the wait for the flush to it. The routines enter
// each published file here; the loop waits once for all of them before it
// answers. Used by the SMPP server intake and the inbound sink, with the
// SMPP library's read loop doing the wait.
#pragma once

#include <functional>
#include <string>

#include "platform/file_publish.h"

namespace flush_batch {

// While one lives on a thread (and on is true), AwaitOrDefer on that thread
// enters files into the thread's batch instead of waiting.
class Deferral {
 public:
  explicit Deferral(bool on);
  ~Deferral();
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;

 private:
  bool previous_;
};

bool Deferring();

// The published file at path with its ticket: waited for now (false when the
// sync failed: the file is withdrawn and onWithdrawn run), or, while the
// thread defers, entered into its batch (true; AwaitBatch decides).
// onWithdrawn undoes what was counted or charged for the file.
[[nodiscard]] bool AwaitOrDefer(const std::string& path, FlushTicket ticket,
                                std::function<void()> onWithdrawn = {});

// Waits for every file the thread entered since the last call. True when all
// are durable; otherwise every one of them is withdrawn (deleted unless a
// reader already holds it, then its onWithdrawn run), so that the peer's
// retry makes no second copy. The batch is empty afterwards.
[[nodiscard]] bool AwaitBatch();

// Files waiting in the thread's batch.
size_t BatchSize();

}  // namespace flush_batch
