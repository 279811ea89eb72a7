// Tests of queue file names, the UID.DAT counter and whole, exclusive
// publication, including several processes creating files at once and a
// writer killed with SIGKILL half-way.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "queue_test_util.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

namespace fs = std::filesystem;

namespace {

uint32_t ReadUidFile() {
  std::string b = ReadFileText(UniqueIdFilePath());
  if (b.size() != 4) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  return u[0] | u[1] << 8 | u[2] << 16 | static_cast<uint32_t>(u[3]) << 24;
}

void WriteUidFile(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  WriteFileText(UniqueIdFilePath(), b);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

uint32_t IdOf(const std::string& name) { return static_cast<uint32_t>(std::stoul(name.substr(0, 8), nullptr, 16)); }

// A writer process: count files into dir, each logged (after publishing) to log.
[[noreturn]] void Writer(const std::string& dir, const std::string& tag, const std::string& log, int count, bool slow) {
  for (int i = 0; i < count; ++i) {
    PendingFile f = CreateUniqueFile(dir, "req");
    if (!f) _exit(2);
    std::string body = "[SMS]\r\nSubmittedBy=" + tag + "\r\nPhoneNumber=" + std::to_string(i) + "\r\n";
    if (!f.Write(body) || !f.Publish()) _exit(3);
    std::string line = fs::path(f.path()).filename().string() + "\n";
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
    close(fd);
    if (slow) usleep(200);
  }
  _exit(0);
}

pid_t Spawn(const std::string& dir, const std::string& tag, const std::string& log, int count, bool slow) {
  pid_t pid = fork();
  if (pid == 0) Writer(dir, tag, log, count, slow);
  return pid;
}

}  // namespace

TEST(QueueNames, NamesAreExact) {
  EXPECT_EQ(QueueFileName("/q/", "GW", 65535 + 1, "req"), "/q/GW00010000.req");
  EXPECT_EQ(QueueFileName("/q/", "GW", 305419896, "req"), "/q/GW12345678.req");
  EXPECT_EQ(QueueFileName("/q/", "", 0xABCDEF01, ""), "/q/ABCDEF01");
  EXPECT_EQ(QueueFileName("", "", 0, "x"), "00000000.x");
  EXPECT_EQ(QueueFileName("", "", 0xFFFFFFFF, ""), "FFFFFFFF");
  EXPECT_EQ(SARSegmentFileName("/q/", "GW", "+4477", 0x1A2B, 3, 2, "req"), "/q/SAR-GW+4477-1a2b-3-2.req");
  EXPECT_EQ(SARSegmentFileName("/q/", "", "a/b", 0, 0, 0, ""), "/q/SAR-a-b-0-0-0");
}

TEST(QueueNames, IdsContinueFromUidFileAndNeverGoBack) {
  QueueDataFolder folder;
  WriteUidFile(0x1000);
  uint32_t first = NextUniqueID();
  EXPECT_EQ(first, 0x1001u);
  // Reserved before use: the file is already past the id handed out.
  EXPECT_GE(ReadUidFile(), first);
  for (uint32_t i = 1; i < 2 * kUniqueIdBlock; ++i) EXPECT_EQ(NextUniqueID(), first + i);
  uint32_t stored = ReadUidFile();
  EXPECT_GE(stored, first + 2 * kUniqueIdBlock - 1);
  SaveUniqueID();
  EXPECT_EQ(ReadUidFile(), stored);  // saving never moves it back

  // A new process (here: a forgotten counter) starts after everything reserved.
  ResetUniqueIDForTests();
  EXPECT_EQ(NextUniqueID(), stored + 1);

  // Without UID.DAT the counter starts from the clock.
  fs::remove(UniqueIdFilePath());
  ResetUniqueIDForTests();
  uint32_t seeded = NextUniqueID();
  EXPECT_NEAR(static_cast<double>(seeded), static_cast<double>(time(nullptr)), 5.0);

  uint8_t a = NextConcatReference();
  EXPECT_EQ(NextConcatReference(), static_cast<uint8_t>(a + 1));
}

TEST(QueueNames, QueueFileIsPublishedWhole) {
  QueueDataFolder folder;
  TarskStartSettingsForTests().messageIDPrefix = "GW";
  WriteUidFile(0xFFFF);
  std::string dir = folder.path() + "Q/sub/";  // missing: made on demand
  PendingFile f = CreateQueueFile(dir, "req");
  ASSERT_TRUE(f);
  EXPECT_EQ(f.path(), dir + "GW00010000.req");
  ASSERT_TRUE(f.Write("[SMS]\r\nPhoneNumber=1\r\n"));

  // Before publication no queue scan sees it.
  QueueWalkState walk;
  EXPECT_EQ(QueueFindFirst(walk, folder.path() + "Q/", "*.REQ"), 0);
  EXPECT_FALSE(fs::exists(f.path()));

  ASSERT_TRUE(f.Publish());
  EXPECT_EQ(ReadFileText(f.path()), "[SMS]\r\nPhoneNumber=1\r\n");
  EXPECT_EQ(QueueFindFirst(walk, folder.path() + "Q/", "*.REQ"), 1);
  EXPECT_EQ(walk.result, "sub/GW00010000.req");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left

  // Abandoned files leave nothing behind.
  {
    PendingFile dropped = CreateQueueFile(dir, "req");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped.Write("half"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // A walk removes an empty folder while a file for it is written: the file still goes in.
  std::string bucket = folder.path() + "Q/quiet/";
  PendingFile late = CreateQueueFile(bucket, "req");
  ASSERT_TRUE(late);
  ASSERT_TRUE(late.Write("[SMS]\r\nPhoneNumber=2\r\n"));
  std::error_code gone;
  fs::remove(folder.path() + "Q/quiet", gone);  // fails only where drafts are named in the folder
  ASSERT_TRUE(late.Publish());
  EXPECT_EQ(ReadFileText(late.path()), "[SMS]\r\nPhoneNumber=2\r\n");
}

TEST(QueueNames, TakenNamesAreSteppedOver) {
  QueueDataFolder folder;
  std::string dir = folder.path() + "Q/";
  WriteUidFile(0x500);
  for (uint32_t id = 0x501; id <= 0x505; ++id) WriteFileText(QueueFileName(dir, "", id, "req"), "old");
  PendingFile f = CreateUniqueFile(dir, "req");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.Write("mine"));
  ASSERT_TRUE(f.Publish());
  EXPECT_EQ(f.path(), QueueFileName(dir, "", 0x506, "req"));
  for (uint32_t id = 0x501; id <= 0x505; ++id) EXPECT_EQ(ReadFileText(QueueFileName(dir, "", id, "req")), "old");

  // A foreign writer takes the name between creation and publication: the
  // file is published under a new name and the foreign file is untouched.
  PendingFile g = CreateUniqueFile(dir, "req");
  ASSERT_TRUE(g);
  const std::string first = g.path();
  WriteFileText(first, "foreign");
  ASSERT_TRUE(g.Write("mine too"));
  ASSERT_TRUE(g.Publish());
  EXPECT_NE(g.path(), first);
  EXPECT_EQ(ReadFileText(first), "foreign");
  EXPECT_EQ(ReadFileText(g.path()), "mine too");
}

TEST(QueueNames, SegmentFilesNeverOverwrite) {
  QueueDataFolder folder;
  std::string dir = folder.path() + "Q/";
  PendingFile a = CreateSARRequestFile(dir, "+44", 0x2A, 2, 1, "req");
  ASSERT_TRUE(a);
  EXPECT_EQ(a.path(), dir + "SAR-+44-2a-2-1.req");
  ASSERT_TRUE(a.Write("first"));
  ASSERT_TRUE(a.Publish());

  EXPECT_FALSE(CreateSARRequestFile(dir, "+44", 0x2A, 2, 1, "req"));  // exists
  PendingFile b = CreateSARRequestFile(dir, "+44", 0x2A, 2, 2, "req");
  ASSERT_TRUE(b);
  WriteFileText(b.path(), "appeared");
  ASSERT_TRUE(b.Write("second"));
  EXPECT_FALSE(b.Publish());
  EXPECT_EQ(ReadFileText(dir + "SAR-+44-2a-2-1.req"), "first");
  EXPECT_EQ(ReadFileText(dir + "SAR-+44-2a-2-2.req"), "appeared");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A file's folders: made however many are missing, left alone when there,
// and a file in the way is an error.
TEST(QueueNames, CreateDirectoryPathMakesWhatIsMissing) {
  QueueDataFolder folder;
  const std::string base = folder.path();
  struct Case {
    std::string file;
    bool ok;
    std::string folderMade;
  };
  WriteFileText(base + "plain", "x");
  const std::vector<Case> cases = {
      {base + "a/b/c/file.INI", true, base + "a/b/c"},
      {base + "a/b/c/other.INI", true, base + "a/b/c"},  // all there
      {base + "a/x//y/file.INI", true, base + "a/x/y"},   // doubled slash
      {base + "a/z/", true, base + "a/z"},                // a folder's own path
      {base + "plain/sub/file.INI", false, ""},          // a file in the way
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateDirectoryPath(c.file), c.ok) << c.file;
    if (!c.folderMade.empty()) {
      EXPECT_TRUE(fs::is_directory(c.folderMade)) << c.file;
    }
  }
}

// Inside one operation a folder found is not looked at again; what is
// remembered is only a real folder, and only until the operation ends.
TEST(QueueNames, FolderLookBatchKeepsRealFoldersForOneOperationOnly) {
  QueueDataFolder folder;
  const std::string root = GetQSubDirectory();
  const std::string file = folder.path() + "store/day/hour/N.INI";
  const std::string linked = folder.path() + "elsewhere";
  ASSERT_TRUE(fs::create_directories(linked));
  {
    FolderLookBatch batch;
    ASSERT_TRUE(CreateDirectoryPath(file));
    ASSERT_TRUE(fs::is_directory(folder.path() + "store/day/hour"));
    // A queue folder that is a link is no queue folder, however often it is
    // asked for, even after a file path was made through it.
    fs::create_directory_symlink(linked, root + "MMSQ__linked");
    EXPECT_TRUE(CreateDirectoryPath(root + "MMSQ__linked/x.req"));
    EXPECT_EQ(GetQSubDirectory("MMSQ__linked"), root);
    EXPECT_EQ(GetQSubDirectory("MMSQ__linked"), root);
    EXPECT_EQ(GetQSubDirectory("MMSQ__"), root + "MMSQ__/");
  }
  // The next operation looks again: folders removed meanwhile are made anew.
  fs::remove_all(folder.path() + "store");
  fs::remove_all(root + "MMSQ__");
  {
    FolderLookBatch batch;
    EXPECT_TRUE(CreateDirectoryPath(file));
    EXPECT_TRUE(fs::is_directory(folder.path() + "store/day/hour"));
    EXPECT_EQ(GetQSubDirectory("MMSQ__"), root + "MMSQ__/");
    EXPECT_TRUE(fs::is_directory(root + "MMSQ__"));
  }
  fs::remove_all(root + "MMSQ__");
  EXPECT_EQ(GetQSubDirectory("MMSQ__"), root + "MMSQ__/");
  EXPECT_TRUE(fs::is_directory(root + "MMSQ__"));
}

// A queue walk removes an empty queue folder, and one holding only an
// unnamed draft looks empty: a create or publish that then finds the folder
// gone makes it again, even within an operation that already saw it.
TEST(QueueNames, FolderRemovedWithinABatchIsMadeAgain) {
  QueueDataFolder folder;
  FolderLookBatch batch;
  const std::string queue = GetQSubDirectory("MMSQ__walked");
  ASSERT_TRUE(fs::is_directory(queue));
  PendingFile draft = CreateQueueFile(queue, "REQ");
  ASSERT_TRUE(draft);
  ASSERT_TRUE(draft.Write("x"));
  ASSERT_EQ(::rmdir(queue.c_str()), 0) << std::strerror(errno);
  EXPECT_TRUE(draft.Publish());
  fs::remove_all(queue);
  const std::string file = folder.path() + "q/sub/A.REQ";
  ASSERT_TRUE(CreateDirectoryPath(file));
  fs::remove_all(folder.path() + "q/sub");
  EXPECT_TRUE(CreateFileWithRetry(file, O_WRONLY | O_CREAT | O_EXCL, 0644, 0, 100));
}

TEST(QueueNames, CreateFileWithRetryWaitsForTheHolder) {
  QueueDataFolder folder;
  std::string path = folder.path() + "USERS/bob/SMS-20240101.LOG";
  UniqueFd first = CreateFileWithRetry(path, O_RDWR | O_CREAT, 0666, LOCK_EX, 1000);
  ASSERT_TRUE(first);  // directories made on demand
  EXPECT_FALSE(CreateFileWithRetry(path, O_RDWR | O_CREAT, 0666, LOCK_EX, 300));  // held past the limit
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    first.reset();
  });
  EXPECT_TRUE(CreateFileWithRetry(path, O_RDWR | O_CREAT, 0666, LOCK_EX, 5000));
  release.join();
  // A file that cannot exist ends the attempts at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CreateFileWithRetry(folder.path() + "missing.txt", O_RDONLY, 0, 0, 5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// Threads of the process take turns on a locked file, each read-modify-write
// whole; a holder in the process past the limit ends the wait, and a hold of
// the file's flock from another open (as the centre's) is still waited for.
TEST(QueueNames, LockedFilesTakeTurnsAndStillHonourOtherHolders) {
  QueueDataFolder folder;
  const std::string path = folder.path() + "USERS/bob/2025.QTA";
  constexpr int kThreads = 8;
  constexpr uint32_t kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < kRounds; ++i) {
        LockedFile f = LockFileWithRetry(path, O_RDWR | O_CREAT, 0666, LOCK_EX, 30000);
        ASSERT_TRUE(f);
        uint32_t n = 0;
        (void)pread(f.get(), &n, sizeof n, 0);
        ++n;
        ASSERT_EQ(pwrite(f.get(), &n, sizeof n, 0), static_cast<ssize_t>(sizeof n));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  uint32_t total = 0;
  UniqueFd check(open(path.c_str(), O_RDONLY));
  ASSERT_EQ(pread(check.get(), &total, sizeof total, 0), static_cast<ssize_t>(sizeof total));
  EXPECT_EQ(total, kThreads * kRounds);

  LockedFile held = LockFileWithRetry(path, O_RDWR, 0666, LOCK_EX, 1000);
  ASSERT_TRUE(held);
  std::thread([&] { EXPECT_FALSE(LockFileWithRetry(path, O_RDWR, 0666, LOCK_EX, 100)); }).join();
  held.reset();

  UniqueFd other(open(path.c_str(), O_RDWR));
  ASSERT_EQ(flock(other.get(), LOCK_EX), 0);
  EXPECT_FALSE(LockFileWithRetry(path, O_RDWR, 0666, LOCK_EX, 100));
  other.reset();
  EXPECT_TRUE(LockFileWithRetry(path, O_RDWR, 0666, LOCK_EX, 100));
}

// Two processes create files at once, a third is killed half-way and started
// again: every file is whole and unique, none is lost, UID.DAT never goes back
// and the restarted writer never reuses an id of the killed one.
TEST(QueueNames, ConcurrentWritersAndKilledWriter) {
  QueueDataFolder folder;
  const std::string dir = folder.path() + "Q/";
  const int kCount = 1500;
  ASSERT_EQ(ReadUidFile(), 0u);

  pid_t a = Spawn(dir, "A", folder.path() + "A.log", kCount, false);
  pid_t b = Spawn(dir, "B", folder.path() + "B.log", kCount, false);
  pid_t c = Spawn(dir, "C", folder.path() + "C.log", 100000, true);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);

  uint32_t last = 0;
  bool backwards = false;
  auto watchUid = [&] {
    uint32_t v = ReadUidFile();
    if (v != 0 && last != 0 && static_cast<int32_t>(v - last) < 0) backwards = true;
    if (v != 0) last = v;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (Lines(ReadFileText(folder.path() + "C.log")).size() < 300 && std::chrono::steady_clock::now() < deadline) {
    watchUid();
    usleep(1000);
  }
  kill(c, SIGKILL);
  int status = 0;
  waitpid(c, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  pid_t c2 = Spawn(dir, "C2", folder.path() + "C2.log", 500, false);

  std::map<pid_t, bool> running = {{a, true}, {b, true}, {c2, true}};
  int left = 3;
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    watchUid();
    for (auto& [pid, alive] : running) {
      if (!alive) continue;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        alive = false;
        --left;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer exit " << status;
      }
    }
    usleep(1000);
  }
  for (auto& [pid, alive] : running)
    if (alive) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  ASSERT_EQ(left, 0) << "writers did not finish in time";
  watchUid();
  EXPECT_FALSE(backwards);

  std::map<std::string, std::string> owner;  // file -> writer
  uint32_t maxKilled = 0, minRestarted = 0xFFFFFFFF;
  for (const char* tag : {"A", "B", "C", "C2"}) {
    std::vector<std::string> names = Lines(ReadFileText(folder.path() + tag + ".log"));
    if (std::string(tag) == "A" || std::string(tag) == "B") {
      EXPECT_EQ(names.size(), static_cast<size_t>(kCount));
    }
    if (std::string(tag) == "C2") {
      EXPECT_EQ(names.size(), 500u);
    }
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(owner.emplace(names[i], tag).second) << names[i] << " logged twice";
      // Whole and written by the writer that logged it.
      EXPECT_EQ(ReadFileText(dir + names[i]),
                "[SMS]\r\nSubmittedBy=" + std::string(tag) + "\r\nPhoneNumber=" + std::to_string(i) + "\r\n");
      uint32_t id = IdOf(names[i]);
      if (std::string(tag) == "C") maxKilled = std::max(maxKilled, id);
      if (std::string(tag) == "C2") minRestarted = std::min(minRestarted, id);
    }
  }
  EXPECT_LT(maxKilled, minRestarted);
  EXPECT_GE(last, minRestarted);

  // Every queue file on disk is a logged one, except at most the killed
  // writer's last (published before it could log it); its temporary file, if
  // any, is invisible to the queue scan.
  size_t unlogged = 0, scanned = 0;
  QueueWalkState walk;
  for (int found = QueueFindFirst(walk, dir, "*.REQ"); found; found = QueueFindNext(walk)) {
    ++scanned;
    if (owner.count(walk.result) == 0) ++unlogged;
  }
  EXPECT_LE(unlogged, 1u);
  EXPECT_EQ(scanned, owner.size() + unlogged);
}
