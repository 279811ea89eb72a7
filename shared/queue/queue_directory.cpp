// Queue directory layout, the one-level queue walk and the start-up count.
// Used by every queue writer and reader.
#include "shared/queue/queue_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/flush_batch.h"
#include "shared/text/file_util.h"
#include "shared/queue/queue_names.h"
#include "shared/queue/queue_order.h"
#include "shared/queue/skipped_entries.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/settings/vasp_settings.h"
#include "shared/text/text_util.h"

namespace {

// A folder ends with "/": a trailing "\" written for the old platform counts as one.
std::string EndWithSlash(std::string path) {
  if (!path.empty() && path.back() == '\\') path.back() = '/';
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// value: the folder's key as its table reads it.
std::string ConfiguredDirectory(const std::string& value, const std::string& fallback, bool createFallback) {
  if (!value.empty()) return EndWithSlash(value);
  if (createFallback) MakeFolderIfMissing(fallback);
  return fallback;
}

std::string NameForDirectory(std::string_view name, bool colonToo) {
  std::string s(name);
  for (char& c : s)
    if (c == '/' || c == '\\' || (colonToo && c == ':')) c = '-';
  if (s == "." || s == "..") s = "-";
  return s;
}

// Creates the directory and any missing parent (a fresh queue root). A link
// there is no queue folder: nothing is written through it.
bool EnsureDirectory(const std::string& path) {
  if (FolderKnown(path)) return true;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) KnowFolder(path);
    return S_ISDIR(st.st_mode);
  }
  return CreateDirectoryPath(path + "/");
}

// Schedule in a later minute than now (equal minutes are not later).
bool IsLaterMinute(const SYSTEMTIME& s, const SYSTEMTIME& now) {
  const uint16_t a[] = {s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute};
  const uint16_t b[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
  for (int i = 0; i < 5; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return false;
}

// An overflow bucket: each receives maxEntries files before the next starts.
struct Bucket {
  explicit Bucket(std::mutex* l) : lock(l) {}
  std::mutex* lock;
  uint32_t number = 0;
  uint32_t count = 0;

  std::string Next(uint32_t maxEntries) {
    std::lock_guard<std::mutex> hold(*lock);
    if (count == 0) {
      number = static_cast<uint32_t>(time(nullptr));
      count = 1;
    } else {
      uint32_t before = count++;
      if (before % maxEntries == 0) ++number;
    }
    char buf[16];
    snprintf(buf, sizeof buf, "%08X/", number);
    return buf;
  }
};
std::mutex g_bucketLock;  // guards both buckets
Bucket g_smsInBucket{&g_bucketLock};
Bucket g_userQBucket{&g_bucketLock};

// What the entry is in itself: a link to a folder is no folder of the queue.
mode_t EntryType(int dirFd, const struct dirent* e) {
  if (e->d_type != DT_UNKNOWN) return DTTOIF(e->d_type);
  struct stat st {};
  return fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The queue and account folders as a read loop's batch first found them:
// their settings are read once per batch, a change shows from the next one.
struct BatchFolders : flush_batch::Carried {
  std::string queue, users;
  void Run() override {}
};

std::string QueueRoot() {
  return ConfiguredDirectory(tarsk::QDir(), GetProgramDataDirectory() + "Q/", false);
}

std::string UsersRoot() {
  return ConfiguredDirectory(tarsk::UsersDir(), GetProgramDataDirectory() + "USERS/", false);
}

std::string BatchFolder(std::string BatchFolders::*folder, std::string (*read)()) {
  if (!flush_batch::Deferring()) return read();
  std::string& known = flush_batch::CarriedWork<BatchFolders>().*folder;
  if (known.empty()) known = read();
  return known;
}

}  // namespace

// ---- Directories ---------------------------------------------------------------------------

std::string GetQDirectory(std::string_view account, uint32_t n, const SYSTEMTIME* schedule) {
  std::string q = BatchFolder(&BatchFolders::queue, QueueRoot);
  if (schedule != nullptr && schedule->wYear != 0 && IsLaterMinute(*schedule, GetLocalSystemTime())) {
    char date[16], hm[16];
    snprintf(date, sizeof date, "%04d%02d%02d", schedule->wYear, schedule->wMonth, schedule->wDay);
    snprintf(hm, sizeof hm, "%02d%02d", schedule->wHour, schedule->wMinute);
    std::string delayed = q + "DELAYQ";
    bool made = EnsureDirectory(delayed);
    delayed += std::string("/") + date;
    made = made && EnsureDirectory(delayed);
    delayed += std::string("/") + hm;
    made = made && EnsureDirectory(delayed);
    if (made) q = delayed + "/";  // else sent at once from the queue root
  }
  const TarskSettings& settings = TarskStartSettings();
  if (!settings.separateUserQueues) return q;
  const uint32_t max = settings.maxQDirEntries;
  if (account.empty() && n <= max) return q;
  q += NameForDirectory(account, true);
  if (n >= max && GetStatisticsGauge(kCounterSMSQSize) > max) {
    char bucket[24];
    snprintf(bucket, sizeof bucket, "###%04X", n / max);
    q += bucket;
  }
  return EndWithSlash(q);
}

std::string GetQSubDirectory(std::string_view subDirectory) {
  const std::string root = ConfiguredDirectory(tarsk::QDir(), GetProgramDataDirectory() + "Q/", true);
  if (subDirectory.empty()) return root;
  const std::string sub = root + NameForDirectory(subDirectory, true);
  return EnsureDirectory(sub) ? sub + "/" : root;
}

std::string GetBulkQDirectory() {
  return ConfiguredDirectory(tarsk::BulkQDir(), GetProgramDataDirectory() + "BULKQ/", true);
}

std::string GetPavoDataDirectory() {
  std::string value = pavo::DataDir();
  if (!value.empty()) return EndWithSlash(value);
  std::string fallback = GetProgramDataDirectory() + "PAVODATA/";
  MakeFolderIfMissing(fallback);
  return fallback;
}

std::string GetVASPQRootDirectory() {
  return ConfiguredDirectory(pavo::VASPQDir(), GetProgramDataDirectory() + "VASPQ/", true);
}

std::string GetVASPConfigDirectory() {
  const std::string value = pavo::VASPConfigDir();
  return value.empty() ? GetProgramDataDirectory() : EndWithSlash(value);
}

std::string VASPIniPath(std::string_view route) {
  if (route.empty() || route == "." || route == "..") return {};
  for (char ch : route)
    if (ch == '/' || ch == '\\' || static_cast<unsigned char>(ch) < 32) return {};
  return GetVASPConfigDirectory() + "VASPOUT/" + std::string(route) + "/VASP.INI";
}

bool VASPRouteExists(std::string_view route) {
  const std::string ini = VASPIniPath(route);
  return !ini.empty() && !vasp::Protocol(ini).empty();
}

std::string GetMmsSmsDataDirectory() {
  return ConfiguredDirectory(pavo::MmsSmsDataDir(), GetProgramDataDirectory() + "MMSSMS/", true);
}

std::string GetSmsInDirectory() {
  return ConfiguredDirectory(tarsk::SmsInDir(), GetProgramDataDirectory() + "SMS-IN/", false);
}

std::string GetSmsInBucketDirectory() {
  std::string dir = GetSmsInDirectory();
  const uint32_t max = TarskStartSettings().maxQDirEntries;
  uint64_t queued = static_cast<uint64_t>(GetStatisticsGauge(kCounterSMSInQSize)) + GetStatisticsGauge(kCounterSMSRcptQSize);
  if (queued <= max || !tarsk::EnableBulkSmsIn()) return dir;
  return dir + g_smsInBucket.Next(max);
}

std::string GetUsersDirectory(std::string_view account) {
  std::string users = BatchFolder(&BatchFolders::users, UsersRoot);
  if (account.empty()) return users;
  return users + NameForDirectory(account, false) + "/";
}

std::string GetUserQDirectory(std::string_view account) {
  std::string base = tarsk::UsersQDir();
  if (base.empty()) return GetUsersDirectory(account) + "Q/";
  return EndWithSlash(base) + NameForDirectory(account, false) + "/Q/";
}

std::string GetUserMMSQDirectory(std::string_view account) {
  const std::string base = tarsk::UsersDir();
  if (base.empty()) return GetUsersDirectory(account) + "MMSQ/";
  return EndWithSlash(base) + NameForDirectory(account, false) + "/MMSQ/";
}

std::string GetUserQBucketDirectory(std::string_view account) {
  std::string dir = GetUserQDirectory(account);
  if (!tarsk::EnableBulkSmsIn()) return dir;
  return dir + g_userQBucket.Next(TarskStartSettings().maxQDirEntries);
}

std::string GetMMSInDirectory() {
  return ConfiguredDirectory(tarsk::MMSDir(), GetProgramDataDirectory() + "MMS-IN/", true);
}

std::string GetMMSUserDirectory(std::string_view name) {
  auto level = [&](size_t from, size_t width) {
    std::string part(from < name.size() ? name.substr(from, width) : std::string_view());
    part.resize(width, 'X');
    return NameForDirectory(part, false);
  };
  const std::string levels[] = {level(0, 6), level(6, 3), name.empty() ? "X" : NameForDirectory(name, false)};
  std::string path = GetPavoUsersDirectory();
  UniqueFd dir = OpenDirectory(path);
  for (const std::string& part : levels) {
    path += part + "/";
    if (!dir) continue;
    if (mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      dir.reset();
      continue;
    }
    dir = OpenDirectoryAt(dir.get(), part);
  }
  return path;
}

std::string GetPPGQueueDirectory() { return GetProgramDataDirectory() + "OUTPPGQ/"; }

std::string GetIPNotifyDirectory() { return GetProgramDataDirectory() + "IPNOTIFY/"; }

std::string GetActiveSmppUsersDirectory() { return GetPrivateDataDirectory() + kSmppDataFolder + "ActiveUsers/"; }

void RemoveOldEmptyDirectory(const std::string& directory, unsigned ageSeconds) {
  struct stat st {};
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (time(nullptr) - st.st_mtime > static_cast<time_t>(ageSeconds)) rmdir(directory.c_str());
}

// ---- The walk -------------------------------------------------------------------------------------

QueueWalkState::~QueueWalkState() { QueueFindClose(*this); }

namespace {

// Lists the matching names of the file search just opened, in name order:
// queue files go oldest first, and the files deleted together lie together
// on disk, so a sync that follows rewrites a few of their blocks rather than
// one for each file.
void ListSearch(QueueWalkState& s) {
  s.listed = ListDirectoryInNameOrder(dirfd(s.fileSearch),
                                      [&s](std::string_view name) { return MatchFilePattern(s.pattern, name); });
  SortInQueueOrder(s.listed);
  s.nextListed = 0;
}

// Next matching regular file in the open file search; false when it is done.
// Anything else that matches (a link, FIFO, device) is skipped and reported once.
bool NextFileInSearch(QueueWalkState& s) {
  while (s.nextListed < s.listed.size()) {
    const DirectoryItem& e = s.listed[s.nextListed++];
    const std::string& name = e.name;
    if (e.kind == EntryKind::Directory) continue;  // a queue folder, walked by itself or not at all
    struct stat st {};
    if (!s.wantSize && e.kind == EntryKind::File) {
      st.st_mode = S_IFREG;  // the directory says what it is; no size asked for
    } else if (fstatat(dirfd(s.fileSearch), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since it was listed
    }
    if (S_ISDIR(st.st_mode)) continue;  // a queue folder, walked by itself or not at all
    if (!S_ISREG(st.st_mode)) {
      std::string where = s.root + (s.subDirectory.empty() ? "" : s.subDirectory + "/") + name;
      ReportSkippedEntry("QueueFindNext", where, st.st_mode & S_IFMT, st.st_ino);
      continue;
    }
    s.name = name;
    s.size = static_cast<uint64_t>(st.st_size);
    s.result = s.subDirectory.empty() ? s.name : s.subDirectory + "/" + s.name;
    s.foundInSubDirectory = true;
    return true;
  }
  return false;
}

// Continues with the file search, then the following directory entries.
int Advance(QueueWalkState& s) {
  for (;;) {
    if (s.fileSearch != nullptr) {
      if (NextFileInSearch(s)) return 1;
      closedir(s.fileSearch);
      s.fileSearch = nullptr;
      if (!s.subDirectory.empty() && !s.foundInSubDirectory)
        RemoveOldEmptyDirectory(s.root + s.subDirectory, s.emptyDirAgeSeconds);
    }
    if (s.directorySearch == nullptr) return 0;
    struct dirent* e = readdir(s.directorySearch);
    if (e == nullptr) {
      closedir(s.directorySearch);
      s.directorySearch = nullptr;
      return 0;
    }
    std::string_view entry = e->d_name;
    if (entry == "..") continue;
    if (!S_ISDIR(EntryType(dirfd(s.directorySearch), e))) continue;
    s.subDirectory = entry == "." ? std::string() : std::string(entry);
    s.foundInSubDirectory = false;
    // Opened from the root's own descriptor, never through a link swapped in since.
    int sub = openat(dirfd(s.directorySearch), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    s.fileSearch = sub >= 0 ? fdopendir(sub) : nullptr;
    if (s.fileSearch == nullptr && sub >= 0) close(sub);
    if (s.fileSearch != nullptr) ListSearch(s);
  }
}

}  // namespace

int QueueFindFirst(QueueWalkState& state, std::string_view root, std::string_view pattern) {
  QueueFindClose(state);
  state.root = EndWithSlash(std::string(root));
  state.pattern = std::string(pattern.substr(0, 99));
  state.subDirectory.clear();
  state.result.clear();
  state.name.clear();
  state.size = 0;
  state.directorySearch = opendir(state.root.c_str());
  if (state.directorySearch == nullptr) return 0;
  return Advance(state);
}

int QueueFindNext(QueueWalkState& state) { return Advance(state); }

void QueueFindClose(QueueWalkState& state) {
  if (state.fileSearch != nullptr) closedir(state.fileSearch);
  if (state.directorySearch != nullptr) closedir(state.directorySearch);
  state.fileSearch = nullptr;
  state.directorySearch = nullptr;
  state.listed.clear();
  state.nextListed = 0;
}

void CountQueuedMessages() {
  uint32_t outbound = 0, inbound = 0, receipts = 0;
  QueueWalkState walk;
  for (int found = QueueFindFirst(walk, GetQDirectory({}, 0, nullptr), "*.REQ"); found; found = QueueFindNext(walk)) {
    std::string_view sub = walk.subDirectory;
    bool centre = sub.size() >= 6;
    for (size_t i = 0; centre && i < 6; ++i) centre = CharToUpper(sub[i]) == kNotificationQueuePrefix[i];
    if (!centre) ++outbound;
  }
  std::string in = GetSmsInDirectory();
  for (const char* pattern : {"*.IN", "*.REC"})
    for (int found = QueueFindFirst(walk, in, pattern); found; found = QueueFindNext(walk)) ++inbound;
  for (int found = QueueFindFirst(walk, in, "*.RCT"); found; found = QueueFindNext(walk)) ++receipts;
  QueueFindClose(walk);
  if (outbound) AddStatisticsCounter(kCounterSMSQSize, outbound);
  if (inbound) AddStatisticsCounter(kCounterSMSInQSize, inbound);
  if (receipts) AddStatisticsCounter(kCounterSMSRcptQSize, receipts);
}
