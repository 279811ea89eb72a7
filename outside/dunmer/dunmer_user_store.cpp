// Dunmer's view of the centre's users is Pavodll's store itself, so a user
// reads the same through either library. The list calls keep one process-wide
// list open between sqlPavoOpenUserDB and its matching sqlPavoCloseUserDB.
#include <cstring>
#include <mutex>

#include "outside/dunmer/dunmer.h"
#include "outside/pavodll/pavodll.h"

namespace {

struct OpenList {
  std::mutex lock;  // guards handle and opens
  PavoFileHandle handle = nullptr;
  int opens = 0;
};

OpenList& TheList() {
  static OpenList* list = new OpenList;  // lives as long as the process
  return *list;
}

// A caller's buffer smaller than the record gets what fits.
int CopyRecord(const MMSUserRecord& record, void* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::memset(out, 0, size);
  std::memcpy(out, &record, size < sizeof record ? size : sizeof record);
  return 1;
}

// The caller's record, when it holds a whole one.
bool ReadRecord(const void* record, size_t size, MMSUserRecord& out) {
  if (record == nullptr || size < sizeof out) return false;
  std::memcpy(&out, record, sizeof out);
  return true;
}

}  // namespace

extern "C" {

int sqlPavoMigrateUserDB(void) { return PavoMigrateUserDB(); }

int sqlPavoOpenUserDB(void) {
  OpenList& list = TheList();
  std::lock_guard guard(list.lock);
  if (list.opens == 0 && !PavoOpenUserFile(&list.handle, PAVO_FILE_READ)) return 0;
  ++list.opens;
  return 1;
}

void sqlPavoCloseUserDB(void) {
  OpenList& list = TheList();
  std::lock_guard guard(list.lock);
  if (list.opens == 0 || --list.opens > 0) return;
  PavoCloseUserFile(list.handle);
  list.handle = nullptr;
}

int sqlPavoGetUserCount(void) { return PavoGetUserCount(); }

int sqlPavoFindUserRecord(const char* name, void* recordOut, size_t recordSize) {
  MMSUserRecord record;
  return PavoFindUserRecord(name, &record) ? CopyRecord(record, recordOut, recordSize) : 0;
}

int sqlPavoFindAlias(const char* alias, char* nameOut, size_t nameSize) {
  return PavoFindAlias(alias, nameOut, nameSize);
}

int sqlPavoGetUserRecord(int index, void* recordOut, size_t recordSize) {
  OpenList& list = TheList();
  std::lock_guard guard(list.lock);
  MMSUserRecord record;
  if (list.handle == nullptr || !PavoGetUserRecord(list.handle, index, &record)) return 0;
  return CopyRecord(record, recordOut, recordSize);
}

// The user's place in the name-ordered list, or -1.
int sqlPavoFindUserRecordNumber(const char* name) {
  MMSUserRecord wanted;
  if (!PavoFindUserRecord(name, &wanted)) return -1;
  PavoFileHandle handle = nullptr;
  if (!PavoOpenUserFile(&handle, PAVO_FILE_READ)) return -1;
  int found = -1;
  MMSUserRecord record;
  for (int i = 0; found < 0 && PavoGetUserRecord(handle, i, &record); ++i) {
    if (std::strncmp(record.userName, wanted.userName, sizeof record.userName) == 0) found = i;
  }
  PavoCloseUserFile(handle);
  return found;
}

int sqlPavoDeleteUser(const char* name) { return PavoDeleteUser(name); }

// Adds only a user not yet kept; sqlPavoAddOrModifyUser replaces.
int sqlPavoAddUser(const void* record, size_t recordSize) {
  MMSUserRecord user;
  if (!ReadRecord(record, recordSize, user)) return 0;
  if (PavoFindUserRecord(user.userName, nullptr)) return 0;
  return PavoAddUser(&user);
}

int sqlPavoAddOrModifyUser(const void* record, size_t recordSize) {
  MMSUserRecord user;
  return ReadRecord(record, recordSize, user) ? PavoAddUser(&user) : 0;
}

}  // extern "C"
