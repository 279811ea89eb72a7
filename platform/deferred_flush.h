// Changes taken for the group flush before their file is written: a writer
// that gathers several rewrites of one file into one (Dorvane's status-file
// writes) hands out tickets at once and writes the file when a sync begins.
// Built into the group flush of platform/file_publish.cpp.
#pragma once

#include <vector>

#include "platform/file_publish.h"

// A ticket for a change not yet in place. Each sync first runs every
// preparer, which publishes what it holds and settles its tickets with
// DeferredDone; a deferred ticket never counts as synced before it is
// settled and a sync that began after has completed.
[[nodiscard]] FlushTicket TakeDeferredTicket();
// The publications holding the tickets' changes are entered (ok), or they
// could not be made: waits on the tickets fail with EIO.
void DeferredDone(const std::vector<FlushTicket>& tickets, bool ok);
// Adds a routine run on the syncing thread before each sync, outside every
// lock of the flush; once per routine, never removed.
void AddFlushPreparer(void (*prepare)());
