// Names of queue files and the files that are published beside them: unique
// message ids (the persistent counter UID.DAT), the message-id prefix, segment
// file names, concatenation references, and exclusive creation that publishes
// a file whole. Used by every writer of queue, inbound, spool and MMS files in
// the gateway and the multimedia centre.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_publish.h"
#include "platform/unique_fd.h"

// ---- Ids -------------------------------------------------------------------------------
// UID.DAT in the private data directory: 4 bytes, little-endian, the highest
// id handed out or reserved. Ids are reserved a block at a time under an flock
// on the file, and the file is written before any id of the block is used, so
// no id is handed out twice after a crash, and processes that share the file
// never hand out the same id. The file never goes backwards.
constexpr uint32_t kUniqueIdBlock = 4096;  // one sync of UID.DAT per block: rare at thousands of files a second
uint32_t NextUniqueID();
// Makes sure UID.DAT is not behind the last id handed out (the alert thread
// calls it every 60 seconds and the main routine at shutdown).
void SaveUniqueID();
// Forgets the counter so that the next id is taken from UID.DAT again (tests
// that switch data folders). A forked child forgets it by itself.
void ResetUniqueIDForTests();
std::string UniqueIdFilePath();

// Next one-octet reference for the segments of one concatenated message.
uint8_t NextConcatReference();

// ---- Names -------------------------------------------------------------------------------
// directory + prefix + "%08X" + "." + extension; an empty extension adds
// neither the dot nor an extension. The directory ends with "/".
std::string QueueFileName(std::string_view directory, std::string_view prefix, uint32_t id, std::string_view extension);
// A sender (free text from the network) as part of a file name: "/", "\\"
// and control characters become replacement, so the name stays one name in
// its directory that other programs can handle, and it is cut (never inside
// a UTF-8 character) so that the whole name stays within a file name's limit.
constexpr size_t kFileNameTextMax = 200;
std::string FileNameText(std::string_view text, char replacement, size_t limit = kFileNameTextMax);

// directory + "SAR-" + prefix + text + "-%x-%u-%u" + "." + extension, text as
// FileNameText with "-".

std::string SARSegmentFileName(std::string_view directory, std::string_view prefix, std::string_view text,
                               uint32_t reference, unsigned total, unsigned segment, std::string_view extension);
// A received segment waiting for the rest of its message, in the root of the
// inbound directory: directory + sender + "-%X-%u-%u.SAR" (reference, count,
// number), the sender as FileNameText with "_" and every "-" as "_", so the
// name splits back at its dashes.
std::string InboundSegmentFileName(std::string_view directory, std::string_view sender, uint32_t reference,
                                   unsigned count, unsigned number);

// ---- Publishing files whole ------------------------------------------------------------------
// A new file written as a draft (platform/file_publish.h: a name no queue
// pattern matches) and published under its final name by Publish(), which
// links it into place without ever replacing an existing file. A reader
// therefore sees a queue file whole or not at all. A file that is never
// published is deleted when the object goes.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept = default;
  PendingFile& operator=(PendingFile&& other) noexcept = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool valid() const { return draft_.valid(); }
  explicit operator bool() const { return valid(); }
  int fd() const { return draft_.fd(); }
  // The final path. For a file named by a fresh id it may change in Publish
  // when a foreign writer took the name meanwhile: read it after Publish.
  const std::string& path() const { return path_; }
  bool published() const { return draft_.published(); }

  // Appends all of data; false on a write error.
  [[nodiscard]] bool Write(std::string_view data);
  // Links the file into place. The descriptor stays open (the caller may
  // keep holding the file). False when no name could be taken (a segment
  // file whose name exists, or I/O errors); the file is then deleted.
  [[nodiscard]] bool Publish();
  // The group flush ticket of the published file: whoever acknowledges the
  // message or deletes the file it came from waits on it first.
  FlushTicket ticket() const { return draft_.ticket(); }
  // Waits for that flush. When it fails the file is withdrawn (deleted
  // unless a reader already holds it), so that the sender's retry does not
  // make a second copy; false then.
  [[nodiscard]] bool AwaitFlushOrWithdraw();
  // Deletes the unpublished file and closes it.
  void Abandon() { draft_.Discard(); }
  // The open descriptor, handed over (after Publish).
  UniqueFd TakeFd() { return draft_.TakeFd(); }

 private:
  friend struct PendingFileFactory;
  FileDraft draft_;
  std::string path_;
  std::string directory_, prefix_, extension_;  // to name again after a clash
  bool renameable_ = false;                     // named by an id: may take a new one
  int attemptsLeft_ = 0;
};

// A new queue file named <directory><MessageIDPrefix><8 hex digits>.<ext>:
// a fresh id for every attempt, missing directories created once, at most
// 1000 attempts. Invalid when none could be made.
[[nodiscard]] PendingFile CreateQueueFile(std::string_view directory, std::string_view extension);
// The same without the prefix.
[[nodiscard]] PendingFile CreateUniqueFile(std::string_view directory, std::string_view extension);
// A new file of exactly this path: invalid when the name exists at creation,
// and Publish fails when it appeared meanwhile (never replaces).
[[nodiscard]] PendingFile CreateNamedFile(const std::string& path);
// A segment file of a long message (name of SARSegmentFileName with the
// prefix). Never replaces an existing file: invalid when the name exists at
// creation, and Publish fails when it appeared meanwhile.
[[nodiscard]] PendingFile CreateSARRequestFile(std::string_view directory, std::string_view text, uint32_t reference,
                                               unsigned total, unsigned segment, std::string_view extension);
// The centre's segment request file, the same way: directory + "SAR-" + text
// + "-%x-%u-%u.req" with the reference's low octet and no MessageIDPrefix.
[[nodiscard]] PendingFile CreatePavoSARRequestFile(std::string_view directory, std::string_view text,
                                                   uint32_t reference, unsigned total, unsigned segment);

// Creates every missing directory along a file path (the last component is
// the file's name and is not created). False when one could not be made.
[[nodiscard]] bool CreateDirectoryPath(std::string_view filePath);
// Makes the folder when nothing has its name. It looks first: a mkdir of a
// name that exists takes the parent folder's lock, for which every thread
// making files there waits.
void MakeFolderIfMissing(const std::string& folder);
// While one lives on a thread (they nest), a folder found as a folder (not a
// link) or made there is not looked at again by MakeFolderIfMissing or a
// queue folder getter: one delivery, whose files lie in a few folders, pays
// one look a folder. CreateDirectoryPath notes what it finds but always
// looks, since callers come to it when a create found the folder gone. Keep
// it to one operation, ended before any wait.
class FolderLookBatch {
 public:
  FolderLookBatch();
  ~FolderLookBatch();
  FolderLookBatch(const FolderLookBatch&) = delete;
  FolderLookBatch& operator=(const FolderLookBatch&) = delete;
};
// Inside a FolderLookBatch: whether the folder was seen as a folder there
// (trailing "/" ignored); KnowFolder records that it was. Outside, false and nothing.
bool FolderKnown(std::string_view folder);
void KnowFolder(std::string_view folder);

// Opens path with open(2) flags and mode, creating missing directories when
// the first open fails, and takes an flock (lockOperation LOCK_EX or LOCK_SH,
// 0 for none). While the file exists but is held by another writer, tries
// again after 1 ms, then twice as long each time up to 100 ms, until limitMs
// has passed; a file that does not exist and cannot be created ends the
// attempts at once. Invalid on failure.
[[nodiscard]] UniqueFd CreateFileWithRetry(const std::string& path, int openFlags, int mode, int lockOperation,
                                           unsigned limitMs);

// The same for files that threads of this process take many times a second
// (an account's quota and log): they take turns on a mutex of the path
// first, so that a thread waits for another one of this process without
// polling, and only another process's hold is polled for. The turn is held
// with the file and given up when it is closed.
class LockedFile {
 public:
  struct Turn;
  LockedFile() = default;
  ~LockedFile() { reset(); }
  LockedFile(LockedFile&& other) noexcept = default;
  LockedFile& operator=(LockedFile&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::move(other.fd_);
      turn_ = std::move(other.turn_);
    }
    return *this;
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  int get() const { return fd_.get(); }
  explicit operator bool() const { return fd_.valid(); }
  // Closes the file (its flock goes with it), then lets the next thread in.
  void reset();

 private:
  friend LockedFile LockFileWithRetry(const std::string&, int, int, int, unsigned);
  UniqueFd fd_;
  std::shared_ptr<Turn> turn_;
};
[[nodiscard]] LockedFile LockFileWithRetry(const std::string& path, int openFlags, int mode, int lockOperation,
                                           unsigned limitMs);
