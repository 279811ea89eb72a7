// The thread's batch of published files awaiting one flush (see flush_batch.h).
#include "shared/queue/flush_batch.h"

#include <cerrno>
#include <vector>

#include "platform/file_claim.h"
#include "shared/frame/process_frame.h"

namespace flush_batch {
namespace {

struct Entry {
  std::string path;
  FlushTicket ticket;
  std::function<void()> onWithdrawn;
};

thread_local bool t_deferring = false;
thread_local std::vector<Entry> t_batch;

// What a thread leaves in its batch is settled when its frame ends, while it
// still counts as live: not after main has closed the logs.
void SettleAtThreadEnd() {
  thread_local bool registered = false;
  if (registered) return;
  registered = true;
  AtThreadFrameEnd([] {
    (void)AwaitBatch();
    registered = false;
  });
}

// The carried work; what is left when the thread ends is done then.
struct CarriedList {
  std::vector<std::pair<const void*, std::unique_ptr<Carried>>> items;
  void RunAll() {
    auto taken = std::move(items);
    items.clear();
    for (auto& [kind, work] : taken) work->Run();
  }
  ~CarriedList() { RunAll(); }
};
thread_local CarriedList t_carried;

void Withdraw(Entry& e) {
  int error = errno;
  // A reader that holds the file already goes on with it: it is sent, so it stays charged.
  if (DeleteIfUnheld(e.path) == DeleteResult::Deleted && e.onWithdrawn) e.onWithdrawn();
  errno = error;
}

}  // namespace

Deferral::Deferral(bool on) : previous_(t_deferring) { t_deferring = on; }
Deferral::~Deferral() { t_deferring = previous_; }

bool Deferring() { return t_deferring; }

bool AwaitOrDefer(const std::string& path, FlushTicket ticket, std::function<void()> onWithdrawn) {
  Entry e{path, ticket, std::move(onWithdrawn)};
  if (t_deferring) {
    SettleAtThreadEnd();
    t_batch.push_back(std::move(e));
    return true;
  }
  if (WaitForFlush(ticket)) return true;
  Withdraw(e);
  return false;
}

Carried* FindCarried(const void* kind) {
  for (auto& [k, work] : t_carried.items)
    if (k == kind) return work.get();
  return nullptr;
}

void AddCarried(const void* kind, std::unique_ptr<Carried> work) {
  SettleAtThreadEnd();
  t_carried.items.emplace_back(kind, std::move(work));
}

void RunCarried() { t_carried.RunAll(); }

class Taken {
 public:
  std::vector<Entry> entries;
};

void TakenDeleter::operator()(Taken* t) const { delete t; }

TakenBatch TakeBatch() {
  RunCarried();
  if (t_batch.empty()) return nullptr;
  TakenBatch taken(new Taken);
  taken->entries = std::move(t_batch);
  t_batch.clear();
  return taken;
}

bool AwaitBatch() { return AwaitTaken(TakeBatch()); }

bool AwaitTaken(TakenBatch taken) {
  if (!taken) return true;
  std::vector<Entry>& batch = taken->entries;
  // Tickets grow: the wait for the newest begins the one sync that covers
  // the batch; the others are then settled, and each tells whether its own
  // sync succeeded.
  FlushTicket newest = kNothingToFlush;
  for (const Entry& e : batch) newest = e.ticket > newest ? e.ticket : newest;
  bool ok = WaitForFlush(newest);
  for (const Entry& e : batch) ok = WaitForFlush(e.ticket) && ok;
  if (!ok) {
    for (Entry& e : batch) Withdraw(e);
  }
  return ok;
}

size_t BatchSize() { return t_batch.size(); }

}  // namespace flush_batch
