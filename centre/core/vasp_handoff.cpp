// The hand-off to service providers (see vasp_handoff.h).
#include "centre/core/vasp_handoff.h"

#include <cstdio>

#include "centre/core/addresses.h"
#include "centre/core/centre_counters.h"
#include "centre/core/message_status.h"
#include "centre/core/recipient_entry.h"
#include "centre/core/status_values.h"
#include "centre/core/stored_message.h"
#include "centre/core/vasp_queue_directory.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "codec/wsp_tables.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_names.h"
#include "shared/queue/vasp_queue_entry.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "DeliverMMSMessage-VASP";
// The minor number sits in the version value's low bits, so version 1.0 plus 2 is 1.2 and plus 3
// is 1.3.
constexpr uint8_t kVersion12 = mms::kVersion10 + 2;
constexpr uint8_t kVersion13 = mms::kVersion10 + 3;
constexpr size_t kMaxListedRecipients = 10;  // more, and an m-send-req lists none
// An entry's address is cut to 511 characters before it is searched, and the recipient line
// written to 1023.
constexpr size_t kEntryChars = 511;
constexpr size_t kRecipientChars = 1023;
// The fields an m-send-req copies whole, in this order, after Subject.
constexpr uint8_t kCopiedFields[] = {
    kMMSMessageClass,   kMMSExpiry,         kMMSDeliveryTime,          kMMSPriority,        kMMSSenderVisibility,
    kMMSDeliveryReport, kMMSReadReport,     kMMSStore,                 kMMSMMState,         kMMSMMFlags,
    kMMSReplyCharging,  kMMSReplyChargingDeadline, kMMSReplyChargingSize, kMMSReplyChargingId, kMMSApplicId,
    kMMSReplyApplicId,  kMMSAuxApplicInfo,  kMMSContentClass,          kMMSDrmContent,      kMMSAdaptationAllowed};

// The field with its code longer than 2 octets.
bool LongerThanTwo(const mms::Header& h) {
  std::vector<uint8_t> octets;
  mms::AppendHeader(h, octets);
  return octets.size() > 2;
}

// The sender, else the submitter, on one line and with "/TYPE=PLMN" added as FromAddressText
// decides.
std::string VisibleSender(const VASPHandOffRequest& r) {
  return FromAddressText(OneLine(r.sender.empty() ? r.submitter : r.sender));
}

// The store path with "@" and the host name: "a/b/0000001F" and host "mmsc" give
// "a/b/0000001F@mmsc". The path is unchanged when it already holds "@" or the host is empty.
std::string MessageIdOf(const VASPHandOffRequest& r) {
  std::string id(r.messagePath);
  if (id.find('@') == std::string::npos && !r.hostName.empty()) id += "@" + std::string(r.hostName);
  return id;
}

// The submitted field's text when the field is longer than 2 octets.
std::string LongTextOf(const mms::MmsMessage& m, uint8_t code) {
  const mms::Header* h = m.Find(code);
  if (h == nullptr || !LongerThanTwo(*h)) return {};
  return std::string(m.TextOf(code).value_or(std::string_view()));
}

// The submitted header is copied in its encoded form. The default is added only when the field is
// absent.
void CopyOr(const mms::MmsMessage& from, uint8_t code, mms::MmsMessage& to, mms::Value otherwise) {
  if (const mms::Header* h = from.Find(code)) to.headers.push_back(*h);
  else to.Add(code, std::move(otherwise));
}

// To and Cc of the marked entries.
void AddListed(const VASPHandOffRequest& r, mms::MmsMessage& m) {
  for (const std::string& entry : r.recipients) {
    const RecipientEntry e = ParseRecipientEntry(entry);
    const bool to = e.marker == EntryMarker::kTo || e.marker == EntryMarker::kDisplayTo;
    const bool cc = e.marker == EntryMarker::kCc || e.marker == EntryMarker::kDisplayCc;
    if ((!to && !cc) || e.addressWithSuffix().empty()) continue;
    m.Add(to ? kMMSTo : kMMSCc, mms::Value::OfText(HeaderAddressText(OneLine(e.addressWithSuffix()))));
  }
}

// A clock before 1970 is clamped to 0 so the unsigned date never wraps.
uint64_t Now() { return static_cast<uint64_t>(std::max<time_t>(WallClockSeconds(), 0)); }

// The recipients of this hand-off: entries whose address names a provider route.
std::vector<std::string> ServiceProviderRecipients(std::span<const std::string> recipients) {
  std::vector<std::string> out;
  for (const std::string& entry : recipients) {
    const RecipientEntry e = ParseRecipientEntry(entry);
    if (e.displayOnly()) continue;
    std::string_view address = e.addressWithSuffix();
    while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
    address = address.substr(0, kEntryChars);
    if (FindStringNoCase(address, "/TYPE=VASP") == std::string_view::npos) continue;
    out.push_back(OneLine(address).substr(0, kRecipientChars));
  }
  return out;
}

const char* LogEvent(HandOffKind kind) {
  switch (kind) {
    case HandOffKind::kDeliveryReport: return "MMSIN-DeliveryReport";
    case HandOffKind::kReadReport: return "MMSIN-ReadReport";
    default: return "MMSIN";
  }
}

}  // namespace

HandOffKind HandOffKindOf(std::span<const uint8_t> pdu) {
  const mms::Decoded decoded = mms::Decode(pdu, true);
  const uint8_t type = decoded.message.MessageType();
  if (type == mms::kDeliveryInd) return HandOffKind::kDeliveryReport;
  if (type == mms::kReadOrigInd || type == mms::kReadRecInd) return HandOffKind::kReadReport;
  return HandOffKind::kMessage;
}

// Builds one of three shapes. A delivery report becomes an m-delivery-ind (version 1.0) addressed
// To the visible sender. A read report becomes an m-read-orig-ind (version 1.2) From it. Anything
// else becomes an m-send-req carrying the submitted body.
std::vector<uint8_t> BuildVASPMessage(const VASPHandOffRequest& r) {
  const mms::Decoded decoded = mms::Decode(r.pdu, true);
  const mms::MmsMessage& submitted = decoded.message;
  mms::MmsMessage out;
  const std::string visible = VisibleSender(r);
  if (r.kind == HandOffKind::kDeliveryReport) {
    out.Add(kMMSMessageType, mms::Value::Short(mms::kDeliveryInd));
    out.Add(kMMSVersion, mms::Value::Short(mms::kVersion10));
    out.Add(kMMSMessageId, mms::Value::OfText(r.messageId.empty() ? MessageIdOf(r) : OneLine(r.messageId)));
    // A plain text string: a value length would be read as the start of a character set.
    out.Add(kMMSTo, mms::Value::OfText(visible));
    CopyOr(submitted, kMMSDate, out, mms::LongIntegerValue(Now()));
    CopyOr(submitted, kMMSStatus, out, mms::Value::Short(mms::kStatus[1].octet));  // Retrieved
    return mms::Encode(out);
  }
  if (r.kind == HandOffKind::kReadReport) {
    out.Add(kMMSMessageType, mms::Value::Short(mms::kReadOrigInd));
    out.Add(kMMSVersion, mms::Value::Short(kVersion12));
    if (const mms::Header* id = submitted.Find(kMMSMessageId); id != nullptr && LongerThanTwo(*id))
      out.headers.push_back(*id);
    out.Add(kMMSFrom, mms::FromValue(0, visible));
    AddListed(r, out);
    if (const mms::Header* date = submitted.Find(kMMSDate); date != nullptr && LongerThanTwo(*date))
      out.headers.push_back(*date);
    else
      out.Add(kMMSDate, mms::LongIntegerValue(Now()));
    CopyOr(submitted, kMMSReadStatus, out, mms::Value::Short(mms::kReadStatus[0].octet));  // Read
    return mms::Encode(out);
  }
  // The transaction id is the message number in eight hex digits: 31 gives "0000001F".
  out.Add(kMMSMessageType, mms::Value::Short(mms::kSendReq));
  char transaction[16];
  std::snprintf(transaction, sizeof transaction, "%08X", r.messageNumber);
  out.Add(kMMSTransactionId, mms::Value::OfText(transaction));
  const bool applicIds = submitted.Find(kMMSApplicId) != nullptr || submitted.Find(kMMSReplyApplicId) != nullptr ||
                         submitted.Find(kMMSAuxApplicInfo) != nullptr;
  // Version 1.3 is set only when any of the three application fields is present, else 1.0.
  out.Add(kMMSVersion, mms::Value::Short(applicIds ? kVersion13 : mms::kVersion10));
  out.Add(kMMSMessageId, mms::Value::OfText(MessageIdOf(r)));
  CopyOr(submitted, kMMSDate, out, mms::LongIntegerValue(Now()));
  out.Add(kMMSFrom, mms::FromValue(0, visible));
  // The limit counts entries, not To and Cc addresses. Eleven entries with only two To marks still
  // list nobody.
  if (r.recipients.size() <= kMaxListedRecipients) AddListed(r, out);  // Bcc never
  if (const mms::Header* subject = submitted.Find(kMMSSubject); subject != nullptr && LongerThanTwo(*subject))
    out.headers.push_back(*subject);
  for (const uint8_t code : kCopiedFields)
    if (const mms::Header* h = submitted.Find(code)) out.headers.push_back(*h);
  // Every field comes from the decoder, each within its maximum, once: the header stays bounded.
  std::vector<uint8_t> bytes = mms::Encode(out);
  // Content-Type is appended by hand after the encoded header so that it comes last and the body
  // follows it directly. Without a decoded type, multipart/mixed is written as a short integer.
  bytes.push_back(kMMSContentType);
  if (submitted.contentType) mms::AppendContentTypeValue(*submitted.contentType, bytes);
  else bytes.push_back(0x80 | kWSPTypeAppWapMultipartMixed);
  // The body is copied octet for octet from where the decoder found it to the end of the PDU. With
  // no body position, no body is added.
  if (decoded.bodyAt) bytes.insert(bytes.end(), r.pdu.begin() + static_cast<std::ptrdiff_t>(*decoded.bodyAt), r.pdu.end());
  return bytes;
}

// The MessageID is the submitted Message-ID text for a read report and the request's id for a
// delivery report. When that is empty, or for a message, the store path with the host is used.
// Recip numbering restarts at 1 for each call, so each entry's profile starts at Recip1.
std::string FormatVASPProfile(const VASPHandOffRequest& r, std::span<const std::string> recipients) {
  std::string messageId;
  if (r.kind == HandOffKind::kReadReport) messageId = LongTextOf(mms::Decode(r.pdu, true).message, kMMSMessageId);
  else if (r.kind == HandOffKind::kDeliveryReport) messageId = std::string(r.messageId);
  if (messageId.empty()) messageId = MessageIdOf(r);
  std::string ini = "[Routing]\r\nMessageID=";
  AppendOneLine(ini, messageId);
  ini += "\r\n";
  if (!(r.sender.empty() && r.submitter.empty())) {
    ini += "SenderAddress=";
    AppendOneLine(ini, VisibleSender(r));
    ini += "\r\n";
  }
  ini += "\r\n[Recipients]\r\n";
  unsigned n = 0;
  for (const std::string& recipient : recipients) {
    ini += "Recip" + std::to_string(++n) + "=";
    AppendOneLine(ini, recipient);
    ini += "\r\n";
  }
  ini += "\r\n";
  return ini;
}

// A request without provider recipients returns an empty result, with no status record, entry, log
// line or charge.
VASPHandOff HandOffToServiceProviders(const VASPHandOffRequest& r) {
  VASPHandOff result;
  const std::vector<std::string> recipients = ServiceProviderRecipients(r.recipients);
  if (recipients.empty()) return result;
  const std::vector<uint8_t> message = BuildVASPMessage(r);

  if (r.kind == HandOffKind::kMessage) {
    const mms::MmsMessage submitted = mms::Decode(r.pdu, true).message;
    MessageStatus status;
    status.sender = VisibleSender(r);
    status.subject = StatusSubject(submitted);
    status.originalMessageID = std::string(r.messageId);
    // One application id only: the Applic-ID when present, else the Reply-Applic-ID.
    if (submitted.Find(kMMSApplicId) != nullptr) status.recipApplicID = ApplicId(submitted, kMMSApplicId);
    else status.senderApplicID = ApplicId(submitted, kMMSReplyApplicId);
    const mms::Header* report = submitted.Find(kMMSDeliveryReport);
    // Delivery-Report counts only as a short value equal to Yes. Any other encoding reads as no.
    status.deliveryNotification =
        report != nullptr && report->value.kind == mms::Value::Kind::Short && report->value.octet == mms::kYes;
    FlushTicket ticket = kNothingToFlush;
    if (!WriteMessageStatus(r.messagePath, status, &ticket))
      WriteDebugLogF(kTag, "Unable to write the status of %s", std::string(r.messagePath).c_str());
    // The largest ticket is kept so that one wait covers the status record and every entry.
    result.ticket = std::max(result.ticket, ticket);
  }

  const std::string directory = GetVASPQDirectory();
  if (!CreateDirectoryPath(directory + "x")) {
    WriteDebugLogF(kTag, "Unable to create %s", directory.c_str());
    return result;
  }
  // With 0 every recipient shares one entry. With 1000, 2500 recipients give entries of 1000, 1000
  // and 500.
  const size_t perEntry = r.maxRecipients == 0 ? recipients.size() : r.maxRecipients;
  const std::string_view who = r.submitter.empty() ? r.sender : r.submitter;
  const bool vasp = TextStartsWithNoCase(r.submitter, "VASP:");
  // Submitters starting "VASP:" count as provider traffic. Charging needs a submitter that does
  // not start "localsystem-".
  const bool charged = !r.submitter.empty() && !TextStartsWithNoCase(r.submitter, "localsystem-");
  for (size_t from = 0; from < recipients.size(); from += perEntry) {
    const std::span<const std::string> part =
        std::span(recipients).subspan(from, std::min(perEntry, recipients.size() - from));
    FlushTicket ticket = kNothingToFlush;
    std::string path;
    // A failed entry's recipients are skipped entirely: not in the result, not logged, not counted
    // and not charged. The other parts go on.
    if (!PublishVASPQueueEntry(directory, FormatVASPProfile(r, part), message, VASPEntryCase::kUpper, &ticket, kTag,
                               &path))
      continue;
    result.ticket = std::max(result.ticket, ticket);
    result.entries.push_back(path);
    const std::string fileName = path.substr(path.rfind('/') + 1);
    for (const std::string& recipient : part) {
      result.recipients.push_back(recipient);
      // Every recipient here holds "/TYPE=VASP". For "123/TYPE=VASP:a", type is 3: type+6 gives
      // "VASP:a" for the log and type+11 gives "a" for the charge. The min keeps the offset within
      // a recipient that ends right after "/TYPE=VASP".
      const size_t type = FindStringNoCase(recipient, "/TYPE=");
      const std::string bare = recipient.substr(0, type);
      WriteDebugLog(kTag, bare.c_str());
      const std::string normalized = NormalizePhoneNumber(r.submitter, bare);
      WriteMMSLog(LogEvent(r.kind), r.clientAddress, who, normalized, recipient.substr(type + 6), fileName,
                  r.pdu.size());
      AddStatisticsCounter(vasp ? PavoCounterKind::kMMSInVASP : PavoCounterKind::kMMSInUser, 1);
      if (charged && r.charge) r.charge(normalized, recipient.substr(std::min(recipient.size(), type + 11)));
    }
  }
  return result;
}
