// The receipts thread: takes the ".rct" receipts whose SMSC message id was
// not yet known when they arrived, asks the message-id store again over a
// few minutes, restores the fields of the message each reports on, logs it
// and routes it like a received message. Started by the gateway's main
// routine when EnableReceiptProcessing is on.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <unordered_map>

#include "gateway/routing/two_way_command.h"

// Lookups after which a receipt is routed with the SMSC's id: the passes at
// 0, 1, 2 and 3 minutes.
constexpr int kReceiptLookupRetries = 3;

void ThreadProcessInboundReceipts(int kind);

// A receipt a pass left for a later look-up: the time (seconds since 1970)
// before which the next is not due, and how its file looked then (a file
// changed since is read again).
struct ReceiptNotDue {
  time_t dueAt = 0;
  struct timespec modified {};
  off_t size = 0;
};
// By name: the thread's passes skip these until due instead of opening and
// reading each file every second.
using ReceiptsNotDue = std::unordered_map<std::string, ReceiptNotDue>;

// One walk over the "*.RCT" files. Returns the receipts removed. With notDue,
// the files it names are passed over until due, and it is replaced by what
// this walk left.
size_t InboundReceiptsPass(TwoWayConnection& connection, ReceiptsNotDue* notDue = nullptr);
