// The scans the centre's main loop runs on its own thread: four hourly
// retention scans and four per-minute scans of the message store. Each
// takes no arguments, stops early once StopRequested is set and keeps no
// state between runs. Their bodies come with the message store.
#pragma once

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
