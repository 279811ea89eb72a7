// Acknowledgements that share one group flush: a protocol read loop that
// takes several messages before it answers any of them lets the routines
// that store them leave the wait for the flush to it. The routines enter
// each published file here; the loop waits once for all of them before it
// answers. Used by the SMPP server intake and the inbound sink, with the
// SMPP library's read loop doing the wait; the web's text kind gathers its
// log lines as carried work.
#pragma once

#include <functional>
#include <memory>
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

// The thread's batch taken whole, to be waited for on any thread: its
// carried work is done first (so before any answer), and the thread's batch
// is empty afterwards. Null when no file was entered.
class Taken;
struct TakenDeleter {
  void operator()(Taken* t) const;
};
using TakenBatch = std::unique_ptr<Taken, TakenDeleter>;
[[nodiscard]] TakenBatch TakeBatch();
// AwaitBatch for a taken batch.
[[nodiscard]] bool AwaitTaken(TakenBatch batch);

// Files waiting in the thread's batch.
size_t BatchSize();

// Work that a deferring thread gathers over its batch and does once, just
// before the batch's wait (so before any answer), or when the thread ends
// without one: e.g. the log lines and counts of its messages, written with
// one lock of each file instead of one per message. One object of each type
// per thread and batch.
class Carried {
 public:
  virtual ~Carried() = default;
  virtual void Run() = 0;
};
Carried* FindCarried(const void* kind);
void AddCarried(const void* kind, std::unique_ptr<Carried> work);
// Runs and removes every carried work of the thread (AwaitBatch does first).
void RunCarried();

template <class T>
inline const char kCarriedKind = 0;

// The thread's carried work of type T, if any.
template <class T>
T* FindCarriedWork() {
  return static_cast<T*>(FindCarried(&kCarriedKind<T>));
}

// The thread's carried work of type T, made when missing.
template <class T>
T& CarriedWork() {
  if (T* found = FindCarriedWork<T>()) return *found;
  auto work = std::make_unique<T>();
  T& ref = *work;
  AddCarried(&kCarriedKind<T>, std::move(work));
  return ref;
}

}  // namespace flush_batch
