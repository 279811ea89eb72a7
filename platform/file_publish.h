// Publishing finished files for other threads and programs to take, and the
// group flush that makes them durable. Every writer of a queue, inbound,
// spool, receipt or state file publishes through here; whoever acknowledges
// a message to a peer, or deletes the file its content came from, first
// waits for the flush that covers the new file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

// ---- The group flush ---------------------------------------------------------------------
// Each publication yields a ticket. Waiting on it returns once a sync that
// began after the publication has completed: one syncfs for every file
// system the batch touched, which covers both the files' data and their
// directory entries. One thread syncs at a time; every waiter that arrives
// meanwhile shares the next sync, so many writers pay for few syncs.
using FlushTicket = uint64_t;
constexpr FlushTicket kNothingToFlush = 0;

// Enters an open file that is already in place into the next sync.
[[nodiscard]] FlushTicket NoteForFlush(int fd);
// True once a sync covering the ticket has completed; false (errno set) when
// the sync of its batch failed: the file may not survive a power cut. A wait
// for another thread's sync longer than kFlushWaitLimit fails with ETIMEDOUT
// (the sync goes on); after the process's stop it waits kFlushWaitAfterStop
// more at most.
constexpr std::chrono::seconds kFlushWaitLimit{120};
constexpr std::chrono::seconds kFlushWaitAfterStop{10};
[[nodiscard]] bool WaitForFlush(FlushTicket ticket);

// Tests: the hook runs on the syncing thread before each sync, outside every
// lock; it may block (holding the sync back) and a non-zero errno it returns
// fails that sync. nullptr removes it.
void SetFlushHookForTests(std::function<int()> hook);
struct FlushCounts {
  uint64_t tickets = 0;  // publications entered
  uint64_t syncs = 0;    // syncs completed, failed ones included
  uint64_t failed = 0;   // syncs that failed
};
FlushCounts GetFlushCounts();

// ---- Drafts ------------------------------------------------------------------------------
// A file being written where no walk sees it until it is put in place whole:
// an unnamed file in the final folder (O_TMPFILE: nothing is left behind by a
// crash, and publishing is one link), or, where the file system has none, a
// name no reader's pattern such as "*.REQ" or "*.in" matches
// ("<final path>.<pid>-<n>.~wr"). A draft that is never published is deleted
// when it goes.
class FileDraft {
 public:
  FileDraft() = default;
  ~FileDraft() { Discard(); }
  FileDraft(FileDraft&& other) noexcept;
  FileDraft& operator=(FileDraft&& other) noexcept;
  FileDraft(const FileDraft&) = delete;
  FileDraft& operator=(const FileDraft&) = delete;

  // Creates the draft beside finalPath. False (errno) when it cannot be made;
  // ENOENT when the folder is missing.
  [[nodiscard]] bool Open(const std::string& finalPath, int mode = 0666);
  // Appends all of data.
  [[nodiscard]] bool Write(std::string_view data);
  // Links the draft in place under path without ever replacing a file: false
  // with EEXIST when the name is taken, and the draft stays for another name.
  [[nodiscard]] bool LinkAs(const std::string& path);
  // Renames the draft onto path, replacing what is there: for state files
  // that are rewritten whole, never for files a reader takes away.
  [[nodiscard]] bool ReplaceAs(const std::string& path);
  // Gives the unpublished draft one more name, never replacing (EEXIST), and
  // does not publish it: for a file that serves as something else before it
  // is published, such as a lock file that becomes the first version of the
  // file it guards. The name stays when the draft is discarded.
  [[nodiscard]] bool NameAlso(const std::string& path);
  // Deletes an unpublished draft and closes it.
  void Discard();

  bool valid() const { return fd_.valid(); }
  explicit operator bool() const { return valid(); }
  bool published() const { return published_; }
  int fd() const { return fd_.get(); }
  // The flush ticket of the publication (kNothingToFlush before it).
  FlushTicket ticket() const { return ticket_; }
  // The open descriptor, handed over; it stays open after publication.
  UniqueFd TakeFd() { return std::move(fd_); }

 private:
  [[nodiscard]] bool Placed();
  [[nodiscard]] bool OpenNamed(const std::string& finalPath, int mode);
  [[nodiscard]] bool LinkUnnamed(const std::string& path);
  UniqueFd fd_;
  std::string tempPath_;
  bool unnamed_ = false;  // O_TMPFILE: no name until published
  bool published_ = false;
  FlushTicket ticket_ = kNothingToFlush;
};

// ---- Whole files -------------------------------------------------------------------------
// A new file with data, linked in place; fails (errno EEXIST) when path exists.
[[nodiscard]] bool PublishNewFile(const std::string& path, std::string_view data, FlushTicket* ticket = nullptr);
// Replaces path whole: a reader sees the old file or the new one, never a part.
[[nodiscard]] bool PublishFile(const std::string& path, std::string_view data, FlushTicket* ticket = nullptr);
