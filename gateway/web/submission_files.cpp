// The files of one web request: reservation, publication, the flush and the
// give-back (see submission_files.h).
#include "gateway/web/submission_files.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "gateway/web/submit_parameters.h"
#include "platform/file_claim.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"

namespace {
constexpr const char* kTag = "SubmissionFiles";
}  // namespace

SubmissionFiles::SubmissionFiles(std::string account) : account_(std::move(account)) {}

// A request that never reached Finish deletes what it published, runs every withdraw callback and
// gives back all it still holds reserved.
SubmissionFiles::~SubmissionFiles() {
  if (finished_) return;
  WithdrawAll();
  GiveBack(reserved_);
}

bool SubmissionFiles::Reserve(uint32_t count, const PreAuth& preAuth, std::string& refusalText) {
  refusalText.clear();
  // No account or no messages: nothing is reserved and the request passes.
  if (account_.empty() || count == 0) return true;
  // Counted at once, so two requests of one account cannot both pass a
  // limit that only one of them fits; given back on a later refusal.
  if (CheckUserQuota(account_, &refusalText, count, false) == 0) return false;
  if (preAuth) {
    if (preAuth(&refusalText) != 0) {
      ReturnUserQuota(account_, count);
      return false;
    }
    // A passing check leaves no text behind for the credit step.
    refusalText.clear();
  }
  // Credit takes at most the int32 maximum: a count of 3000000000 reserves 2147483647 credit,
  // while the quota took the whole count.
  if (ReserveUserCredit(account_, &refusalText, static_cast<int32_t>(std::min<uint32_t>(
                                                    count, std::numeric_limits<int32_t>::max()))) < 0) {
    ReturnUserQuota(account_, count);
    return false;
  }
  reserved_ = count;
  return true;
}

bool SubmissionFiles::Publish(PendingFile& file, const SMSMessageWriter& text, int gauge) {
  // Every failure abandons the file and records nothing; a success counts the gauge and keeps the
  // path so WithdrawAll can delete it.
  if (!file.valid()) return false;
  if (!text.ok()) {
    WriteDebugLogF(kTag, "Message not queued: a value does not fit %s", file.path().c_str());
    file.Abandon();
    return false;
  }
  if (!file.Write(text.text()) || !file.Publish()) {
    WriteDebugLogF(kTag, "Message not queued: %s could not be written", file.path().c_str());
    file.Abandon();
    return false;
  }
  if (gauge != kNoGauge) AddStatisticsCounter(gauge, 1);
  entries_.push_back(Entry{file.ticket(), 1, file.path(), gauge, {}});
  ++written_;
  return true;
}

void SubmissionFiles::Add(FlushTicket ticket, uint32_t messages, std::function<void()> withdraw) {
  // Entries without a path; their withdraw callback undoes them.
  entries_.push_back(Entry{ticket, messages, {}, kNoGauge, std::move(withdraw)});
  written_ += messages;
}

bool SubmissionFiles::Finish() {
  // Set first, so the destructor does nothing; the failure path below withdraws and gives back
  // itself.
  finished_ = true;
  bool durable = true;
  // Every ticket is waited for: files in several file systems are synced
  // in batches of their own.
  for (const Entry& e : entries_) {
    if (!WaitForFlush(e.ticket)) {
      durable = false;
      break;
    }
  }
  if (!durable) {
    WriteDebugLogF(kTag, "%u message(s) withdrawn: the queue could not be synced", written_);
    WithdrawAll();
    GiveBack(reserved_);
    return false;
  }
  // Only what was not written goes back: 5 reserved and 3 written gives back 2.
  GiveBack(reserved_ > written_ ? reserved_ - written_ : 0);
  return true;
}

void SubmissionFiles::GiveBack(uint32_t count) {
  // reserved_ never falls below zero, whatever count is given.
  reserved_ -= std::min(reserved_, count);
  if (account_.empty() || count == 0) return;
  RefundUserCredit(account_, static_cast<int32_t>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max())));
  ReturnUserQuota(account_, count);
}

void SubmissionFiles::WithdrawAll() {
  for (Entry& e : entries_) {
    // The gauge is lowered only for a file actually deleted; a held file stays queued and keeps
    // its count.
    if (!e.path.empty() && DeleteIfUnheld(e.path) == DeleteResult::Deleted && e.gauge != kNoGauge) {
      SubtractStatisticsCounter(e.gauge, 1);
    }
    if (e.withdraw) e.withdraw();
  }
  entries_.clear();
  written_ = 0;
}
