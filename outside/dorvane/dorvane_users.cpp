// The gateway account file: GatewayUserRecords kept byte for byte in SQLite
// (USERS.DB in the program data folder), keyed by account name without regard
// to case. The gateway reads it; the configuration program writes it.
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "outside/dorvane/dorvane_internal.h"
#include "outside/dorvane/dorvane_sqlite.h"

namespace {

constexpr char kUserSchema[] =
    "CREATE TABLE IF NOT EXISTS gateway_users("
    " name TEXT PRIMARY KEY COLLATE NOCASE,"
    " record BLOB NOT NULL);";

using RecordBytes = std::array<char, sizeof(GatewayUserRecord)>;

struct UserFile {
  std::mutex lock;  // guards everything below (one handle may be shared by threads)
  dorvane::Database db;
  bool writable = false;
  // A reading handle is kept by the thread that closes it, for this file
  // (path and inode) only: opening and closing the file costs some eighty
  // system calls and makes and deletes its -wal and -shm files each time.
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  // The accounts in index order, read again when another connection changed
  // the file (data_version) or this handle wrote it.
  std::vector<std::pair<std::string, RecordBytes>> byIndex;
  int64_t seenVersion = -1;
  bool dirty = true;
  std::chrono::steady_clock::time_point versionAsked{};
};

// A walk by index (the configuration program's list reads every record in
// turn) asks whether another connection changed the file at most this often:
// each asking costs the system calls of a read transaction.
constexpr auto kIndexVersionEvery = std::chrono::milliseconds(50);

void FillRecord(std::string_view blob, GatewayUserRecord* record) {
  if (record == nullptr) return;
  // A stored record of another size (never written by this layer) is cut or
  // zero-filled rather than read past.
  std::memset(record, 0, sizeof *record);
  std::memcpy(record, blob.data(), blob.size() < sizeof *record ? blob.size() : sizeof *record);
}

// The account name of a record, or empty when the field holds no NUL-ended name.
std::string_view RecordName(const GatewayUserRecord& record) {
  size_t n = ::strnlen(record.userName, sizeof record.userName);
  return n == sizeof record.userName ? std::string_view() : std::string_view(record.userName, n);
}

// walking: a read by index, which may trust a version asked for within
// kIndexVersionEvery.
bool Refresh(UserFile& file, bool walking = false) {
  sqlite3* db = file.db.Get();
  if (db == nullptr) return false;
  const auto asked = std::chrono::steady_clock::now();
  if (walking && !file.dirty && asked - file.versionAsked < kIndexVersionEvery) return true;
  file.versionAsked = asked;
  // Asked before every read by index: kept compiled, since preparing it
  // costs more than running it.
  dorvane::Statement version(file.db.Kept("PRAGMA data_version"));
  if (version.Step() != SQLITE_ROW) return false;
  int64_t now = version.Int(0);
  if (!file.dirty && now == file.seenVersion) return true;
  dorvane::Statement all(db, "SELECT name, record FROM gateway_users ORDER BY name");
  std::vector<std::pair<std::string, RecordBytes>> rows;
  {
    dorvane::Statement count(db, "SELECT COUNT(*) FROM gateway_users");
    if (count.Step() == SQLITE_ROW && count.Int(0) > 0) rows.reserve(static_cast<size_t>(count.Int(0)));
  }
  int rc;
  while ((rc = all.Step()) == SQLITE_ROW) {
    RecordBytes bytes{};
    FillRecord(all.Blob(1), reinterpret_cast<GatewayUserRecord*>(bytes.data()));
    rows.emplace_back(std::string(all.Text(0)), bytes);
  }
  if (rc != SQLITE_DONE) return false;
  file.byIndex = std::move(rows);
  file.seenVersion = now;
  file.dirty = false;
  return true;
}

UserFile* FileOf(SMSUserFileHandle handle) { return static_cast<UserFile*>(handle); }

// Reading handles closed on this thread, for the next open here. SQLite
// sees other connections' commits at each read, so a kept handle reads what
// a new one would; a file replaced or removed since (another inode) is
// opened afresh.
constexpr size_t kKeptReaders = 1;  // three descriptors each (the file, -wal, -shm)
thread_local std::vector<std::unique_ptr<UserFile>> t_keptReaders;

bool SameFile(const UserFile& file, const std::string& path, const struct stat& st) {
  return file.path == path && file.device == st.st_dev && file.inode == st.st_ino;
}

std::unique_ptr<UserFile> KeptReader(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    t_keptReaders.clear();
    return nullptr;
  }
  std::unique_ptr<UserFile> found;
  for (auto kept = t_keptReaders.begin(); kept != t_keptReaders.end();) {
    const bool stale = !SameFile(**kept, path, st) || (*kept)->db.Get() == nullptr;  // closed as it goes
    if (!stale && !found) found = std::move(*kept);
    if (stale || !*kept) {
      kept = t_keptReaders.erase(kept);
    } else {
      ++kept;
    }
  }
  if (found) found->versionAsked = {};  // a walk asks again whether the file changed
  return found;
}

}  // namespace

int SMSOpenUserFile(SMSUserFileHandle* handle, uint32_t access) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  if ((access & SMS_USERFILE_READ) == 0) return 0;
  const bool writable = (access & SMS_USERFILE_READWRITE) == SMS_USERFILE_READWRITE;
  const std::string path = GetProgramDataDirectory() + "USERS.DB";
  if (!writable) {
    if (std::unique_ptr<UserFile> kept = KeptReader(path)) {
      *handle = kept.release();
      return 1;
    }
  }
  auto file = std::make_unique<UserFile>();
  file->writable = writable;
  // Looked at before the open: a file replaced in between shows another
  // inode at the next open, which then opens afresh.
  struct stat st {};
  if (!writable && ::stat(path.c_str(), &st) == 0) {
    file->path = path;
    file->device = st.st_dev;
    file->inode = st.st_ino;
  }
  if (!file->db.Open(path, kUserSchema, true)) return 0;
  if (!file->writable && !file->db.Exec("PRAGMA query_only=1")) return 0;
  // A reader never checkpoints as it closes: a kept one may close after the
  // file was replaced, and SQLite removes the -wal and -shm files by name.
  if (!file->writable) (void)sqlite3_db_config(file->db.Get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  *handle = file.release();
  return 1;
}

void SMSCloseUserFile(SMSUserFileHandle handle) {
  std::unique_ptr<UserFile> file(FileOf(handle));
  if (!file || file->writable || file->path.empty() || file->db.Get() == nullptr) return;
  if (t_keptReaders.size() >= kKeptReaders) t_keptReaders.erase(t_keptReaders.begin());
  t_keptReaders.push_back(std::move(file));
}

int SMSGetRecordCount(SMSUserFileHandle handle) {
  UserFile* file = FileOf(handle);
  if (file == nullptr) return 0;
  std::lock_guard guard(file->lock);
  dorvane::Statement count(file->db.Get(), "SELECT COUNT(*) FROM gateway_users");
  return count.Step() == SQLITE_ROW ? static_cast<int>(count.Int(0)) : 0;
}

int SMSGetUserRecord(SMSUserFileHandle handle, int index, GatewayUserRecord* record) {
  UserFile* file = FileOf(handle);
  if (file == nullptr || index < 0) return 0;
  std::lock_guard guard(file->lock);
  if (!Refresh(*file, true) || static_cast<size_t>(index) >= file->byIndex.size()) return 0;
  if (record) std::memcpy(record, file->byIndex[static_cast<size_t>(index)].second.data(), sizeof *record);
  return 1;
}

int SMSFindUserRecord(SMSUserFileHandle handle, const char* name, GatewayUserRecord* record) {
  UserFile* file = FileOf(handle);
  if (file == nullptr || name == nullptr || *name == '\0') return 0;
  std::lock_guard guard(file->lock);
  dorvane::Statement find(file->db.Kept("SELECT record FROM gateway_users WHERE name = ?1"));
  find.Bind(1, std::string_view(name));
  if (find.Step() != SQLITE_ROW) return 0;
  FillRecord(find.Blob(0), record);
  return 1;
}

int SMSFindFirstUserRecord(SMSUserFileHandle handle, const char* prefix, GatewayUserRecord* record) {
  UserFile* file = FileOf(handle);
  if (file == nullptr) return -1;
  std::string_view text = prefix ? prefix : "";
  std::lock_guard guard(file->lock);
  if (!Refresh(*file)) return -1;
  for (size_t i = 0; i < file->byIndex.size(); ++i) {
    if (!dorvane::StartsWithNoCase(file->byIndex[i].first, text)) continue;
    if (record) std::memcpy(record, file->byIndex[i].second.data(), sizeof *record);
    return static_cast<int>(i);
  }
  return -1;
}

int SMSAddUser(SMSUserFileHandle handle, const GatewayUserRecord* record) {
  UserFile* file = FileOf(handle);
  if (file == nullptr || record == nullptr || !file->writable) return 0;
  std::string_view name = RecordName(*record);
  if (name.empty()) return 0;
  std::lock_guard guard(file->lock);
  // REPLACE drops a row whose name differs only in case, so the new spelling wins.
  dorvane::Statement add(file->db.Get(), "INSERT OR REPLACE INTO gateway_users(name, record) VALUES(?1, ?2)");
  add.Bind(1, name).BindBlob(2, record, sizeof *record);
  file->dirty = true;
  return add.Step() == SQLITE_DONE ? 1 : 0;
}

int SMSDeleteUser(SMSUserFileHandle handle, const char* name) {
  UserFile* file = FileOf(handle);
  if (file == nullptr || name == nullptr || *name == '\0' || !file->writable) return 0;
  std::lock_guard guard(file->lock);
  dorvane::Statement remove(file->db.Get(), "DELETE FROM gateway_users WHERE name = ?1");
  remove.Bind(1, std::string_view(name));
  file->dirty = true;
  return remove.Step() == SQLITE_DONE && sqlite3_changes(file->db.Get()) > 0 ? 1 : 0;
}
