// The hand-off of a received WAP push (destination port 2948) that may carry
// an MMS notification or an MMS report. Called by the inbound SMS threads for
// such a message when ReceiveMMS is on.
#pragma once

#include "shared/queue/queue_file.h"

enum class WAPPushOutcome {
  Done,        // the push was handled: the inbound file is finished
  NotHandled,  // not a push this gateway takes: the message goes on to the 2-way commands
  RetryLater,  // keep the inbound file for the next pass
};

[[nodiscard]] WAPPushOutcome ProcessInboundWAPPush(const SMSMessageRecord& message);
