// Read reports to phones (see read_reports.h).
#include "centre/core/read_reports.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "centre/core/addresses.h"
#include "centre/core/centre_settings.h"
#include "centre/core/message_status.h"
#include "centre/core/phone_delivery.h"
#include "centre/core/random_number.h"
#include "centre/core/recipient_entry.h"
#include "centre/core/setting_texts.h"
#include "centre/core/short_codes.h"
#include "centre/core/status_values.h"
#include "centre/core/stored_message.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "codec/mms_values.h"
#include "codec/wsp_push.h"
#include "shared/frame/date_texts.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/message_store.h"
#include "shared/mms/mms_notification.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

// Trace tag for the local-number conversions.
constexpr const char* kConversionTag = "ThreadProcessConnection";
constexpr size_t kReportedIdChars = 499;
constexpr size_t kEntryChars = 511;
// The size that the substitute's notification declares, whatever the stored message's real length.
constexpr uint32_t kSubstituteSize = 500;
constexpr uint32_t kWeekSeconds = 604800;
// The number of random store numbers drawn before giving up on storing a substitute.
constexpr int kNameAttempts = 100;
constexpr uint8_t kClassAuto = 0x83;
// Phones whose version is at least this get a read-originator indication. Older ones get a stored
// substitute instead.
constexpr uint8_t kVersion11 = mms::kVersion10 + 1;

// The field with its code longer than 2 octets: one that says something.
const mms::Header* Meaningful(const mms::MmsMessage& m, uint8_t code) {
  // The header is encoded to measure it. An encoding of two octets or fewer (code plus at most one
  // value octet) counts as absent, and null is returned.
  const mms::Header* h = m.Find(code);
  if (h == nullptr) return nullptr;
  std::vector<uint8_t> octets;
  mms::AppendHeader(*h, octets);
  return octets.size() > 2 ? h : nullptr;
}

// A clock before the epoch is clamped to 0, so the unsigned long-integer value never wraps.
uint64_t Now() { return static_cast<uint64_t>(std::max<time_t>(WallClockSeconds(), 0)); }

// What every push of one call shares.
struct ReportContext {
  const DeliveryCall& call;
  mms::MmsMessage report;
  // Set from ReportReference of the reported Message-ID.
  std::string readId;      // the message that was read, this host's part cut
  std::string from;        // the visible sender as the PDUs carry it
  // Whether local numbers apply to this call. When they do, the sender and recipients are
  // converted.
  bool local = false;
};

// The reported Message-ID: longer than 2 octets, up to 499 characters.
std::string ReportedId(const mms::MmsMessage& report) {
  // An absent or too-short Message-ID yields an empty id.
  if (Meaningful(report, kMMSMessageId) == nullptr) return {};
  std::string id(report.TextOf(kMMSMessageId).value_or(std::string_view()));
  if (id.size() > kReportedIdChars) id.resize(kReportedIdChars);
  return id;
}

// The subject of the message that was read; only a store path names one.
std::string ReadSubject(std::string_view readId) {
  // The part before '@' is looked up as a store path. "P@host" gives "P", and an id with no status
  // file gives an empty subject.
  const std::string_view path = readId.substr(0, readId.find('@'));
  const std::optional<std::string> status = MessageStatusFilePath(path);
  if (!status) return {};
  return IniGetString(status->c_str(), "Message", "Subject", "");
}

// The substitute m-retrieve-conf of a 1.0 phone.
std::vector<uint8_t> SubstituteMessage(const ReportContext& c, const std::string& storeName, std::string_view to,
                                       const std::string& subject) {
  mms::MmsMessage m;
  m.Add(kMMSMessageType, mms::Value::Short(mms::kRetrieveConf));
  m.Add(kMMSVersion, mms::Value::Short(mms::kVersion10));
  std::string id = storeName;
  const std::string host = GetHostName();
  if (!host.empty()) id += "@" + host;
  m.Add(kMMSMessageId, mms::Value::OfText(id));
  // The report's Date is copied whenever present, even when it is short; otherwise the current
  // time is used.
  if (const mms::Header* date = c.report.Find(kMMSDate)) {
    m.headers.push_back(*date);
  } else {
    m.Add(kMMSDate, mms::LongIntegerValue(Now()));
  }
  m.Add(kMMSFrom, mms::FromValue(0, c.from));
  m.Add(kMMSTo, mms::Value::OfText(PhoneAddressText(to)));
  m.Add(kMMSSubject, mms::Value::OfText(OneLine("Read: " + subject)));
  m.Add(kMMSMessageClass, mms::Value::Short(kClassAuto));
  m.contentType = mms::ContentType::Of("application/vnd.wap.multipart.mixed");
  m.multipart = true;
  mms::MmsPart part;
  part.contentType = mms::ContentType::Of("text/plain");
  const std::string text = "Message read:  " + subject + "\r\n" + FormatLongDate() + " " + FormatShortTime();
  part.data.assign(text.begin(), text.end());
  m.parts.push_back(std::move(part));
  return mms::Encode(m);
}

// The substitute's notification for one phone.
std::vector<uint8_t> SubstituteNotification(const ReportContext& c, uint32_t number, const std::string& link) {
  const CentreSettings& s = CentreStartSettings();
  mms::MmsMessage m;
  m.Add(kMMSMessageType, mms::Value::Short(mms::kNotificationInd));
  char id[16];
  // The compact setting keeps the low three hex digits (0x12345678 gives "678"). Otherwise all
  // eight are kept, giving "12345678".
  if (s.pavo.compactMMSURL) {
    std::snprintf(id, sizeof id, "%03X", number & 0xFFF);
  } else {
    std::snprintf(id, sizeof id, "%08X", number);
  }
  m.Add(kMMSTransactionId, mms::Value::OfText(id));
  m.Add(kMMSVersion, mms::Value::Short(mms::kVersion10));
  // The sender is left out under either setting. The subject is left out likewise, and is added
  // only when the report's own subject is meaningful.
  if (!s.shared.shortMMSNotification && !s.shared.mmsNotificationNoSender) m.Add(kMMSFrom, mms::FromValue(0, c.from));
  if (!s.shared.shortMMSNotification && !s.shared.mmsNotificationNoSubject)
    if (const mms::Header* subject = Meaningful(c.report, kMMSSubject)) m.headers.push_back(*subject);
  m.Add(kMMSMessageClass, mms::Value::Short(kClassAuto));
  m.Add(kMMSMessageSize, mms::LongIntegerValue(kSubstituteSize));
  m.Add(kMMSExpiry, mms::TimeValue(false, kWeekSeconds));
  m.Add(kMMSContentLocation, mms::Value::OfText(link));
  return mms::Encode(m);
}

// Stores the substitute under a new number of the hour's folder, never
// replacing a message, with its status file; nothing when it cannot be.
std::optional<StorePath> StoreSubstitute(const ReportContext& c, const std::string& address, std::string_view to,
                                         CallWork& work) {
  // The subject is read once and shared by every attempt.
  const std::string subject = ReadSubject(c.readId);
  const SYSTEMTIME now = GetLocalSystemTime();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const StorePath path = MakeStorePath(now, NextRandomNumber());
    const std::string file = MessageFilePath(path, ".MMS");
    const std::vector<uint8_t> pdu = SubstituteMessage(c, path.Text(), to, subject);
    FlushTicket ticket = kNothingToFlush;
    // Cleared so that a failure which sets no errno is not taken for a leftover EEXIST.
    errno = 0;
    if (!CreateDirectoryPath(file) ||
        !PublishNewFile(file, std::string_view(reinterpret_cast<const char*>(pdu.data()), pdu.size()), &ticket)) {
      // PublishNewFile never replaces, so an existing file under the drawn number fails with
      // EEXIST and the next attempt draws a new number. Any other error ends the attempts.
      if (errno == EEXIST) continue;  // a taken number: draw again
      std::fprintf(stderr, "Error creating file %s\r\n", file.c_str());
      return std::nullopt;
    }
    work.Note(ticket);
    const mms::MmsMessage& report = c.report;
    MessageStatus status;
    status.sender = c.call.sender.empty() ? c.call.submitter : c.call.sender;
    status.subject = "Read: " + subject;
    status.originalMessageID = c.call.messageId;
    status.senderApplicID = ApplicId(report, kMMSReplyApplicId);
    status.recipApplicID = ApplicId(report, kMMSApplicId);
    // The substitute's own status file lists the phone, so its retrieval is marked there.
    GatheredStatus gathered;
    // The substitute's status file lists the phone as Pending with version 1.0. If that fails, the
    // stored message file is removed and nothing is returned.
    if (!WriteMessageStatus(path.Text(), status, &ticket) ||
        !gathered.Add(StatusSection::kRecipientStatus, address, "Pending") ||
        !gathered.Add(StatusSection::kRecipientMMSVersion, address, "1.0")) {
      (void)::unlink(file.c_str());
      std::fprintf(stderr, "Error creating file %s\r\n", file.c_str());
      return std::nullopt;
    }
    work.Note(ticket);
    if (AppendMessageStatus(path.Text(), gathered, &ticket) != AppendStatus::kAppended) {
      (void)::unlink(file.c_str());
      return std::nullopt;
    }
    work.Note(ticket);
    // The substitute took the current time as its Date, so that time is traced.
    if (report.Find(kMMSDate) == nullptr) {
      const SYSTEMTIME t = GetLocalSystemTime();
      WriteDebugLogF("DebugTime", "%02u/%02u/%02u %02u:%02u:%02u - %08X", t.wMonth, t.wDay, t.wYear % 100, t.wHour,
                     t.wMinute, t.wSecond, static_cast<unsigned>(Now()));
    }
    return path;
  }
  // All 100 numbers were taken.
  return std::nullopt;
}

}  // namespace

// The message id and date are copied only when meaningful. The read status is copied when present,
// else the first kReadStatus entry's octet is used.
std::vector<uint8_t> ReadOriginatorIndication(const DeliveryCall& call, uint8_t version, std::string_view to,
                                              std::string_view from) {
  const mms::MmsMessage report = mms::Decode(call.pdu, true).message;
  mms::MmsMessage m;
  m.Add(kMMSMessageType, mms::Value::Short(mms::kReadOrigInd));
  m.Add(kMMSVersion, mms::Value::Short(version));
  if (const mms::Header* id = Meaningful(report, kMMSMessageId)) m.headers.push_back(*id);
  m.Add(kMMSTo, mms::Value::OfText(PhoneAddressText(to)));
  m.Add(kMMSFrom, mms::FromValue(0, PhoneAddressText(from)));
  if (const mms::Header* date = Meaningful(report, kMMSDate)) {
    m.headers.push_back(*date);
  } else {
    m.Add(kMMSDate, mms::LongIntegerValue(Now()));
  }
  if (const mms::Header* status = report.Find(kMMSReadStatus)) {
    m.headers.push_back(*status);
  } else {
    m.Add(kMMSReadStatus, mms::Value::Short(mms::kReadStatus[0].octet));
  }
  return mms::Encode(m);
}

ReportAccounting DraftReadReports(const DeliveryCall& call, CallWork& work) {
  ReportContext c{call, mms::Decode(call.pdu, true).message, {}, {}, LocalNumbersApply(call)};
  c.readId = ReportReference(ReportedId(c.report));
  ReportAccounting accounting{"MMSIN-ReadReport", "MMSReadReport", c.readId};
  // The sender is used, else the submitter. With local numbers the submitter is converted, even
  // when a sender is set.
  std::string from = call.sender.empty() ? call.submitter : call.sender;
  if (c.local) {
    from = ToLocalNumber(call.submitter);
    WriteDebugLogF(kConversionTag, "Converted sender to local number %s", from.c_str());
  }
  c.from = PhoneAddressText(from);
  const CentreSettings& s = CentreStartSettings();
  const std::string linkBase = MessageLinkBase(call.hostName) + "/";
  for (size_t index = 0; index < call.recipients.size(); ++index) {
    const RecipientEntry e = ParseRecipientEntry(call.recipients[index]);
    // Only recipients that are not display-only and whose kind starts with PLMN get a report.
    if (e.displayOnly() || !TextStartsWithNoCase(e.kind, "PLMN")) continue;
    // Addresses are capped at 511 characters.
    const std::string address(e.address.substr(0, kEntryChars));
    std::string to = address;
    if (c.local) {
      to = ToLocalNumber(address);
      WriteDebugLogF(kConversionTag, "Converted recipient to local number %s", to.c_str());
    }
    DraftedNotice notice;
    notice.address = address;
    notice.phoneNumber = NormalizePhoneNumber(call.submitter, address);
    // A concatenation reference is drawn for each recipient, whichever push it gets.
    const uint8_t reference = NextConcatReference();
    const uint8_t version = RecipientMMSVersion(call, address);
    if (version >= kVersion11) {
      const std::vector<uint8_t> pdu = ReadOriginatorIndication(call, version, to, c.from);
      const std::string push = MMSNotificationPushText(reference, pdu, false);
      (void)DraftReportPush(call, work, std::move(notice), pdu, push, reference, static_cast<uint32_t>(index), {});
      continue;
    }
    // If no substitute can be stored, this recipient gets no push and the loop goes on.
    const std::optional<StorePath> substitute = StoreSubstitute(c, address, to, work);
    if (!substitute) continue;
    const std::string link =
        linkBase + NotificationLinkPath(substitute->Text(), address, s.pavo.compactMMSURL);
    const std::vector<uint8_t> pdu = SubstituteNotification(c, substitute->number, link);
    // Only the substitute's notification honours the Nokia 3510 compatibility setting.
    const std::string push = MMSNotificationPushText(reference, pdu, s.shared.nokia3510Compatible);
    (void)DraftReportPush(call, work, std::move(notice), pdu, push, reference, static_cast<uint32_t>(index),
                          substitute->Text());
  }
  // Accounting is returned even when no recipient was drafted.
  return accounting;
}
