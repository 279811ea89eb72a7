// The inbound file lock, claims and the batch of completed inbound files.
#include "gateway/routing/inbound_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "shared/frame/trace_log.h"

std::mutex& InboundFileLock() {
  static std::mutex lock;
  return lock;
}

bool ClaimInboundFile(FileClaim& claim, const std::string& path) {
  std::lock_guard<std::mutex> hold(InboundFileLock());
  return claim.Claim(path, O_RDWR);
}

bool DeleteInboundFile(FileClaim& claim) {
  // Should the delete fail, the file is emptied: a later pass removes the
  // empty file instead of handling the message a second time.
  std::lock_guard<std::mutex> hold(InboundFileLock());
  const SpentFile spent = claim.DeleteSpentAndRelease();
  if (spent == SpentFile::Kept) WriteDebugLogF("InboundFiles", "Error:  could not empty %s", claim.path().c_str());
  return spent == SpentFile::Deleted;
}

FileDateTime FileWriteDateTime(int fd) {
  struct stat st {};
  time_t when = ::fstat(fd, &st) == 0 ? st.st_mtime : ::time(nullptr);
  struct tm t {};
  localtime_r(&when, &t);
  char date[48], time[48];
  std::snprintf(date, sizeof date, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return {date, time};
}

void InboundCompletions::Add(FileClaim claim, std::string relative, FlushTicket ticket,
                             std::vector<std::string> newFiles) {
  items_.push_back({std::move(claim), std::move(relative), ticket, std::move(newFiles)});
}

size_t InboundCompletions::Settle() {
  if (items_.empty()) return 0;
  // Tickets of one batch share its sync, so the waits after the first mostly return at once;
  // each is waited on because a batch syncs only the file systems it touched.
  std::vector<FlushTicket> tickets;
  for (const Item& item : items_)
    if (item.ticket != kNothingToFlush) tickets.push_back(item.ticket);
  std::sort(tickets.begin(), tickets.end());
  tickets.erase(std::unique(tickets.begin(), tickets.end()), tickets.end());
  bool durable = true;
  for (FlushTicket t : tickets) durable = WaitForFlush(t) && durable;
  size_t deleted = 0;
  for (Item& item : items_) {
    if (!durable) {
      // The copies may not survive a power cut: take them back and do the file again.
      for (const std::string& path : item.newFiles) (void)DeleteIfUnheld(path);
      WriteDebugLogF(tag_, "Processing incomplete %s...", item.relative.c_str());
      item.claim.Release();
      continue;
    }
    WriteDebugLogF(tag_, "Processing complete %s...", item.relative.c_str());
    if (DeleteInboundFile(item.claim)) {
      SubtractStatisticsCounter(gauge_, 1);
      ++deleted;
    } else {
      WriteDebugLogF(tag_, "Error:  could not delete %s", item.relative.c_str());
    }
  }
  items_.clear();
  return deleted;
}
