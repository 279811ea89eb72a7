// Completion of windowed submits. A job is in exactly one slot list from the
// moment its PDU went out until it is completed; completion unlinks it under
// the slot's lock, records the id mapping outside the lock and then hands the
// job back by setting `done` (after reading the wake routine, since the
// caller may free the job as soon as `done` is 1).
#include "smpp/submit_window.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "shared/text/text_util.h"
#include "shared/frame/trace_log.h"
#include "smpp/debug_log.h"
#include "smpp/pdu.h"
#include "smpp/settings.h"
#include "smpp/socket_slots.h"

namespace corvale {
namespace {

constexpr const char* kWindowTag = "CheckSmppSubmitAsyncQ";
constexpr int64_t kDefaultJobTimeout = 120;  // a job that names no time-out waits as long as CommandTimeout's default

// Removes job from the slot list; `previous` is the job before it or null.
void Unlink(SocketSlot& slot, SMPPSubmitAsyncJob* previous, SMPPSubmitAsyncJob* job) {
  if (previous) previous->libraryLink = job->libraryLink;
  else slot.first = job->libraryLink;
  if (slot.last == job) slot.last = previous;
  job->libraryLink = nullptr;
}

// A text field of the caller's job, read only within its width: the caller
// is meant to terminate it, but a missing NUL must not make us read on.
template <size_t N>
std::string JobText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Hands a job back that is out of every list and whose status is set.
void HandBack(SMPPSubmitAsyncJob* job) {
  const std::string localId = JobText(job->localMessageId);
  if (job->registeredDelivery != 0 && job->status == ESME_ROK && job->section[0] && !localId.empty() &&
      job->messageId[0] && SettingFlag(Setting::TrackSMPPReceipts)) {
    SMSCMessageIdAdd(JobText(job->section).c_str(), JobText(job->messageId).c_str(), localId.c_str(),
                     JobText(job->submitUser).c_str(), JobText(job->sender).c_str(),
                     JobText(job->recipient).c_str());
  }
  const std::string traced[] = {"Mark submit as complete", localId};
  WriteDebugLogLines(kWindowTag, traced);
  SMPPJobWakeRoutine wake = job->wake;
  void* context = job->wakeContext;
  std::atomic_ref<int32_t>(job->done).store(1, std::memory_order_release);
  // From here on the job is the caller's: it may already be freed.
  if (wake) wake(context);
}

bool Cancelled(SMPPSubmitAsyncJob* job) {
  return std::atomic_ref<int32_t>(job->cancel).load(std::memory_order_acquire) != 0;
}

enum class Sweep { TimeOut, LinkLost };

// Unlinks (under the slot lock) every job the sweep completes and returns them.
std::vector<SMPPSubmitAsyncJob*> Collect(int socket, Sweep kind) {
  std::vector<SMPPSubmitAsyncJob*> done;
  SocketSlot& slot = SlotOf(socket);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::lock_guard<std::mutex> guard(slot.lock);
  SMPPSubmitAsyncJob* previous = nullptr;
  for (SMPPSubmitAsyncJob* job = slot.first; job != nullptr;) {
    SMPPSubmitAsyncJob* next = job->libraryLink;
    bool complete = Cancelled(job);
    if (!complete && job->socket == socket) {
      if (kind == Sweep::LinkLost) {
        complete = true;
      } else {
        int64_t timeout = job->timeout > 0 ? job->timeout : kDefaultJobTimeout;
        complete = now - job->submitTime > timeout;
      }
    }
    if (complete) {
      Unlink(slot, previous, job);
      job->status = SMPP_ERR_TIMEOUT;
      job->messageId[0] = '\0';
      done.push_back(job);
    } else {
      previous = job;
    }
    job = next;
  }
  return done;
}

}  // namespace

int CheckSmppSubmitAsyncQ(int socket, std::span<const uint8_t> response) {
  if (response.empty()) {
    std::vector<SMPPSubmitAsyncJob*> done = Collect(socket, Sweep::TimeOut);
    for (SMPPSubmitAsyncJob* job : done) HandBack(job);
    return done.empty() ? 0 : 1;
  }
  const PduHeader h = ReadHeader(response);
  MessageIdRespBody body;
  // A body that does not unpack loses only the id: the header's status answers the job.
  if (PduCheck check = Unpack(response, body); !check) SmppTrace(kWindowTag, "No message id in the response: " + check.reason);
  SMPPSubmitAsyncJob* found = nullptr;
  {
    SocketSlot& slot = SlotOf(socket);
    std::lock_guard<std::mutex> guard(slot.lock);
    SMPPSubmitAsyncJob* previous = nullptr;
    for (SMPPSubmitAsyncJob* job = slot.first; job != nullptr; previous = job, job = job->libraryLink) {
      if (job->socket == socket && job->sequence == h.sequence) {
        Unlink(slot, previous, job);
        found = job;
        break;
      }
    }
    if (found) {
      // A nack without a status still refuses the message: never report it as sent.
      uint32_t status = h.status;
      if (h.commandId == cmd::generic_nack && status == ESME_ROK) status = ESME_RSYSERR;
      found->status = static_cast<int32_t>(status);
      // SMPP allows 65 octets; the field keeps 149 characters.
      CopyBounded(found->messageId, status == ESME_ROK ? body.message_id : std::string(), sizeof found->messageId);
    }
  }
  if (!found) return 0;
  HandBack(found);
  return 1;
}

void FailOutstandingSubmits(int socket) {
  for (SMPPSubmitAsyncJob* job : Collect(socket, Sweep::LinkLost)) HandBack(job);
}

void AppendOutstandingJob(SMPPSubmitAsyncJob* job) {
  SocketSlot& slot = SlotOf(job->socket);
  std::lock_guard<std::mutex> guard(slot.lock);
  job->libraryLink = nullptr;
  if (slot.last) slot.last->libraryLink = job;
  else slot.first = job;
  slot.last = job;
}

void CompleteUnsentJob(SMPPSubmitAsyncJob* job, int32_t status) {
  job->status = status;
  job->messageId[0] = '\0';
  job->libraryLink = nullptr;
  HandBack(job);
}

int OutstandingSubmits(int socket) {
  SocketSlot& slot = SlotOf(socket);
  std::lock_guard<std::mutex> guard(slot.lock);
  int n = 0;
  for (SMPPSubmitAsyncJob* job = slot.first; job != nullptr; job = job->libraryLink) n += job->socket == socket;
  return n;
}

bool SubmitsOutstanding(int socket) {
  SocketSlot& slot = SlotOf(socket);
  std::lock_guard<std::mutex> guard(slot.lock);
  for (SMPPSubmitAsyncJob* job = slot.first; job != nullptr; job = job->libraryLink) {
    if (job->socket == socket) return true;
  }
  return false;
}

}  // namespace corvale
