// Drafts published by link or rename, and the group flush. See file_publish.h.
#include "platform/file_publish.h"
#include "platform/deferred_flush.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sleep.h"
#include "platform/write_all.h"

// ---- The group flush ---------------------------------------------------------------------

namespace {

// Failed batches remembered for late waiters; older ones are forgotten and
// their tickets report failure rather than a success nobody saw.
constexpr size_t kRememberedFailures = 64;

struct GroupFlush {
  std::mutex lock;                    // guards every field below
  std::condition_variable finished;   // a sync has ended
  FlushTicket issued = 0;             // the last ticket handed out
  FlushTicket settled = 0;            // every ticket up to here has had its sync
  bool syncing = false;               // one flusher at a time
  bool syncEverything = false;        // a file whose file system is unknown joined the batch
  std::vector<dev_t> touched;         // file systems written since the last sync began
  std::map<dev_t, UniqueFd> handles;  // one open file per file system, never closed
  std::deque<std::pair<FlushTicket, FlushTicket>> failures;  // first and last ticket of failed batches
  FlushTicket forgotten = 0;          // tickets up to here may be in a failed batch no longer remembered
  FlushCounts counts;
  std::function<int()> hook;
  // Tickets taken for changes not yet in place: whose they are, and once
  // settled, the last ticket issued then (a sync covering it covers them).
  // Dropped once a completed sync covers them.
  struct Deferred {
    uint64_t owner = 0;  // kNoOwner once its thread has ended
    FlushTicket coveredBy = kNothingToFlush;  // nothing while pending
  };
  std::map<FlushTicket, Deferred> deferred;
  // Deferred tickets whose changes could not be made, per owner, until a wait
  // of the owner that covers them has failed: a wait on a later ticket of
  // the same thread must not succeed over them. Forgotten when the owner
  // ends: nobody is left to tell.
  std::map<uint64_t, std::vector<FlushTicket>> failedDeferred;
  std::atomic<size_t> failedDeferredCount{0};
  int heldBack = 0;                       // waiters held back by a pending deferred change
  std::vector<void (*)()> preparers;     // run before each sync
  void (*deferredWriter)(FlushTicket) = nullptr;

  // For waiters that wait for the running sync's end without the lock, so
  // that the many a sync releases do not queue for the lock again: settled
  // as of the last sync, the last ticket of any failed batch, the last one
  // the running sync covers (0: none runs), how many tickets are deferred,
  // a word bumped at the end of every sync, and how many are asleep on it.
  std::atomic<FlushTicket> settledNow{0};
  std::atomic<FlushTicket> failedThrough{0};
  std::atomic<FlushTicket> syncingThrough{0};
  std::atomic<size_t> deferredCount{0};
  std::atomic<uint32_t> syncEnds{0};
  std::atomic<int> sleepers{0};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
                "the futex word is the atomic's own");

  void Remember(FlushTicket first, FlushTicket last) {
    if (last > failedThrough.load()) failedThrough.store(last, std::memory_order_release);
    failures.emplace_back(first, last);
    if (failures.size() > kRememberedFailures) {
      forgotten = std::max(forgotten, failures.front().second);
      failures.pop_front();
    }
  }

  bool Failed(FlushTicket ticket) const {
    if (ticket <= forgotten) return true;
    for (const auto& [first, last] : failures)
      if (ticket >= first && ticket <= last) return true;
    return false;
  }

  // Runs one sync for every ticket issued so far; called and left with lock held.
  void Sync(std::unique_lock<std::mutex>& held) {
    syncing = true;
    const std::vector<void (*)()> prepare = preparers;
    if (!prepare.empty()) {
      held.unlock();
      for (void (*run)() : prepare) run();
      held.lock();
    }
    // Deferred tickets still pending are not covered by this sync whatever
    // their number: waiters find them in deferred.
    const FlushTicket through = issued;
    syncingThrough.store(through);
    std::vector<int> fds;
    for (dev_t dev : touched) fds.push_back(handles[dev].get());  // handles are never closed
    touched.clear();
    const bool everything = std::exchange(syncEverything, false);
    std::function<int()> before = hook;
    held.unlock();

    int error = before ? before() : 0;
    if (error == 0) {
      // A file system's handle is its first published file, held open for good
      // (a deleted file's inode stays until exit): syncfs on it reports any
      // write-back error of that file system since the previous sync.
      for (int fd : fds)
        if (::syncfs(fd) != 0 && error == 0) error = errno;
      if (everything) ::sync();
    }

    held.lock();
    ++counts.syncs;
    if (error != 0) {
      ++counts.failed;
      if (through > settled) Remember(settled + 1, through);
    }
    settled = through;
    settledNow.store(settled, std::memory_order_release);
    syncingThrough.store(0);
    std::erase_if(deferred, [&](const auto& entry) {
      return entry.second.coveredBy != kNothingToFlush && entry.second.coveredBy <= settled;
    });
    deferredCount.store(deferred.size());
    syncing = false;
    finished.notify_all();
    syncEnds.fetch_add(1);
    if (sleepers.load() > 0) {
      // Outside the lock: the waiters woken here never take it, others do.
      held.unlock();
      (void)::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&syncEnds), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                      nullptr, 0);
      held.lock();
    }
  }

  // Waits without the lock until syncEnds moves on from seen (the running
  // sync ended), the deadline passes or the stop flag is set; kReady once
  // the sync ended.
  WaitEnd AwaitSyncEnd(uint32_t seen, const Deadline& limit, net::StopFlag stop) {
    BeforeWait();
    for (;;) {
      if (syncEnds.load(std::memory_order_acquire) != seen) return WaitEnd::kReady;
      if (stop != nullptr && stop->load() != 0) return WaitEnd::kStopped;
      if (limit.Expired()) return WaitEnd::kTimedOut;
      const std::chrono::milliseconds left = limit.Left();
      const std::chrono::milliseconds slice =
          RealWaitLimit(stop != nullptr || limit.IsNever() ? std::min(net::kStopCheckInterval, left) : left);
      const timespec wait{static_cast<time_t>(slice.count() / 1000), static_cast<long>(slice.count() % 1000) * 1000000};
      sleepers.fetch_add(1);
      // Returns at once when the word moved on since `seen`: no end is missed.
      (void)::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&syncEnds), FUTEX_WAIT_PRIVATE, seen, &wait, nullptr, 0);
      sleepers.fetch_sub(1);
    }
  }

  // What a wait on ticket by this thread needs: whether a change it covers
  // (the ticket's own, or an earlier one deferred by this thread) is still
  // pending, and the ticket a sync must cover.
  bool Pending(FlushTicket ticket, uint64_t me, FlushTicket* target) const {
    if (deferred.empty()) {
      *target = ticket;
      return false;
    }
    *target = ticket;
    bool pending = false;
    for (auto it = deferred.begin(); it != deferred.end() && it->first <= ticket; ++it) {
      if (it->first != ticket && it->second.owner != me) continue;
      if (it->second.coveredBy == kNothingToFlush) pending = true;
      else *target = std::max(*target, it->second.coveredBy);
    }
    return pending;
  }
};

GroupFlush& Flush() {
  // Never destroyed: threads may still publish while the process exits.
  static GroupFlush* flush = [] {
    auto* f = new GroupFlush;
    // A child of fork has no flusher even when a parent thread was syncing,
    // and none of the parent's failures to report.
    ::pthread_atfork([] { Flush().lock.lock(); }, [] { Flush().lock.unlock(); },
                     [] {
                       Flush().syncing = false;
                       Flush().sleepers.store(0);
                       Flush().failedDeferred.clear();
                       Flush().failedDeferredCount.store(0);
                       Flush().lock.unlock();
                     });
    return f;
  }();
  return *flush;
}

constexpr uint64_t kNoOwner = 0;

// The calling thread as an owner of deferred tickets: a number no later
// thread gets (thread ids are reused), its failures dropped when it ends.
struct DeferredOwner {
  uint64_t id;
  DeferredOwner() {
    static std::atomic<uint64_t> next{1};
    id = next.fetch_add(1);
  }
  ~DeferredOwner() {
    GroupFlush& f = Flush();
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.failedDeferred.erase(id) != 0) f.failedDeferredCount.store(f.failedDeferred.size());
    // Its changes still pending have nobody to fail when they cannot be made.
    for (auto& [ticket, entry] : f.deferred)
      if (entry.owner == id) entry.owner = kNoOwner;
  }
};

uint64_t DeferredOwnerId() {
  thread_local DeferredOwner owner;
  return owner.id;
}

}  // namespace

FlushTicket NoteForFlush(int fd) {
  GroupFlush& f = Flush();
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  std::lock_guard<std::mutex> hold(f.lock);
  if (!known) {
    f.syncEverything = true;
  } else {
    auto handle = f.handles.find(st.st_dev);
    if (handle == f.handles.end()) {
      UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
      if (copy) f.handles.emplace(st.st_dev, std::move(copy));
      else f.syncEverything = true;
    }
    bool listed = false;
    for (dev_t dev : f.touched) listed = listed || dev == st.st_dev;
    if (!listed && f.handles.count(st.st_dev) != 0) f.touched.push_back(st.st_dev);
  }
  ++f.counts.tickets;
  return ++f.issued;
}

bool WaitForFlush(FlushTicket ticket) {
  if (ticket == kNothingToFlush) return true;
  GroupFlush& f = Flush();
  const uint64_t me = DeferredOwnerId();
  Deadline limit = Deadline::After(kFlushWaitLimit);
  net::StopFlag stop = ProcessStopFlag();
  bool timedOut = false;
  // A stop does not fail a wait (what was written before it is still
  // acknowledged once durable), but then it lasts kFlushWaitAfterStop more
  // at most; a sync that outlasts the limit counts as failed.
  const auto waited = [&](WaitEnd end) {
    if (end == WaitEnd::kStopped) {
      limit = limit.Sooner(Deadline::After(kFlushWaitAfterStop));
      stop = nullptr;
    }
    timedOut = end == WaitEnd::kTimedOut;
  };
  // Durable, as far as can be told without the lock: synced through target,
  // and no failed batch reaches the ticket (the lock's failure list need not
  // be read then).
  const auto settledWithoutLock = [&f](FlushTicket ticket, FlushTicket target) {
    return f.settledNow.load(std::memory_order_acquire) >= target &&
           ticket > f.failedThrough.load(std::memory_order_acquire) &&
           f.failedDeferredCount.load(std::memory_order_acquire) == 0;
  };
  // Without the lock while nothing is deferred (a ticket deferred later is a
  // higher number): a ticket already settled, or one the running sync covers.
  if (f.deferredCount.load(std::memory_order_acquire) == 0) {
    if (settledWithoutLock(ticket, ticket)) return true;
    const uint32_t seen = f.syncEnds.load();
    if (f.syncingThrough.load() >= ticket) {
      const WaitEnd end = f.AwaitSyncEnd(seen, limit, stop);
      if (end == WaitEnd::kReady && settledWithoutLock(ticket, ticket)) return true;
      waited(end);
    }
  }
  std::unique_lock<std::mutex> held(f.lock);
  // A ticket never handed out would wait for ever.
  if (ticket > f.issued) {
    errno = EINVAL;
    return false;
  }
  // This thread's deferred changes are written out here, beside those of
  // other waiting threads, rather than one by one on the syncing thread.
  FlushTicket target = ticket;
  if (f.deferredWriter != nullptr && f.Pending(ticket, me, &target)) {
    void (*writeOut)(FlushTicket) = f.deferredWriter;
    held.unlock();
    writeOut(ticket);
    held.lock();
  }
  // Each pass either finds its changes in place and synced, runs a sync
  // itself, or waits for the running one (or another thread's write-out of
  // a change it needs) to end.
  for (;;) {
    const bool pending = f.Pending(ticket, me, &target);
    if (!pending && target <= f.settled) break;
    if (timedOut) {
      errno = ETIMEDOUT;
      return false;
    }
    if (!pending && !f.syncing) {
      f.Sync(held);
      continue;
    }
    if (!pending) {
      // Only the running sync is awaited, and nothing deferred can hold this
      // ticket back any more (a later deferred ticket is a higher number).
      const uint32_t seen = f.syncEnds.load();
      held.unlock();
      const WaitEnd end = f.AwaitSyncEnd(seen, limit, stop);
      if (end == WaitEnd::kReady && settledWithoutLock(ticket, target)) return true;
      held.lock();
      waited(end);
      continue;
    }
    // A change pending now is settled by DeferredDone; none becomes pending later
    // (new tickets are higher), so only such waiters need its wake-up.
    ++f.heldBack;
    const WaitEnd end = WaitCondition(f.finished, held, limit, stop, [&] {
      FlushTicket now = ticket;
      return !f.Pending(ticket, me, &now) && (now <= f.settled || !f.syncing);
    });
    --f.heldBack;
    waited(end);
  }
  bool failed = f.Failed(ticket) || (target != ticket && f.Failed(target));
  // An earlier change of this thread that could not be made fails the wait
  // that covers it, once.
  if (auto owned = f.failedDeferred.find(me); owned != f.failedDeferred.end()) {
    const size_t before = owned->second.size();
    std::erase_if(owned->second, [ticket](FlushTicket t) { return t <= ticket; });
    failed = failed || owned->second.size() != before;
    if (owned->second.empty()) f.failedDeferred.erase(owned);
    f.failedDeferredCount.store(f.failedDeferred.size(), std::memory_order_release);
  }
  if (failed) {
    errno = EIO;
    return false;
  }
  return true;
}

FlushTicket TakeDeferredTicket() {
  GroupFlush& f = Flush();
  const uint64_t me = DeferredOwnerId();
  std::lock_guard<std::mutex> hold(f.lock);
  const FlushTicket ticket = ++f.issued;
  f.deferred[ticket].owner = me;
  f.deferredCount.store(f.deferred.size());
  return ticket;
}

void DeferredDone(const std::vector<FlushTicket>& tickets, bool ok) {
  GroupFlush& f = Flush();
  std::lock_guard<std::mutex> hold(f.lock);
  for (FlushTicket ticket : tickets) {
    auto entry = f.deferred.find(ticket);
    if (entry == f.deferred.end()) continue;
    if (ok) {
      entry->second.coveredBy = f.issued;  // the publication holding the change was entered before
    } else {
      if (entry->second.owner != kNoOwner) {
        f.failedDeferred[entry->second.owner].push_back(ticket);
        f.failedDeferredCount.store(f.failedDeferred.size(), std::memory_order_release);
      }
      f.deferred.erase(entry);
      f.deferredCount.store(f.deferred.size());
      f.Remember(ticket, ticket);
    }
  }
  // Waiters held back by a change; the others wait for a sync, and each
  // wake-up has every waiter look through the deferred tickets.
  if (f.heldBack > 0) f.finished.notify_all();
}

void SetDeferredWriter(void (*writeOut)(FlushTicket ticket)) {
  GroupFlush& f = Flush();
  std::lock_guard<std::mutex> hold(f.lock);
  f.deferredWriter = writeOut;
}

void AddFlushPreparer(void (*prepare)()) {
  GroupFlush& f = Flush();
  std::lock_guard<std::mutex> hold(f.lock);
  if (std::find(f.preparers.begin(), f.preparers.end(), prepare) == f.preparers.end()) f.preparers.push_back(prepare);
}

void SetFlushHookForTests(std::function<int()> hook) {
  GroupFlush& f = Flush();
  std::lock_guard<std::mutex> hold(f.lock);
  f.hook = std::move(hook);
}

FlushCounts GetFlushCounts() {
  GroupFlush& f = Flush();
  std::lock_guard<std::mutex> hold(f.lock);
  return f.counts;
}

// ---- Drafts ------------------------------------------------------------------------------

FileDraft::FileDraft(FileDraft&& other) noexcept { *this = std::move(other); }

FileDraft& FileDraft::operator=(FileDraft&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::move(other.fd_);
    tempPath_ = std::exchange(other.tempPath_, {});
    published_ = std::exchange(other.published_, false);
    unnamed_ = std::exchange(other.unnamed_, false);
    ticket_ = std::exchange(other.ticket_, kNothingToFlush);
  }
  return *this;
}

namespace {

// Cleared for good once the file system or the kernel cannot link an unnamed
// file into place: drafts are named from then on.
std::atomic<bool> g_unnamedDrafts{true};

// "<final path>.<pid>-<n>.~wr": a name no reader's pattern takes.
std::string DraftName(const std::string& finalPath) {
  static std::atomic<unsigned> sequence{0};
  char tail[48];
  std::snprintf(tail, sizeof tail, ".%x-%x.~wr", static_cast<unsigned>(::getpid()), sequence.fetch_add(1));
  return finalPath + tail;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool FileDraft::Open(const std::string& finalPath, int mode) {
  Discard();
  published_ = false;
  ticket_ = kNothingToFlush;
  unnamed_ = false;
  if (g_unnamedDrafts.load(std::memory_order_relaxed)) {
    fd_.reset(::open(FolderOf(finalPath).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_) {
      unnamed_ = true;
      return true;
    }
    // Only a file system without unnamed files falls back; a missing folder is the caller's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    g_unnamedDrafts = false;
  }
  return OpenNamed(finalPath, mode);
}

bool FileDraft::OpenNamed(const std::string& finalPath, int mode) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string temp = DraftName(finalPath);
    fd_.reset(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd_) {
      tempPath_ = std::move(temp);
      return true;
    }
    if (errno != EEXIST) return false;  // a draft of a dead process with our number: the next one
  }
  return false;
}

bool FileDraft::Write(std::string_view data) { return fd_ && !published_ && WriteAll(fd_.get(), data); }

// Links the unnamed draft under path (once or more): through the descriptor itself, or,
// where the kernel allows that only to privileged callers, through its
// entry in /proc/self/fd.
bool FileDraft::LinkUnnamed(const std::string& path) {
  // Set once the descriptor's own link was refused where /proc worked: not asked again.
  static std::atomic<bool> throughProc{false};
  if (!throughProc.load(std::memory_order_relaxed)) {
    if (::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != ENOENT && errno != EPERM) return false;
  }
  char self[48];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
  if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    throughProc.store(true, std::memory_order_relaxed);
    return true;
  }
  if (errno == EEXIST) return false;
  // Neither way works here (or the folder went): name the next drafts.
  const int saved = errno;
  struct stat st {};
  if (::stat(FolderOf(path).c_str(), &st) == 0) g_unnamedDrafts = false;
  errno = saved;
  return false;
}

bool FileDraft::LinkAs(const std::string& path) {
  if (!fd_ || published_ || (tempPath_.empty() && !unnamed_)) {
    errno = EBADF;
    return false;
  }
  if (unnamed_) return LinkUnnamed(path) && Placed();
  if (::link(tempPath_.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    // File systems without hard links: a rename that refuses to replace.
    if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) return false;
    tempPath_.clear();
    return Placed();
  }
  int saved = errno;
  ::unlink(tempPath_.c_str());  // the linked name holds the file now
  errno = saved;
  tempPath_.clear();
  return Placed();
}

bool FileDraft::ReplaceAs(const std::string& path) {
  if (!fd_ || published_ || (tempPath_.empty() && !unnamed_)) {
    errno = EBADF;
    return false;
  }
  if (unnamed_) {
    // A link cannot replace: the draft gets a name of its own, then is renamed over path.
    for (int tries = 0; tempPath_.empty(); ++tries) {
      std::string temp = DraftName(path);
      if (LinkUnnamed(temp)) tempPath_ = std::move(temp);
      else if (errno != EEXIST || tries >= 100) return false;
    }
    unnamed_ = false;
  }
  if (::rename(tempPath_.c_str(), path.c_str()) != 0) return false;
  tempPath_.clear();
  return Placed();
}

bool FileDraft::NameAlso(const std::string& path) {
  if (!fd_ || published_ || (tempPath_.empty() && !unnamed_)) {
    errno = EBADF;
    return false;
  }
  return unnamed_ ? LinkUnnamed(path) : ::link(tempPath_.c_str(), path.c_str()) == 0;
}

bool FileDraft::Placed() {
  published_ = true;
  ticket_ = NoteForFlush(fd_.get());
  return true;
}

void FileDraft::Discard() {
  if (!tempPath_.empty()) {
    int saved = errno;
    ::unlink(tempPath_.c_str());
    errno = saved;
    tempPath_.clear();
  }
  if (!published_) fd_.reset();
}

// ---- Whole files -------------------------------------------------------------------------

bool PublishNewFile(const std::string& path, std::string_view data, FlushTicket* ticket) {
  FileDraft draft;
  if (!draft.Open(path) || !draft.Write(data) || !draft.LinkAs(path)) return false;
  if (ticket != nullptr) *ticket = draft.ticket();
  return true;
}

bool PublishFile(const std::string& path, std::string_view data, FlushTicket* ticket) {
  FileDraft draft;
  if (!draft.Open(path) || !draft.Write(data) || !draft.ReplaceAs(path)) return false;
  if (ticket != nullptr) *ticket = draft.ticket();
  return true;
}
