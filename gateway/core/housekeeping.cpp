// Hourly clean-up of the gateway's data directories and the queue-size alert
// thread. See housekeeping.h.
#include "gateway/core/housekeeping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "gateway/core/directory_entries.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_threads.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/queue/alerts.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr time_t kSecondsPerDay = 86400;
constexpr long long kLongestRetentionDays = 1000000;  // keeps the cut-off arithmetic in range
constexpr time_t kAlertRepeatSeconds = 3600;

// Days since 1970-01-01 of a proleptic Gregorian date; month 1-12.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Where the date of a daily log's name starts; 0 for other names.
size_t LogDatePosition(const std::string& name) {
  if (TextStartsWithNoCase(name, "SMS-")) return 4;
  if (TextStartsWithNoCase(name, "SMSIN-")) return 6;
  if (TextStartsWithNoCase(name, "SMSOUT-") || TextStartsWithNoCase(name, "SMSWEB-")) return 7;
  return 0;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

long long RetentionDays(long long days) { return std::min(days, kLongestRetentionDays); }

// Receipts come back within a message's validity, and never after its last
// retry: the message-id mappings and MMS notifications are kept a week, or as
// long as [TARSK] RetryMaxAge (minutes) when that is longer, unless
// MessageIdRetainDays says otherwise.
constexpr long long kDefaultIdRetentionDays = 7;
constexpr int kPurgeBatch = 500;  // rows per statement: a look-up waits for one batch at most

long long IdRetentionDays() {
  if (long long days = tarsk::MessageIdRetainDays(); days > 0) return RetentionDays(days);
  long long retryDays = (static_cast<long long>(tarsk::RetryMaxAge()) + 1439) / 1440;
  return RetentionDays(std::max(kDefaultIdRetentionDays, retryDays));
}

void PurgeInBatches(int (*purge)(int64_t, int), time_t cutoff, const char* what) {
  int removed = 0, batch = 0;
  do {
    batch = purge(cutoff, kPurgeBatch);
    if (batch > 0) removed += batch;
  } while (batch == kPurgeBatch && !StopRequested.load());
  if (batch < 0) WriteDebugLogF("RetainDataFiles", "Error:  old %s could not be purged", what);
  else if (removed > 0) WriteDebugLogF("RetainDataFiles", "%d old %s purged", removed, what);
}

QueueSizeAlert g_queueSizeAlert;  // ThreadScanAlerts' own; no other thread touches it

}  // namespace

// ---- Old daily logs ----------------------------------------------------------------------------

void DeleteOldLogs(const std::string& directory, uint16_t retentionDays, time_t now) {
  struct tm local {};
  ::localtime_r(&now, &local);
  const long long today = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                        static_cast<unsigned>(local.tm_mday));
  const std::string dir = WithSlash(directory);
  for (const DirectoryEntry& e : ListDirectory(dir)) {
    if (e.isDirectory || !MatchFilePattern("SMS*.LOG", e.name)) continue;
    size_t at = LogDatePosition(e.name);
    if (at == 0 || e.name.size() < at + 8) continue;
    unsigned digits[8];
    bool allDigits = true;
    for (size_t i = 0; i < 8; ++i) {
      char c = e.name[at + i];
      allDigits = allDigits && c >= '0' && c <= '9';
      digits[i] = static_cast<unsigned>(c - '0');
    }
    if (!allDigits) continue;
    long long year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    unsigned month = digits[4] * 10 + digits[5];
    unsigned day = digits[6] * 10 + digits[7];
    if (month == 0) month = 1;
    if (month > 12 || day > 31) continue;  // no such date: not a log this job knows
    if (today - DaysFromCivil(year, month, day) > retentionDays) DeleteIfUnheld(dir + e.name);
  }
}

void DeleteOldLogFiles(time_t now) {
  const uint16_t days = tarsk::LogRetainDays();
  DeleteOldLogs(GetLogDirectory(), days, now);
  const std::string users = GetUsersDirectory();
  for (const DirectoryEntry& e : ListDirectory(users))
    if (e.isDirectory) DeleteOldLogs(users + e.name + "/", days, now);
}

void DeleteOldLogFiles() { DeleteOldLogFiles(::time(nullptr)); }

// ---- Retention ------------------------------------------------------------------------------------

void DeleteFilesOlderThan(const std::string& directory, const char* pattern, time_t cutoff) {
  const std::string dir = WithSlash(directory);
  const std::string match = pattern == nullptr || *pattern == '\0' ? "*" : pattern;
  for (const DirectoryEntry& e : ListDirectory(dir))
    if (e.isDirectory) DeleteFilesOlderThan(dir + e.name, pattern, cutoff);
  for (const DirectoryEntry& e : ListDirectory(dir)) {
    if (!e.isRegularFile || !MatchFilePattern(match, e.name)) continue;
    const std::string path = dir + e.name;
    time_t created = FileCreationTime(path);
    if (created == 0 || created >= cutoff) continue;
    WriteDebugLog("DeleteFilesOlderThan", path.c_str());
    DeleteIfUnheld(path);
  }
  if (match == "*" || match == "*.*") {
    std::string self = dir;
    while (self.size() > 1 && self.back() == '/') self.pop_back();
    ::rmdir(self.c_str());  // only when emptied
  }
}

void RetainDataFiles(time_t now) {
  const time_t t0 = now;
  DeleteFilesOlderThan(GetActiveSmppUsersDirectory(), "*.FLG", t0);

  const time_t c1 = t0 - RetentionDays(tarsk::SMPPDataRetainDays()) * kSecondsPerDay;
  DeleteFilesOlderThan(GetProgramDataDirectory() + "SMPPDATA", nullptr, c1);

  std::string tracking = tarsk::MessageIDTrackingDir();
  while (!tracking.empty() && (tracking.back() == '\\' || tracking.back() == '/')) tracking.pop_back();
  if (!tracking.empty()) DeleteFilesOlderThan(tracking, nullptr, c1);

  DeleteFilesOlderThan(GetPrivateDataDirectory() + "MMSINQ", "*.D2?", c1);

  const std::string queueRoot = GetQDirectory("", 0, nullptr);
  const time_t c2 = t0 - RetentionDays(tarsk::ErrorQRetainDays()) * kSecondsPerDay;
  DeleteFilesOlderThan(queueRoot, "*.ERR", c2);
  DeleteFilesOlderThan(queueRoot, "*.LCK", t0 - kSecondsPerDay);

  const time_t c3 = t0 - IdRetentionDays() * kSecondsPerDay;
  PurgeInBatches(SMSCMessageIdPurge, c3, "message-id mappings");
  PurgeInBatches(MMSNotificationPurge, c3, "MMS notifications");
}

void RetainDataFiles() { RetainDataFiles(::time(nullptr)); }

// ---- Queue-size alert ---------------------------------------------------------------------------

uint32_t CountOutboundQueue() {
  const std::string root = GetQDirectory("", 0, nullptr);
  auto countIn = [](const std::string& dir) {
    uint32_t n = 0;
    for (const DirectoryEntry& e : ListDirectory(dir))
      if (!e.isDirectory && MatchFilePattern("*.REQ", e.name)) ++n;
    return n;
  };
  uint32_t total = countIn(root);
  for (const DirectoryEntry& e : ListDirectory(root)) {
    if (StopRequested.load()) break;
    if (!e.isDirectory || TextStartsWithNoCase(e.name, kNotificationQueuePrefix)) continue;
    total += countIn(root + e.name + "/");
  }
  return total;
}

uint32_t ScanAlertsOnce(QueueSizeAlert& state, time_t now) {
  if (IsIPNotifyConfigured()) g_GatewaySettings.ipNotification.store(true);

  const uint32_t queued = CountOutboundQueue();
  const uint32_t limit = tarsk::AlertEMailQueueSize();

  char text[160];
  if (limit != 0 && queued > limit) {
    if (now - state.lastAlertTime > kAlertRepeatSeconds) {
      state.lastAlertTime = now;
      std::snprintf(text, sizeof text, "Message Queue Size Alert:  %u messages are in the outbound SMS queue", queued);
      WriteDebugLog("ThreadScanAlerts", text);
      SendAlertEMail(kAlertWarning, text);
    }
  } else if (state.lastAlertTime != 0) {
    state.lastAlertTime = 0;
    std::snprintf(text, sizeof text,
                  "Resolved:  Message Queue Size no longer exceeds threshold (%u messages in outbound SMS queue)", queued);
    WriteDebugLog("ThreadScanAlerts", text);
    SendAlertEMail(kAlertInformation, text);
  }
  return queued;
}

void ThreadScanAlerts() {
  ThreadFrame frame("ThreadScanAlerts");
  while (!StopRequested.load()) {
    ScanAlertsOnce(g_queueSizeAlert, ::time(nullptr));
    for (int slept = 0; slept < 60 && !StopRequested.load(); slept += 2) SleepUnlessStopped(2000);
    if (!StopRequested.load()) SaveUniqueID();
  }
}
