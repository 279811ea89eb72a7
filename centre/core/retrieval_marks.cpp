// Retrieval marks and their reports (see retrieval_marks.h).
#include "centre/core/retrieval_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>

#include "centre/core/accounting_callbacks.h"
#include "centre/core/centre_counters.h"
#include "centre/core/centre_settings.h"
#include "centre/core/delivery_report_mail.h"
#include "centre/core/message_status.h"
#include "centre/core/routing_callback.h"
#include "codec/mms_values.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/message_store.h"
#include "shared/queue/phone_number.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "MarkMessageRetrieved";
constexpr size_t kOutChars = 249;
constexpr std::string_view kVASPType = "/TYPE=VASP:";
// A mark's batch spans its routing and accounting callbacks, which may wait
// for seconds: a change on disk is still seen within this time.
constexpr std::chrono::milliseconds kSettingsRecheck{100};

// What one retrieval marks and how it is told.
struct Mark {
  std::string file;          // the status file or pending record; empty: none
  const char* section = "";  // where the state is kept
  std::string key;
  std::string reference;     // the message as accounting knows it
  uint32_t size = 0;
  std::string_view request;
  std::string recipient;
  bool counted = false;      // MMSRETRIEVED and the Reply-Applic-ID line
};

std::string Cut(std::string text) {
  if (text.size() > kOutChars) text.resize(kOutChars);
  return text;
}

std::string Value(const std::string& file, const char* key) { return IniGetString(file.c_str(), "Message", key, ""); }

// The path's text without its extension (the "." after the last "/").
std::string_view WithoutExtension(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) return path.substr(0, dot);
  return path;
}

enum class Outcome : uint8_t { kMarked, kAlreadyDelivered, kNotListed };

// "Pending" (or any state but "Delivered") becomes "Delivered" under the
// file's lock; the ticket of the rewrite in ticket, the [Message] keys as the
// file held them in held.
Outcome TestAndMark(const Mark& m, FlushTicket* ticket, IniHeldSection* held) {
  if (m.file.empty() || !IsStatusRecipientKey(m.key)) return Outcome::kNotListed;
  bool delivered = false;
  const int set = IniTestAndSet(m.file.c_str(), m.section, m.key.c_str(), "Delivered",
                                [&delivered](const std::optional<std::string>& state) {
                                  delivered = state && TextEqualsNoCase(*state, "Delivered");
                                  return state && !state->empty() && !delivered;
                                },
                                ticket, held);
  if (set == 1) return Outcome::kMarked;
  if (errno == 0 && delivered) return Outcome::kAlreadyDelivered;
  if (errno != 0 && errno != ENOENT) WriteDebugLogF(kTag, "The state of %s could not be written", m.file.c_str());
  return Outcome::kNotListed;
}

// The report to a sender who asked for one, pre-authorised, and its event;
// the report's ticket in ticket. The keys are those the mark read under the
// lock: written with the message, they do not change.
void ReportRetrieval(const Mark& m, const std::string& sender, const IniHeldSection& held, FlushTicket* ticket) {
  if (sender.empty() || !CentreStartSettings().pavo.enableDeliveryNotification) return;
  DeliveryReportMail mail;
  if (!IsYes(held.Get("DeliveryNotification"))) return;
  mail.messageId = held.Get("OriginalMessageID");
  mail.subject = held.Get("Subject");
  mail.senderApplicId = held.Get("SenderApplicID");
  if (m.counted) mail.recipApplicId = held.Get("RecipApplicID");
  std::string routed = sender;
  MMSRoutingCallback(m.recipient, routed, {}, {}, 0);
  std::string refusal;
  if (MMSAccountingPreAuth("MMSDeliveryReport", m.recipient, routed, 1, 0, {}, m.request, refusal) == 0) {
    WriteDebugLogF(kTag, "Delivery report to %s refused: %s", routed.c_str(), refusal.c_str());
    return;
  }
  mail.addressee = routed;
  mail.recipient = m.recipient;
  mail.retrieval = true;
  // A report that cannot be written is not tried again: the state says delivered.
  if (WriteMM4DeliveryReport(mail, ticket).empty()) WriteDebugLogF(kTag, "No delivery report for %s", routed.c_str());
  std::string route;
  const size_t vasp = FindStringNoCase(routed, kVASPType);
  if (vasp != std::string::npos) route = routed.substr(vasp + kVASPType.size());
  MMSAccountingCallback("MMSDeliveryReport", m.recipient, WithoutTypeSuffix(routed), mail.messageId, 0, route, {},
                        m.request);
}

// settings: the call's one look at each settings file, ended before the wait.
void MarkRetrieved(const Mark& m, std::string* senderOut, std::optional<IniReadBatch>& settings) {
  FlushTicket marked = kNothingToFlush;
  IniHeldSection held;
  held.section = "Message";
  const Outcome outcome = TestAndMark(m, &marked, &held);
  // Read apart only when the mark did not read the file.
  std::string sender = held.read ? held.Get("Sender") : m.file.empty() ? std::string() : Value(m.file, "Sender");
  if (senderOut) *senderOut = Cut(sender);
  if (outcome == Outcome::kAlreadyDelivered) return;
  if (outcome == Outcome::kNotListed) {
    MMSAccountingCallback("MMSRetrieve", {}, m.recipient, m.reference, m.size, {}, {}, m.request);
    return;
  }
  if (m.counted) AddStatisticsCounter(PavoCounterKind::kMMSRetrieved, 1);
  MMSAccountingCallback("MMSRetrieve", sender, m.recipient, m.reference, m.size, {}, {}, m.request);
  FlushTicket report = kNothingToFlush;
  ReportRetrieval(m, sender, held, &report);
  settings.reset();
  if (!WaitForFlush(std::max(marked, report)))
    WriteDebugLogF(kTag, "The retrieval of %s could not be synced", m.file.c_str());
}

}  // namespace

uint32_t GetFileSizeByName(const std::string& path) {
  // The name's own status, never a link's target: no open is needed for a size.
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

void MarkMessageRetrieved(std::string_view messagePath, std::string_view recipient, std::string* sender,
                          std::string_view requestBuffer) {
  // PAVO.INI is read for the data folder and by the routing and accounting steps.
  std::optional<IniReadBatch> settings(std::in_place, kSettingsRecheck);
  Mark m;
  m.section = "Recipient Status";
  m.key = std::string(recipient);
  m.recipient = std::string(recipient);
  m.reference = OneLine(WithoutExtension(messagePath));
  m.request = requestBuffer;
  m.counted = true;
  // Only the store's own forms name a file; any other text names nothing.
  if (const std::optional<StorePath> path = ParseStorePath(messagePath)) {
    const std::string_view stem = WithoutExtension(messagePath);
    std::string extension(messagePath.substr(stem.size()));
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m.size = GetFileSizeByName(MessageFilePath(*path, extension));
    if (!recipient.empty()) m.file = MessageFilePath(*path, ".INI");
  }
  MarkRetrieved(m, sender, settings);
}

void MarkMmsSmsMessageRetrieved(std::string_view recordName, std::string* recipient, std::string* sender) {
  std::optional<IniReadBatch> settings(std::in_place, kSettingsRecheck);
  Mark m;
  m.section = "Message";
  m.key = "Status";
  m.reference = OneLine(recordName);
  if (const std::optional<std::string> file = MmsSmsPendingPath(recordName)) {
    m.file = *file;
    m.recipient = Value(m.file, "Recipient");
  }
  if (recipient) *recipient = Cut(m.recipient);
  MarkRetrieved(m, sender, settings);
}
