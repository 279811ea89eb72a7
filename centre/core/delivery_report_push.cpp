// Report pushes to phones (see delivery_report_push.h).
#include "centre/core/delivery_report_push.h"

#include <algorithm>
#include <ctime>

#include "centre/core/addresses.h"
#include "centre/core/centre_settings.h"
#include "centre/core/notification_charge.h"
#include "centre/core/phone_delivery.h"
#include "centre/core/recipient_entry.h"
#include "centre/core/setting_texts.h"
#include "codec/hex.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "codec/wsp_tables.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/system_time.h"
#include "shared/mms/mms_notification.h"
#include "shared/queue/message_log.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

}  // namespace

// For example, "+4912" becomes "+4912/TYPE=PLMN". "a@b", "x/type=EMAIL" and an empty address are
// returned unchanged, after OneLine.
std::string PhoneAddressText(std::string_view address) {
  std::string text = OneLine(address);
  if (!text.empty() && text.find('@') == std::string::npos && FindStringNoCase(text, "/TYPE=") == std::string::npos)
    text += "/TYPE=PLMN";
  return text;
}

// Only the first "@" is looked at. With this host's name "mmsc", "abc@MMSC" gives "abc", while
// "abc@other" and "abc" are returned whole.
std::string ReportReference(std::string_view messageId) {
  const size_t at = messageId.find('@');
  if (at != std::string_view::npos && TextEqualsNoCase(messageId.substr(at + 1), GetHostName()))
    return std::string(messageId.substr(0, at));
  return std::string(messageId);
}

// The submitted PDU is decoded only so that its X-Mms-Status header can be copied to the end of
// the indication. The other headers come from the call, in this order: type, version, id, To,
// Date.
std::vector<uint8_t> DeliveryIndication(const DeliveryCall& call, uint8_t version) {
  const mms::MmsMessage submitted = mms::Decode(call.pdu, true).message;
  mms::MmsMessage m;
  m.Add(kMMSMessageType, mms::Value::Short(mms::kDeliveryInd));
  m.Add(kMMSVersion, mms::Value::Short(version));
  std::string id = call.messageId;
  // When there is no id, the stored path stands in for it, with "@host" added when it has no "@"
  // and the host name is known. For example, "0000ABCD" on host "mmsc" gives "0000ABCD@mmsc".
  if (id.empty()) {
    id = call.messagePath;
    const std::string host = GetHostName();
    if (id.find('@') == std::string::npos && !host.empty()) id += "@" + host;
  }
  m.Add(kMMSMessageId, mms::Value::OfText(OneLine(id)));
  m.Add(kMMSTo, mms::Value::OfText(PhoneAddressText(call.sender)));
  // A clock reading below zero is sent as 0, because the field carries no sign.
  m.Add(kMMSDate, mms::LongIntegerValue(static_cast<uint64_t>(std::max<time_t>(WallClockSeconds(), 0))));
  if (const mms::Header* status = submitted.Find(kMMSStatus)) m.headers.push_back(*status);
  return mms::Encode(m);
}

bool DraftReportPush(const DeliveryCall& call, CallWork& work, DraftedNotice notice, std::span<const uint8_t> pdu,
                     const std::string& push, uint8_t reference, uint32_t queueCount, std::string_view messageId) {
  // An IP notification names the message only when the phone can fetch one.
  DeliveryCall routing = call;
  // The caller's call is copied, so setting messagePath for DraftPushRoute leaves the caller's
  // call untouched.
  routing.messagePath = std::string(messageId);
  DraftPushRoute(
      routing, notice,
      [&] {
        return PPGQueueEntry{notice.phoneNumber, std::string(WSPTypeName(kWSPTypeAppWapMmsMessage)),
                             "x-wap-application:mms.ua", UpperHex(pdu)};
      },
      push, reference, queueCount, false);
  // Success is judged by the route that was drafted: a gateway notice needs request text, and any
  // other route needs a valid queue entry. Only a notice that passes is added to work.notices.
  if (notice.route == DraftedNotice::Route::kGateway ? notice.request.empty() : !notice.entry.valid()) return false;
  work.notices.push_back(std::move(notice));
  return true;
}

// The reference is the message id, or the path when the id is empty, shortened by ReportReference.
ReportAccounting DraftDeliveryReportPushes(const DeliveryCall& call, CallWork& work) {
  ReportAccounting accounting{"MMSIN-DeliveryReport", "MMSDeliveryReport", {}};
  std::string id = call.messageId.empty() ? call.messagePath : call.messageId;
  accounting.reference = ReportReference(id);
  const bool nokia = CentreStartSettings().shared.nokia3510Compatible;
  for (size_t index = 0; index < call.recipients.size(); ++index) {
    const RecipientEntry e = ParseRecipientEntry(call.recipients[index]);
    // The kind is matched by case-insensitive prefix, so any kind beginning with "PLMN" is
    // drafted. Display-only entries, mail entries and other kinds get no push.
    if (e.displayOnly() || !TextStartsWithNoCase(e.kind, "PLMN")) continue;
    // Each phone draws its own concatenation reference, so the pushes to different phones do not
    // share one.
    const uint8_t reference = NextConcatReference();
    DraftedNotice notice;
    notice.address = std::string(e.address);
    notice.phoneNumber = NormalizePhoneNumber(call.submitter, e.address);
    const std::vector<uint8_t> pdu = DeliveryIndication(call, RecipientMMSVersion(call, e.address));
    const std::string push = MMSNotificationPushText(reference, pdu, nokia);
    (void)DraftReportPush(call, work, std::move(notice), pdu, push, reference, static_cast<uint32_t>(index), {});
  }
  return accounting;
}

void AccountReportNotices(const DeliveryCall& call, const CallWork& work, const ReportAccounting& accounting) {
  // Accounting names the reported message; a report that came by mail keeps its path.
  DeliveryCall charged = call;
  // A report that arrived by mail keeps its path as the charged message; any other report is
  // charged under the reported reference.
  if (!call.fromEMail) charged.messagePath = accounting.reference;
  charged.charges = call.charges;
  for (const DraftedNotice& n : work.notices) {
    // Notices whose files were never published are neither logged nor charged.
    if (n.published.empty()) continue;
    // The log names the submitter, or the sender when there is no submitter. The size is that of
    // the call's PDU, not of the push.
    WriteMMSLog(accounting.logEvent, call.clientAddress, call.submitter.empty() ? call.sender : call.submitter,
                n.phoneNumber, accounting.reference, n.queueFile, call.pdu.size());
    ChargeNotification(charged, n, accounting.chargeEvent);
  }
}
