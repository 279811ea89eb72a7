// Dunmer: the optional SQL-backed store of message-id maps, short URLs and
// large user lists. A shared library the gateway and the centre load by name
// (DunmerEntryPoints); every output buffer comes with its size.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// SMSC message ids (as Dorvane's store, for installations that keep them in SQL).
int sqlSMSCMessageIdAdd(const char* link, const char* smscId, const char* localId, const char* submitUser,
                        const char* sender, const char* recipient);
int sqlSMSCMessageIdGet2(const char* link, const char* smscId, char* localIdOut, size_t localIdSize,
                         char* submitUserOut, size_t submitUserSize, char* senderOut, size_t senderSize,
                         char* recipientOut, size_t recipientSize, char* submitTimeOut, size_t submitTimeSize);
// Optional.
void sqlSMSCMessageIdCloseAll(void);
int sqlSMSCMessageIdAddBegin(void);
int sqlSMSCMessageIdAddEnd(void);
int sqlSMSCMessageIdYield(void);

// The centre's user store; records are the centre's user record, passed as
// bytes with their size.
int sqlPavoMigrateUserDB(void);
int sqlPavoOpenUserDB(void);
void sqlPavoCloseUserDB(void);
int sqlPavoGetUserCount(void);
int sqlPavoFindUserRecord(const char* name, void* recordOut, size_t recordSize);
int sqlPavoFindAlias(const char* alias, char* nameOut, size_t nameSize);
int sqlPavoGetUserRecord(int index, void* recordOut, size_t recordSize);
int sqlPavoFindUserRecordNumber(const char* name);
int sqlPavoDeleteUser(const char* name);
int sqlPavoAddUser(const void* record, size_t recordSize);
int sqlPavoAddOrModifyUser(const void* record, size_t recordSize);

// Multimedia message-id maps.
int sqlMMSLocalIDAdd(const char* messageId, const char* sender, const char* vaspAccount);
int sqlMMSLocalIDGet(const char* messageId, char* addressOut, size_t addressSize, char* routeOut, size_t routeSize);
int sqlMMSRemoteIDAdd(const char* remoteId, const char* localId);
int sqlMMSRemoteIDGet(const char* remoteId, char* localIdOut, size_t localIdSize);

// Optional: short links, kept beside the message-id maps. Add never
// replaces a code (0 when it is taken); the clean-up removes the codes
// stored more than retainDays days ago.
int sqlShortURLAdd(const char* code, const char* target);
int sqlShortURLGet(const char* code, char* targetOut, size_t targetSize);
int sqlShortURLCleanUp(unsigned retainDays);

}  // extern "C"
