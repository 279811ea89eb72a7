// The SMPP library's windowed-submit job inside the link thread's window.
#include "gateway/links/smpp_window.h"

#include <algorithm>
#include <cstring>

#include "gateway/links/smpp_rules.h"
#include "shared/text/text_util.h"

namespace {
// The copy is bounded by the destination array's size, so longer values are cut.
void CopyField(char* out, size_t size, std::string_view text) { CopyBounded(out, text, size); }
}  // namespace

const WindowNames kSmppWindowNames{"SMPPSubmitAsyncQ", "CheckSmppSubmitAsyncQ", "ThreadSmppSubmitAsyncHelper"};

// The acquire load pairs with the library's final write of done, so once this is true every other
// job field can be read.
bool SmppWindowJob::Done() const { return __atomic_load_n(&job.done, __ATOMIC_ACQUIRE) != 0; }

// The library reads this flag atomically; setting it does not wait for the job.
void SmppWindowJob::Cancel() { __atomic_store_n(&job.cancel, 1, __ATOMIC_RELEASE); }

SendResult SmppWindowJob::Result(bool& throttled) const {
  SendResult result;
  result.status = job.status;
  // throttled is written on every call, and is false for any other status.
  throttled = job.status == kSmppThrottled;
  if (job.status == 0) {
    result.smscId = job.messageId;
    result.idRecorded = true;  // the library stored the id mapping
  } else if (api_ != nullptr) {
    result.errorText = api_->SMPPErrorText(job.status);
  }
  return result;
}

void SmppWindowJob::Fill(const LinkThread& t, const ClaimedMessage& m, uint32_t commandTimeout, WindowQueue& queue) {
  const SMSMessageRecord& r = m.record;
  job.queueFile = m.fd();
  CopyField(job.queueFilePath, sizeof job.queueFilePath, m.path);
  CopyField(job.queueFileName, sizeof job.queueFileName, m.fileName);
  CopyField(job.queueFolder, sizeof job.queueFolder, m.account);
  CopyField(job.messageId, sizeof job.messageId, r.ReceiptMessageId);
  CopyField(job.section, sizeof job.section, t.linkName);
  CopyField(job.localMessageId, sizeof job.localMessageId, m.localId);
  CopyField(job.submittedBy, sizeof job.submittedBy, r.SubmittedBy);
  CopyField(job.recipient, sizeof job.recipient, r.PhoneNumber);
  job.binary = r.Binary;
  job.pid = r.PID;
  job.dcs = r.DCS;
  CopyField(job.udh, sizeof job.udh, r.UDH);
  CopyField(job.data, sizeof job.data, r.Data);
  CopyField(job.submitUser, sizeof job.submitUser, r.SubmitUser);
  CopyField(job.sender, sizeof job.sender, m.senderUsed);
  job.retryCount = r.RetryCount;
  job.retryLimit = m.retryLimit;
  job.messageFlags = static_cast<int32_t>(r.Flags);
  job.timeout = static_cast<int32_t>(commandTimeout);
  // Only the smaller of the two sizes is copied, so neither side is overrun.
  memcpy(&job.lastRetryTime, &r.LastRetryTime, std::min(sizeof job.lastRetryTime, sizeof r.LastRetryTime));
  memcpy(&job.firstAttemptTime, &r.FirstAttemptTime, std::min(sizeof job.firstAttemptTime, sizeof r.FirstAttemptTime));
  // The value is -1 when the message holds no valid SAR lock.
  job.sarLock = m.sarLock.valid() ? m.sarLock.get() : -1;
  // The library calls Wake with the queue as context when done, so the queue must outlive the job.
  job.wake = &WindowQueue::Wake;
  job.wakeContext = &queue;
}
