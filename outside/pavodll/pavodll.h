// Pavodll: the multimedia centre's account library. Keeps the multimedia
// users and their aliases, the service providers' (VASP) accounts and the
// outbound route list, and keyed index files; says whether the centre runs.
// Linked by the gateway and the centre, bound by name where a caller must
// work without it. Records cross this interface byte for byte; every text
// output buffer comes with its size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "outside/pavodll/config_pages.h"

// Numbers in the records are little-endian; the structs hold them natively.
static_assert(std::endian::native == std::endian::little);

#pragma pack(push, 1)
// A multimedia user. 512 bytes, zero-filled before it is filled; texts are
// NUL-terminated within their field.
struct MMSUserRecord {
  char userName[51];          // 0   the phone number; key of the store
  char alias[51];             // 51  e-mail account name, empty when none
  char password[51];          // 102 plain text
  char fullName[101];         // 153
  uint32_t messagesPerDay;    // 254 0 = the default limit
  uint32_t messagesPerMonth;  // 258 0 = the default limit
  char imsi[21];              // 262 decimal digits
  uint8_t versionMarker;      // 283 kMMSVersionMarker when mmsVersion is valid
  uint8_t mmsVersion;         // 284 0x90 to 0x93, the phone's last version
  uint8_t reserved[227];      // 285 zero
};

// A service provider's account, or (in the outbound route list) a route,
// whose name is then the first field. 512 bytes; texts NUL-terminated.
struct VASPRecord {
  char accountName[51];        // 0
  char password[152];          // 51
  uint8_t mm7Allowed;          // 203
  uint8_t smtpAllowed;         // 204
  uint8_t httpAllowed;         // 205
  uint8_t unused206;           // 206
  uint32_t messagesPerDay;     // 207 0 = no limit
  uint32_t messagesPerMonth;   // 211 0 = no limit
  uint8_t forceSender;         // 215
  char senderAddress[51];      // 216
  char allowedAddresses[245];  // 267 address masks, empty = any address
};
#pragma pack(pop)

static_assert(sizeof(MMSUserRecord) == 512);
static_assert(offsetof(MMSUserRecord, alias) == 51);
static_assert(offsetof(MMSUserRecord, password) == 102);
static_assert(offsetof(MMSUserRecord, fullName) == 153);
static_assert(offsetof(MMSUserRecord, messagesPerDay) == 254);
static_assert(offsetof(MMSUserRecord, messagesPerMonth) == 258);
static_assert(offsetof(MMSUserRecord, imsi) == 262);
static_assert(offsetof(MMSUserRecord, versionMarker) == 283);
static_assert(offsetof(MMSUserRecord, mmsVersion) == 284);
static_assert(offsetof(MMSUserRecord, reserved) == 285);
static_assert(sizeof(VASPRecord) == 512);
static_assert(offsetof(VASPRecord, password) == 51);
static_assert(offsetof(VASPRecord, mm7Allowed) == 203);
static_assert(offsetof(VASPRecord, smtpAllowed) == 204);
static_assert(offsetof(VASPRecord, httpAllowed) == 205);
static_assert(offsetof(VASPRecord, messagesPerDay) == 207);
static_assert(offsetof(VASPRecord, messagesPerMonth) == 211);
static_assert(offsetof(VASPRecord, forceSender) == 215);
static_assert(offsetof(VASPRecord, senderAddress) == 216);
static_assert(offsetof(VASPRecord, allowedAddresses) == 267);

constexpr uint8_t kMMSVersionMarker = 0xCE;

// Access of the list and index file opens.
constexpr uint32_t PAVO_FILE_READ = 0x80000000u;
constexpr uint32_t PAVO_FILE_READWRITE = 0xC0000000u;
// Index files as the centre makes them: 512-byte records, the key text from
// byte 0 (up to 255 characters), the value text from byte 256.
constexpr uint32_t kIndexRecordSize = 512;
constexpr uint32_t kIndexKeyLength = 255;

// Handles are owned by the library: made by an open, given back by its close.
using PavoFileHandle = void*;
using IndexFileHandle = void*;

extern "C" {

// ---- Multimedia users ------------------------------------------------------------
// Names (and aliases) are compared without regard to case. The store is one
// SQLite file in the program data folder, shared by every process.
int PavoFindUserRecord(const char* name, MMSUserRecord* record);
// Adds the user, or replaces the one of the same name. Non-zero when stored.
int PavoAddUser(const MMSUserRecord* record);
int PavoDeleteUser(const char* name);
int PavoGetUserCount(void);
// The users in ascending order of name, by index from 0.
int PavoOpenUserFile(PavoFileHandle* handle, uint32_t access);
int PavoGetUserRecord(PavoFileHandle handle, int index, MMSUserRecord* record);
void PavoCloseUserFile(PavoFileHandle handle);
// Nothing to convert: returns at once.
int PavoMigrateUserDB(void);

// ---- Aliases -----------------------------------------------------------------------
// Non-zero when the alias is in use; its user cut to userSize.
int PavoFindAlias(const char* alias, char* userOut, size_t userSize);
// Sets the alias to name the user (replacing whom it named before).
int PavoAddAlias(const char* alias, const char* user);
int PavoDeleteAlias(const char* alias);

// ---- Service providers and outbound routes ----------------------------------------
int VASPFindUserRecord(const char* account, VASPRecord* record);
// The configuration program's writes: add or replace by name, delete.
int VASPAddUserRecord(const VASPRecord* record);
int VASPDeleteUserRecord(const char* account);
// The outbound route list, in ascending order of route name.
int VASPOutOpenUserFile(PavoFileHandle* handle, uint32_t access);
int VASPOutGetUserRecord(PavoFileHandle handle, int index, VASPRecord* record);
void VASPOutCloseUserFile(PavoFileHandle handle);
int VASPOutAddUserRecord(const VASPRecord* record);
int VASPOutDeleteUserRecord(const char* route);

// ---- Index files ----------------------------------------------------------------------
// An index file is kept under basePath + ".D2I". Create makes it (an existing
// one is opened as it is, never emptied); records are recordSize bytes, keyed
// by their text from byte 0, cut at keyLength. Insert replaces the record of
// the same key. Buffers passed in are recordSize bytes at least (recordSize
// says how many the caller has).
int IndexFileCreate(const char* basePath, uint32_t recordSize, uint32_t keyLength, IndexFileHandle* handle);
int IndexFileOpen(const char* basePath, IndexFileHandle* handle, uint32_t access);
int IndexFileInsertRecord(IndexFileHandle handle, const void* record, size_t recordSize);
int IndexFileFindRecord(IndexFileHandle handle, const char* key, void* recordOut, size_t recordSize);
void IndexFileClose(IndexFileHandle handle);

// ---- The centre's service ---------------------------------------------------------------
// Active while a process (the centre) holds its status area "QIV_PAVO_ShMem".
int IsPavoServiceActive(void);
// Installed while the record of the service "QivPAVO" exists in the data
// directory's SERVICES/ (platform/service_state.h).
int IsPavoServiceInstalled(void);
// fromCommandLine: 1 for a command-line switch of the configuration program,
// 0 from its pages; nothing differs here. Install writes (or rewrites) the
// record, with Tarsknt running Pavo from the program folder, and starts it;
// remove stops it and deletes the record (1 at once when not installed);
// both 1 on success. Stop, start and restart wait up to 120 s for the state.
int InstallPavoService(int fromCommandLine);
int RemovePavoService(int fromCommandLine);
void StopPavoService(int fromCommandLine);
void StartPavoService(int fromCommandLine);
void RestartPavoService(int fromCommandLine);

// ---- The centre's pages of the configuration program -----------------------------------
// Over the page interface of config_pages.h: how many pages the library
// adds, and the adding (at header->pageCount, which advances; non-zero on
// success).
int MMSConfigGetNumberOfPropertySheetPages(void);
int MMSConfigAddPropertySheetPages(TarskSheetHeader* header, TarskPropertyPage* pages);

}  // extern "C"
