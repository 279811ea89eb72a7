// The bulk queue: jobs that the web interface writes under the bulk directory
// (one message, many recipients) are expanded by ThreadProcessBulkQ into one
// queue file per recipient and message part. Used by the gateway's main
// routine (three threads) and by the tests, which drive one pass directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"
#include "platform/unique_fd.h"

// A job directory, as its writer (BulkJobWriter below) builds it:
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

// The writer holds LOCK.LCK itself from the job's first file until the group
// flush covering the whole job has completed, so no bulk thread expands a
// job whose writer may still withdraw it. It writes the templates last: a job
// its writer never finished (a crash) has no message and is removed.

// Names inside a job directory.
constexpr const char* kBulkBuildLock = "BUILD.LCK";
constexpr const char* kBulkJobLock = "LOCK.LCK";
constexpr const char* kBulkListPattern = "R*.BLK";
constexpr const char* kBulkDelayPattern = "QDelay-*.FLG";
constexpr const char* kBulkProgressSuffix = ".POS";
constexpr unsigned kBulkMaxParts = 99;

// ---- Writing a job ---------------------------------------------------------------------------
// One job, written by the web interface: Begin, a line per recipient, then
// Complete; after the flush of Complete's ticket, Release hands the job to
// the bulk threads, or Withdraw deletes it. A job neither released nor
// withdrawn is withdrawn when the writer goes.
class BulkJobWriter {
 public:
  BulkJobWriter() = default;
  ~BulkJobWriter();
  BulkJobWriter(const BulkJobWriter&) = delete;
  BulkJobWriter& operator=(const BulkJobWriter&) = delete;

  // Makes the job directory <bulk directory><MessageIDPrefix>%08X/ and takes
  // its locks; with a schedule text (yyyymmddhhmm) the QDelay flag. linesPerList:
  // recipients per R%07u.BLK (MaxQDirEntries). False when it cannot be made:
  // nothing is left behind.
  [[nodiscard]] bool Begin(std::string_view scheduleText, uint32_t linesPerList);
  // Appends "<fileName>=<recipient>[;<route>]"; a full list is published
  // whole and the next one begun. False when a list could not be written
  // (the recipient loop ends there).
  [[nodiscard]] bool AddRecipient(std::string_view fileName, std::string_view recipient, std::string_view route);
  // Publishes the last list and the templates (part k's queue-file text
  // without its recipient lines at index k - 1), then deletes BUILD.LCK. The
  // ticket covers every file of the job. False when a file could not be
  // written (the job is withdrawn).
  [[nodiscard]] bool Complete(const std::vector<std::string>& templates, FlushTicket& ticket);
  // The job is durable: the bulk threads may take it.
  void Release();
  // Deletes the whole job.
  void Withdraw();

  const std::string& directory() const { return directory_; }
  uint32_t lines() const { return lines_; }

 private:
  [[nodiscard]] bool PublishList();
  std::string directory_;  // ends with "/"; empty before Begin
  UniqueFd jobLock_, buildLock_;
  uint32_t linesPerList_ = 0;
  uint32_t listNumber_ = 0;
  uint32_t inList_ = 0;
  uint32_t lines_ = 0;
  std::string list_;
};

// The bulk list's name of a recipient's queue file: "%s%08X.req" (prefix, a
// fresh id) for a single message, "SAR-%s%s-%x-%u-@@CTR@@.req" for the
// parts of a long one, the bulk thread putting the part in place of "@@CTR@@".
std::string BulkQueueFileName(std::string_view recipient, uint32_t reference, unsigned parts);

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
