// The window of one link thread: submissions lent to a protocol library that
// completes them later, each holding its queue file, and the completion
// threads that record their outcomes. The protocol's job type derives from
// WindowJob; the SMPP link's is in smpp_window.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>

#include "gateway/core/gateway_threads.h"
#include "gateway/links/link_thread.h"

// One submission lent to the library. The object stays where it was made
// until the queue frees it: the library writes into it until it is done.
class WindowJob {
 public:
  virtual ~WindowJob() = default;
  // The library completed the job and no longer writes it.
  virtual bool Done() const = 0;
  // Asks the library to complete the job at once.
  virtual void Cancel() = 0;
  // The outcome of a done job; throttled is set when the SMSC asked the link
  // to hold back.
  virtual SendResult Result(bool& throttled) const = 0;
  // What the completion trace names the job by.
  virtual const char* TraceId() const = 0;

  // The held queue file; empty once the queue let it go (LetGoOutstanding).
  std::unique_ptr<ClaimedMessage> message;
};

// The trace tags and the completion threads' name, each protocol's own.
struct WindowNames {
  const char* queue;   // "Depth %zu" when a job is added or taken off
  const char* check;   // the id of each job taken off
  const char* helper;  // the completion threads
};

// Shared (shared_ptr) by the link thread and its completion threads, so a
// completion thread that starts or ends late never touches a freed queue.
// The job lists of every queue are guarded by one process-wide lock; the
// flags are plain words of one writer.
class WindowQueue {
 public:
  WindowQueue(OutcomeRules rules, WindowNames names);

  void Add(std::unique_ptr<WindowJob> job);
  // Asks the library to complete every queued job.
  void CancelAll();
  // Jobs added and not yet taken off: the window in use.
  size_t Depth();
  // Records up to n + 1 outcomes: first of the jobs FreePlace handed over,
  // then of done jobs it takes off the window in submission order. Returns
  // the number recorded.
  unsigned Complete(unsigned n);
  // For the link thread with a full window: takes the first done job off
  // and hands its outcome to the completion threads, so that the next
  // submission need not wait for it to be recorded; with backlog jobs
  // already waiting for theirs, records it here instead. False when no job
  // was done.
  bool FreePlace(size_t backlog);
  // A completion thread: completes jobs until the stop flag or the process
  // stop, waking on the wake event.
  void RunCompletionThread();
  // Lets go of the files of the jobs the library still holds, and of any
  // handed over and not yet recorded (released unchanged, so they are sent
  // again later: at least once, never lost), and keeps the queue for the
  // rest of the process, since the library may still write the jobs and
  // signal the queue. For a window that could not be closed.
  static void Abandon(const std::shared_ptr<WindowQueue>& queue, std::string_view link);
  // The library's wake routine; context is the queue. It runs on the thread
  // that reads the link's socket, the link thread, where waking a sleeping
  // helper is a system call: while that thread keeps sending, the helpers are
  // signalled once per wakeBatch completed jobs (done jobs wait in the window
  // meanwhile, or the link thread takes them off itself). Before it waits or
  // turns to anything slow it sets the batch to 1 and calls FlushWake.
  static void Wake(void* context);
  // Signals the helpers when completions are held back.
  void FlushWake();

  std::atomic<int> running{0};    // completion threads alive
  std::atomic<int> stop{0};
  std::atomic<int> throttled{0};  // the last completed job asked to hold back
  std::atomic<unsigned> wakeBatch{1};
  WakeEvent wake;
  // Signalled when a completion thread starts or ends.
  WakeEvent progress;

 private:
  OutcomeRules rules_;
  WindowNames names_;
  std::unique_ptr<WindowJob> TakeOffLocked(bool& fromWindow);
  void TracedTakeOff(const WindowJob& job, size_t depth);
  void Record(WindowJob& job);

  std::deque<std::unique_ptr<WindowJob>> jobs_;        // in submission order
  std::deque<std::unique_ptr<WindowJob>> handedOver_;  // off the window, outcome not yet recorded
  std::atomic<unsigned> unsignalled_{0};         // completions the helpers were not yet signalled for
};
