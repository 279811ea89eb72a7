// The lines every web submission kind writes into its queue files from the
// common parameters: the receipt and reply flags, the values passed on to the
// link (validity, service type, billing, route, SMPP options), and the
// DelayUntil time as the queue directories take it. Used by the text and
// binary kind and by the ring-tone, picture and EMS text kinds.
#pragma once

#include <string_view>

#include "shared/queue/queue_directory.h"

class SMSMessageWriter;
struct SubmitParameters;
struct SubmitSchedule;

void AddFlagLines(SMSMessageWriter& w, const SubmitParameters& p);
// Validity to SMPPOptions; the route only where the line order keeps it here.
void AddPassedLines(SMSMessageWriter& w, const SubmitParameters& p, std::string_view route);
SYSTEMTIME ScheduleTime(const SubmitSchedule& s);
