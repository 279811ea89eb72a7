// Entries of the queue folders that are no regular files (a link, a folder
// named like a queue file, a FIFO, a device, a socket): every queue reader
// skips them unopened and says so once, naming them, however many passes
// meet them. Used by the queue walk, the link threads and the gateway's
// queue scans.
#pragma once

#include <sys/types.h>

#include <string>

// True the first time this entry (its path and inode) is asked about in the
// process; later passes over the same entry stay quiet.
bool IsFirstReportOf(const std::string& path, ino_t inode);

// Traces "Skipped <path>: <kind>, not a regular file" under tag, once per
// entry while the trace is on (nothing at all while it is off).
void ReportSkippedEntry(const char* tag, const std::string& path, mode_t type, ino_t inode);
