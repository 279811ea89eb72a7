// The charging step of the delivery engine (see notification_charge.h).
#include "centre/core/notification_charge.h"

#include <algorithm>

#include "centre/core/centre_counters.h"
#include "centre/core/centre_settings.h"
#include "centre/core/accounting_callbacks.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/message_log.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr std::string_view kVASPPrefix = "VASP:";
constexpr std::string_view kSMSPrefix = "SMS:";
constexpr std::string_view kInternalPrefix = "localsystem-";

// Empty submitters and those starting with "localsystem-" (any case) are internal: they are
// charged to nobody and get no accounting callback.
bool Internal(std::string_view submitter) {
  return submitter.empty() || TextStartsWithNoCase(submitter, kInternalPrefix);
}

// Passes the PDU size cut to 32 bits. The sender goes along only when the call's submitter is a
// "VASP:" account; other submitters pass an empty sender.
void SendMMSAccounting(const DeliveryCall& call, std::string_view event, std::string_view submitter,
                       std::string_view recipient) {
  const std::string_view vaspSender = TextStartsWithNoCase(call.submitter, kVASPPrefix) ? std::string_view(call.sender)
                                                                                        : std::string_view();
  MMSAccountingCallback(event, submitter, recipient, call.messagePath, static_cast<uint32_t>(call.pdu.size()), {},
                        vaspSender, call.requestBuffer);
}

}  // namespace

// The order of the tests matters. "SMS:" is tested first and stripped, so "SMS:abc" is the gateway
// account "abc". The internal test comes next, so an empty name is nobody. A "VASP:" name keeps
// its prefix, so "VASP:abc" stays whole; anything else is a multimedia user.
ChargedAccount ChargedAccountOf(std::string_view s) {
  if (TextStartsWithNoCase(s, kSMSPrefix)) return ChargedAccount::Gateway(std::string(s.substr(kSMSPrefix.size())));
  if (Internal(s)) return {};
  if (TextStartsWithNoCase(s, kVASPPrefix)) return ChargedAccount::VASP(std::string(s));
  return ChargedAccount::MMSUser(std::string(s));
}

ChargedAccount ChargedSubmitter(const DeliveryCall& call) {
  // A message that came by e-mail is charged to each recipient in Reserve, so its submitter is
  // charged nothing here.
  return call.fromEMail ? ChargedAccount() : ChargedAccountOf(call.submitter);
}

// For an e-mail call each reserved recipient has its own entry. Otherwise the single entry has the
// empty key, so every recipient finds the submitter's files. Null when nothing was reserved for
// the key, or after Finish.
SubmissionFiles* DeliveryCharges::For(std::string_view recipient) {
  const std::string key = call_.fromEMail ? std::string(recipient) : std::string();
  for (auto& [name, files] : accounts_)
    if (name == key) return files.get();
  return nullptr;
}

bool DeliveryCharges::Reserve(const std::vector<std::string>& chargedRecipients, std::string& refusalText) {
  if (call_.fromEMail) {
    // Each recipient's own quota.
    for (const std::string& r : chargedRecipients) {
      // A recipient listed twice reuses its files and reserves one more unit there.
      if (SubmissionFiles* known = For(r)) {
        std::string text;
        if (!known->Reserve(1, {}, text)) {
          // Copies the refusal text only on refusal. Finish then gives back what earlier
          // recipients had already reserved.
          refusalText = text;
          Finish();
          return false;
        }
        continue;
      }
      auto files = std::make_unique<SubmissionFiles>(ChargedAccount::MMSUser(r));
      if (!files->Reserve(1, {}, refusalText)) {
        Finish();
        return false;
      }
      accounts_.emplace_back(r, std::move(files));
    }
    return true;
  }
  // One reservation of all units on the submitter. Nothing is reserved for nobody (internal or
  // empty) or for an empty list, yet the entry is still added, so Spend finds it and spends
  // against it.
  const ChargedAccount account = ChargedSubmitter(call_);
  auto files = std::make_unique<SubmissionFiles>(account);
  if (account.kind != ChargedAccount::Kind::kNone && !chargedRecipients.empty() &&
      !files->Reserve(static_cast<uint32_t>(chargedRecipients.size()), {}, refusalText))
    return false;
  // The empty key is the one For builds for a call that did not come by e-mail.
  accounts_.emplace_back(std::string(), std::move(files));
  return true;
}

void DeliveryCharges::Spend(std::string_view recipient) {
  // A recipient with no reserved entry spends nothing.
  if (SubmissionFiles* files = For(recipient)) files->Spend(1);
}

void DeliveryCharges::Finish() {
  // Clearing the list makes a later Spend or a second Finish do nothing.
  for (auto& [name, files] : accounts_) (void)files->Finish();
  accounts_.clear();
}

void ChargeNotification(const DeliveryCall& call, const DraftedNotice& notice, std::string_view event) {
  ChargeNotificationUncounted(call, notice, event);
  CountNotifications(call, 1);
}

void CountNotifications(const DeliveryCall& call, uint32_t recipients) {
  // Zero recipients leave every counter untouched. Each of the two counters grows by the full
  // count: the user or VASP counter, chosen by the submitter's prefix, and MMSOUT-PAVO.
  if (recipients == 0) return;
  const bool vasp = TextStartsWithNoCase(call.submitter, kVASPPrefix);
  AddStatisticsCounter(vasp ? PavoCounterKind::kMMSInVASP : PavoCounterKind::kMMSInUser, recipients);
  AddStatisticsCounter(PavoCounterKind::kMMSOutPavo, recipients);
}

void ChargeNotificationUncounted(const DeliveryCall& call, const DraftedNotice& notice, std::string_view event) {
  const std::string& submitter = call.submitter;
  const std::string_view recipient = notice.phoneNumber;
  // Exactly one kind of record is written: the "MMSEMail" callback for e-mail calls, with the
  // sender when the submitter is empty; the user log and "SMSSend" callback for an "SMS:" gateway
  // account; or the given event for other paying submitters. Internal submitters get none of these
  // but still spend below.
  if (call.fromEMail) {
    SendMMSAccounting(call, "MMSEMail", submitter.empty() ? call.sender : submitter, recipient);
  } else if (TextStartsWithNoCase(submitter, kSMSPrefix)) {
    const std::string account = submitter.substr(kSMSPrefix.size());
    // A push proxy notice has no queue file, so the log and callback name "unknown", log "SendMMS"
    // instead of "SMSSubmit", and carry data coding 0.
    const bool pushProxy = notice.route == DraftedNotice::Route::kPushProxy;
    const std::string file = pushProxy ? std::string("unknown") : notice.queueFile;
    WriteUserSMSLog(account, pushProxy ? "SendMMS" : "SMSSubmit", recipient, call.clientAddress, file, "SendMMS",
                    !pushProxy, 0, pushProxy ? 0 : CentreStartSettings().binaryDCS, {}, {}, {});
    SMSAccountingCallback("SMSSend", account, recipient, file);
  } else if (!Internal(submitter)) {
    SendMMSAccounting(call, event, submitter, recipient);
  }
  if (call.charges != nullptr) call.charges->Spend(notice.address);
}

bool EMailUnitsCharged(const DeliveryCall& call) {
  return !call.fromEMail && !Internal(call.submitter) && !TextStartsWithNoCase(call.submitter, kSMSPrefix) &&
         !CentreStartSettings().pavo.noChargeMMSToEMail;
}

void ChargeEMailRecipient(const DeliveryCall& call, std::string_view address) {
  // The callback goes out for every non-internal submitter, even when EMailUnitsCharged says no
  // unit is taken.
  if (!Internal(call.submitter)) SendMMSAccounting(call, "MMSSend", call.submitter, address);
  if (EMailUnitsCharged(call) && call.charges != nullptr) call.charges->Spend(address);
}
