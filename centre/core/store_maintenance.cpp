// The message store's scheduled scans (see store_maintenance.h).
#include "centre/core/store_maintenance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "centre/core/delivery_report_mail.h"
#include "centre/core/gateway_queue.h"
#include "centre/core/message_status.h"
#include "centre/core/random_number.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/system_time.h"
#include "shared/frame/trace_log.h"
#include "shared/mms/message_store.h"
#include "shared/queue/directory_entries.h"
#include "shared/queue/file_retention.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/vasp_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

// Store retention used when [PAVO] DataRetainDays is 0.
constexpr uint32_t kStoreRetainDays = 30;
// Retention for the MMS-SMS data directory when DataRetainDays is 0.
constexpr uint32_t kMmsSmsRetainDays = 15;
constexpr time_t kSecondsPerDay = 86400;
// Sender and message ids are kept to this many characters, subjects and application ids to the two
// below.
constexpr size_t kSenderChars = 149;
constexpr size_t kSubjectChars = 249;
constexpr size_t kApplicIdChars = 99;
// A stored message larger than this is no message the engine accepted.
constexpr size_t kMaxStoredPDU = 256u << 20;

// An empty text is not all digits.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// A day directory is eight digits, the form IsToday builds from the local date.
bool IsDayName(std::string_view name) { return name.size() == 8 && AllDigits(name); }
bool IsHourName(std::string_view name) { return name.size() == 2 && AllDigits(name); }

std::string Cut(std::string text, size_t chars) {
  if (text.size() > chars) text.resize(chars);
  return text;
}

// Eight uppercase hex digits of the next random number; 16 bytes leave room for the NUL.
std::string RandomMessageId() {
  char id[16];
  std::snprintf(id, sizeof id, "%08X", NextRandomNumber());
  return id;
}

// Called between the walk's entries to give up the processor.
void Yield() { std::this_thread::yield(); }

// ---- The store walk ----
struct StatusFile {
  std::string dayName, hourName, name;
  std::string hourDir;  // ends with "/"
  std::string path;     // hourDir + name
};

// file must be set; hourDone and dayDone are called only when set.
struct StoreWalk {
  std::function<void(const StatusFile&)> file;
  // After the files of an hour directory and after the hours of a day.
  std::function<void(const std::string& dayName, const std::string& hourDir)> hourDone;
  std::function<void(const std::string& dayDir)> dayDone;
};

// The walk goes root, then day directories, then hour directories, then *.INI files. StopRequested
// is checked before each entry; once it is set, the walk returns without calling hourDone or
// dayDone for the hour and day it was in.
void WalkStore(const StoreWalk& walk) {
  const std::string root = MessageStoreRoot();
  for (const DirectoryEntry& day : ListDirectory(root)) {
    if (StopRequested.load()) return;
    Yield();
    if (!day.isDirectory || !IsDayName(day.name)) continue;
    const std::string dayDir = root + day.name + "/";
    for (const DirectoryEntry& hour : ListDirectory(dayDir, nullptr, false)) {
      if (StopRequested.load()) return;
      Yield();
      if (!hour.isDirectory || !IsHourName(hour.name)) continue;
      const std::string hourDir = dayDir + hour.name + "/";
      for (const DirectoryEntry& e : ListDirectory(hourDir, nullptr, false)) {
        if (StopRequested.load()) return;
        Yield();
        if (!e.isRegularFile || !MatchFilePattern("*.INI", e.name)) continue;
        walk.file(StatusFile{day.name, hour.name, e.name, hourDir, hourDir + e.name});
      }
      // Called after every hour directory, even one with no status files.
      if (walk.hourDone) walk.hourDone(day.name, hourDir);
    }
    if (walk.dayDone) walk.dayDone(dayDir);
  }
}

// The file's time for the due test: its creation, or its last write.
std::optional<time_t> FileTime(const std::string& path, bool lastWrite) {
  // A creation time of 0 counts as unknown, so such a file is never due.
  if (!lastWrite) {
    const time_t created = FileCreationTime(path);
    if (created == 0) return std::nullopt;
    return created;
  }
  struct stat st {};
  // lstat reads a link's own time; a failed stat makes the file not due.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtime;
}

// Due only when the time plus minutes strictly precedes t0. With minutes 10 and a time of 1000, t0
// = 1600 is not due, but 1601 is.
bool IsDue(const StatusFile& f, uint32_t minutes, time_t t0, bool lastWrite) {
  const std::optional<time_t> t = FileTime(f.path, lastWrite);
  return t && *t + static_cast<time_t>(minutes) * 60 < t0;
}

bool IsDelivered(std::string_view value) { return TextEqualsNoCase(value, "Delivered"); }

// The recipients of [Recipient Status] not yet delivered.
std::vector<std::string> UndeliveredRecipients(const std::string& path) {
  // Every key whose value is not "Delivered" (any case) counts, including "Pending" and empty
  // values.
  std::vector<std::string> out;
  for (auto& [key, value] : IniGetSection(path.c_str(), "Recipient Status"))
    if (!IsDelivered(value)) out.push_back(key);
  return out;
}

// A missing key reads as "".
std::string Key(const std::string& path, const char* section, const char* key) {
  return IniGetString(path.c_str(), section, key, "");
}

// Only "Yes" (any case) counts as scanned.
bool Scanned(const std::string& path, const char* section) {
  return TextEqualsNoCase(Key(path, section, "Scanned"), "Yes");
}

// A failed write is only logged; a lost "Scanned" mark means the next pass does the work again.
void WriteKeys(const std::string& path, std::vector<IniChange> changes, const char* tag) {
  if (IniWriteProfileStrings(path.c_str(), changes, nullptr) == 0)
    WriteDebugLogF(tag, "Unable to update %s", path.c_str());
}

void MarkScanned(const std::string& path, const char* section, const char* tag) {
  WriteKeys(path, {IniChange{section, std::string("Scanned"), std::string("Yes")}}, tag);
}

// "%04d%02d%02d%02d%02d%02d" read digit by digit: each field stops at the
// first character that is no digit, and the fields after it are 0.
SYSTEMTIME ParseDigitTime(std::string_view text) {
  // For example, "1234567" gives year 1234, month 56 and day 7; hour, minute and second stay 0,
  // because the first stop ends every later field.
  SYSTEMTIME t{};
  size_t at = 0;
  bool stopped = false;
  auto field = [&](size_t digits) {
    unsigned v = 0;
    for (size_t i = 0; i < digits && !stopped; ++i, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        stopped = true;
        break;
      }
      v = v * 10 + static_cast<unsigned>(text[at] - '0');
    }
    // At most four digits are read, so the value fits in 16 bits.
    return static_cast<uint16_t>(v);
  };
  t.wYear = field(4);
  t.wMonth = field(2);
  t.wDay = field(2);
  t.wHour = field(2);
  t.wMinute = field(2);
  t.wSecond = field(2);
  return t;
}

bool IsToday(const std::string& dayName) {
  const SYSTEMTIME now = GetLocalSystemTime();
  char today[16];
  std::snprintf(today, sizeof today, "%04u%02u%02u", unsigned(now.wYear), unsigned(now.wMonth ? now.wMonth : 1),
                unsigned(now.wDay));
  // The day directory's name is compared with today's local date in the same eight-digit form.
  return dayName == today;
}

// rmdir removes only an empty directory, so one still holding files stays; the failure is ignored.
void RemoveDirectory(const std::string& dir) { (void)::rmdir(dir.c_str()); }  // fails while it holds anything

// ---- Link expiry ----
constexpr const char* kExpireTag = "ExpireDynamicLinks";

// Deletes a delivered message's files; its status file goes last, once the rest is gone.
void ExpireMessage(const StatusFile& f) {
  // The stem is the name without its four-character ".INI".
  const std::string stem = f.name.substr(0, f.name.size() - 4);
  const std::string base = f.hourDir + stem;
  WriteDebugLogF(kExpireTag, "Expiring dynamic link for message %s", base.c_str());
  bool failed = false;
  // A directory named like the stem is removed as a whole tree.
  const EntryKind kind = EntryKindAt(AT_FDCWD, base);
  if (kind == EntryKind::Directory) {
    if (!DeleteDirectoryTree(base.c_str())) failed = true;
  }
  // The companions, whatever the case of their extensions.
  for (const DirectoryEntry& e : ListDirectory(f.hourDir, nullptr, false)) {
    // A companion is a non-directory entry exactly four characters longer than the stem that
    // begins with the stem in exact case.
    if (e.isDirectory || e.name.size() != stem.size() + 4 || e.name.compare(0, stem.size(), stem) != 0) continue;
    const std::string_view extension = std::string_view(e.name).substr(stem.size());
    if (!TextEqualsNoCase(extension, ".wml") && !TextEqualsNoCase(extension, ".mms") &&
        !TextEqualsNoCase(extension, ".hdr"))
      continue;
    // Any companion not actually deleted, for example one still held, counts as a failure.
    if (DeleteIfUnheld(f.hourDir + e.name) != DeleteResult::Deleted) failed = true;
  }
  // On any failure the status file stays, so the next pass finds the message again and retries the
  // removal.
  if (failed) return;
  (void)DeleteIfUnheld(f.path);
  (void)::unlink((f.path + ".lock").c_str());
}

// ---- Notification retry ----
constexpr const char* kRetryTag = "RetryNotifications";

// The recipient's notification queued again; false when it could not be
// (its segments then stay out, all of them).
bool ResendNotification(const std::string& path, const std::string& recipient, const std::string& pdu) {
  const CentreSettings& s = CentreStartSettings();
  // The reference is the low 8 bits of NotifyID, so 300 gives 44.
  const uint8_t reference = static_cast<uint8_t>(ParseLeadingDecimal(Key(path, "NotifyID", recipient.c_str())) & 0xFF);
  const std::string submitUser = Cut(Key(path, "NotifySubmitUser", recipient.c_str()), kSenderChars);
  // A submitter starting with "VASP:" gets its own queue directory only when separate user queues
  // are on.
  const bool ownQueue = s.tarsk.separateUserQueues && TextStartsWithNoCase(submitUser, "VASP:");
  const std::string directory = GetMMSQDirectory(ownQueue ? submitUser : std::string(), 0);
  const std::vector<GatewaySegment> segments =
      BinaryPushSegments(pdu, reference, s.binaryDCS, s.tarsk.sendLongMessagesAsIs);
  GatewayRequestLines lines;
  lines.submittedBy = "";
  lines.phoneNumber = recipient;
  const QueuedRequest queued = QueueGatewayRequest(directory, lines, segments, reference);
  if (!queued.ok) WriteDebugLogF(kRetryTag, "The notification of %s was not queued again", recipient.c_str());
  return queued.ok;
}

void RetryMessage(const StatusFile& f, uint32_t attempts, uint64_t delay, uint64_t multiplier, uint64_t cap,
                  time_t t0) {
  // A message marked after all its recipients were delivered is not looked at again.
  if (Scanned(f.path, "UndeliveredScan")) return;
  const std::string lastRetry = Key(f.path, "Retry", "LastRetry");
  std::optional<time_t> base;
  // The wait counts from the last retry if there was one, else from the file's creation.
  if (!lastRetry.empty()) base = EpochFromLocalSystemTime(ParseDigitTime(lastRetry));
  else base = FileTime(f.path, false);
  if (!base) return;
  const uint32_t n = ParseLeadingDecimal(Key(f.path, "Retry", "RetryCount"));
  // Once RetryCount reaches the attempt limit, the message is not retried.
  if (n >= attempts) return;
  constexpr uint64_t kLongest = uint64_t{1} << 32;  // minutes; beyond any real schedule
  // Minutes grow with each retry: delay 5, multiplier 2, after one retry (n = 1) gives 5 × 2 × 2 =
  // 20. The result is held to 2^32, then to cap when cap is above 0.
  uint64_t wait = std::min(kLongest, delay * multiplier * (uint64_t{n} + 1));
  if (cap > 0 && wait > cap) wait = cap;
  // The wait must have strictly passed.
  if (!(*base + static_cast<time_t>(wait) * 60 < t0)) return;

  bool undelivered = false, allQueued = true;
  for (const std::string& recipient : UndeliveredRecipients(f.path)) {
    undelivered = true;
    const std::string pdu = Key(f.path, "NotifyPDU", recipient.c_str());
    // A recipient with no stored notification still counts as undelivered, but it does not stop
    // the count from rising.
    if (pdu.empty()) continue;
    if (!ResendNotification(f.path, recipient, pdu)) allQueued = false;
  }
  // Nothing left undelivered: the mark stops every later pass on this message.
  if (!undelivered) {
    MarkScanned(f.path, "UndeliveredScan", kRetryTag);
  } else if (allQueued) {
    // Counted only once every notification is out again; otherwise the next pass tries the message again.
    WriteKeys(f.path,
              {IniChange{"Retry", std::string("LastRetry"), FormatTimeStamp()},
               IniChange{"Retry", std::string("RetryCount"), std::to_string(n + 1)}},
              kRetryTag);
  }
}

// ---- Conversion to text messages ----
constexpr const char* kConvertTag = "ConvertUndeliveredMessagesToSMS";

std::optional<std::string> ReadStoredPDU(const std::string& statusPath) {
  const std::string mms = WithExtension(statusPath, ".MMS");
  // The .MMS file is opened whatever its case, in the status file's directory. With no "/", rfind
  // gives npos, npos + 1 is 0, and the name is looked up with an empty directory.
  UniqueFd fd = OpenFileNoCase(mms.substr(0, mms.rfind('/') + 1), mms.substr(mms.rfind('/') + 1));
  if (!fd.valid()) return std::nullopt;
  std::string pdu;
  // Reading fails beyond kMaxStoredPDU, and the recipient is then skipped.
  if (!ReadRestOfFile(fd.get(), pdu, kMaxStoredPDU)) return std::nullopt;
  return pdu;
}

void ConvertMessage(const StatusFile& f, const std::string& route) {
  const std::string sender = Cut(Key(f.path, "Message", "Sender"), kSenderChars);
  std::string messageId = Cut(Key(f.path, "Message", "OriginalMessageID"), kSenderChars);
  // A message without an original id gets a random one, shared by all its recipients.
  if (messageId.empty()) messageId = RandomMessageId();
  for (const std::string& recipient : UndeliveredRecipients(f.path)) {
    // The stored message is read again for each recipient.
    const std::optional<std::string> pdu = ReadStoredPDU(f.path);
    if (!pdu) continue;
    const uint32_t number = NextRandomNumber();
    // Each recipient gets its own new store path from a fresh random number; if its directory
    // cannot be made, that recipient is skipped.
    const StorePath path = MakeStorePath(GetLocalSystemTime(), number);
    if (!CreateDirectoryPath(MessageFilePath(path, ".MMS"))) continue;
    WriteDebugLogF(kConvertTag, "%s/%s/%s - %s", f.dayName.c_str(), f.hourName.c_str(), f.name.c_str(),
                   recipient.c_str());
    // The recipient is sent as a text message through the configured route.
    std::vector<std::string> recipients = {recipient + "/TYPE=SMS::" + route};
    const std::string messagePath = path.Text();
    (void)DeliverMMSMessage(recipients, 1, "localsystem-resend", sender, "", "", "", number, messagePath, messageId,
                            0, 0, reinterpret_cast<const uint8_t*>(pdu->data()), pdu->size(), {}, nullptr, "", "");
  }
  // The mark is written even when recipients failed, so a message is converted at most once.
  MarkScanned(f.path, "UndeliveredScan", kConvertTag);
}

// ---- Expiry reports ----
constexpr const char* kNonDeliveryTag = "ScanNonDeliveryNotifications";

void ReportExpired(const StatusFile& f) {
  MM4DeliveryReport report;
  report.sender = Cut(Key(f.path, "Message", "Sender"), kSenderChars);
  report.subject = Cut(Key(f.path, "Message", "Subject"), kSubjectChars);
  report.messageId = Cut(Key(f.path, "Message", "OriginalMessageID"), kSenderChars);
  // A message without an original id gets a random one, shared by all its reports.
  if (report.messageId.empty()) report.messageId = RandomMessageId();
  report.senderApplicId = Cut(Key(f.path, "Message", "SenderApplicID"), kApplicIdChars);
  report.recipApplicId = Cut(Key(f.path, "Message", "RecipApplicID"), kApplicIdChars);
  report.status = "Expired";
  report.statusText = "Message Expired without Delivery";
  for (const std::string& recipient : UndeliveredRecipients(f.path)) {
    report.recipient = recipient;
    // No report is written when the sender is empty; an empty result from the writer means the
    // report failed.
    if (!report.sender.empty() && WriteMM4DeliveryReport(report).empty())
      WriteDebugLogF(kNonDeliveryTag, "No report could be written for %s", recipient.c_str());
  }
  // The mark is written whatever the reports' outcome, so each message is reported once.
  MarkScanned(f.path, "NonDeliveryNotification", kNonDeliveryTag);
}

}  // namespace

// ---- Hourly ----

void ScanStoreRetention() {
  // DataRetainDays 0 means the 30-day default.
  const uint32_t days = pavo::DataRetainDays() != 0 ? pavo::DataRetainDays() : kStoreRetainDays;
  const time_t now = WallClockSeconds();
  const std::string root = MessageStoreRoot();
  for (const DirectoryEntry& e : ListDirectory(root)) {
    if (StopRequested.load()) return;
    // Only day directories, named by eight digits, are considered for deletion.
    if (!e.isDirectory || !IsDayName(e.name) || !IsDatedBefore(e.name, days, now)) continue;
    if (!DeleteDirectoryTree((root + e.name).c_str()))
      WriteDebugLogF("ScanStoreRetention", "Unable to delete %s", (root + e.name).c_str());
  }
}

void ScanLogRetention() {
  DeleteDatedLogs(GetPavoLogDirectory(), "PAVO-", pavo::LogRetainDays(), WallClockSeconds());
}

void ScanMmsSmsRetention() {
  const uint32_t days = pavo::DataRetainDays() != 0 ? pavo::DataRetainDays() : kMmsSmsRetainDays;
  // With 15 days, the limit is now minus 1,296,000 seconds.
  const time_t limit = WallClockSeconds() - static_cast<time_t>(days) * kSecondsPerDay;
  const std::string root = GetMmsSmsDataDirectory();
  for (const DirectoryEntry& e : ListDirectory(root)) {
    if (StopRequested.load()) return;
    // Only subdirectories whose names have no "." are pruned.
    if (e.isDirectory && e.name.find('.') == std::string::npos) DeleteFilesOlderThan(root + e.name, nullptr, limit);
  }
}

void RemoveOrphanVASPQEntries() {
  const std::string root = GetVASPQRootDirectory();
  const std::vector<DirectoryEntry> entries = ListDirectory(root);
  const time_t now = WallClockSeconds();
  for (const DirectoryEntry& ini : entries) {
    if (!ini.isRegularFile || !MatchFilePattern("*.INI", ini.name)) continue;
    const std::string_view stem = std::string_view(ini.name).substr(0, ini.name.size() - 4);
    // A profile keeps its place when the queue holds a ".MMS" file of the same stem, matched in
    // any case.
    const bool hasMessage = std::any_of(entries.begin(), entries.end(), [&](const DirectoryEntry& e) {
      return e.name.size() == ini.name.size() && TextEqualsNoCase(e.name, std::string(stem) + ".MMS");
    });
    if (hasMessage) continue;
    // Its writer publishes the profile before the message: a young one is still being written.
    const time_t created = FileCreationTime(root + ini.name);
    // An unknown creation time (0), or a profile younger than kOrphanVASPProfileSeconds, is left
    // alone.
    if (created == 0 || created + static_cast<time_t>(kOrphanVASPProfileSeconds) > now) continue;
    WriteDebugLogF("RemoveOrphanVASPQEntries", "Deleting %s", (root + ini.name).c_str());
    (void)DeleteIfUnheld(root + ini.name);
  }
}

// ---- Each minute ----

void ExpireDynamicLinks() {
  const uint32_t minutes = pavo::ExpireDynamicLinks();
  // 0 turns link expiry off.
  if (minutes == 0) return;
  const time_t t0 = WallClockSeconds();
  StoreWalk walk;
  walk.file = [&](const StatusFile& f) {
    // Due by the status file's last write, not its creation.
    if (!IsDue(f, minutes, t0, true)) return;
    // Only messages whose every recipient is delivered expire.
    if (UndeliveredRecipients(f.path).empty()) ExpireMessage(f);
  };
  walk.hourDone = [](const std::string& dayName, const std::string& hourDir) {
    // Hour directories of past days are removed once empty; today's are left in place.
    if (!IsToday(dayName)) RemoveDirectory(hourDir);
  };
  // A day directory goes only once it is empty.
  walk.dayDone = [](const std::string& dayDir) { RemoveDirectory(dayDir); };
  WalkStore(walk);
}

void RetryNotifications() {
  const uint32_t attempts = pavo::NotifyRetryAttempts();
  // 0 attempts turns notification retry off.
  if (attempts == 0) return;
  const uint64_t delay = pavo::NotifyRetryDelay();
  const uint64_t multiplier = pavo::NotifyRetryDelayMultiplier();
  const uint64_t cap = pavo::NotifyRetryDelayMax();
  const time_t t0 = WallClockSeconds();
  StoreWalk walk;
  walk.file = [&](const StatusFile& f) { RetryMessage(f, attempts, delay, multiplier, cap, t0); };
  WalkStore(walk);
}

void ConvertUndeliveredMessagesToSMS() {
  const std::string route = pavo::UndeliverableRouteToSMS();
  // The route must be set, have a VASP.INI and use the SMS protocol.
  if (route.empty() || VASPIniPath(route).empty()) return;
  const std::string vaspIni = GetVASPConfigDirectory() + "VASPOUT/" + route + "/VASP.INI";
  if (!TextEqualsNoCase(vasp::Protocol(vaspIni), "SMS")) return;
  // Unlike the other timeouts, 0 does not turn this scan off; a message is then due as soon as its
  // creation time has passed.
  const uint32_t minutes = pavo::UndeliverableRouteToSMSTimeout();
  const time_t t0 = WallClockSeconds();
  StoreWalk walk;
  walk.file = [&](const StatusFile& f) {
    if (IsDue(f, minutes, t0, false) && !Scanned(f.path, "UndeliveredScan")) ConvertMessage(f, route);
  };
  WalkStore(walk);
}

void ScanNonDeliveryNotifications() {
  const uint32_t minutes = pavo::NonDeliveryNotificationTimeout();
  // 0 turns expiry reports off.
  if (minutes == 0) return;
  const time_t t0 = WallClockSeconds();
  StoreWalk walk;
  walk.file = [&](const StatusFile& f) {
    if (IsDue(f, minutes, t0, false) && !Scanned(f.path, "NonDeliveryNotification")) ReportExpired(f);
  };
  WalkStore(walk);
}

int RecipientNotPending(std::string_view recipient, std::string_view messageId) {
  const std::optional<std::string> file = MessageStatusFilePath(messageId);
  // With no status file for the message, the recipient counts as not pending.
  if (!file) return 1;
  const std::string key(WithoutTypeSuffix(recipient));
  return TextEqualsNoCase(IniGetString(file->c_str(), "Recipient Status", key.c_str(), ""), "Pending") ? 0 : 1;
}
