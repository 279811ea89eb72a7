// The log files the administration pages list and send: the trace logs, the
// gateway's message logs and the multimedia centre's logs. Used by the log
// file page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/safe_open.h"

// "*DEBUG.LOG" of the debug log folder, then "SMS*.LOG" of the log folder
// but "SMSDEBUG.LOG", then "PAVO*.LOG" of the centre's log folder but
// "PAVODEBUG.LOG"; regular files only, each folder in the order read.
std::vector<std::string> LogFileNames();

// A requested log: the value cut at its first "\" and at its first "/";
// without ".LOG" in it (case ignored) nothing is looked for. Found in the
// private data folder, else in the log folder, and opened as a regular
// file there (never through a link, never a FIFO). length gets its size as
// opened: what the answer announces and sends, however the file grows.
[[nodiscard]] FileToSend OpenRequestedLog(std::string_view value);
