// Windowed submissions of Corvale: the outstanding jobs of each socket slot
// and their completion by response, time-out, cancellation or a lost link.
// The senders, the read loop and SMPPYield call in here.
#pragma once

#include <cstdint>
#include <span>

#include "smpp/corvale.h"

namespace corvale {

// With a response (submit_sm_resp or data_sm_resp): completes the job it
// answers. Without one (empty span): completes every cancelled job of the
// socket's slot and every overdue job of the socket with status -3. Returns 1
// when a job was completed, 0 otherwise.
int CheckSmppSubmitAsyncQ(int socket, std::span<const uint8_t> response);

// The link of `socket` is gone (closed, failed, unbound or bound afresh): its
// outstanding jobs can get no response and are completed with status -3.
void FailOutstandingSubmits(int socket);

// Appends a sent job (socket, sequence, submit time set) to its slot's list.
void AppendOutstandingJob(SMPPSubmitAsyncJob* job);

// Completes a job that never entered the list (nothing or not all was sent).
void CompleteUnsentJob(SMPPSubmitAsyncJob* job, int32_t status);

// Number of jobs outstanding on `socket` (tests and benchmarks).
int OutstandingSubmits(int socket);
// True while a job is outstanding on `socket`: its link is submitting.
bool SubmitsOutstanding(int socket);

}  // namespace corvale
