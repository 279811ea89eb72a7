// Hourly clean-up of the gateway's data directories and the queue-size alert
// thread. See housekeeping.h.
#include "gateway/core/housekeeping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "shared/queue/directory_entries.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_threads.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/queue/alerts.h"
#include "shared/queue/file_retention.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/text/text_util.h"

namespace {

constexpr time_t kSecondsPerDay = 86400;
// With days capped at 1,000,000 the product with kSecondsPerDay is at most 86,400,000,000 seconds,
// far inside a 64-bit time_t, so a mistyped huge setting cannot overflow the cut-off subtraction.
constexpr long long kLongestRetentionDays = 1000000;  // keeps the cut-off arithmetic in range
// A standing warning is mailed again only when strictly more than this has passed since the last
// one, as ScanAlertsOnce compares with greater-than.
constexpr time_t kAlertRepeatSeconds = 3600;

// Only the upper bound is applied: zero or negative days pass through unchanged, and 0 gives a
// cut-off equal to now.
long long RetentionDays(long long days) { return std::min(days, kLongestRetentionDays); }

// Receipts come back within a message's validity, and never after its last
// retry: the message-id mappings and MMS notifications are kept a week, or as
// long as [TARSK] RetryMaxAge (minutes) when that is longer, unless
// MessageIdRetainDays says otherwise.
constexpr long long kDefaultIdRetentionDays = 7;
constexpr int kPurgeBatch = 500;  // rows per statement: a look-up waits for one batch at most

// A positive MessageIdRetainDays is used as it stands; otherwise RetryMaxAge minutes are rounded
// up to whole days and the larger of that and 7 is used.
long long IdRetentionDays() {
  if (long long days = tarsk::MessageIdRetainDays(); days > 0) return RetentionDays(days);
  // Adding 1439 before dividing rounds up: 2000 minutes gives (2000+1439)/1440 = 2 days, so 7
  // wins; 20000 minutes gives 14 days.
  long long retryDays = (static_cast<long long>(tarsk::RetryMaxAge()) + 1439) / 1440;
  return RetentionDays(std::max(kDefaultIdRetentionDays, retryDays));
}

// The same cut-off is passed on each call. A full batch means rows may remain, so the loop goes
// on; a short batch, zero or a negative error ends it, and a stop request ends it between batches.
// Only a negative last batch is traced, as an error, and the rows removed before it then go
// untraced.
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

// Every subdirectory directly under the users directory is cleaned with the same LogRetainDays;
// plain files there are skipped.
void DeleteOldLogFiles(time_t now) {
  const uint16_t days = tarsk::LogRetainDays();
  DeleteOldLogs(GetLogDirectory(), days, now);
  const std::string users = GetUsersDirectory();
  for (const DirectoryEntry& e : ListDirectory(users))
    if (e.isDirectory) DeleteOldLogs(users + e.name + "/", days, now);
}

void DeleteOldLogFiles() { DeleteOldLogFiles(::time(nullptr)); }

// ---- Retention ------------------------------------------------------------------------------------

void RetainDataFiles(time_t now) {
  // Every cut-off is taken from this one now, so a pass judges all directories against the same
  // instant; the *.FLG flags get now itself as cut-off.
  const time_t t0 = now;
  DeleteFilesOlderThan(GetActiveSmppUsersDirectory(), "*.FLG", t0);

  // c1 serves SMPPDATA, the tracking directory and MMSINQ: with SMPPDataRetainDays 15 it is now
  // minus 1,296,000 seconds.
  const time_t c1 = t0 - RetentionDays(tarsk::SMPPDataRetainDays()) * kSecondsPerDay;
  DeleteFilesOlderThan(GetProgramDataDirectory() + "SMPPDATA", nullptr, c1);

  std::string tracking = tarsk::MessageIDTrackingDir();
  while (!tracking.empty() && (tracking.back() == '\\' || tracking.back() == '/')) tracking.pop_back();
  if (!tracking.empty()) DeleteFilesOlderThan(tracking, nullptr, c1);

  DeleteFilesOlderThan(GetPrivateDataDirectory() + "MMSINQ", "*.D2?", c1);

  const std::string queueRoot = GetQDirectory("", 0, nullptr);
  const time_t c2 = t0 - RetentionDays(tarsk::ErrorQRetainDays()) * kSecondsPerDay;
  DeleteFilesOlderThan(queueRoot, "*.ERR", c2);
  // Lock files get a fixed age of one day, whatever the settings say.
  DeleteFilesOlderThan(queueRoot, "*.LCK", t0 - kSecondsPerDay);

  // Both record purges share this cut-off and run only after every file deletion of the pass.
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
  // The root's own *.REQ files come first, then those of each directory one level down; deeper
  // levels are not walked, and a stop request ends the walk with a partial total.
  uint32_t total = countIn(root);
  for (const DirectoryEntry& e : ListDirectory(root)) {
    if (StopRequested.load()) break;
    // Directories whose names start with kNotificationQueuePrefix, in any letter case, are left
    // out of the count.
    if (!e.isDirectory || TextStartsWithNoCase(e.name, kNotificationQueuePrefix)) continue;
    total += countIn(root + e.name + "/");
  }
  return total;
}

uint32_t ScanAlertsOnce(QueueSizeAlert& state, time_t now) {
  // The flag is only set here, never cleared, so once IP notification is configured it stays on.
  if (IsIPNotifyConfigured()) g_GatewaySettings.ipNotification.store(true);

  const uint32_t queued = CountOutboundQueue();
  const uint32_t limit = tarsk::AlertEMailQueueSize();

  char text[160];
  // A limit of 0 turns the warning off. Then, or once the queue is back at or below the limit, a
  // standing warning is resolved exactly once by resetting lastAlertTime to 0. With limit 100: 150
  // queued at 10:00 warns, at 10:30 nothing is sent, at 11:00:01 it warns again, and 80 queued at
  // 11:10 sends the Resolved mail.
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
    // Thirty waits of two seconds each make the pass about a minute, and the stop flag is checked
    // between them.
    for (int slept = 0; slept < 60 && !StopRequested.load(); slept += 2) SleepUnlessStopped(2000);
    // SaveUniqueID runs once per pass and is skipped when the stop came during the wait.
    if (!StopRequested.load()) SaveUniqueID();
  }
}
