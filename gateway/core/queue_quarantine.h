// Queue files that cannot be messages (empty, no "[SMS]" section, no
// PhoneNumber, too large, unreadable) are moved out of the queue into one
// folder no queue reader scans, with an outbound log line that names the
// file and the reason: nothing put into the queue disappears without a word,
// and nothing is read again at every pass. Used by the link threads.
#pragma once

#include <string>
#include <string_view>

#include "shared/queue/queue_file.h"

// <program data>QUARANTINE/, created when missing.
std::string GetQuarantineDirectory();

// Why a loaded queue file cannot be a message ("empty file", "no [SMS]
// section", "larger than 16 MB", "unreadable", "no PhoneNumber"); empty when
// it can be one.
std::string_view NotAMessageReason(LoadOutcome outcome, const SMSMessageRecord& record);

// Moves the queue file at path (held by the caller) into the quarantine
// folder under its own name, or "<stem>~<n>.<ext>" when that is taken, and
// writes one outbound log line and one trace line naming it and the reason.
// True when it was moved. A file that cannot be moved stays; that is logged
// once for the file, not at every pass.
[[nodiscard]] bool QuarantineQueueFile(const std::string& path, std::string_view reason,
                                       std::string_view recipient = {});
