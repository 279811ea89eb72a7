// Keyed index files: fixed-size records found by the text at their start,
// each file a SQLite database of its own (basePath + ".D2I") that several
// processes may share.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "outside/dorvane/dorvane_sqlite.h"
#include "outside/pavodll/pavodll.h"
#include "outside/pavodll/pavodll_store.h"

namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS index_shape(record_size INTEGER NOT NULL, key_length INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS index_records(key TEXT PRIMARY KEY, record BLOB NOT NULL);";

// Records beyond this size are refused: the files hold small lookup entries.
constexpr uint32_t kLargestRecord = 65536;

struct IndexFile {
  std::mutex lock;  // guards db (one handle may be shared by threads)
  dorvane::Database db;
  uint32_t recordSize = 0;
  uint32_t keyLength = 0;
  bool writable = false;
};

std::string PathOf(const char* basePath) { return std::string(basePath) + ".D2I"; }

// An index file is never reached through a link: a link in its place is
// someone else's file.
bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The key of a record: its text from byte 0, cut at the key length.
std::string_view KeyOf(const void* record, uint32_t recordSize, uint32_t keyLength) {
  const char* text = static_cast<const char*>(record);
  return std::string_view(text, ::strnlen(text, keyLength < recordSize ? keyLength : recordSize));
}

bool ReadShape(IndexFile& file) {
  dorvane::Statement shape(file.db.Get(), "SELECT record_size, key_length FROM index_shape");
  if (shape.Step() != SQLITE_ROW) return false;
  file.recordSize = static_cast<uint32_t>(shape.Int(0));
  file.keyLength = static_cast<uint32_t>(shape.Int(1));
  return file.recordSize > 0 && file.recordSize <= kLargestRecord && file.keyLength < file.recordSize;
}

}  // namespace

extern "C" {

int IndexFileCreate(const char* basePath, uint32_t recordSize, uint32_t keyLength, IndexFileHandle* handle) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  if (pavodll::Text(basePath).empty() || recordSize == 0 || recordSize > kLargestRecord || keyLength == 0 ||
      keyLength >= recordSize)
    return 0;
  std::string path = PathOf(basePath);
  if (IsLink(path)) return 0;
  auto file = std::make_unique<IndexFile>();
  if (!file->db.Open(path, kSchema, false)) return 0;
  // The first creator's shape holds: a second process creating the same file
  // at once opens it as it is.
  dorvane::Statement shape(file->db.Get(),
                           "INSERT INTO index_shape(record_size, key_length) "
                           "SELECT ?1, ?2 WHERE NOT EXISTS (SELECT 1 FROM index_shape)");
  shape.Bind(1, int64_t{recordSize}).Bind(2, int64_t{keyLength});
  if (shape.Step() != SQLITE_DONE || !ReadShape(*file)) return 0;
  file->writable = true;
  *handle = file.release();
  return 1;
}

int IndexFileOpen(const char* basePath, IndexFileHandle* handle, uint32_t access) {
  if (handle == nullptr) return 0;
  *handle = nullptr;
  if (pavodll::Text(basePath).empty() || (access & PAVO_FILE_READ) == 0) return 0;
  std::string path = PathOf(basePath);
  if (::access(path.c_str(), F_OK) != 0 || IsLink(path)) return 0;  // opening never creates
  auto file = std::make_unique<IndexFile>();
  if (!file->db.Open(path, kSchema, false) || !ReadShape(*file)) return 0;
  file->writable = (access & PAVO_FILE_READWRITE) == PAVO_FILE_READWRITE;
  *handle = file.release();
  return 1;
}

int IndexFileInsertRecord(IndexFileHandle handle, const void* record, size_t recordSize) {
  auto* file = static_cast<IndexFile*>(handle);
  if (file == nullptr || record == nullptr || !file->writable || recordSize < file->recordSize) return 0;
  std::string_view key = KeyOf(record, file->recordSize, file->keyLength);
  if (key.empty()) return 0;
  std::lock_guard guard(file->lock);
  dorvane::Statement insert(file->db.Get(), "INSERT OR REPLACE INTO index_records(key, record) VALUES(?1, ?2)");
  insert.Bind(1, key).BindBlob(2, record, file->recordSize);
  return insert.Step() == SQLITE_DONE ? 1 : 0;
}

int IndexFileFindRecord(IndexFileHandle handle, const char* key, void* recordOut, size_t recordSize) {
  auto* file = static_cast<IndexFile*>(handle);
  if (file == nullptr || pavodll::Text(key).empty()) return 0;
  std::string_view wanted = pavodll::Text(key);
  if (wanted.size() > file->keyLength) wanted = wanted.substr(0, file->keyLength);  // as stored
  std::lock_guard guard(file->lock);
  dorvane::Statement find(file->db.Get(), "SELECT record FROM index_records WHERE key = ?1");
  find.Bind(1, wanted);
  if (find.Step() != SQLITE_ROW) return 0;
  if (recordOut && recordSize) {
    std::string_view blob = find.Blob(0);
    std::memset(recordOut, 0, recordSize);
    std::memcpy(recordOut, blob.data(), blob.size() < recordSize ? blob.size() : recordSize);
  }
  return 1;
}

void IndexFileClose(IndexFileHandle handle) { delete static_cast<IndexFile*>(handle); }

}  // extern "C"
