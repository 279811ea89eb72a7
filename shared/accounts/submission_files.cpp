// The files of one call: reservation, publication, the flush and the
// give-back (see submission_files.h).
#include "shared/accounts/submission_files.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

#include "platform/file_claim.h"
#include "shared/accounts/centre_quota.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"

namespace {
// Tag of this file's debug log lines.
constexpr const char* kTag = "SubmissionFiles";
}  // namespace

// An empty name gives kind kNone, so Reserve and GiveBack charge nothing for it.
ChargedAccount ChargedAccount::Gateway(std::string name) {
  return name.empty() ? ChargedAccount{} : ChargedAccount{Kind::kGateway, std::move(name)};
}

ChargedAccount ChargedAccount::MMSUser(std::string name) {
  return name.empty() ? ChargedAccount{} : ChargedAccount{Kind::kMMSUser, std::move(name)};
}

ChargedAccount ChargedAccount::VASP(std::string name) {
  // Names IsVASPSender accepts lose their first five characters before the emptiness test, so a
  // name that is only the prefix charges nobody.
  if (IsVASPSender(name)) name.erase(0, 5);
  return name.empty() ? ChargedAccount{} : ChargedAccount{Kind::kVASP, std::move(name)};
}

SubmissionFiles::SubmissionFiles(std::string account) : account_(ChargedAccount::Gateway(std::move(account))) {}

SubmissionFiles::SubmissionFiles(ChargedAccount account) : account_(std::move(account)) {}

// Once Finish has run it has settled everything itself; otherwise the files are withdrawn first
// and then the whole reservation is given back.
SubmissionFiles::~SubmissionFiles() {
  if (finished_) return;
  WithdrawAll();
  GiveBack(reserved_);
}

bool SubmissionFiles::Reserve(uint32_t count, const PreAuth& preAuth, std::string& refusalText) {
  refusalText.clear();
  // Nothing is counted here, so reserved_ stays 0 and any later GiveBack returns nothing.
  if (account_.kind == ChargedAccount::Kind::kNone || count == 0) return true;
  const std::string& name = account_.name;
  const time_t now = time(nullptr);
  // Counted at once, so two calls of one account cannot both pass a limit
  // that only one of them fits; given back on a later refusal.
  switch (account_.kind) {
    case ChargedAccount::Kind::kGateway:
      if (CheckUserQuota(name, &refusalText, count, false) == 0) return false;
      break;
    case ChargedAccount::Kind::kMMSUser:
      if (CheckMMSUserQuota(name, &refusalText, count, false, now) == 0) return false;
      break;
    case ChargedAccount::Kind::kVASP:  // the credit with the count
      if (CheckVASPQuota(name, &refusalText, count, false, now) == 0) return false;
      break;
    case ChargedAccount::Kind::kNone:
      break;
  }
  const bool gateway = account_.kind == ChargedAccount::Kind::kGateway;
  if (preAuth) {
    // A pre-authorisation refusal undoes the quota just counted. A gateway account returns it
    // directly. The other kinds set reserved_ so that GiveBack, which never returns more than
    // reserved_, hands back exactly count and leaves reserved_ at 0.
    if (preAuth(&refusalText) != 0) {
      if (gateway) {
        ReturnUserQuota(name, count);  // its credit is not taken yet
      } else {
        reserved_ = count;
        GiveBack(count);
      }
      return false;
    }
    // Text written by an accepting pre-authorisation must not come back beside a true result.
    refusalText.clear();
  }
  // The credit call takes an int32_t, so a count above 2147483647 reserves only that many credits.
  // On a negative result the quota is returned and nothing stays held.
  if (gateway && ReserveUserCredit(name, &refusalText, static_cast<int32_t>(std::min<uint32_t>(
                                                           count, std::numeric_limits<int32_t>::max()))) < 0) {
    ReturnUserQuota(name, count);
    return false;
  }
  reserved_ = count;
  return true;
}

bool SubmissionFiles::Publish(PendingFile& file, const SMSMessageWriter& text, int gauge) {
  // An invalid file is left to the caller. Every later failure abandons the file, so nothing
  // half-written stays queued.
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
  // The gauge is counted only after publication. The entry keeps the path so that WithdrawAll can
  // delete the file and take the gauge back.
  if (gauge != kNoGauge) AddStatisticsCounter(gauge, 1);
  entries_.push_back(Entry{file.ticket(), 1, file.path(), gauge, {}});
  ++written_;
  return true;
}

void SubmissionFiles::Add(FlushTicket ticket, uint32_t messages, std::function<void()> withdraw) {
  entries_.push_back(Entry{ticket, messages, {}, kNoGauge, std::move(withdraw)});
  written_ += messages;
}

bool SubmissionFiles::Finish() {
  // Set first, so the destructor does nothing more on either outcome; the failure branch below
  // withdraws on its own.
  finished_ = true;
  bool durable = true;
  // Every ticket is waited for: files in several file systems are synced
  // in batches of their own.
  for (const Entry& e : entries_) {
    // The first ticket that fails ends the wait, and every file is then withdrawn, even one whose
    // own flush succeeded.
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
  // Only the surplus is returned: 5 reserved and 3 written give back 2. When Spend pushed written_
  // past reserved_, nothing is returned.
  GiveBack(reserved_ > written_ ? reserved_ - written_ : 0);
  return true;
}

void SubmissionFiles::GiveBack(uint32_t count) {
  // Clamped to what is still held: 3 reserved and a request of 5 return 3 and leave reserved_ at
  // 0, so nothing is ever returned twice.
  count = std::min(reserved_, count);
  reserved_ -= count;
  if (count == 0) return;
  const std::string& name = account_.name;
  switch (account_.kind) {
    case ChargedAccount::Kind::kGateway:
      RefundUserCredit(name, static_cast<int32_t>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max())));
      ReturnUserQuota(name, count);
      break;
    case ChargedAccount::Kind::kMMSUser:
      ReturnMMSUserQuota(name, count, time(nullptr));
      break;
    case ChargedAccount::Kind::kVASP:
      ReturnVASPQuota(name, count, time(nullptr));
      break;
    case ChargedAccount::Kind::kNone:
      break;
  }
}

void SubmissionFiles::WithdrawAll() {
  for (Entry& e : entries_) {
    // A file that a reader already holds stays, and its gauge is taken back only when the file was
    // really deleted.
    if (!e.path.empty() && DeleteIfUnheld(e.path) == DeleteResult::Deleted && e.gauge != kNoGauge) {
      SubtractStatisticsCounter(e.gauge, 1);
    }
    if (e.withdraw) e.withdraw();
  }
  entries_.clear();
  // Zeroing written_ also drops the counts made by Spend.
  written_ = 0;
}
