// The message store's scheduled scans (see store_maintenance.h). Until the
// store is built there is nothing to scan.
#include "centre/core/store_maintenance.h"

void ScanStoreRetention() {}
void ScanLogRetention() {}
void ScanMmsSmsRetention() {}
void RemoveOrphanVASPQEntries() {}
void ExpireDynamicLinks() {}
void RetryNotifications() {}
void ConvertUndeliveredMessagesToSMS() {}
void ScanNonDeliveryNotifications() {}
