// Dunmer's calls that nothing on Linux keeps yet: the centre's user store and
// short links answer "not found" and "not stored", which their callers handle
// as an empty store; the first of the centre's calls says so once on standard
// error. The message-id maps are dunmer_id_maps.cpp.
#include <cstdio>
#include <mutex>

#include "outside/dunmer/dunmer.h"

namespace {
void Clear(char* out, size_t size) {
  if (out && size) out[0] = 0;
}

// Once per process, whichever sqlPavo call comes first.
void TraceUserStoreAbsent() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::fputs("Dunmer: the centre's user store is not kept; its calls answer \"not found\" and \"not stored\"\n",
               stderr);
  });
}
}  // namespace

extern "C" {

int sqlSMSCMessageIdAddBegin(void) { return 0; }
int sqlSMSCMessageIdAddEnd(void) { return 0; }
int sqlSMSCMessageIdYield(void) { return 0; }

int sqlPavoMigrateUserDB(void) {
  TraceUserStoreAbsent();
  return 0;
}
int sqlPavoOpenUserDB(void) {
  TraceUserStoreAbsent();
  return 0;
}
void sqlPavoCloseUserDB(void) { TraceUserStoreAbsent(); }
int sqlPavoGetUserCount(void) {
  TraceUserStoreAbsent();
  return 0;
}
int sqlPavoFindUserRecord(const char*, void*, size_t) {
  TraceUserStoreAbsent();
  return 0;
}
int sqlPavoFindAlias(const char*, char* nameOut, size_t nameSize) {
  TraceUserStoreAbsent();
  Clear(nameOut, nameSize);
  return 0;
}
int sqlPavoGetUserRecord(int, void*, size_t) {
  TraceUserStoreAbsent();
  return 0;
}
int sqlPavoFindUserRecordNumber(const char*) {
  TraceUserStoreAbsent();
  return -1;
}
int sqlPavoDeleteUser(const char*) {
  TraceUserStoreAbsent();
  return 0;
}
int sqlPavoAddUser(const void*, size_t) {
  TraceUserStoreAbsent();
  return 0;
}
int sqlPavoAddOrModifyUser(const void*, size_t) {
  TraceUserStoreAbsent();
  return 0;
}

int sqlShortURLAdd(const char*, const char*) { return 0; }
int sqlShortURLGet(const char*, char* targetOut, size_t targetSize) {
  Clear(targetOut, targetSize);
  return 0;
}
int sqlShortURLCleanUp(void) { return 0; }

}  // extern "C"
