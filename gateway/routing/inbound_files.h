// Taking inbound files between the inbound threads: the process-wide lock
// around claiming a file and around its final delete, and the batch of
// completed files whose content now lives in newly published files (a local
// account's ".req", a ".SMS"/".BAD" copy, a stored segment, a queued reply):
// one flush covers the batch, then the originals are deleted. Used by the
// inbound SMS threads, the receipts thread and the recombination of segments.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_claim.h"
#include "platform/file_publish.h"
#include "shared/queue/counter_file.h"

// Held while an inbound file is claimed and while one is deleted, so that no
// thread opens a file another is deleting.
std::mutex& InboundFileLock();

// Claims path (read and write) under the inbound file lock.
[[nodiscard]] bool ClaimInboundFile(FileClaim& claim, const std::string& path);
// Deletes a claimed file under the inbound file lock and releases it.
[[nodiscard]] bool DeleteInboundFile(FileClaim& claim);

// "%04d%02d%02d" and "%02d%02d%02d" of the file's last write, local time.
struct FileDateTime {
  std::string date, time;
};
FileDateTime FileWriteDateTime(int fd);

// Files completed in a pass, deleted together once the files that took their
// content are durable.
class InboundCompletions {
 public:
  InboundCompletions(const char* tag, StatisticsCounterKind gauge) : tag_(tag), gauge_(gauge) {}
  ~InboundCompletions() { Settle(); }
  InboundCompletions(const InboundCompletions&) = delete;
  InboundCompletions& operator=(const InboundCompletions&) = delete;

  // The claimed file is done; ticket covers every file published for it
  // (kNothingToFlush when none), newFiles are withdrawn should that flush fail.
  void Add(FileClaim claim, std::string relative, FlushTicket ticket, std::vector<std::string> newFiles = {});
  size_t pending() const { return items_.size(); }
  // Waits for the flush of the batch, then deletes every file of it and
  // takes each from the gauge. When the flush failed the new files are
  // withdrawn and the originals kept for the next pass. Returns the files deleted.
  size_t Settle();

 private:
  struct Item {
    FileClaim claim;
    std::string relative;
    FlushTicket ticket;
    std::vector<std::string> newFiles;
  };
  const char* tag_;
  StatisticsCounterKind gauge_;
  std::vector<Item> items_;
};
