// Dorvane: configuration files, data folders, the gateway account file, the
// SMSC message-id store, named events and the list of MMS notifications seen.
// Linked by every deliverable (a shared library, so the gateway and the SMPP
// library share one set of named events within a process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/dorvane/gateway_user_record.h"

// ---- Configuration files --------------------------------------------------
// The contract of the Windows profile reader: the default when the key (or the
// section) is missing; section and key names compared without regard to case;
// the value (or default) cut to size-1 characters and NUL-terminated; returns
// the number of characters copied. Files are parsed once and parsed again only
// when they change on disk, so calling these on every message is cheap.
void SMSIniSetFilename(const char* path);
void PavoIniSetFilename(const char* path);
std::string SMSIniGetFilename();
std::string PavoIniGetFilename();
int SMSIniGetProfileString(const char* section, const char* key, const char* def, char* out, size_t size);
int PavoIniGetProfileString(const char* section, const char* key, const char* def, char* out, size_t size);
int SharedVolumeIniGetProfileString(const char* section, const char* key, const char* def, char* out, size_t size);
// The same reads returning the whole value (no size cut).
std::string SMSIniGetString(const char* section, const char* key, const char* def = "");
std::string PavoIniGetString(const char* section, const char* key, const char* def = "");

// Any INI file by path (VASP.INI, SSL.INI, PAVOTYPE.INI, ...), same contract.
int IniGetProfileString(const char* file, const char* section, const char* key, const char* def, char* out, size_t size);
std::string IniGetString(const char* file, const char* section, const char* key, const char* def = "");
// Writes are atomic (temporary file and rename, under a lock on the file) so
// that the services and the configuration program never lose each other's
// writes. value == nullptr deletes the key; key == nullptr deletes the section.
// Returns non-zero on success.
int IniWriteProfileString(const char* file, const char* section, const char* key, const char* value);
// Many changes of one file in one rewrite under its lock (an apply of the
// configuration program may write 10,000 keys): each change is refused as
// IniWriteProfileString refuses it, and the others are made. results gets
// one entry per change, 1 written or 0 refused (all 0 when the file could not
// be rewritten). Returns non-zero when every change was written.
struct IniChange {
  std::string section;
  std::optional<std::string> key;    // none: the change deletes the section
  std::optional<std::string> value;  // none: the change deletes the key
};
// With flushTicket, the new file is published for the group flush
// (platform/file_publish.h) instead of being synced here: the caller waits on
// the ticket before it reports the write to anyone.
int IniWriteProfileStrings(const char* file, const std::vector<IniChange>& changes, std::vector<int>* results,
                           uint64_t* flushTicket = nullptr);
// Appends sections to an existing file as plain text under the file's lock,
// in the layout "\r\n", then per section "[name]\r\n", its "key=value\r\n"
// lines and "\r\n"; sections without lines are left out. Lines end as the
// file's first line ends (an empty file: CR LF). Waits for a peer's
// write to end. Names and values are refused as IniWriteProfileString refuses
// them (nothing is written then). Returns 1 when appended (the new file
// published for the group flush, its ticket in flushTicket; with changes of
// the file waiting for their flush wait, kept with them and written out as
// they are), 0 with errno ENOENT when the file does not exist, else 0.
struct IniSectionLines {
  std::string name;
  std::vector<std::pair<std::string, std::string>> lines;
};
int IniAppendSections(const char* file, const std::vector<IniSectionLines>& sections, uint64_t* flushTicket);
// A section as IniTestAndSet read it.
struct IniHeldSection {
  std::string section;
  std::vector<std::pair<std::string, std::string>> entries;
  bool read = false;
  // The first value of key (case ignored), as IniGetString finds it.
  std::string Get(std::string_view key) const;
};
// A test and set of one key under the file's lock: decide sees the key's
// value as the file holds it now (nothing when absent) and says whether to
// write value. Two callers deciding on one key never both see the old value.
// Returns 1 when written (in place at once, published for the group flush,
// its ticket in flushTicket), 0 when decide refused (errno 0), the file does
// not exist (errno ENOENT) or it could not be rewritten.
// With held, the entries of held->section as the file held them when decide
// ran (as IniGetSection gives them) are copied there, read true: a caller
// that needs other keys of the file reads it once.
int IniTestAndSet(const char* file, const char* section, const char* key, const char* value,
                  const std::function<bool(const std::optional<std::string>&)>& decide, uint64_t* flushTicket,
                  IniHeldSection* held = nullptr);
// True when the key can be written and read back as itself.
bool IniKeyAllowed(std::string_view key);
int SMSIniWriteProfileString(const char* section, const char* key, const char* value);
int PavoIniWriteProfileString(const char* section, const char* key, const char* value);
// Whole-section and section-name reads, in file order.
std::vector<std::pair<std::string, std::string>> IniGetSection(const char* file, const char* section);
std::vector<std::string> IniGetSectionNames(const char* file);

// One operation's reads (one message submitted, one delivery decoded). While
// one is alive on a thread, the first read of a file on that thread checks the
// file as usual and later reads of it reuse that check: the operation sees one
// version of each file and pays one stat per file instead of one per key. A
// change on disk is seen by the next operation; a write through
// IniWriteProfileString in this process is seen at once. Batches nest (the
// outermost one decides); other threads are not affected. Keep the scope to
// one operation: never across a wait that may last.
// With a recheck time the batch may last longer (a link's stream of
// messages, waits included): a file whose last check is older than that is
// checked again at its next read, so a change on disk is seen within the
// recheck time.
class IniReadBatch {
 public:
  IniReadBatch();
  explicit IniReadBatch(std::chrono::milliseconds recheck);
  ~IniReadBatch();
  IniReadBatch(const IniReadBatch&) = delete;
  IniReadBatch& operator=(const IniReadBatch&) = delete;
};

// ---- Folders ----------------------------------------------------------------
// Every folder ends with "/". All derive from the environment variable
// TARSK_DATA (default "data/" under the current directory, made absolute);
// each getter creates its folder when missing.
//   program data  $TARSK_DATA/            configuration, queues, spools, lists
//   private data  $TARSK_DATA/Private/    statistics, SMPPData, TEMP, error files
//   logs          $TARSK_DATA/Logs/       message logs
//   debug logs    $TARSK_DATA/Logs/       SMSDEBUG.LOG and friends
//   centre logs   $TARSK_DATA/PavoLogs/
// The program folder is the folder of the running executable, or
// TARSK_PROGRAM_DIR when set.
std::string GetRealProgramDirectory();
std::string GetProgramDataDirectory();
std::string GetPrivateDataDirectory();
std::string GetLogDirectory();
std::string GetDebugLogDirectory();
std::string GetPavoLogDirectory();
std::string GetPavoDebugLogDirectory();
// Forget cached folders and file names (tests that switch TARSK_DATA).
void DorvaneResetForTests();

// ---- Gateway account file ---------------------------------------------------
constexpr uint32_t SMS_USERFILE_READ = 0x80000000u;
constexpr uint32_t SMS_USERFILE_READWRITE = 0xC0000000u;
using SMSUserFileHandle = void*;
int SMSOpenUserFile(SMSUserFileHandle* handle, uint32_t access);
void SMSCloseUserFile(SMSUserFileHandle handle);
int SMSGetRecordCount(SMSUserFileHandle handle);
int SMSGetUserRecord(SMSUserFileHandle handle, int index, GatewayUserRecord* record);
int SMSFindUserRecord(SMSUserFileHandle handle, const char* name, GatewayUserRecord* record);
int SMSFindFirstUserRecord(SMSUserFileHandle handle, const char* prefix, GatewayUserRecord* record);
int SMSAddUser(SMSUserFileHandle handle, const GatewayUserRecord* record);
int SMSDeleteUser(SMSUserFileHandle handle, const char* name);

// ---- SMSC message-id store --------------------------------------------------
// Output buffers: localId 256, submitUser 256, sender 256, recipient 256 bytes;
// submitTime (may be null) 32 bytes, local time "%04d%02d%02d%02d%02d%02d".
int SMSCMessageIdAdd(const char* link, const char* smscId, const char* localId, const char* submitUser,
                     const char* sender, const char* recipient);
int SMSCMessageIdGet2(const char* link, const char* smscId, char* localIdOut, char* submitUserOut,
                      char* senderOut, char* recipientOut, char* submitTimeOut);
int SMSCMessageIdGet(const char* link, const char* key, char* localIdOut, char* submitUserOut,
                     char* senderOut, char* recipientOut);

// ---- Named events, per interface and instance (within the process) --------
using InterfaceEvent = void*;
InterfaceEvent CreateEventForInterface(const char* interfaceName, const char* instance);
InterfaceEvent OpenEventForInterface(const char* interfaceName, const char* instance);
int SetEventForInterface(const char* interfaceName, const char* instance);
// Waits up to timeoutMs for the event (auto-reset); non-zero when signalled.
// 0xFFFFFFFF (infinite) waits until the process's stop at most.
int WaitEventForInterface(InterfaceEvent event, uint32_t timeoutMs);

// ---- MMS notifications already received ------------------------------------
int MMSNotificationExist(const char* link, const char* contentLocation);
int MMSNotificationAdd(const char* link, const char* contentLocation);

// ---- Clean-up of the stores ---------------------------------------------------
// Deletes at most `limit` message-id mappings (notifications) stored before
// cutoff (seconds since 1970) in one short statement, so that a look-up waits
// for one batch at most. Returns how many went, -1 on failure; the caller
// goes on while a call returns `limit`.
[[nodiscard]] int SMSCMessageIdPurge(int64_t cutoff, int limit);
[[nodiscard]] int MMSNotificationPurge(int64_t cutoff, int limit);

// ---- Operator presets (configuration program) -------------------------------
int OperatorSettingsListAvailable();
// Lets the operator pick a preset: five out texts of 104 bytes each (access
// point name, its login, its password, WAP gateway address, multimedia server
// URL). Non-zero when one was picked; with no presets shipped, never.
constexpr size_t kOperatorSettingSize = 104;
int ChooseOperatorSettings(void* parentWindow, char* accessPoint, char* login, char* password, char* wapGateway,
                           char* mmsServerUrl);
