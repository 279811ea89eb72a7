// Changes taken for the group flush before their file is written: a writer
// that gathers several rewrites of one file into one (Dorvane's status-file
// writes) hands out tickets at once and writes the file when its waiter
// comes. Built into the group flush of platform/file_publish.cpp.
#pragma once

#include <vector>

#include "platform/file_publish.h"

// A ticket for a change not yet in place, owned by the calling thread. A
// wait covers a deferred ticket once it is settled with DeferredDone and a
// sync that began after has completed: a wait on a ticket covers that ticket
// and the earlier deferred tickets of the waiting thread, never another
// thread's pending ones (each owner waits on its own). One that could not be
// made fails, with EIO, the first wait of its owner that covers it; the
// failure is forgotten when its owner ends, and a child of fork starts with
// none of its parent's.
[[nodiscard]] FlushTicket TakeDeferredTicket();
// The publications holding the tickets' changes are entered (ok), or they
// could not be made: waits on the tickets fail with EIO.
void DeferredDone(const std::vector<FlushTicket>& tickets, bool ok);
// Runs on a waiting thread before it waits, outside every lock of the flush,
// while a change its wait covers is pending: it writes out the changes of
// this thread and that of the ticket. One writer per process.
void SetDeferredWriter(void (*writeOut)(FlushTicket ticket));
// Adds a routine run on the syncing thread before each sync, outside every
// lock of the flush; once per routine, never removed.
void AddFlushPreparer(void (*prepare)());
