// The SMPP link's windowed submissions: the library's job record as a job of
// the link thread's window (window_queue.h), and the names that window
// traces under. Used by the SMPP branch.
#pragma once

#include <cstdint>

#include "gateway/links/window_queue.h"
#include "smpp/corvale.h"

// The job is lent to SMPPSubmitMessageAsync by address; the library sets
// done (atomically) as its last write and reads cancel atomically.
class SmppWindowJob : public WindowJob {
 public:
  explicit SmppWindowJob(const CorvaleApi* api) : api_(api) {}

  bool Done() const override;
  void Cancel() override;
  // Status 0: sent, with the SMSC's message id (the library recorded the id
  // mapping itself); else the library's error text. Throttled by status 88.
  SendResult Result(bool& throttled) const override;
  const char* TraceId() const override { return job.localMessageId; }

  // Fills the job from the held message; the library wakes queue when done.
  void Fill(const LinkThread& t, const ClaimedMessage& m, uint32_t commandTimeout, WindowQueue& queue);

  SMPPSubmitAsyncJob job{};

 private:
  const CorvaleApi* api_;  // for the error texts
};

// "SMPPSubmitAsyncQ", "CheckSmppSubmitAsyncQ", "ThreadSmppSubmitAsyncHelper".
extern const WindowNames kSmppWindowNames;
