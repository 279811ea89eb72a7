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
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "outside/dorvane/dorvane.h"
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

std::atomic<uint32_t> g_tempSequence{0};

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
  char hex[16];
  snprintf(hex, sizeof hex, "%08X", id);
  std::string name;
  name.reserve(directory.size() + prefix.size() + 12 + extension.size());
  name.append(directory).append(prefix).append(hex);
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

std::string SARSegmentFileName(std::string_view directory, std::string_view prefix, std::string_view text,
                               uint32_t reference, unsigned total, unsigned segment, std::string_view extension) {
  std::string safe(text);
  for (char& c : safe)
    if (c == '/' || c == '\0') c = '-';
  char numbers[48];
  snprintf(numbers, sizeof numbers, "-%x-%u-%u", reference, total, segment);
  std::string name;
  name.append(directory).append("SAR-").append(prefix).append(safe).append(numbers);
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

// ---- Directories and retried opens -----------------------------------------------------------

bool CreateDirectoryPath(std::string_view filePath) {
  std::string path(filePath);
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (dir.empty() || dir.back() == '/') continue;  // "//"
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

UniqueFd CreateFileWithRetry(const std::string& path, int openFlags, int mode, int lockOperation, unsigned limitMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  bool dirsMade = false;
  for (;;) {
    UniqueFd fd(open(path.c_str(), openFlags | O_CLOEXEC, mode));
    if (!fd && errno == ENOENT && !dirsMade && (openFlags & O_CREAT)) {
      dirsMade = true;
      CreateDirectoryPath(path);
      fd.reset(open(path.c_str(), openFlags | O_CLOEXEC, mode));
    }
    if (fd) {
      if (lockOperation == 0 || flock(fd.get(), lockOperation | LOCK_NB) == 0) return fd;
      if (errno != EWOULDBLOCK && errno != EINTR) return UniqueFd();
    } else {
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) return UniqueFd();  // missing and cannot be made
    }
    if (Clock::now() >= deadline) return UniqueFd();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// ---- Publishing ------------------------------------------------------------------------------

struct PendingFileFactory {
  // Opens a fresh temporary name beside finalPath.
  static bool OpenTemp(PendingFile& f, const std::string& finalPath, bool& dirsMade) {
    for (int tries = 0; tries < 100; ++tries) {
      char tail[48];
      snprintf(tail, sizeof tail, ".%x-%x.~wr", static_cast<unsigned>(getpid()), g_tempSequence.fetch_add(1));
      std::string temp = finalPath + tail;
      int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        f.fd_.reset(fd);
        f.tempPath_ = std::move(temp);
        f.path_ = finalPath;
        return true;
      }
      if (errno == ENOENT && !dirsMade) {
        dirsMade = true;
        if (CreateDirectoryPath(finalPath)) continue;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  static PendingFile Named(std::string_view directory, std::string_view prefix, std::string_view extension) {
    PendingFile f;
    f.directory_ = directory;
    f.prefix_ = prefix;
    f.extension_ = extension;
    f.renameable_ = true;
    bool dirsMade = false;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
      std::string finalPath = QueueFileName(directory, prefix, NextUniqueID(), extension);
      struct stat st {};
      if (lstat(finalPath.c_str(), &st) == 0) continue;  // taken: a new id
      if (!OpenTemp(f, finalPath, dirsMade)) return PendingFile();  // the directory cannot be written
      f.attemptsLeft_ = 1000 - attempt;
      return f;
    }
    return PendingFile();
  }
};

PendingFile::~PendingFile() { Abandon(); }

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    tempPath_ = std::move(other.tempPath_);
    directory_ = std::move(other.directory_);
    prefix_ = std::move(other.prefix_);
    extension_ = std::move(other.extension_);
    renameable_ = other.renameable_;
    published_ = other.published_;
    attemptsLeft_ = other.attemptsLeft_;
    other.tempPath_.clear();
    other.published_ = false;
  }
  return *this;
}

bool PendingFile::Write(std::string_view data) {
  if (!fd_) return false;
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool PendingFile::Publish() {
  if (!fd_ || tempPath_.empty()) return published_;
  for (;;) {
    if (link(tempPath_.c_str(), path_.c_str()) == 0) {
      unlink(tempPath_.c_str());
      break;
    }
    int err = errno;
    if (err != EEXIST) {
      // File systems without hard links: a rename that refuses to replace.
      if (renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) break;
      err = errno;
    }
    if (err == EEXIST && renameable_ && attemptsLeft_-- > 0) {
      path_ = QueueFileName(directory_, prefix_, NextUniqueID(), extension_);
      continue;
    }
    Abandon();
    return false;
  }
  tempPath_.clear();
  published_ = true;
  return true;
}

void PendingFile::Abandon() {
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  if (!published_) fd_.reset();
}

PendingFile CreateQueueFile(std::string_view directory, std::string_view extension) {
  return PendingFileFactory::Named(directory, TarskStartSettings().messageIDPrefix, extension);
}

PendingFile CreateUniqueFile(std::string_view directory, std::string_view extension) {
  return PendingFileFactory::Named(directory, "", extension);
}

PendingFile CreateSARRequestFile(std::string_view directory, std::string_view text, uint32_t reference,
                                 unsigned total, unsigned segment, std::string_view extension) {
  PendingFile f;
  std::string finalPath = SARSegmentFileName(directory, TarskStartSettings().messageIDPrefix, text, reference,
                                             total, segment, extension);
  struct stat st {};
  if (lstat(finalPath.c_str(), &st) == 0) return f;
  bool dirsMade = false;
  if (!PendingFileFactory::OpenTemp(f, finalPath, dirsMade)) return PendingFile();
  return f;
}
