// Dunmer's message-id maps in SQLite: which local multimedia message a remote
// centre's Message-ID stands for, and who sent a local message and through
// which service provider's route (where its reports go); and the centre's
// short links, a code for a link path. The file MMSIDMAP.DB
// in the private data folder is shared by the gateway and the centre, so
// every statement waits for the other process's writers. Local ids go
// through a journal of the adding process first (dunmer_id_journal.h). The
// SMSC id calls are Dorvane's store, not a second one.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/dorvane_sqlite.h"
#include "outside/dunmer/dunmer.h"
#include "outside/dunmer/dunmer_id_journal.h"
#include "platform/deadline.h"
#include "platform/safe_open.h"
#include "platform/sleep.h"

namespace {

// A local id is added for every message, so its rows live in the key's own
// tree: one page of the log written a message, not a row page and an index
// page. A file made before keeps its table as it was; the statements suit both.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS mms_local_ids("
    " message_id TEXT PRIMARY KEY NOT NULL,"
    " sender TEXT NOT NULL,"
    " vasp_route TEXT NOT NULL,"
    " stored_at INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS mms_remote_ids("
    " remote_id TEXT PRIMARY KEY NOT NULL,"
    " local_id TEXT NOT NULL,"
    " stored_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS short_urls("
    " code TEXT PRIMARY KEY NOT NULL,"
    " target TEXT NOT NULL,"
    " stored_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS short_urls_age ON short_urls(stored_at);";

// One connection per process, opened at first use.
struct Maps {
  std::mutex lock;  // guards db, folder and every use of them
  dorvane::Database db;
  std::string folder;  // the file's, where the local-id journals lie too

  sqlite3* Connection() {
    if (sqlite3* open = db.Get()) return open;
    folder = GetPrivateDataDirectory();
    if (!db.Open(folder + "MMSIDMAP.DB", kSchema, false)) return nullptr;
    return db.Get();
  }
  // The folder of the file, opening it first; empty when it cannot be opened.
  std::string Folder() {
    std::lock_guard guard(lock);
    return Connection() != nullptr ? folder : std::string();
  }
  // A statement prepared once for the connection: the id maps are written for every message.
  sqlite3_stmt* Kept(const char* sql) { return Connection() != nullptr ? db.Kept(sql) : nullptr; }
};

Maps& TheMaps() {
  static Maps* maps = new Maps;  // lives as long as the process
  return *maps;
}

// One message's local id, waiting for the transaction that stores it.
struct LocalIdAdd {
  std::string_view messageId, sender, vaspRoute;
  int64_t storedAt = 0;
  int result = 0;
  bool done = false;
};

constexpr char kAddLocalId[] =
    "INSERT OR REPLACE INTO mms_local_ids(message_id, sender, vasp_route, stored_at) VALUES(?1, ?2, ?3, ?4)";

// Stores the ids, several in one transaction: one commit's locks and pages
// of the file instead of one set per message.
void WriteLocalIds(Maps& maps, const std::vector<LocalIdAdd*>& adds) {
  std::lock_guard guard(maps.lock);
  const bool together = adds.size() > 1 && maps.Connection() != nullptr && maps.db.Exec("BEGIN IMMEDIATE");
  for (LocalIdAdd* a : adds) {
    dorvane::Statement add(maps.Kept(kAddLocalId));
    add.Bind(1, a->messageId).Bind(2, a->sender).Bind(3, a->vaspRoute).Bind(4, a->storedAt);
    a->result = add.Step() == SQLITE_DONE ? 1 : 0;
  }
  if (together && !maps.db.Exec("COMMIT")) {
    (void)maps.db.Exec("ROLLBACK");
    for (LocalIdAdd* a : adds) a->result = 0;
  }
}

// A journal's record, unless the file holds a later one of its id (a
// journal of an ended process can be folded after a newer one's).
constexpr char kFoldLocalId[] =
    "INSERT INTO mms_local_ids(message_id, sender, vasp_route, stored_at) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(message_id) DO UPDATE SET sender = excluded.sender, vasp_route = excluded.vasp_route,"
    " stored_at = excluded.stored_at WHERE excluded.stored_at >= mms_local_ids.stored_at";

// Stores a journal's records in one transaction, synced before it returns:
// the journal is emptied or removed next, and its ids must not go with it.
bool FoldRecords(Maps& maps, const std::vector<dunmer::LocalIdRecord>& records) {
  if (records.empty()) return true;
  std::lock_guard guard(maps.lock);
  if (maps.Connection() == nullptr || !maps.db.Exec("PRAGMA synchronous=FULL")) return false;
  bool stored = maps.db.Exec("BEGIN IMMEDIATE");
  for (size_t i = 0; stored && i < records.size(); ++i) {
    const dunmer::LocalIdRecord& r = records[i];
    dorvane::Statement add(maps.Kept(kFoldLocalId));
    add.Bind(1, r.id).Bind(2, r.sender).Bind(3, r.route).Bind(4, r.storedAt);
    stored = add.Step() == SQLITE_DONE;
  }
  stored = stored && maps.db.Exec("COMMIT");
  if (!stored) (void)maps.db.Exec("ROLLBACK");
  (void)maps.db.Exec("PRAGMA synchronous=NORMAL");
  return stored;
}

// This process's journal of local ids: one line a message, folded into the
// file every kFoldEvery lines and when the maps are closed.
class LocalIdJournal {
 public:
  // False when the line could not be written: the caller stores the id directly.
  bool Append(Maps& maps, std::string_view line) {
    std::lock_guard hold(lock_);
    if (fd_ && owner_ != dorvane::OwnProcessId()) Forget();  // the parent's, across fork
    if (!fd_ && !Open(maps)) return false;
    if (::write(fd_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      // Readers leave out a line without its end; the next line must not join it.
      if (::ftruncate(fd_.get(), size_) != 0) Forget();
      return false;
    }
    size_ += static_cast<off_t>(line.size());
    if (++lines_ >= kFoldEvery && !Fold(maps)) lines_ = 0;  // tried again a batch later
    return true;
  }
  // Whether id is in this journal or another process's of its folder (the
  // newest of it in found); this one is read through its own descriptor.
  bool Find(Maps& maps, std::string_view id, dunmer::LocalIdRecord& found) {
    std::string text, own, folder;
    {
      std::lock_guard hold(lock_);
      if (fd_ && owner_ == dorvane::OwnProcessId()) {
        own = path_;
        folder = path_.substr(0, path_.rfind('/') + 1);
        if (!ReadOpenFile(fd_.get(), text, dunmer::kAnyJournalSize)) text.clear();
      }
    }
    if (folder.empty()) folder = maps.Folder();
    const bool any = dunmer::FindInJournal(text, id, found, false);
    return !folder.empty() ? dunmer::FindInJournals(folder, own, id, found, any) : any;
  }
  // Folds and removes the journal; one that cannot be folded stays for the next process.
  void Close(Maps& maps) {
    std::lock_guard hold(lock_);
    if (fd_ && owner_ == dorvane::OwnProcessId() && Fold(maps)) (void)::unlink(path_.c_str());
    Forget();
  }

 private:
  static constexpr size_t kFoldEvery = 1024;

  bool Open(Maps& maps) {
    const std::string folder = maps.Folder();
    if (folder.empty()) return false;
    fd_ = dunmer::CreateJournal(folder, path_);
    if (!fd_) return false;
    owner_ = dorvane::OwnProcessId();
    lines_ = 0;
    size_ = 0;
    FoldEnded(maps, folder);
    return true;
  }
  void FoldEnded(Maps& maps, const std::string& folder) {
    dunmer::FoldEndedJournals(folder, path_, [&](const auto& records) { return FoldRecords(maps, records); });
  }
  // Moves the lines into the file, then empties the journal (a crash between
  // the two folds them again: the same rows). Journals of ended processes go
  // along. False when they stay in the journal.
  bool Fold(Maps& maps) {
    std::string text;
    if (!ReadOpenFile(fd_.get(), text, dunmer::kAnyJournalSize) || !FoldRecords(maps, dunmer::ParseJournal(text)))
      return false;
    if (::ftruncate(fd_.get(), 0) != 0) return false;
    lines_ = 0;
    size_ = 0;
    FoldEnded(maps, path_.substr(0, path_.rfind('/') + 1));
    return true;
  }
  // Closing an inherited descriptor leaves the parent's lock: the lock is the
  // open file's, which the parent still holds.
  void Forget() {
    fd_.reset();
    path_.clear();
    lines_ = 0;
    size_ = 0;
  }

  std::mutex lock_;  // guards everything below; taken before the maps' lock
  UniqueFd fd_;
  std::string path_;
  pid_t owner_ = 0;
  size_t lines_ = 0;
  off_t size_ = 0;  // the journal's length: this process is its only writer
};

LocalIdJournal& TheLocalIdJournal() {
  static LocalIdJournal* journal = new LocalIdJournal;  // lives as long as the process
  return *journal;
}

// Deliveries on many threads add their ids at once: the ids that arrive
// while one transaction is written go together in the next, so the threads
// do not queue for the file one commit each.
class LocalIdBatches {
 public:
  int Add(Maps& maps, LocalIdAdd& add) {
    std::unique_lock hold(lock_);
    waiting_.push_back(&add);
    // The writer always ends: its transaction is bounded by the store's busy wait.
    (void)WaitCondition(finished_, hold, Deadline::Never(), nullptr, [&] { return add.done || !writing_; });
    if (add.done) return add.result;
    writing_ = true;
    std::vector<LocalIdAdd*> batch;
    batch.swap(waiting_);
    hold.unlock();
    WriteLocalIds(maps, batch);
    hold.lock();
    for (LocalIdAdd* a : batch) a->done = true;
    writing_ = false;
    finished_.notify_all();  // the written return; one of those that came meanwhile writes next
    return add.result;
  }

 private:
  std::mutex lock_;  // guards everything below
  std::condition_variable finished_;
  std::vector<LocalIdAdd*> waiting_;
  bool writing_ = false;
};

LocalIdBatches& TheLocalIdBatches() {
  static LocalIdBatches* batches = new LocalIdBatches;  // lives as long as the process
  return *batches;
}

std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

void CopyOut(std::string_view text, char* out, size_t size) {
  if (!out || size == 0) return;
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

bool Empty(const char* s) { return !s || !*s; }

}  // namespace

extern "C" {

int sqlMMSLocalIDAdd(const char* messageId, const char* sender, const char* vaspAccount) {
  if (Empty(messageId)) return 0;
  LocalIdAdd add;
  add.messageId = Text(messageId);
  add.sender = Text(sender);
  add.vaspRoute = Text(vaspAccount);
  add.storedAt = static_cast<int64_t>(std::time(nullptr));
  const std::string line = dunmer::JournalLine(add.messageId, add.sender, add.vaspRoute, add.storedAt);
  if (!line.empty() && TheLocalIdJournal().Append(TheMaps(), line)) return 1;
  return TheLocalIdBatches().Add(TheMaps(), add);
}

int sqlMMSLocalIDGet(const char* messageId, char* addressOut, size_t addressSize, char* routeOut, size_t routeSize) {
  CopyOut("", addressOut, addressSize);
  CopyOut("", routeOut, routeSize);
  if (Empty(messageId)) return 0;
  // The journals first, then the file: an id folded meanwhile is in the file
  // by then. Of an id in both, the later stored (the journal's of equals).
  Maps& maps = TheMaps();
  dunmer::LocalIdRecord journal;
  const bool inJournal = TheLocalIdJournal().Find(maps, messageId, journal);
  std::lock_guard guard(maps.lock);
  dorvane::Statement get(
      maps.Kept("SELECT sender, vasp_route, stored_at FROM mms_local_ids WHERE message_id = ?1"));
  get.Bind(1, Text(messageId));
  if (get.Step() == SQLITE_ROW && (!inJournal || get.Int(2) > journal.storedAt)) {
    CopyOut(get.Text(0), addressOut, addressSize);
    CopyOut(get.Text(1), routeOut, routeSize);
    return 1;
  }
  if (!inJournal) return 0;
  CopyOut(journal.sender, addressOut, addressSize);
  CopyOut(journal.route, routeOut, routeSize);
  return 1;
}

int sqlMMSRemoteIDAdd(const char* remoteId, const char* localId) {
  if (Empty(remoteId)) return 0;
  Maps& maps = TheMaps();
  std::lock_guard guard(maps.lock);
  dorvane::Statement add(
      maps.Kept("INSERT OR REPLACE INTO mms_remote_ids(remote_id, local_id, stored_at) VALUES(?1, ?2, ?3)"));
  add.Bind(1, Text(remoteId)).Bind(2, Text(localId)).Bind(3, static_cast<int64_t>(std::time(nullptr)));
  return add.Step() == SQLITE_DONE ? 1 : 0;
}

int sqlMMSRemoteIDGet(const char* remoteId, char* localIdOut, size_t localIdSize) {
  CopyOut("", localIdOut, localIdSize);
  if (Empty(remoteId)) return 0;
  Maps& maps = TheMaps();
  std::lock_guard guard(maps.lock);
  dorvane::Statement get(maps.Kept("SELECT local_id FROM mms_remote_ids WHERE remote_id = ?1"));
  get.Bind(1, Text(remoteId));
  if (get.Step() != SQLITE_ROW) return 0;
  CopyOut(get.Text(0), localIdOut, localIdSize);
  return 1;
}

// The SMSC ids live in Dorvane's store; its reads fill 256 and 32 octets.
int sqlSMSCMessageIdAdd(const char* link, const char* smscId, const char* localId, const char* submitUser,
                        const char* sender, const char* recipient) {
  return SMSCMessageIdAdd(link, smscId, localId, submitUser, sender, recipient);
}

int sqlSMSCMessageIdGet2(const char* link, const char* smscId, char* localIdOut, size_t localIdSize,
                         char* submitUserOut, size_t submitUserSize, char* senderOut, size_t senderSize,
                         char* recipientOut, size_t recipientSize, char* submitTimeOut, size_t submitTimeSize) {
  char localId[256] = {}, submitUser[256] = {}, sender[256] = {}, recipient[256] = {}, submitTime[32] = {};
  const int found = SMSCMessageIdGet2(link, smscId, localId, submitUser, sender, recipient, submitTime);
  CopyOut(localId, localIdOut, localIdSize);
  CopyOut(submitUser, submitUserOut, submitUserSize);
  CopyOut(sender, senderOut, senderSize);
  CopyOut(recipient, recipientOut, recipientSize);
  CopyOut(submitTime, submitTimeOut, submitTimeSize);
  return found;
}

int sqlShortURLAdd(const char* code, const char* target) {
  if (Empty(code) || target == nullptr) return 0;
  Maps& maps = TheMaps();
  std::lock_guard guard(maps.lock);
  // Never OR REPLACE: a code another process took meanwhile stays its link.
  dorvane::Statement add(maps.Connection(), "INSERT INTO short_urls(code, target, stored_at) VALUES(?1, ?2, ?3)");
  add.Bind(1, Text(code)).Bind(2, Text(target)).Bind(3, static_cast<int64_t>(std::time(nullptr)));
  return add.Step() == SQLITE_DONE ? 1 : 0;
}

int sqlShortURLGet(const char* code, char* targetOut, size_t targetSize) {
  CopyOut("", targetOut, targetSize);
  if (Empty(code)) return 0;
  Maps& maps = TheMaps();
  std::lock_guard guard(maps.lock);
  dorvane::Statement get(maps.Connection(), "SELECT target FROM short_urls WHERE code = ?1");
  get.Bind(1, Text(code));
  if (get.Step() != SQLITE_ROW) return 0;
  CopyOut(get.Text(0), targetOut, targetSize);
  return 1;
}

int sqlShortURLCleanUp(unsigned retainDays) {
  Maps& maps = TheMaps();
  std::lock_guard guard(maps.lock);
  dorvane::Statement remove(maps.Connection(), "DELETE FROM short_urls WHERE stored_at < ?1");
  remove.Bind(1, static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(retainDays) * 86400);
  return remove.Step() == SQLITE_DONE ? 1 : 0;
}

void sqlSMSCMessageIdCloseAll(void) {
  Maps& maps = TheMaps();
  TheLocalIdJournal().Close(maps);
  std::lock_guard guard(maps.lock);
  maps.db.Close();
}

}  // extern "C"
