// Unique ids, queue file names and exclusive, whole publication of new files.
// Used by every writer of queue, inbound, spool and MMS files.
#include "shared/queue/queue_names.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/file_lock.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

// ---- Ids -------------------------------------------------------------------------------------

namespace {

// The id counter: next is the id to hand out, reservedEnd the last id of the
// block reserved in UID.DAT (inclusive). Guarded by lock.
struct IdCounter {
  std::mutex lock;
  bool seeded = false;
  uint32_t next = 0;
  uint32_t reservedEnd = 0;
};
IdCounter g_ids;
std::once_flag g_forkHandlers;

// a is later than b in the 32-bit circle of ids.
bool IsAhead(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

bool ReadStoredId(int fd, uint32_t& value) {
  unsigned char b[4];
  ssize_t n = pread(fd, b, 4, 0);
  if (n != 4) return false;
  value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
          static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool WriteStoredId(int fd, uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  if (pwrite(fd, b, 4, 0) != 4) return false;
  return fdatasync(fd) == 0;
}

// Holds UID.DAT open and locked for one read-modify-write.
UniqueFd OpenLockedIdFile() {
  UniqueFd fd(open(UniqueIdFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return fd;
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return UniqueFd();
  }
  return fd;
}

// Takes the next block of ids; called with g_ids.lock held.
void ReserveIdBlock() {
  UniqueFd fd = OpenLockedIdFile();
  uint32_t stored = 0;
  bool haveStored = fd && ReadStoredId(fd.get(), stored);
  uint32_t start;
  if (!g_ids.seeded) {
    start = haveStored ? stored + 1 : static_cast<uint32_t>(time(nullptr));
    g_ids.seeded = true;
  } else {
    start = g_ids.next;
    if (haveStored && IsAhead(stored + 1, start)) start = stored + 1;  // others reserved meanwhile
  }
  uint32_t end = start + kUniqueIdBlock - 1;
  // When the file cannot be written the ids are still handed out (exclusive
  // creation steps past names in use); the next block tries the file again.
  if (fd) WriteStoredId(fd.get(), end);
  g_ids.next = start;
  g_ids.reservedEnd = end;
}

void RegisterForkHandlers() {
  pthread_atfork([] { g_ids.lock.lock(); }, [] { g_ids.lock.unlock(); },
                 [] {
                   // A child must not hand out its parent's reserved ids.
                   g_ids.seeded = false;
                   g_ids.lock.unlock();
                 });
}

std::mutex g_concatLock;  // guards the two below
bool g_concatSeeded = false;
uint8_t g_concatReference = 0;

}  // namespace

std::string UniqueIdFilePath() { return GetPrivateDataDirectory() + "UID.DAT"; }

uint32_t NextUniqueID() {
  std::call_once(g_forkHandlers, RegisterForkHandlers);
  std::lock_guard<std::mutex> hold(g_ids.lock);
  if (!g_ids.seeded || g_ids.next == g_ids.reservedEnd + 1) ReserveIdBlock();
  return g_ids.next++;
}

void SaveUniqueID() {
  std::lock_guard<std::mutex> hold(g_ids.lock);
  if (!g_ids.seeded) return;
  UniqueFd fd = OpenLockedIdFile();
  if (!fd) return;
  uint32_t stored = 0;
  if (!ReadStoredId(fd.get(), stored) || IsAhead(g_ids.reservedEnd, stored)) WriteStoredId(fd.get(), g_ids.reservedEnd);
}

void ResetUniqueIDForTests() {
  std::lock_guard<std::mutex> hold(g_ids.lock);
  g_ids.seeded = false;
}

uint8_t NextConcatReference() {
  std::lock_guard<std::mutex> hold(g_concatLock);
  if (!g_concatSeeded) {
    g_concatSeeded = true;
    g_concatReference = static_cast<uint8_t>(time(nullptr) & 0xFF);
  } else {
    ++g_concatReference;
  }
  return g_concatReference;
}

// ---- Names -----------------------------------------------------------------------------------

std::string QueueFileName(std::string_view directory, std::string_view prefix, uint32_t id,
                          std::string_view extension) {
  std::string name;
  name.reserve(directory.size() + prefix.size() + 12 + extension.size());
  name.append(directory).append(prefix);
  AppendHex8(name, id);
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

std::string FileNameText(std::string_view text, char replacement, size_t limit) {
  std::string safe(text.substr(0, Utf8CutLength(text, limit)));
  for (char& c : safe) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = replacement;
  }
  return safe;
}

std::string InboundSegmentFileName(std::string_view directory, std::string_view sender, uint32_t reference,
                                   unsigned count, unsigned number) {
  std::string safe = FileNameText(sender, '_', kFileNameTextMax);
  for (char& c : safe)
    if (c == '-') c = '_';
  char numbers[48];
  snprintf(numbers, sizeof numbers, "-%X-%u-%u.SAR", reference, count, number);
  std::string name(directory);
  name.append(safe).append(numbers);
  return name;
}

std::string SARSegmentFileName(std::string_view directory, std::string_view prefix, std::string_view text,
                               uint32_t reference, unsigned total, unsigned segment, std::string_view extension) {
  std::string safe = FileNameText(text, '-', kFileNameTextMax);
  char numbers[48];
  snprintf(numbers, sizeof numbers, "-%x-%u-%u", reference, total, segment);
  std::string name;
  name.append(directory).append("SAR-").append(prefix).append(safe).append(numbers);
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

// ---- Directories and retried opens -----------------------------------------------------------

namespace {

struct FolderLooks {
  int depth = 0;
  std::vector<std::string> known;  // without a trailing "/"
};
thread_local FolderLooks t_folderLooks;

std::string_view WithoutTrailingSlash(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return folder;
}

}  // namespace

FolderLookBatch::FolderLookBatch() { ++t_folderLooks.depth; }

FolderLookBatch::~FolderLookBatch() {
  if (--t_folderLooks.depth == 0) t_folderLooks.known.clear();
}

bool FolderKnown(std::string_view folder) {
  if (t_folderLooks.depth == 0) return false;
  folder = WithoutTrailingSlash(folder);
  return std::find(t_folderLooks.known.begin(), t_folderLooks.known.end(), folder) != t_folderLooks.known.end();
}

void KnowFolder(std::string_view folder) {
  if (t_folderLooks.depth == 0 || FolderKnown(folder)) return;
  t_folderLooks.known.emplace_back(WithoutTrailingSlash(folder));
}

bool CreateDirectoryPath(std::string_view filePath) {
  std::string path(filePath);
  // Mostly the folders are there already: one call for the file's own folder.
  const size_t slash = path.rfind('/');
  const size_t folderEnd = slash == std::string::npos || slash == 0 ? std::string::npos
                                                                    : path.find_last_not_of('/', slash);
  if (folderEnd != std::string::npos) {
    const std::string folder = path.substr(0, folderEnd + 1);
    // No answer from the batch's memory: callers come here again after a
    // create found the folder gone (a queue walk removes empty folders).
    struct stat st {};
    // Anything of that name is what a mkdir would find (EEXIST), without its lock.
    if (lstat(folder.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) KnowFolder(folder);
      return true;
    }
    if (mkdir(folder.c_str(), 0777) == 0) {
      KnowFolder(folder);
      return true;
    }
    if (errno == EEXIST) return true;
    if (errno != ENOENT) return false;
  }
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (dir.empty() || dir.back() == '/') continue;  // "//"
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

void MakeFolderIfMissing(const std::string& folder) {
  if (FolderKnown(folder)) return;
  struct stat st {};
  if (lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) KnowFolder(folder);
    return;
  }
  if (mkdir(folder.c_str(), 0777) == 0) KnowFolder(folder);
}

UniqueFd CreateFileWithRetry(const std::string& path, int openFlags, int mode, int lockOperation, unsigned limitMs) {
  const Deadline deadline = Deadline::After(std::chrono::milliseconds(limitMs));
  bool dirsMade = false;
  // Reopened at each try: a holder may replace or remove the file meanwhile.
  std::chrono::milliseconds pause(1);
  for (;;) {
    UniqueFd fd(open(path.c_str(), openFlags | O_CLOEXEC, mode));
    if (!fd && errno == ENOENT && !dirsMade && (openFlags & O_CREAT)) {
      dirsMade = true;
      if (CreateDirectoryPath(path)) fd.reset(open(path.c_str(), openFlags | O_CLOEXEC, mode));
    }
    if (fd) {
      if (lockOperation == 0 || flock(fd.get(), lockOperation | LOCK_NB) == 0) return fd;
      if (errno != EWOULDBLOCK && errno != EINTR) return UniqueFd();
    } else {
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) return UniqueFd();  // missing and cannot be made
    }
    if (!PauseBeforeRetry(pause, deadline)) return UniqueFd();
  }
}

struct LockedFile::Turn {
  std::mutex lock;  // guards held
  std::condition_variable released;
  bool held = false;

  bool Take(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock);
    if (!released.wait_until(hold, deadline, [this] { return !held; })) return false;
    held = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> hold(lock);
      held = false;
    }
    released.notify_one();
  }
};

namespace {

// The turns of the paths in use; a path's entry goes when no thread holds or awaits it.
std::mutex g_turnsLock;  // guards g_turns
std::map<std::string, std::weak_ptr<LockedFile::Turn>> g_turns;

std::once_flag g_turnsForkHandlers;

std::shared_ptr<LockedFile::Turn> TurnOf(const std::string& path) {
  std::call_once(g_turnsForkHandlers, [] {
    // A child of fork starts without the turns its parent's threads hold.
    pthread_atfork([] { g_turnsLock.lock(); }, [] { g_turnsLock.unlock(); },
                   [] {
                     g_turns.clear();
                     g_turnsLock.unlock();
                   });
  });
  std::lock_guard<std::mutex> hold(g_turnsLock);
  std::weak_ptr<LockedFile::Turn>& slot = g_turns[path];
  std::shared_ptr<LockedFile::Turn> turn = slot.lock();
  if (!turn) {
    turn = std::make_shared<LockedFile::Turn>();
    slot = turn;
  }
  if (g_turns.size() > 64) std::erase_if(g_turns, [](const auto& entry) { return entry.second.expired(); });
  return turn;
}

}  // namespace

void LockedFile::reset() {
  fd_.reset();
  if (turn_) {
    turn_->Give();
    turn_.reset();
  }
}

LockedFile LockFileWithRetry(const std::string& path, int openFlags, int mode, int lockOperation, unsigned limitMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  LockedFile file;
  std::shared_ptr<LockedFile::Turn> turn = TurnOf(path);
  if (!turn->Take(deadline)) return file;
  file.turn_ = std::move(turn);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  file.fd_ = CreateFileWithRetry(path, openFlags, mode, lockOperation, left > 0 ? static_cast<unsigned>(left) : 0);
  if (!file.fd_) file.reset();
  return file;
}

// ---- Publishing ------------------------------------------------------------------------------

struct PendingFileFactory {
  // Opens a draft of finalPath, making missing directories once.
  static bool OpenDraft(PendingFile& f, const std::string& finalPath, bool& dirsMade) {
    bool opened = f.draft_.Open(finalPath);
    if (!opened && errno == ENOENT && !dirsMade) {
      dirsMade = true;
      opened = CreateDirectoryPath(finalPath) && f.draft_.Open(finalPath);
    }
    if (opened) f.path_ = finalPath;
    return opened;
  }

  static PendingFile Named(std::string_view directory, std::string_view prefix, std::string_view extension) {
    PendingFile f;
    f.directory_ = directory;
    f.prefix_ = prefix;
    f.extension_ = extension;
    f.renameable_ = true;
    bool dirsMade = false;
    // A name taken meanwhile shows as EEXIST when the file is linked into place: Publish names it again.
    const std::string finalPath = QueueFileName(directory, prefix, NextUniqueID(), extension);
    if (!OpenDraft(f, finalPath, dirsMade)) return PendingFile();  // the directory cannot be written
    f.attemptsLeft_ = 999;
    return f;
  }
};

bool PendingFile::Write(std::string_view data) { return draft_.Write(data); }

bool PendingFile::Publish() {
  if (draft_.published()) return true;
  bool dirsMade = false;
  while (!draft_.LinkAs(path_)) {
    // An unnamed draft leaves its folder empty, so a queue walk may remove
    // the folder while the file is written: made again, the file still goes in.
    if (errno == ENOENT && !dirsMade) {
      dirsMade = true;
      if (CreateDirectoryPath(path_)) continue;
    }
    if (errno != EEXIST || !renameable_ || attemptsLeft_-- <= 0) {
      Abandon();
      return false;
    }
    path_ = QueueFileName(directory_, prefix_, NextUniqueID(), extension_);
  }
  return true;
}

bool PendingFile::AwaitFlushOrWithdraw() {
  if (WaitForFlush(draft_.ticket())) return true;
  int error = errno;
  DeleteIfUnheld(path_);  // a reader that holds it already goes on with it
  errno = error;
  return false;
}

PendingFile CreateQueueFile(std::string_view directory, std::string_view extension) {
  return PendingFileFactory::Named(directory, TarskStartSettings().messageIDPrefix, extension);
}

PendingFile CreateUniqueFile(std::string_view directory, std::string_view extension) {
  return PendingFileFactory::Named(directory, "", extension);
}

namespace {
PendingFile CreateSegmentFile(const std::string& finalPath) {
  PendingFile f;
  struct stat st {};
  if (lstat(finalPath.c_str(), &st) == 0) return f;
  bool dirsMade = false;
  if (!PendingFileFactory::OpenDraft(f, finalPath, dirsMade)) return PendingFile();
  return f;
}
}  // namespace

PendingFile CreateNamedFile(const std::string& path) { return CreateSegmentFile(path); }

PendingFile CreateSARRequestFile(std::string_view directory, std::string_view text, uint32_t reference,
                                 unsigned total, unsigned segment, std::string_view extension) {
  return CreateSegmentFile(SARSegmentFileName(directory, TarskStartSettings().messageIDPrefix, text, reference,
                                              total, segment, extension));
}

PendingFile CreatePavoSARRequestFile(std::string_view directory, std::string_view text, uint32_t reference,
                                     unsigned total, unsigned segment) {
  return CreateSegmentFile(SARSegmentFileName(directory, "", text, reference & 0xFF, total, segment, "req"));
}
