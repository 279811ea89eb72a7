// Dunmer as it stands today: it binds, but keeps nothing yet; every look-up
// answers "not found" and every store "not stored", which callers already
// handle as a store that does not know the id.
#include <cstdio>

#include "outside/dunmer/dunmer.h"

namespace {
void Clear(char* out, size_t size) {
  if (out && size) out[0] = 0;
}
}  // namespace

extern "C" {

int sqlSMSCMessageIdAdd(const char*, const char*, const char*, const char*, const char*, const char*) { return 0; }
int sqlSMSCMessageIdGet2(const char*, const char*, char* localIdOut, size_t localIdSize, char* submitUserOut,
                         size_t submitUserSize, char* senderOut, size_t senderSize, char* recipientOut,
                         size_t recipientSize, char* submitTimeOut, size_t submitTimeSize) {
  Clear(localIdOut, localIdSize);
  Clear(submitUserOut, submitUserSize);
  Clear(senderOut, senderSize);
  Clear(recipientOut, recipientSize);
  Clear(submitTimeOut, submitTimeSize);
  return 0;
}
void sqlSMSCMessageIdCloseAll(void) {}
int sqlSMSCMessageIdAddBegin(void) { return 0; }
int sqlSMSCMessageIdAddEnd(void) { return 0; }
int sqlSMSCMessageIdYield(void) { return 0; }

int sqlPavoMigrateUserDB(void) { return 0; }
int sqlPavoOpenUserDB(void) { return 0; }
void sqlPavoCloseUserDB(void) {}
int sqlPavoGetUserCount(void) { return 0; }
int sqlPavoFindUserRecord(const char*, void*, size_t) { return 0; }
int sqlPavoFindAlias(const char*, char* nameOut, size_t nameSize) {
  Clear(nameOut, nameSize);
  return 0;
}
int sqlPavoGetUserRecord(int, void*, size_t) { return 0; }
int sqlPavoFindUserRecordNumber(const char*) { return -1; }
int sqlPavoDeleteUser(const char*) { return 0; }
int sqlPavoAddUser(const void*, size_t) { return 0; }
int sqlPavoAddOrModifyUser(const void*, size_t) { return 0; }

int sqlMMSLocalIDAdd(const char*, const char*, const char*) { return 0; }
int sqlMMSLocalIDGet(const char*, char* addressOut, size_t addressSize, char* routeOut, size_t routeSize) {
  Clear(addressOut, addressSize);
  Clear(routeOut, routeSize);
  return 0;
}
int sqlMMSRemoteIDAdd(const char*, const char*) { return 0; }
int sqlMMSRemoteIDGet(const char*, char* localIdOut, size_t localIdSize) {
  Clear(localIdOut, localIdSize);
  return 0;
}

int sqlShortURLAdd(const char*, const char*) { return 0; }
int sqlShortURLGet(const char*, char* targetOut, size_t targetSize) {
  Clear(targetOut, targetSize);
  return 0;
}
int sqlShortURLCleanUp(void) { return 0; }

}  // extern "C"
