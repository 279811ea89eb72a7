// ThreadProcessBulkQ: expands the web interface's bulk jobs into queue files,
// one per recipient and part, without flooding one queue directory, without
// replacing a queued file, and without losing or repeating recipients when
// the work is cut short. See bulk_queue.h for the job layout.
#include "gateway/core/bulk_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "shared/queue/directory_entries.h"
#include "gateway/core/gateway_threads.h"
#include "platform/file_claim.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "shared/queue/counter_file.h"
#include "shared/text/file_util.h"
#include "shared/frame/file_retry.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"
#include "shared/queue/skipped_entries.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"

namespace {

constexpr const char* kTag = "ThreadProcessBulkQ";
constexpr int kMaxExpansionPasses = 20;
constexpr const char* kPartMarker = "@@CTR@@";
constexpr size_t kMaxQueueFilePath = 260;  // longer names are refused, never cut

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    long n = ReadFileWithRetry(fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

std::vector<std::string> ListsOf(const std::string& job) {
  std::vector<std::string> lists;
  for (const DirectoryEntry& e : ListDirectory(job, nullptr, false)) {
    if (e.isDirectory || !MatchFilePattern(kBulkListPattern, e.name)) continue;
    if (e.isRegularFile) lists.push_back(e.name);
    else ReportSkippedEntry(kTag, job + e.name, e.type, e.inode);
  }
  return lists;
}

// "QDelay-" and twelve digits: the minute as yyyymmddhhmm, else -1.
long long DelayFlagMinute(const std::string& name) {
  constexpr size_t kStart = 7;  // strlen("QDelay-")
  if (name.size() < kStart + 12) return -1;
  long long minute = 0;
  for (size_t i = kStart; i < kStart + 12; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    minute = minute * 10 + (name[i] - '0');
  }
  return minute;
}

// LOCK.LCK held with flock. Whoever lets go deletes the file first, so a
// descriptor whose file is no longer the one at the path holds nothing.
UniqueFd ClaimJob(const std::string& job) {
  std::string path = job + kBulkJobLock;
  for (int attempt = 0; attempt < 3; ++attempt) {
    UniqueFd fd = OpenOrCreateRegularFile(path);  // a link planted as LOCK.LCK goes unopened
    if (!fd) return UniqueFd();
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
    if (SameFile(fd.get(), path)) return fd;
  }
  return UniqueFd();
}

// Part k's text: the template, a line end when the template has none, the
// recipient and the route. False when a value does not fit its field: the
// part is skipped, as a direct write refuses it.
bool QueueFileText(const std::string& tmpl, const std::string& recipient, const std::string& route,
                   std::string& text) {
  std::string head = tmpl;
  if (!head.empty() && head.back() != '\n' && head.back() != '\r') head += "\r\n";
  SMSMessageWriter w = SMSMessageWriter::Continuing(std::move(head));
  w.Add(QueueKey::PhoneNumber, recipient);
  if (!route.empty()) w.Add(QueueKey::SMSCRoute, route);
  text = w.text();
  return w.ok();
}

// Blanks and control characters, as at the start of a list line and after its "=".
void SkipLeadingWhiteSpace(std::string_view& text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
}

// A recipient file name must stay inside the target directory.
bool UsableFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// Errors after which trying again later cannot help: the line is dropped.
bool PermanentNameError(int error) { return error == ENAMETOOLONG || error == EINVAL || error == EISDIR; }

// ---- Progress record ----------------------------------------------------------------------
// <list>.POS: "<offset, 20 digits> <parts done, 2 digits> <target directory>\n".
// The offset is where the first recipient line not yet finished starts; parts
// done counts its parts already written. The record keeps its length, so each
// update is one write in place.
class ListProgress {
 public:
  explicit ListProgress(std::string path) : path_(std::move(path)) {}

  // False when there is no usable record (a fresh list).
  bool Load() {
    std::string text;
    if (!ReadRegularFile(path_, text)) return false;
    unsigned long long offset = 0;
    unsigned parts = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%20llu %2u %n", &offset, &parts, &consumed) != 2 || consumed <= 0) return false;
    std::string dir = text.substr(static_cast<size_t>(consumed));
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    if (dir.empty() || dir.back() != '/') return false;
    offset_ = offset;
    parts_ = parts;
    directory_ = dir;
    return true;
  }
  // Starts a record for a list not begun yet.
  [[nodiscard]] bool Start(const std::string& directory) {
    directory_ = directory;
    offset_ = 0;
    parts_ = 0;
    return PublishFile(path_, Record());
  }
  [[nodiscard]] bool Save(uint64_t offset, unsigned parts) {
    offset_ = offset;
    parts_ = parts;
    if (!fd_) fd_ = OpenRegularFile(path_, O_WRONLY);
    return fd_ && WriteAllAt(fd_.get(), Record(), 0);
  }
  void Remove() {
    fd_.reset();
    ::unlink(path_.c_str());
  }

  uint64_t offset() const { return offset_; }
  unsigned parts() const { return parts_; }
  const std::string& directory() const { return directory_; }

 private:
  std::string Record() const {
    char head[40];
    std::snprintf(head, sizeof head, "%020" PRIu64 " %02u ", offset_, parts_);
    return head + directory_ + "\n";
  }
  std::string path_;
  UniqueFd fd_;
  uint64_t offset_ = 0;
  unsigned parts_ = 0;
  std::string directory_;
};

// A fresh target directory for one list: "####" and four hex digits.
std::string FreshTargetDirectory() {
  char name[16];
  std::snprintf(name, sizeof name, "####%04X", NextUniqueID() & 0xFFFFu);
  return GetQDirectory(name, 0, nullptr);
}

int CountQueueFiles(const std::string& directory) {
  int count = 0;
  for (const DirectoryEntry& e : ListDirectory(directory))
    if (!e.isDirectory && MatchFilePattern("*.REQ", e.name)) ++count;
  return count;
}

// Holds the expansion while the target directory is half full.
void PaceTargetDirectory(const std::string& directory) {
  const uint32_t max = TarskStartSettings().maxQDirEntries;
  int limit = static_cast<int>(std::max<uint32_t>(max / 2, 2));
  bool waited = false;
  while (!StopRequested.load() && CountQueueFiles(directory) >= limit) {
    if (!waited) {
      WriteDebugLog(kTag, "Waiting on q directory");
      WriteDebugLog(kTag, directory.c_str());
      waited = true;
    }
    SleepUnlessStopped(1000);
  }
  if (waited) WriteDebugLog(kTag, "Done waiting on q directory");
}

// A list that waits on the same file pass after pass is reported once.
void ReportOnce(const std::string& key, const std::string& text) {
  static std::mutex lastReportedLock;
  static std::string lastReported;
  {
    std::lock_guard<std::mutex> hold(lastReportedLock);
    if (lastReported == key) return;
    lastReported = key;
  }
  WriteDebugLog(kTag, text.c_str());
}

enum class ListOutcome {
  Untouched,  // held by its writer or unreadable
  Partial,    // some work done, the list stays
  Finished,   // every line written; list deleted
};

struct JobContext {
  std::string job;
  std::vector<std::string> templates;  // part k at index k - 1
};

// Writes the queue files of one list, from where its record says it stopped.
// wroteFiles and target tell the caller which directory to pace on. newest:
// the highest-numbered list of the job, the one a writer that is still at
// work may go on appending to; it is kept (its place recorded) until the
// writer is done, so lines added later are not lost with a deleted file.
ListOutcome ExpandList(const JobContext& ctx, const std::string& listName, bool newest, bool& wroteFiles,
                       std::string& target) {
  std::string listPath = ctx.job + listName;
  // Asked before the list is read: a writer that lets go of BUILD.LCK has
  // written all its lines, so a list read afterwards is complete. A BUILD.LCK
  // left behind by a writer that died holds nothing back.
  const bool writerActive = IsFileHeld(ctx.job + kBulkBuildLock);
  UniqueFd list = OpenRegularFile(listPath, O_RDONLY);
  if (!list) return ListOutcome::Untouched;
  // A writer that still writes the list holds it.
  if (::flock(list.get(), LOCK_EX | LOCK_NB) != 0) return ListOutcome::Untouched;
  std::string content;
  if (!ReadAll(list.get(), content)) return ListOutcome::Untouched;

  ListProgress progress(listPath + kBulkProgressSuffix);
  const bool resuming = progress.Load();
  if (!resuming && !progress.Start(FreshTargetDirectory())) return ListOutcome::Untouched;
  target = progress.directory();
  (void)CreateDirectoryPath(target);  // a failure shows at the first file

  const size_t n = ctx.templates.size();
  size_t pos = std::min<size_t>(progress.offset(), content.size());
  unsigned partsDone = std::min<unsigned>(progress.parts(), static_cast<unsigned>(n));
  bool firstLine = true;  // the line the record points at may have been cut short
  const size_t startPos = pos;
  // Some work done in this call: a line consumed or a file written.
  auto outcome = [&] { return pos > startPos || wroteFiles ? ListOutcome::Partial : ListOutcome::Untouched; };
  // The record moves past a file only once the file is durable: after a power
  // cut it must never count a file as written that is gone. A file whose sync
  // failed is withdrawn (unless a link thread has taken it) and written again
  // by a later pass. At most one file waits between two records.
  FlushTicket unflushed = kNothingToFlush;
  std::string unflushedPath;
  auto save = [&](uint64_t offset, unsigned parts) {
    bool synced = WaitForFlush(std::exchange(unflushed, kNothingToFlush));
    int error = errno;
    if (!synced) DeleteIfUnheld(unflushedPath);
    else if (!unflushedPath.empty()) AddStatisticsCounter(kCounterSMSQSize, 1);
    unflushedPath.clear();
    if (synced && progress.Save(offset, parts)) return true;
    if (synced) error = errno;
    ReportOnce(listPath + kBulkProgressSuffix, "Place in list " + listPath + " could not be saved (" +
                                                   std::strerror(error) + "); list left for a later pass");
    return false;
  };

  while (pos < content.size()) {
    if (StopRequested.load()) return outcome();
    size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      // An unterminated last line may still grow while the job is written.
      if (writerActive) return outcome();
      end = content.size();
    }
    size_t next = content.find_first_not_of("\r\n", end);
    if (next == std::string::npos) next = content.size();

    std::string_view line(content.data() + pos, end - pos);
    SkipLeadingWhiteSpace(line);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string name(line.substr(0, eq));
      std::string_view rest = line.substr(eq + 1);
      SkipLeadingWhiteSpace(rest);
      size_t semi = rest.find(';');
      std::string recipient(rest.substr(0, semi));
      std::string route = semi == std::string_view::npos ? std::string() : std::string(rest.substr(semi + 1));

      if (!UsableFileName(name)) {
        WriteDebugLogF(kTag, "Recipient line with unusable file name skipped in %s", listPath.c_str());
      } else {
        for (size_t k = partsDone + 1; k <= n; ++k) {
          std::string fileName = name;
          ReplaceAll(fileName, kPartMarker, std::to_string(k));
          std::string path = target + fileName;
          if (path.size() > kMaxQueueFilePath) {
            WriteDebugLogF(kTag, "Queue file name too long, part skipped: %s", path.c_str());
            if (k < n && !save(pos, static_cast<unsigned>(k))) return outcome();
            continue;
          }
          std::string text;
          if (!QueueFileText(ctx.templates[k - 1], recipient, route, text)) {
            WriteDebugLogF(kTag, "Recipient or route too long for a queue file, part skipped: %s", path.c_str());
            if (k < n && !save(pos, static_cast<unsigned>(k))) return outcome();
            continue;
          }
          bool written = PublishNewFile(path, text, &unflushed);
          if (!written && errno == ENOENT && CreateDirectoryPath(target))
            written = PublishNewFile(path, text, &unflushed);
          if (written) {
            unflushedPath = path;  // counted once synced
            wroteFiles = true;
          } else if (errno == EEXIST) {
            // Written just before the work was cut short: the same file again.
            std::string existing;
            bool ours = firstLine && resuming && k == partsDone + 1 && ReadRegularFile(path, existing) && existing == text;
            if (!ours) {
              // Never replaced: the list waits until that file has gone.
              ReportOnce(path, "Queue file " + path + " exists; list " + listPath + " left for a later pass");
              save(pos, static_cast<unsigned>(k - 1));
              return outcome();
            }
          } else if (PermanentNameError(errno)) {
            WriteDebugLogF(kTag, "Cannot create %s (%s); part skipped", path.c_str(), std::strerror(errno));
          } else {
            ReportOnce(path, "Cannot create " + path + " (" + std::strerror(errno) + "); list " + listPath +
                                 " left for a later pass");
            save(pos, static_cast<unsigned>(k - 1));
            return outcome();
          }
          if (k < n && !save(pos, static_cast<unsigned>(k))) return outcome();
        }
        if (!save(next, 0)) return outcome();
      }
    }
    partsDone = 0;
    firstLine = false;
    pos = next;
  }

  // Everything written up to here; the writer may still add to it.
  if (writerActive && newest) {
    if (!resuming && pos == startPos && !wroteFiles) progress.Remove();  // nothing in it yet
    return outcome();
  }

  // The list goes before its record: a crash in between leaves a stray
  // record, never a list that would be written a second time.
  list.reset();
  ::unlink(listPath.c_str());
  progress.Remove();
  return ListOutcome::Finished;
}

}  // namespace

// ---- Writing a job -------------------------------------------------------------------------

std::string BulkQueueFileName(std::string_view recipient, uint32_t reference, unsigned parts) {
  const std::string& prefix = TarskStartSettings().messageIDPrefix;
  if (parts <= 1) return QueueFileName("", prefix, NextUniqueID(), "req");
  std::string name = SARSegmentFileName("", prefix, recipient, reference, parts, 1, "req");
  constexpr std::string_view kFirst = "-1.req";
  name.replace(name.size() - kFirst.size(), kFirst.size(), std::string("-") + kPartMarker + ".req");
  return name;
}

BulkJobWriter::~BulkJobWriter() {
  if (jobLock_) Withdraw();
}

bool BulkJobWriter::Begin(std::string_view scheduleText, uint32_t linesPerList) {
  linesPerList_ = std::max<uint32_t>(linesPerList, 1);
  const std::string root = GetBulkQDirectory();
  for (int attempt = 0; attempt < 100 && directory_.empty(); ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", NextUniqueID());
    std::string job = root + TarskStartSettings().messageIDPrefix + id;
    if (::mkdir(job.c_str(), 0777) == 0) directory_ = job + "/";
    else if (errno != EEXIST) break;
  }
  if (directory_.empty()) {
    WriteDebugLogF(kTag, "Cannot create a bulk job under %s (%s)", root.c_str(), std::strerror(errno));
    return false;
  }
  // Held until the job is durable: no bulk thread takes it before.
  jobLock_ = OpenOrCreateRegularFile(directory_ + kBulkJobLock);
  if (jobLock_ && ::flock(jobLock_.get(), LOCK_EX | LOCK_NB) != 0) jobLock_.reset();
  buildLock_ = OpenOrCreateRegularFile(directory_ + kBulkBuildLock);
  if (buildLock_ && ::flock(buildLock_.get(), LOCK_EX | LOCK_NB) != 0) buildLock_.reset();
  bool ok = jobLock_ && buildLock_;
  if (ok && !scheduleText.empty()) {
    ok = PublishNewFile(directory_ + "QDelay-" + std::string(scheduleText) + ".FLG", "");
  }
  if (!ok) {
    WriteDebugLogF(kTag, "Cannot begin the bulk job %s", directory_.c_str());
    if (!jobLock_) jobLock_ = OpenOrCreateRegularFile(directory_ + kBulkJobLock);  // so Withdraw removes it
    Withdraw();
    return false;
  }
  return true;
}

bool BulkJobWriter::PublishList() {
  if (inList_ == 0) return true;
  char name[24];
  std::snprintf(name, sizeof name, "R%07u.BLK", ++listNumber_);
  if (!PublishNewFile(directory_ + name, list_)) {
    WriteDebugLogF(kTag, "Cannot create %s%s (%s)", directory_.c_str(), name, std::strerror(errno));
    return false;
  }
  list_.clear();
  inList_ = 0;
  return true;
}

bool BulkJobWriter::AddRecipient(std::string_view fileName, std::string_view recipient, std::string_view route) {
  if (directory_.empty()) return false;
  if (inList_ == linesPerList_ && !PublishList()) return false;
  list_.append(fileName);
  list_ += '=';
  list_.append(recipient);
  if (!route.empty()) {
    list_ += ';';
    list_.append(route);
  }
  list_ += "\r\n";
  ++inList_;
  ++lines_;
  return true;
}

bool BulkJobWriter::Complete(const std::vector<std::string>& templates, FlushTicket& ticket) {
  ticket = kNothingToFlush;
  if (directory_.empty()) return false;
  bool ok = PublishList();
  for (size_t k = 1; ok && k <= templates.size() && k <= kBulkMaxParts; ++k) {
    ok = PublishNewFile(directory_ + "M" + std::to_string(k) + ".REQ", templates[k - 1]);
  }
  if (!ok) {
    WriteDebugLogF(kTag, "Bulk job %s could not be written (%s)", directory_.c_str(), std::strerror(errno));
    Withdraw();
    return false;
  }
  ::unlink((directory_ + kBulkBuildLock).c_str());
  buildLock_.reset();
  // One ticket after the last change covers every file of the job.
  UniqueFd dir = OpenDirectory(directory_);
  ticket = dir ? NoteForFlush(dir.get()) : kNothingToFlush;
  if (!dir) {
    Withdraw();
    return false;
  }
  return true;
}

void BulkJobWriter::Release() {
  if (!jobLock_) return;
  ::unlink((directory_ + kBulkJobLock).c_str());  // before the hold ends, as every holder does
  jobLock_.reset();
}

void BulkJobWriter::Withdraw() {
  if (directory_.empty()) return;
  buildLock_.reset();
  (void)DeleteDirectoryTree(directory_.c_str());  // a failure leaves a job without message, removed later
  jobLock_.reset();
}

// ---- Clocks --------------------------------------------------------------------------

long long LocalMinuteStamp(time_t t) {
  struct tm local {};
  ::localtime_r(&t, &local);
  return (((static_cast<long long>(local.tm_year + 1900) * 100 + local.tm_mon + 1) * 100 + local.tm_mday) * 100 +
          local.tm_hour) * 100 + local.tm_min;
}

// ---- Jobs ----------------------------------------------------------------------------------------

BulkJobOutcome ProcessBulkJob(const std::string& jobDirectory, time_t now) {
  JobContext ctx;
  ctx.job = jobDirectory;
  if (ctx.job.empty() || ctx.job.back() != '/') ctx.job += '/';

  // Only the first QDelay flag counts: a job is due when its first flag is;
  // the flag goes once due, so later passes find the next one.
  for (const DirectoryEntry& e : ListDirectory(ctx.job, nullptr, false)) {
    if (e.isDirectory || !MatchFilePattern(kBulkDelayPattern, e.name)) continue;
    long long minute = DelayFlagMinute(e.name);
    if (minute >= 0) {
      if (minute > LocalMinuteStamp(now)) return BulkJobOutcome::NotDue;
      ::unlink((ctx.job + e.name).c_str());
    }
    break;
  }

  // One thread per job; another one holding it is busy with it.
  UniqueFd claim = ClaimJob(ctx.job);
  if (!claim) return BulkJobOutcome::Busy;

  // The message's parts in order: M1.REQ, M2.REQ ... up to the first missing one.
  for (unsigned k = 1; k <= kBulkMaxParts; ++k) {
    std::string text;
    if (!ReadRegularFile(ctx.job + "M" + std::to_string(k) + ".REQ", text)) break;
    ctx.templates.push_back(std::move(text));
  }

  // A job without a message can never send anything: it is removed.
  bool remove = ctx.templates.empty();
  if (remove) {
    WriteDebugLogF(kTag, "Bulk job %s has no message (M1.REQ); removing it", ctx.job.c_str());
  } else {
    for (int pass = 0; pass < kMaxExpansionPasses && !StopRequested.load(); ++pass) {
      std::vector<std::string> lists = ListsOf(ctx.job);
      if (lists.empty()) break;
      bool progressed = false;
      for (const std::string& listName : lists) {
        if (StopRequested.load()) break;
        bool wroteFiles = false;
        std::string target;
        if (ExpandList(ctx, listName, listName == lists.back(), wroteFiles, target) != ListOutcome::Untouched)
          progressed = true;
        if (wroteFiles) PaceTargetDirectory(target);
      }
      if (!progressed) break;
    }
  }

  // The job is complete only once its writer is done, which is when
  // BUILD.LCK is gone (or no longer held), and no list is left.
  std::string buildLock = ctx.job + kBulkBuildLock;
  if (Exists(buildLock)) DeleteIfUnheld(buildLock);
  if (Exists(buildLock)) remove = false;
  else if (!remove) remove = ListsOf(ctx.job).empty();

  // A finished job goes while still held, so no other thread takes it up
  // between its end and its removal.
  BulkJobOutcome outcome = BulkJobOutcome::InProgress;
  if (remove) {
    if (DeleteDirectoryTree(ctx.job.c_str())) outcome = BulkJobOutcome::Removed;
  }
  // Only our own lock file goes: another thread may have made a new one
  // after a failed removal.
  std::string lockPath = ctx.job + kBulkJobLock;
  if (outcome != BulkJobOutcome::Removed && SameFile(claim.get(), lockPath)) ::unlink(lockPath.c_str());
  claim.reset();
  return outcome;
}

int ProcessBulkQueueOnce(time_t now) {
  std::string root = GetBulkQDirectory();
  int removed = 0;
  for (const DirectoryEntry& e : ListDirectory(root)) {
    if (StopRequested.load()) break;
    if (!e.isDirectory) {
      if (!e.isRegularFile) ReportSkippedEntry(kTag, root + e.name, e.type, e.inode);  // never entered
      continue;
    }
    std::string job = root + e.name + "/";
    if (ListsOf(job).empty()) continue;
    if (ProcessBulkJob(job, now) == BulkJobOutcome::Removed) ++removed;
  }
  return removed;
}

void ThreadProcessBulkQ() {
  ThreadFrame frame("ThreadProcessBulkQ");
  while (!StopRequested.load()) {
    ProcessBulkQueueOnce(::time(nullptr));
    SleepUnlessStopped(1000);
  }
}
