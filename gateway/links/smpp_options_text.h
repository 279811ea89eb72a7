// What the SMPP link passes with each submission besides the message: the
// options text and the sender it may use. Used by the SMPP branch.
#pragma once

#include <string>

#include "gateway/links/smpp_settings.h"
#include "shared/queue/queue_file.h"

// The options text of a submission: SMPPOptions, then LocalUser=,
// ServiceType=, Validity= items (750 characters at most).
std::string BuildSmppOptionsText(const SMSMessageRecord& record);
// The sender a link uses for a message: its own when the link lets any
// sender through or lists it, else the link's first sender.
std::string ChooseSmppSender(const SMSMessageRecord& record, const SmppSet& set);
