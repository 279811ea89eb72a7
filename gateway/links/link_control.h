// The pieces of the outbound link threads that every protocol branch shares:
// the control block of auxiliary threads, the skip queue, the long-message
// lock files, the ".ERR" copy and failure receipt of a failed message, the
// reject-code lists, send pacing and the link-failure reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

// ---- Auxiliary threads ------------------------------------------------------------
// Handed by a link thread to each auxiliary thread it starts (receiver
// connection, receive-queue drain). The link thread owns the block and keeps
// it alive until `ended` is set or its wait gives up; the auxiliary thread
// sets `ended` as its very last act.
struct LinkThreadControl {
  std::string linkName;
  std::atomic<int> stopRequest{0};
  std::atomic<int> ended{1};
};
// Sets stopRequest, then waits up to 150 checks 100 ms apart for ended.
// True when the thread ended in time.
bool StopLinkAuxiliaryThread(LinkThreadControl& control);

// ---- Skip queue --------------------------------------------------------------------
// Queue files this link thread found it may not carry, so later passes skip
// them unopened. Entries added during a pass become searchable after Sort
// (the end of the pass); an entry whose file was not met in a completed pass
// is dropped by Clean. Private to one thread.
class SkipQueue {
 public:
  static constexpr size_t kMaxPath = 80;   // longer paths are never skipped
  static constexpr size_t kStep = 1000;    // growth and shrinkage

  void ResetSeen();
  // Appends path (seen). Nothing for a path longer than kMaxPath, or when
  // [TARSK] OldRoutingLogic is on (oldRoutingLogic).
  void Add(std::string_view path, bool oldRoutingLogic = false);
  // Binary search among the sorted entries; a hit is marked seen.
  bool Find(std::string_view path);
  void Clean();
  void Sort();
  void Free();

  size_t count() const { return entries_.size(); }
  size_t sortedCount() const { return sorted_; }
  size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    bool seen;
    std::string name;
  };
  std::vector<Entry> entries_;
  size_t sorted_ = 0;
  size_t capacity_ = 0;
};

// ---- Long-message lock files --------------------------------------------------------
// The lock file of a segment file name ("SAR-<text>-<ref>-<total>-<seq>.req"
// -> "SAR-<text>-<ref>"), or empty when the name is no segment name.
std::string SARGroupName(std::string_view fileName);
// True when this link may send the file; lock is then either invalid (no
// lock needed) or an open handle for ReleaseSARLock. False when another link
// owns the segment's group.
bool AcquireSARLock(std::string_view fileName, std::string_view account, std::string_view link, UniqueFd& lock);
// After the attempt: a sent segment makes the group this link's; the lock
// file goes once no segment of the group is left in the directory.
void ReleaseSARLock(std::string_view fileName, std::string_view account, std::string_view link, bool failed,
                    UniqueFd& lock);
// Deletes the group's lock file once no segment of the group is queued in
// the directory and no thread holds the lock.
void RemoveSARLockIfDone(std::string_view fileName, std::string_view account);
// The directory of an account's queue files: the root for "", else the
// sub-directory of that name.
std::string QueueDirectoryOf(std::string_view account);

// ---- Failed messages ------------------------------------------------------------------
// Copies the open queue file byte for byte beside it as ".ERR" unless
// [TARSK] ErrorQRetainDays is 0. The file position is kept. False when no
// copy was wanted or none could be written.
bool SaveFailedMessageCopy(int fd, const std::string& path);
std::string FailedCopyPath(const std::string& path);

// The receipt text of a failure receipt ("id:... stat:REJECTD err:%03X text:...").
std::string FormatFailureReceiptText(std::string_view id, time_t submitTime, time_t now, int failureCode,
                                     std::string_view data);
// Writes the failure receipt (".REC" in the inbound directory) for the queue
// file at path; logs it and counts it. Returns the receipt's path, empty when
// it could not be written.
std::string WriteFailureReceipt(const std::string& path, std::string_view link, std::string_view submitUser,
                                std::string_view sender, std::string_view phoneNumber, int failureCode,
                                std::string_view data);

// ---- Reject codes, pacing -------------------------------------------------------------
// 1 when the code is listed for immediate failure in [TARSK]
// SMPPRejectErrorCodes / UCPRejectErrorCodes / CIMDRejectErrorCodes.
int IsSMPPRejectErrorCode(int code);
int IsUCPRejectErrorCode(int code);
int IsCIMDRejectErrorCode(int code);
// The same against a list given as text (the readers above use them).
bool SMPPCodeInList(std::string_view list, int code);
bool DecimalCodeInList(std::string_view list, int code);

// Minimum milliseconds between two submissions from the link's SMSCSendLimit
// ("N" or "N/S": N messages per S seconds); 0 for no limit.
uint32_t GetSMSCSendInterval(std::string_view link);
uint32_t ParseSMSCSendLimit(std::string_view value);

// ---- Link failure reports -------------------------------------------------------------
// "Error initializing SMSC Interface '%s'.  Interface is not available." as
// an error alert and event-log entry.
void ReportLinkInitFailure(std::string_view link);
// One failed connection attempt: the "System" outbound log line, a trace
// under tag and, when setErrorState, the link error file.
void ReportLinkConnectFailure(std::string_view link, std::string_view text, const char* tag,
                              bool setErrorState = true);
