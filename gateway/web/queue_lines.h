// The lines every web submission kind writes into its queue files from the
// common parameters: the receipt and reply flags, the values passed on to the
// link (validity, service type, billing, route, SMPP options), and the
// DelayUntil time as the queue directories take it, and what the accounting
// callbacks are told of a message. Used by the text and
// binary kind and by the ring-tone, picture and EMS text kinds.
#pragma once

#include <cstdint>
#include <string_view>

#include "shared/accounts/accounting_callback.h"
#include "shared/queue/queue_directory.h"

class SMSMessageWriter;
struct SubmitParameters;
struct SubmitSchedule;
struct WebRequestContext;

void AddFlagLines(SMSMessageWriter& w, const SubmitParameters& p);
// Validity to SMPPOptions; the route only where the line order keeps it here.
void AddPassedLines(SMSMessageWriter& w, const SubmitParameters& p, std::string_view route);
SYSTEMTIME ScheduleTime(const SubmitSchedule& s);
// "SMSSend" for one queued message (recipient empty: the whole request).
AccountingMessage DescribeSubmission(const WebRequestContext& context, const SubmitParameters& p,
                                     std::string_view recipient, bool binary, uint8_t pid, uint8_t dcs,
                                     std::string_view udh, std::string_view content);
