// The gateway's housekeeping: the hourly deletion of old daily message logs
// and the retention clean-up of SMPP data, message-id records, modem MMS
// notifications, failed-message copies and stale lock files (run by main's
// loop), and ThreadScanAlerts, which watches the outbound queue size.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// ---- Hourly jobs (main's thread) ------------------------------------------------------------
// The hourly log job: [TARSK] LogRetainDays (empty or 0: 90) on the log
// directory and on every account directory under the users directory.
void DeleteOldLogFiles(time_t now);
void DeleteOldLogFiles();

// The hourly retention job: active-user flags of the SMPP server (all),
// SMPPDATA and MessageIDTrackingDir (SMPPDataRetainDays, default 15), stale
// modem MMS notifications, *.ERR below the queue root (ErrorQRetainDays,
// default 3, "0" all), *.LCK below the queue root older than a day, and the
// message-id mappings and MMS notifications stored more than
// MessageIdRetainDays ago (default a week, or RetryMaxAge when longer),
// a few hundred rows at a time.
void RetainDataFiles(time_t now);
void RetainDataFiles();

// ---- Queue-size alert ---------------------------------------------------------------------------
// The *.REQ files of the outbound queue root and of each directory directly
// under it, the centre's "MMSQ__" notification queues left out.
uint32_t CountOutboundQueue();

// The alert's one piece of state: when the last warning went out (0: none standing).
struct QueueSizeAlert {
  time_t lastAlertTime = 0;
};
// One pass of ThreadScanAlerts without its wait: the IP-notification flag,
// the queue count, and the warning ("Message Queue Size Alert") above
// [TARSK] AlertEMailQueueSize, at most once an hour, or the "Resolved" mail
// once the queue is back at or below it. Returns the queue count.
uint32_t ScanAlertsOnce(QueueSizeAlert& state, time_t now);
