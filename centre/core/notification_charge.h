// The charging step every notification of the delivery engine shares: the
// accounting of one recipient reached, the gateway account's user log, and
// the counters. The messages themselves were reserved before the call stored
// anything (DeliveryCharges), so nothing here can refuse. Used by the engine
// and its phone, push and report notifications.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "centre/core/delivery_call.h"
#include "shared/accounts/submission_files.h"

// Who a call's notifications are charged to: the submitter (a multimedia
// user, a "VASP:" account, an "SMS:" gateway account), each recipient when
// the message came by e-mail, nobody for internal and empty submitters.
ChargedAccount ChargedSubmitter(const DeliveryCall& call);
// The account a submitter names, however the message came.
ChargedAccount ChargedAccountOf(std::string_view submitter);

// The units one call reserves before anything is stored and spends per
// notification placed; what was not spent goes back at Finish.
class DeliveryCharges {
 public:
  explicit DeliveryCharges(const DeliveryCall& call) : call_(call) {}
  // Reserves one unit per recipient to be charged; false with the refusing
  // quota's text, nothing held.
  [[nodiscard]] bool Reserve(const std::vector<std::string>& chargedRecipients, std::string& refusalText);
  // One unit of the recipient (or of the submitter) spent.
  void Spend(std::string_view recipient);
  // Gives back what was not spent.
  void Finish();

 private:
  SubmissionFiles* For(std::string_view recipient);
  const DeliveryCall& call_;
  std::vector<std::pair<std::string, std::unique_ptr<SubmissionFiles>>> accounts_;
};

// After one notification was placed for one recipient (for segments, after
// the first): the accounting callback of the submitter's kind, the gateway
// account's user log, and MMSIN-USER or MMSIN-VASP and MMSOUT-PAVO.
void ChargeNotification(const DeliveryCall& call, const DraftedNotice& notice, std::string_view event);
// The same without the counters, for a call that counts its recipients at once
// with CountNotifications.
void ChargeNotificationUncounted(const DeliveryCall& call, const DraftedNotice& notice, std::string_view event);
void CountNotifications(const DeliveryCall& call, uint32_t recipients);

// Whether the call's e-mail recipients take units of the submitter's
// quota: a paying submitter (not from e-mail, not "SMS:" or internal) and
// NoChargeMMSToEMail off.
bool EMailUnitsCharged(const DeliveryCall& call);
// Once the mail is durable, for one e-mail recipient the mail charged: the
// "MMSSend" accounting callback and, when units are charged, one spent.
void ChargeEMailRecipient(const DeliveryCall& call, std::string_view address);
