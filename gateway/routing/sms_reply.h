// The automatic reply of a 2-way command: queued like a submitted message,
// split into segments when it is long. Used by the 2-way commands.
#pragma once

#include <string_view>
#include <vector>

#include "platform/file_publish.h"

// The account and link name replies are queued and accounted under.
constexpr std::string_view kTwoWayReplyUser = "localsystem-2way";

// Queues text to recipient (the received message's sender) from sender (its
// recipient), with route as SMSCRoute unless the accounting answer names
// another, and options as SMPPOptions. Unicode texts go as UCS-2 (segments
// of 67 above 70 characters), others as GSM text (segments of 153, or 152
// after a carriage return with AltLongText, above 160), unless
// SendLongMessagesAsIs. Each file's flush ticket is added to published when
// given. Returns 0, or -1 when a file could not be written.
int BuildSMSReply(std::string_view recipient, std::string_view sender, std::string_view text,
                  std::string_view route, std::string_view options, std::vector<FlushTicket>* published = nullptr);
