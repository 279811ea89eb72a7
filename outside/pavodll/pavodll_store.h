// The one SQLite file of Pavodll's accounts (users, aliases, service
// providers, outbound routes), shared by the processes of an installation.
// Internal to the library.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "outside/dorvane/dorvane_sqlite.h"

namespace pavodll {

// The store's connection under its lock. Every use of the connection holds
// the lock for the whole statement.
class Store {
 public:
  // Held while the caller uses Connection().
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(lock_); }
  // The connection to <program data>/MMSUSERS.DB, opened (again) when the
  // data folder changed or the process forked; null when it cannot be opened.
  sqlite3* Connection();
  // Counts this process's own writes: SQLite's data_version sees only other
  // connections' commits.
  void NoteWrite() { ++writes_; }
  // Changes whenever the store's content may have changed (any process).
  // Needs the lock; -1 when the connection is gone.
  int64_t Generation();

 private:
  std::mutex lock_;  // guards db_, path_, writes_
  dorvane::Database db_;
  std::string path_;
  int64_t writes_ = 0;
};

Store& TheStore();

// The field of a record as a name: empty when it holds no NUL within its width.
std::string_view FieldName(const char* field, size_t width);
std::string_view Text(const char* s);
// Copies text into a caller's buffer of `size` bytes, cut to size-1 and
// NUL-terminated; nothing written when size is 0 or out is null.
void CopyOut(std::string_view text, char* out, size_t size);

// The record of `name` in `table` (one of the store's record tables, never
// a caller's text) into out, zero-filled past the stored bytes.
bool FindRecord(const char* table, std::string_view name, void* out, size_t size);
// Adds or replaces the record of `name`; REPLACE drops a row whose name
// differs only in case, so the new spelling wins.
bool PutRecord(const char* table, std::string_view name, const void* record, size_t size);
// Deletes the row whose `key` column is `name`; false when there was none.
bool DeleteRow(const char* table, const char* key, std::string_view name);

// A window of a table's rows in key order, read in chunks so that walking a
// large list by index costs one query per chunk, not one per row; read again
// when the store changed. The caller holds the store's lock.
class OrderedWindow {
 public:
  explicit OrderedWindow(const char* table) : table_(table) {}
  // Copies row `index` (a 512-byte record) into out; false past the end.
  bool Get(Store& store, int index, void* out);

 private:
  static constexpr int kChunk = 1000;
  std::string table_;
  std::vector<std::array<char, 512>> rows_;
  int first_ = -1;
  int64_t generation_ = -1;
};

// The handles of the user and route lists: a window on the table, or null
// when the store cannot be opened. Get copies row `index` (512 bytes) into
// out, taking the store's lock.
OrderedWindow* OpenList(const char* table);
bool GetListed(OrderedWindow* list, int index, void* out);

}  // namespace pavodll
