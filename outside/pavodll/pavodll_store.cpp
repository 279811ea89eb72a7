// Pavodll's account store: one SQLite file, one connection per process, and
// the chunked walk of a table by index that the user and route lists share.
#include "outside/pavodll/pavodll_store.h"

#include <cstring>

#include "outside/dorvane/dorvane.h"

namespace pavodll {
namespace {

// Names are keys without regard to case, as the callers look them up.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS mms_users(name TEXT PRIMARY KEY COLLATE NOCASE, record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mms_aliases(alias TEXT PRIMARY KEY COLLATE NOCASE, user TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vasp_accounts(name TEXT PRIMARY KEY COLLATE NOCASE, record BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS vasp_out_routes(name TEXT PRIMARY KEY COLLATE NOCASE, record BLOB NOT NULL);";

}  // namespace

// Compares against the path last opened, so a changed program data directory closes the old file
// and the next step opens the new one. Once a connection is open, later calls return it without
// touching the file.
sqlite3* Store::Connection() {
  std::string path = GetProgramDataDirectory() + "MMSUSERS.DB";
  if (path != path_) db_.Close();
  if (sqlite3* open = db_.Get()) return open;
  // Account changes are kept through a power loss: full sync.
  if (!db_.Open(path, kSchema, true)) return nullptr;
  path_ = path;
  // A reopened connection's data_version restarts, so bumping the write count keeps the generation
  // from repeating a value a window already holds.
  ++writes_;  // a new connection's data_version starts afresh
  return db_.Get();
}

int64_t Store::Generation() {
  sqlite3* db = Connection();
  if (db == nullptr) return -1;
  dorvane::Statement version(db, "PRAGMA data_version");
  if (version.Step() != SQLITE_ROW) return -1;
  // Mixes the other connections' commit counter with this process's own write count. Example:
  // data_version 3 and 5 writes gives (3 << 32) ^ 5 = 12884901893; a change in either input
  // changes the result.
  return (version.Int(0) << 32) ^ writes_;
}

Store& TheStore() {
  static Store* store = new Store;  // lives as long as the process: callers may run at exit
  return *store;
}

std::string_view FieldName(const char* field, size_t width) {
  size_t n = ::strnlen(field, width);
  // A field that fills its whole width with no NUL gives an empty name, which every writer
  // refuses. Example: width 4 holding "abcd" gives empty.
  return n == width ? std::string_view() : std::string_view(field, n);
}

std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

void CopyOut(std::string_view text, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  // Keeps one byte for the NUL. Example: "hello" into size 4 writes "hel" and a NUL; size 1 writes
  // only the NUL.
  size_t n = text.size() < size ? text.size() : size - 1;
  if (n > 0) std::memcpy(out, text.data(), n);
  out[n] = 0;
}

bool FindRecord(const char* table, std::string_view name, void* out, size_t size) {
  if (name.empty()) return false;
  auto& store = TheStore();
  auto guard = store.Lock();
  // The table is joined into the text because SQL cannot bind a table name; only the name is
  // bound. Its match ignores case through the column's NOCASE collation.
  std::string sql = std::string("SELECT record FROM ") + table + " WHERE name = ?1";
  dorvane::Statement find(store.Connection(), sql.c_str());
  find.Bind(1, name);
  if (find.Step() != SQLITE_ROW) return false;
  if (out) {
    std::string_view blob = find.Blob(0);
    // Zeroes first, so a shorter stored blob leaves the rest of out zero; a longer one is cut at
    // size.
    std::memset(out, 0, size);
    std::memcpy(out, blob.data(), blob.size() < size ? blob.size() : size);
  }
  return true;
}

bool PutRecord(const char* table, std::string_view name, const void* record, size_t size) {
  if (name.empty()) return false;
  auto& store = TheStore();
  auto guard = store.Lock();
  std::string sql = std::string("INSERT OR REPLACE INTO ") + table + "(name, record) VALUES(?1, ?2)";
  dorvane::Statement add(store.Connection(), sql.c_str());
  add.Bind(1, name).BindBlob(2, record, size);
  store.NoteWrite();
  return add.Step() == SQLITE_DONE;
}

bool DeleteRow(const char* table, const char* key, std::string_view name) {
  if (name.empty()) return false;
  auto& store = TheStore();
  auto guard = store.Lock();
  sqlite3* db = store.Connection();
  std::string sql = std::string("DELETE FROM ") + table + " WHERE " + key + " = ?1";
  dorvane::Statement remove(db, sql.c_str());
  remove.Bind(1, name);
  store.NoteWrite();
  // sqlite3_changes reports the last statement on this connection; the lock held since Lock()
  // keeps any other statement from running in between.
  return remove.Step() == SQLITE_DONE && sqlite3_changes(db) > 0;
}

OrderedWindow* OpenList(const char* table) {
  {
    auto& store = TheStore();
    auto guard = store.Lock();
    if (store.Connection() == nullptr) return nullptr;
  }
  return new OrderedWindow(table);
}

bool GetListed(OrderedWindow* list, int index, void* out) {
  if (list == nullptr) return false;
  auto& store = TheStore();
  auto guard = store.Lock();
  return list->Get(store, index, out);
}

bool OrderedWindow::Get(Store& store, int index, void* out) {
  if (index < 0) return false;
  int64_t generation = store.Generation();
  if (generation < 0) return false;
  // A new window starts with generation -1, which Generation never returns on success, so its
  // first Get always queries. Example with kChunk 1000: rows 0 to 999 are held, so asking for 1500
  // reloads from offset 1500, and going back to 1499 then reloads again.
  if (generation != generation_ || index < first_ || index >= first_ + static_cast<int>(rows_.size())) {
    // Start the chunk at the index asked for: callers walk forwards.
    std::string sql = "SELECT record FROM " + table_ + " ORDER BY name LIMIT ?1 OFFSET ?2";
    dorvane::Statement rows(store.Connection(), sql.c_str());
    rows.Bind(1, int64_t{kChunk}).Bind(2, int64_t{index});
    std::vector<std::array<char, 512>> chunk;
    int rc;
    while ((rc = rows.Step()) == SQLITE_ROW) {
      // Each row is kept as 512 bytes: a shorter blob is padded with zeros and a longer one is
      // cut.
      std::array<char, 512> bytes{};
      std::string_view blob = rows.Blob(0);
      std::memcpy(bytes.data(), blob.data(), blob.size() < bytes.size() ? blob.size() : bytes.size());
      chunk.push_back(bytes);
    }
    // rows_, first_ and generation_ change only after a query that finishes, so a failed read
    // leaves the earlier window in place.
    if (rc != SQLITE_DONE) return false;
    rows_ = std::move(chunk);
    first_ = index;
    generation_ = generation;
  }
  size_t at = static_cast<size_t>(index - first_);
  // Past the end the query gives no rows. Example: 3 rows and index 5 leave rows_ empty, so this
  // returns false.
  if (at >= rows_.size()) return false;
  std::memcpy(out, rows_[at].data(), rows_[at].size());
  return true;
}

}  // namespace pavodll
