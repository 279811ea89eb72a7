// Thin RAII over SQLite for the stores of the Dorvane layer (accounts,
// SMSC message ids, MMS notifications) and of Dunmer (the MMS id maps): one
// connection, its statements, and the settings that let several processes
// share a file.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvane {

// Retries of a statement or set-up that found the file busy: 10 ms apart,
// 10 s in all, the same bound as the busy timeout.
constexpr int kBusyRetries = 1000;
constexpr useconds_t kBusyPauseMicros = 10000;
// One pause between those retries (through the platform's one pause).
void BusyPause();
// This process's id, asked of the system again only after a fork: every
// statement checks whether its connection is this process's own.
pid_t OwnProcessId();
inline bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // One the connection keeps (Database::Kept): reset for its next use, not finalized.
  explicit Statement(sqlite3_stmt* kept) : stmt_(kept), kept_(true) {}
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  Statement& Bind(int index, std::string_view text) {
    // A null pointer would bind SQL NULL; an absent text is stored empty.
    const char* data = text.data() ? text.data() : "";
    if (stmt_) sqlite3_bind_text(stmt_, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int index, const void* data, size_t size) {
    if (stmt_) sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code. A statement that finds the file
  // busy before its first row is tried again: in some cases (a connection of
  // another process setting the file up) SQLite answers busy without waiting.
  int Step() {
    if (!stmt_) return SQLITE_MISUSE;
    int rc = sqlite3_step(stmt_);
    for (int tries = 0; !stepped_ && IsBusy(rc) && tries < kBusyRetries; ++tries) {
      sqlite3_reset(stmt_);
      BusyPause();
      rc = sqlite3_step(stmt_);
    }
    stepped_ = true;
    return rc;
  }
  std::string_view Text(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string_view();
  }
  std::string_view Blob(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string_view();
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
  bool stepped_ = false;
};

// A connection that knows the process that opened it: a child of fork must
// not touch its parent's connection (SQLite's locks are per process), so it
// drops it unclosed and opens its own.
class Database {
 public:
  Database() = default;
  ~Database() { Close(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) and applies `schema`; false on failure.
  [[nodiscard]] bool Open(const std::string& path, const char* schema, bool fullSync) {
    Close();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      Close();
      return false;
    }
    owner_ = OwnProcessId();
    // Writers of other processes hold the file briefly; wait for them.
    sqlite3_busy_timeout(db_, 10000);
    std::string setup = "PRAGMA journal_mode=WAL;";
    setup += fullSync ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;";
    setup += schema;
    // Two processes creating the file at once can see it busy at once.
    int rc = sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr);
    for (int tries = 0; IsBusy(rc) && tries < kBusyRetries; ++tries) {
      BusyPause();
      rc = sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      Close();
      return false;
    }
    return true;
  }
  void Close() {
    if (db_ != nullptr && owner_ == OwnProcessId()) {
      for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
      sqlite3_close_v2(db_);
    }
    kept_.clear();
    db_ = nullptr;
  }
  // The connection, or null when closed or inherited across fork.
  sqlite3* Get() {
    if (db_ != nullptr && owner_ != OwnProcessId()) {  // the parent's: leave it alone
      db_ = nullptr;
      kept_.clear();
    }
    return db_;
  }
  // sql (a literal: kept by its address) prepared once for the connection's
  // life: a store that runs it for every message would otherwise spend more
  // on compiling it than on running it. Null when it cannot be prepared. One
  // user at a time, as for the connection itself.
  sqlite3_stmt* Kept(const char* sql) {
    if (Get() == nullptr) return nullptr;
    for (auto& [known, stmt] : kept_)
      if (known == sql) return stmt;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) return nullptr;
    kept_.emplace_back(sql, stmt);
    return stmt;
  }
  [[nodiscard]] bool Exec(const char* sql) {
    return Get() && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
  pid_t owner_ = 0;
  std::vector<std::pair<const char*, sqlite3_stmt*>> kept_;
};

}  // namespace dorvane
