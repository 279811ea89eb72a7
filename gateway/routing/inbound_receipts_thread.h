// The receipts thread: takes the ".rct" receipts whose SMSC message id was
// not yet known when they arrived, asks the message-id store again over a
// few minutes, restores the fields of the message each reports on, logs it
// and routes it like a received message. Started by the gateway's main
// routine when EnableReceiptProcessing is on.
#pragma once

#include <cstddef>

#include "gateway/routing/two_way_command.h"

// Lookups after which a receipt is routed with the SMSC's id: the passes at
// 0, 1, 2 and 3 minutes.
constexpr int kReceiptLookupRetries = 3;

void ThreadProcessInboundReceipts(int kind);

// One walk over the "*.RCT" files. Returns the receipts removed.
size_t InboundReceiptsPass(TwoWayConnection& connection);
