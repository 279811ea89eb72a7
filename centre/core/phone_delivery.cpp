// Phones of one delivery call (see phone_delivery.h).
#include "centre/core/phone_delivery.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>

#include "centre/core/centre_settings.h"
#include "centre/core/addresses.h"
#include "centre/core/notification_charge.h"
#include "centre/core/push_delivery.h"
#include "centre/core/recipient_entry.h"
#include "centre/core/setting_texts.h"
#include "centre/core/short_codes.h"
#include "centre/core/status_values.h"
#include "centre/core/stored_message.h"
#include "centre/core/translated_texts.h"
#include "codec/hex.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "codec/wsp_numbers.h"
#include "codec/wsp_tables.h"
#include "outside/pavodll/pavodll.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/message_store.h"
#include "shared/mms/mms_notification.h"
#include "shared/queue/message_log.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/setting_table.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr const char* kConversionTag = "ThreadProcessConnection";
// With image conversion on, no announced size exceeds this.
constexpr uint32_t kConvertedImageSize = 30704;
// Calls with this many recipients or more skip the per-user version lookup and take the default
// version.
constexpr int kVersionLookupBelow = 100;
// The count of MMS versions handled, which is also the number of notification variants.
constexpr uint8_t kVersions = 4;  // 1.0 to 1.3

// ASCII letters and digits only, independent of locale.
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void AppendEscaped(std::string& out, char c) {
  // Lowercase hex: "+" becomes "%2b".
  static constexpr char kHex[] = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[u >> 4];
  out += kHex[u & 15];
}

const char* VersionText(uint8_t version) {
  static constexpr const char* kTexts[] = {"1.0", "1.1", "1.2", "1.3"};
  // A version below 1.0 wraps to a large unsigned index, so it falls back to "1.0" like one above
  // 1.3.
  const unsigned i = version - mms::kVersion10;
  return i < kVersions ? kTexts[i] : kTexts[0];
}

// Kinds starting with "PLMN" in any case count; display-only entries never do.
bool IsPhone(const RecipientEntry& e) { return !e.displayOnly() && TextStartsWithNoCase(e.kind, "PLMN"); }

uint32_t AnnouncedSize(uint64_t stored) {
  const CentreSettings& s = CentreStartSettings();
  uint64_t size = stored;
  // Example: 50000 stored octets with conversion on gives 30704, and a non-zero header maximum of
  // 20000 then gives 20000.
  if (s.convertImages && size > kConvertedImageSize) size = kConvertedImageSize;
  const uint32_t cap = static_cast<uint32_t>(s.shared.mmsNotificationHeaderMaxSize);
  if (cap != 0 && size > cap) size = cap;
  return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

std::string TransactionId(uint32_t number, bool compact) {
  char id[16];
  if (compact) {
    // The compact id keeps only the low 12 bits: 0x12345 gives "345"; otherwise "00012345".
    std::snprintf(id, sizeof id, "%03X", number & 0xFFF);
  } else {
    std::snprintf(id, sizeof id, "%08X", number);
  }
  return id;
}

}  // namespace

uint8_t RecipientMMSVersion(const DeliveryCall& call, std::string_view address) {
  const CentreSettings& s = CentreStartSettings();
  const uint8_t fallback = s.pavo.defaultMMSVersion;
  // The default version is used for large calls, when direct delivery is disabled, or when no
  // users exist.
  if (call.recipients.size() >= static_cast<size_t>(kVersionLookupBelow) || s.pavo.disableMMSDirectDelivery ||
      s.userCount.load(std::memory_order_relaxed) == 0)
    return fallback;
  MMSUserRecord record{};
  const std::string name(address);
  // A record that is missing or lacks the version marker gives the default. A stored version
  // outside 1.0 to 1.3 also falls back; the unsigned difference wraps for one below 1.0.
  if (PavoFindUserRecord(name.c_str(), &record) == 0 || record.versionMarker != kMMSVersionMarker) return fallback;
  return record.mmsVersion - mms::kVersion10 < kVersions ? record.mmsVersion : fallback;
}

std::string GatewayQueueDirectory(const DeliveryCall& call, uint32_t count) {
  // The folder is looked up again only when the count moves into another bucket; otherwise the
  // call's cached folder is reused.
  const uint32_t bucket = MMSQBucket(count);
  if (bucket != call.queueBucket || call.queueFolder.empty()) {
    // A "VASP:" submitter gets its own queue folder when SeparateUserQueues is on.
    const bool own = CentreStartSettings().separateUserQueues && TextStartsWithNoCase(call.submitter, "VASP:");
    call.queueFolder = GetMMSQDirectory(own ? std::string_view(call.submitter) : std::string_view(), count);
    call.queueBucket = bucket;
  }
  return call.queueFolder;
}

GatewayRequestLines CallRequestLines(const DeliveryCall& call, std::string_view phoneNumber, bool senderFirst) {
  GatewayRequestLines lines;
  lines.submittedBy = call.submitterDescription;
  lines.phoneNumber = phoneNumber;
  lines.sender = call.smsSender;
  lines.senderFirst = senderFirst;
  lines.extraParameters = call.extraParameters;
  return lines;
}

void DraftPushRoute(const DeliveryCall& call, DraftedNotice& notice,
                    const std::function<PPGQueueEntry()>& makeProxyEntry, const std::string& push, uint8_t reference,
                    uint32_t queueCount, bool senderFirst) {
  // The order decides the route. A push proxy URL sends every phone there; otherwise a recipient
  // with an IP notify address goes there; all others go to the SMS gateway as binary segments.
  const CentreSettings& s = CentreStartSettings();
  std::string ipAddress;
  if (!GetWAPPPGURL().empty()) {
    notice.route = DraftedNotice::Route::kPushProxy;
    // makeProxyEntry runs only in this branch, so the hexadecimal PDU is built only for push proxy
    // notices.
    notice.entry = DraftPPGEntry(makeProxyEntry());
  } else if (GetIPNotifyAddress(notice.address, &ipAddress)) {
    notice.route = DraftedNotice::Route::kIPNotify;
    IPNotifyEntry entry;
    entry.phoneNumber = notice.phoneNumber;
    entry.originalRecipient = notice.address;
    entry.pushData = push;
    entry.messageId = call.messagePath;
    notice.entry = DraftIPNotifyFile(entry);
  } else {
    notice.route = DraftedNotice::Route::kGateway;
    const std::vector<GatewaySegment> segments =
        BinaryPushSegments(push, reference, s.binaryDCS, s.tarsk.sendLongMessagesAsIs);
    notice.request = DraftGatewayRequest(GatewayQueueDirectory(call, queueCount),
                                         CallRequestLines(call, notice.phoneNumber, senderFirst), segments, reference);
  }
}

std::string MessageLinkBase(std::string_view hostName) {
  const CentreSettings& s = CentreStartSettings();
  std::string base = "http://" + std::string(hostName);
  // A fixed web port wins and ":80" is left out. Then comes a dynamic port from 1 to 65535, then
  // https with the SSL port (":443" left out). With none of these set, the link is the bare host.
  if (s.webPort != 0) {
    if (s.webPort != 80) base += ":" + std::to_string(s.webPort);
    return base;
  }
  const long long dynamic = ParseSettingNumber(pavo::WebPortDynamic());
  if (dynamic > 0 && dynamic <= 65535) return base + ":" + std::to_string(dynamic);
  if (s.sslPort != 0) {
    base = "https://" + std::string(hostName);
    if (s.sslPort != 443) base += ":" + std::to_string(s.sslPort);
  }
  return base;
}

// Every character but an ASCII letter or digit is escaped, so "+4477" gives "%2b4477". The
// reservation covers the case where every character is escaped.
std::string EscapedLinkAddress(std::string_view address) {
  std::string out;
  out.reserve(address.size() * 3);
  for (char c : address) {
    if (IsAlnum(c)) {
      out += c;
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string NotificationLinkPath(std::string_view messagePath, std::string_view address, bool compact) {
  // The compact form needs a 20-character path starting with "2" and a second character below '2'
  // that parses. In it "+" becomes "I" instead of "%2b". Every other path gets
  // "<path>.MMS?id=<escaped address>".
  if (compact && messagePath.size() == 20 && messagePath[0] == '2' && messagePath[1] < '2') {
    if (const std::optional<StorePath> path = ParseStorePath(messagePath)) {
      std::string out = path->Compact() + "?";
      for (char c : address) {
        if (c == '+') {
          out += 'I';
        } else if (IsAlnum(c)) {
          out += c;
        } else {
          AppendEscaped(out, c);
        }
      }
      return out;
    }
  }
  return std::string(messagePath) + ".MMS?id=" + EscapedLinkAddress(address);
}

bool LocalNumbersApply(const DeliveryCall& call) {
  const CentreSettings& s = CentreStartSettings();
  // Both settings are needed, and the submitter must be a default-country number.
  if (!s.pavo.msisdnHeaderConvertToLocalNumber || s.pavo.msisdnHeaderDefaultCountryCode.empty()) return false;
  if (!IsDefaultCountryNumber(call.submitter)) return false;
  for (const std::string& r : call.recipients) {
    const RecipientEntry e = ParseRecipientEntry(r);
    if (e.displayOnly()) continue;
    // Every recipient that is not display-only must be "/TYPE=PLMN" and a default-country number;
    // a single e-mail or other recipient turns local numbers off for the whole call.
    if (!TextEqualsNoCase(e.suffix, "/TYPE=PLMN") || !IsDefaultCountryNumber(e.address)) return false;
  }
  return true;
}

void StoreAndNotifyPhones(DeliveryCall& call, CallWork& work) {
  const CentreSettings& s = CentreStartSettings();
  const std::optional<StorePath> storePath = ParseStorePath(call.messagePath);
  std::optional<mms::Decoded> own;
  // The call's parsed header is reused when present; otherwise the PDU is decoded here and kept in
  // own for the rest of the function.
  const mms::Decoded& decoded = call.header != nullptr ? *call.header : own.emplace(mms::Decode(call.pdu, true));
  // A decode error is tolerated when the body offset was still found.
  if (!storePath || (!decoded.ok() && !decoded.bodyAt)) {
    WriteDebugLogF(kTag, "Error creating file %s", call.messagePath.c_str());
    work.failed = true;
    return;
  }
  const mms::MmsMessage& submitted = decoded.message;

  // The From value of the stored message and the notifications.
  const bool local = LocalNumbersApply(call);
  std::string from = call.sender.empty() ? call.submitter : call.sender;
  if (local) {
    // With local numbers, the submitter's local form replaces the sender, even when a sender was
    // given.
    from = ToLocalNumber(call.submitter);
    WriteDebugLogF(kConversionTag, "Converted sender to local number %s", from.c_str());
  }
  from = FromAddressText(from);
  // Handed to BuildStoredMessage only when local numbers apply; it lives to the end of this
  // function.
  const LocalNumberForm localForm = [](std::string_view address) {
    std::string converted = ToLocalNumber(address);
    WriteDebugLogF(kConversionTag, "Converted recipient to local number %s", converted.c_str());
    return converted;
  };

  // 1-2: N.MMS, created anew: a taken name fails the call rather than replace a message.
  StoredMessageInput in;
  in.messageNumber = call.messageNumber;
  const std::string host = GetHostName();
  in.messageId = call.messagePath;
  // "@host" is added only when the path has no "@" and the host name is known.
  if (call.messagePath.find('@') == std::string::npos && !host.empty()) in.messageId += "@" + host;
  in.from = from;
  in.recipients = call.recipients;
  in.countedRecipients = call.countedRecipients;
  in.localForm = local ? &localForm : nullptr;
  in.withTransactionId = !s.pavo.disableTransactionID;
  in.withReadReport = s.pavo.enableReadReceipt;
  in.defaultVersion = s.pavo.defaultMMSVersion;
  in.now = WallClockSeconds();
  in.decoded = &decoded;
  const std::optional<std::vector<uint8_t>> stored = BuildStoredMessage(call.pdu, in);
  const std::string storedPath = MessageFilePath(*storePath, ".MMS");
  // Stays kNothingToFlush unless the write gives a ticket; each ticket is noted so the call can
  // flush everything it wrote.
  FlushTicket ticket = kNothingToFlush;
  if (!stored || !CreateDirectoryPath(storedPath) ||
      !PublishNewFile(storedPath, std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()),
                      &ticket)) {
    WriteDebugLogF(kTag, "Error creating file %s", storedPath.c_str());
    work.failed = true;
    return;
  }
  work.Note(ticket);

  // 3-6: the status record.
  MessageStatus status;
  status.sender = call.sender.empty() ? call.submitter : call.sender;
  status.subject = StatusSubject(submitted);
  status.originalMessageID = call.messageId;
  status.senderApplicID = ApplicId(submitted, kMMSReplyApplicId);
  status.recipApplicID = ApplicId(submitted, kMMSApplicId);
  const mms::Header* report = submitted.Find(kMMSDeliveryReport);
  // Only the short value Yes asks for a delivery report.
  status.deliveryNotification = report != nullptr && report->value == mms::Value::Short(mms::kYes);
  if (!WriteMessageStatus(call.messagePath, status, &ticket)) {
    WriteDebugLogF(kTag, "Error writing the status of %s", call.messagePath.c_str());
    work.failed = true;
    return;
  }
  work.Note(ticket);
  // Set only after both the message and its status record were written; any earlier failure
  // returns with nothing drafted.
  work.stored = true;

  // Push recipients are served before phones, each in list order.
  DraftPushNotices(call, work);

  // 7: one reference and the four variants, each built when a phone first needs it.
  const uint8_t reference = NextConcatReference();
  const bool compact = s.pavo.compactMMSURL;
  CentreNotificationInput base;
  base.submitted = call.pdu;
  base.submittedHeader = &submitted;
  base.transactionId = TransactionId(call.messageNumber, compact);
  // The sender is left out of short notifications and when MMSNotificationNoSender is on.
  if (!s.shared.shortMMSNotification && !s.shared.mmsNotificationNoSender) base.from = from;
  base.withSubject = !s.shared.shortMMSNotification && !s.shared.mmsNotificationNoSubject;
  base.announcedSize = AnnouncedSize(stored->size());
  // Indexed by version minus 1.0. Each variant is built once and reused with a different link for
  // each phone.
  std::array<std::optional<CentreNotification>, kVersions> variants;
  const bool nokia = s.shared.nokia3510Compatible;
  // The push header's size, so that WithLink can tell whether the link still fits.
  const size_t headerOctets = MMSNotificationPushHeaderSize(nokia);
  const std::string linkBase = MessageLinkBase(call.hostName) + "/";

  // 8: each phone.
  for (size_t index = 0; index < call.recipients.size(); ++index) {
    const RecipientEntry e = ParseRecipientEntry(call.recipients[index]);
    if (!IsPhone(e)) continue;
    const std::string address(e.address);
    DraftedNotice notice;
    notice.address = address;
    notice.phoneNumber = NormalizePhoneNumber(call.submitter, address);
    const uint8_t version = RecipientMMSVersion(call, address);
    // When either status line is refused, the phone gets no notice.
    if (!work.gathered.Add(StatusSection::kRecipientStatus, address, "Pending") ||
        !work.gathered.Add(StatusSection::kRecipientMMSVersion, address, VersionText(version)))
      continue;
    const std::string link = linkBase + NotificationLinkPath(call.messagePath, address, compact);
    std::optional<CentreNotification>& variant = variants[version - mms::kVersion10];
    if (!variant) {
      base.version = version;
      variant = BuildCentreNotification(base);
    }
    // An empty PDU means the link did not fit beside the push header.
    const std::vector<uint8_t> pdu = variant->WithLink(link, headerOctets);
    if (pdu.empty()) {
      WriteDebugLogF(kTag, "No room for the link of %s", address.c_str());
      continue;
    }
    const std::string push = MMSNotificationPushText(reference, pdu, nokia);
    // The recipient's index is the queue count, so the gateway folder follows the index across
    // buckets.
    DraftPushRoute(
        call, notice,
        [&] {
          return PPGQueueEntry{notice.phoneNumber, std::string(WSPTypeName(kWSPTypeAppWapMmsMessage)),
                               "x-wap-application:mms.ua", UpperHex(pdu)};
        },
        push, reference, static_cast<uint32_t>(index), false);
    if (notice.route == DraftedNotice::Route::kGateway) {
      // Gateway notices store the push text, the reference and any VASP submitter in the status
      // record.
      if (!notice.request.empty()) {
        (void)work.gathered.Add(StatusSection::kNotifyPDU, address, push);
        (void)work.gathered.Add(StatusSection::kNotifyID, address, std::to_string(reference));
        if (TextStartsWithNoCase(call.submitter, "VASP:"))
          (void)work.gathered.Add(StatusSection::kNotifySubmitUser, address, call.submitter);
      }
    }
    // A recipient whose entry could not be drafted is skipped; its status lines stay for the retry scan.
    if (notice.route == DraftedNotice::Route::kGateway ? notice.request.empty() : !notice.entry.valid()) continue;
    work.notices.push_back(std::move(notice));
  }
}

size_t PublishNotices(CallWork& work) {
  // A notice that fails to publish keeps an empty published list, so AccountNotices and
  // WithdrawNotices skip it.
  size_t published = 0;
  for (DraftedNotice& n : work.notices) {
    if (n.route == DraftedNotice::Route::kGateway) {
      const QueuedRequest q = n.request.Publish();
      if (!q.ok) continue;
      work.Note(q.ticket);
      // The log names the first segment's file as the queue file of a gateway notice.
      n.queueFile = q.firstPath;
      n.published = q.paths;
    } else {
      if (!n.entry.Publish()) continue;
      work.Note(n.entry.ticket());
      // A push proxy notice logs no queue file; the charging step names it "unknown".
      n.queueFile = n.route == DraftedNotice::Route::kPushProxy ? std::string() : n.entry.path();
      n.published = {n.entry.path()};
    }
    ++published;
  }
  return published;
}

void AccountNotices(DeliveryCall& call, CallWork& work) {
  {
    // The recipients' lines in one write, before any accounting that may wait.
    MMSLogLineBatch logLines;
    for (const DraftedNotice& n : work.notices) {
      if (n.published.empty()) continue;
      // The submitter is logged, or the sender when the submitter is empty.
      WriteMMSLog("MMSIN", call.clientAddress, call.submitter.empty() ? call.sender : call.submitter, n.phoneNumber,
                  call.messagePath, n.queueFile, call.pdu.size());
    }
  }
  uint32_t charged = 0;
  for (const DraftedNotice& n : work.notices) {
    if (n.published.empty()) continue;
    ChargeNotificationUncounted(call, n, "MMSSend");
    ++charged;
  }
  // The counters are added once for all charged notices; zero changes nothing.
  CountNotifications(call, charged);
}

void WithdrawNotices(CallWork& work) {
  for (DraftedNotice& n : work.notices) {
    // Removal failures are ignored. The list is cleared, so a repeat call or later accounting
    // skips the notice.
    for (const std::string& path : n.published) (void)::unlink(path.c_str());
    n.published.clear();
  }
}
