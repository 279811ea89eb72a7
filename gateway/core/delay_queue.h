// The delayed queue: messages written under DELAYQ/<yyyymmdd>/<hhmm>/ of the
// outbound queue root wait there until that local minute has come, and
// ThreadProcessDelayQ then moves them into the live queue. Used by the
// gateway's main routine (one thread) and by the tests, which drive one pass.
#pragma once

#include <ctime>
#include <string>

// One pass: every minute directory whose minute is not later than now (local
// clock, seconds since 1970) is emptied into the queue root, its account
// sub-directories into <root><account>/, and the emptied directories are
// removed. A file whose name is already taken in the queue waits for a later
// pass. Returns the number of files moved.
int ProcessDelayQueueOnce(time_t now);

// Moves a queue file to a name that must not exist yet (missing directories
// of the target are created). Across file systems the file is copied whole
// and then deleted. False (errno EEXIST when the name is taken) when the
// file stayed where it was.
[[nodiscard]] bool MoveQueueFileNoReplace(const std::string& from, const std::string& to);
