// The reports of a link that cannot connect: the outbound log line, the
// trace and the link error state of each failed attempt, and the alert
// once the failures persist. Used by the link thread and the receive threads.
#pragma once

#include <string_view>

// "Error initializing SMSC Interface '%s'.  Interface is not available." as
// an error alert and event-log entry.
void ReportLinkInitFailure(std::string_view link);
// One failed connection attempt: the "System" outbound log line, a trace
// under tag and, when setErrorState, the link error file.
void ReportLinkConnectFailure(std::string_view link, std::string_view text, const char* tag,
                              bool setErrorState = true);
