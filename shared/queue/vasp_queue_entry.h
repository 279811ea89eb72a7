// The one writer of VASP queue entries: a message for the centre's route
// workers as <name>.ini (recipients and routing) beside <name>.mms (the
// message). Used by the gateway's inbound multimedia routing and the
// centre's delivery engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_publish.h"

// The extensions' case: the gateway writes ".ini"/".mms", the centre ".INI"/".MMS".
enum class VASPEntryCase { kLower, kUpper };

// Publishes a new entry under a random eight-digit name in directory (ending
// with "/"): the profile first, then the message, neither replacing a file,
// so a worker that finds the message always finds its whole profile. A
// taken name is tried again under another. False, traced under traceTag,
// when either file cannot be written (nothing is left behind then); ticket
// gets the flush covering both, messagePath the message file's path.
[[nodiscard]] bool PublishVASPQueueEntry(const std::string& directory, std::string_view ini,
                                         std::span<const uint8_t> message, VASPEntryCase extensions,
                                         FlushTicket* ticket, const char* traceTag,
                                         std::string* messagePath = nullptr);
