// The scans the centre's main loop runs on its own thread: four hourly
// retention scans and four per-minute scans of the message store. Each
// takes no arguments, reads its [PAVO] settings at every run, stops early
// once StopRequested is set and keeps no state between runs but what it
// writes into the status files. Also the status test of the IP
// notification queue.
#pragma once

#include <string_view>

// Hourly, in this order.
void ScanStoreRetention();
void ScanLogRetention();
void ScanMmsSmsRetention();
void RemoveOrphanVASPQEntries();
// Each minute, in this order.
void ExpireDynamicLinks();
void RetryNotifications();
void ConvertUndeliveredMessagesToSMS();
void ScanNonDeliveryNotifications();

// 1 unless the recipient (its "/TYPE=" suffix left out) stands "Pending"
// (any case) in [Recipient Status] of the message's status file: a missing
// file or key counts as not pending. messageId is the store path.
int RecipientNotPending(std::string_view recipient, std::string_view messageId);

// How long a VASP queue profile may wait for its message before it counts as
// an orphan: its writer publishes the profile first.
constexpr unsigned kOrphanVASPProfileSeconds = 300;
