// The bulk queue: jobs that the web interface writes under the bulk directory
// (one message, many recipients) are expanded by ThreadProcessBulkQ into one
// queue file per recipient and message part. Used by the gateway's main
// routine (three threads) and by the tests, which drive one pass directly.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// A job directory, as its writer builds it:
//   BUILD.LCK       created first and held (flock) until the job is complete,
//                   then deleted;
//   QDelay-yyyymmddhhmm.FLG  optional, empty: the local minute the job may start;
//   M1.REQ .. Mn.REQ  the queue-file text of part k without its recipient line;
//   R%07u.BLK       recipient lists, lines <file name>=<recipient>[;<route>],
//                   "@@CTR@@" in the file name standing for the part number.
//                   A list is published whole, or held (flock) while written;
//                   while BUILD.LCK is held, the newest list is expanded as
//                   its lines appear but kept, as its writer may still add to it.
// A queue file path (directory and name) longer than 260 characters is skipped.
// The bulk thread that works on a job holds LOCK.LCK (flock) in it, and keeps
// its place in each list in <list name>.POS, so a job cut short by a crash
// or a stop goes on at the recipient it was writing. The place moves past a
// queue file only once the group flush covering that file has completed,
// and a finished list is deleted only then.

// Names inside a job directory.
constexpr const char* kBulkBuildLock = "BUILD.LCK";
constexpr const char* kBulkJobLock = "LOCK.LCK";
constexpr const char* kBulkListPattern = "R*.BLK";
constexpr const char* kBulkDelayPattern = "QDelay-*.FLG";
constexpr const char* kBulkProgressSuffix = ".POS";
constexpr unsigned kBulkMaxParts = 99;

// What became of one job in one call.
enum class BulkJobOutcome {
  NotDue,      // its QDelay minute has not come
  Busy,        // another bulk thread holds it
  InProgress,  // lists remain (still being written, or left for a later pass)
  Removed,     // finished (or without templates) and deleted
};

// Works on one job directory (ending with "/"): schedule, claim, expansion,
// completion. now is the local clock in seconds since 1970.
BulkJobOutcome ProcessBulkJob(const std::string& jobDirectory, time_t now);

// One pass over the bulk directory: every job directory holding a list, in
// name order, until a stop is requested. Returns the number of jobs removed.
int ProcessBulkQueueOnce(time_t now);

// The local minute of t as yyyymmddhhmm, for "not before this minute" tests.
long long LocalMinuteStamp(time_t t);
