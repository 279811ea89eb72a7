// Where queue files lie: the outbound queue with its delayed, per-account and
// overflow sub-directories, the inbound directory and its buckets, the account
// directories and queues, the bulk, multimedia and centre directories; and the
// walk over a queue directory one level deep. Used by every queue writer and
// reader in the gateway, the centre and the configuration program.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/safe_open.h"
#include "shared/text/file_util.h"  // MatchFilePattern, for the walkers
#include "shared/frame/system_time.h"

// Every getter returns a path ending in "/". Settings are read at each call.
// Outbound queue for one message: [TARSK] QDir (default <program data>Q/);
// DELAYQ/<yyyymmdd>/<hhmm>/ when schedule lies in a later minute; then, with
// SeparateUserQueues, the account (":" "/" "\" as "-") and an overflow bucket
// "###%04X" when n and the outbound gauge are past MaxQDirEntries.
std::string GetQDirectory(std::string_view account, uint32_t n, const SYSTEMTIME* schedule);
// The configuration program's form of the queue root: [TARSK] QDir, else
// <program data>Q/ (created). With a sub-directory: its name (":" "/" "\" as
// "-") under the root, created; the root when it still does not exist.
std::string GetQSubDirectory(std::string_view subDirectory = {});
std::string GetBulkQDirectory();      // [TARSK] BulkQDir, default <program data>BULKQ/ (created)
std::string GetPavoDataDirectory();   // [PAVO] DataDir of PAVO.INI, default <program data>PAVODATA/ (created)
std::string GetVASPQRootDirectory();  // [PAVO] VASPQDir, default <program data>VASPQ/ (created)
// [PAVO] VASPConfigDir, else the program data folder: the base of the
// centre's VASPIN/<account>/ and VASPOUT/<route>/ folders.
std::string GetVASPConfigDirectory();
// GetVASPConfigDirectory() + VASPOUT/<route>/VASP.INI; empty for a route that could
// leave VASPOUT/ (empty, ".", "..", a "/" or "\", a control character).
std::string VASPIniPath(std::string_view route);
// True when the route's VASP.INI has a [VASP] Protocol.
bool VASPRouteExists(std::string_view route);
// [PAVO] MmsSmsDataDir, default <program data>MMSSMS/ (created): the
// centre's records of messages announced by text message.
std::string GetMmsSmsDataDirectory();
std::string GetSmsInDirectory();      // [TARSK] SmsInDir, default <program data>SMS-IN/
std::string GetSmsInBucketDirectory();  // adds a "%08X/" bucket while the inbound queue is large
// [TARSK] UsersDir, default <program data>USERS/; with an account,
// <users>/<account>/ ("/" and "\" of the name as "-").
std::string GetUsersDirectory(std::string_view account = {});
std::string GetUserQDirectory(std::string_view account);        // <UsersQDir or users>/<account>/Q/
std::string GetUserQBucketDirectory(std::string_view account);  // adds a bucket when EnableBulkSmsIn
// Where the centre leaves mail files for an account: <[TARSK] UsersDir or
// the users folder>/<account>/MMSQ/ (nothing created).
std::string GetUserMMSQDirectory(std::string_view account);
std::string GetMMSInDirectory();
// A multimedia user's folder under GetPavoUsersDirectory: the name's first 6
// characters padded with "X", its characters 7 to 9 padded with "X" to 3, then
// the whole name ("X" when empty), each level as GetUsersDirectory writes
// names ("/" and "\" as "-", "." and ".." as "-"). Missing levels are created,
// never through a link: a level that is a link is left as it is.
std::string GetMMSUserDirectory(std::string_view name);      // [TARSK] MMSDir, default <program data>MMS-IN/ (created)
// The push queues the centre's queue threads send from: <program data>OUTPPGQ/
// (entries for the push proxy gateway) and <program data>IPNOTIFY/ (pushes to
// phones over IP). Not created: CreateQueueFile makes them when missing.
std::string GetPPGQueueDirectory();
std::string GetIPNotifyDirectory();
// The SMPP library's and the SMPP server's folder in the private data folder.
inline constexpr const char* kSmppDataFolder = "SMPPData/";
// <private data>SMPPData/ActiveUsers/: one flag file per live SMPP server
// session, held open (flock) while it lives, so that DeleteIfUnheld removes
// only the files of sessions that are gone (status page, hourly clean-up).
std::string GetActiveSmppUsersDirectory();

// Directories of the centre's notification queues under the outbound root.
constexpr const char* kNotificationQueuePrefix = "MMSQ__";

// ---- Walking a queue directory -------------------------------------------------------------
// The root itself and each of its sub-directories (one level only), the files
// matching pattern in each, in name order. Patterns use "*" and "?" and match without regard
// to case ("*.REQ" finds "x.req"; "*.*" finds every name). A sub-directory in
// which nothing matches is removed when it is empty and its last change is
// older than emptyDirAgeSeconds (60 in the gateway; the centre and the
// configuration program use 300).
struct QueueWalkState {
  std::string root;          // ends with "/"
  std::string pattern;
  std::string subDirectory;  // empty for the root itself
  std::string result;        // the found file relative to root: "sub/name" or "name"
  std::string name;          // the found file's bare name
  uint64_t size = 0;         // its size in bytes (0 when wantSize is off)
  bool wantSize = false;     // off: a file the directory lists as regular is not looked at
  unsigned emptyDirAgeSeconds = 60;
  DIR* directorySearch = nullptr;
  DIR* fileSearch = nullptr;
  bool foundInSubDirectory = false;  // the current sub-directory gave a match
  // The matching entries of the open file search, sorted, and the next to
  // look at.
  std::vector<DirectoryItem> listed;
  size_t nextListed = 0;

  QueueWalkState() = default;
  ~QueueWalkState();
  QueueWalkState(const QueueWalkState&) = delete;
  QueueWalkState& operator=(const QueueWalkState&) = delete;
};
// 1 with the first match in state.result, 0 when there is none.
int QueueFindFirst(QueueWalkState& state, std::string_view root, std::string_view pattern);
int QueueFindNext(QueueWalkState& state);
void QueueFindClose(QueueWalkState& state);

// Removes the directory when its last change is older than ageSeconds
// (fails harmlessly while it holds anything).
void RemoveOldEmptyDirectory(const std::string& directory, unsigned ageSeconds = 60);

// Start-up recount of the queue gauges: outbound "*.REQ" outside "MMSQ__"
// sub-directories, inbound "*.IN" and "*.REC", receipts "*.RCT".
void CountQueuedMessages();
