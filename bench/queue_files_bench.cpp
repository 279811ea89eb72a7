// Benchmark of the queue file floor under the gateway's throughput: creates
// (publishes whole: not durable, with a sync per file, and through the group
// flush with 1 and 16 writers), scans, loads and deletes N queue files, and
// does the same with bare system calls for the machine's floor. Built by
// bench/queue_files.sh.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(const char* step, size_t count, Clock::time_point start, const char* unit = "files") {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  printf("%-42s %8zu %-5s %8.3f s %10.0f %s/s\n", step, count, unit, seconds, count / seconds, unit);
}

enum class Durability { None, SyncEachFile, GroupFlush };

// count queue files into dir from `writers` threads at once.
bool CreateFiles(const std::string& dir, const std::string& body, size_t count, int writers, Durability durability) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    UniqueFd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (ok && next.fetch_add(1) < count) {
      PendingFile f = CreateQueueFile(dir, "req");
      bool done = f && f.Write(body) && f.Publish();
      if (done && durability == Durability::SyncEachFile) done = fdatasync(f.fd()) == 0 && fsync(folder.get()) == 0;
      if (done && durability == Durability::GroupFlush) done = WaitForFlush(f.ticket());
      if (!done) {
        fprintf(stderr, "create failed in %s\n", dir.c_str());
        ok = false;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < writers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100000;
  std::string base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
  std::string pattern = base + "/tarsk-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  std::string data = pattern + "/";
  setenv("TARSK_DATA", data.c_str(), 1);
  DorvaneResetForTests();
  std::string q = data + "Q/";
  std::string raw = data + "RAW/";
  std::filesystem::create_directories(q);
  std::filesystem::create_directories(raw);

  SMSMessageWriter w;
  w.Add(QueueKey::SubmittedBy, "HTTP 127.0.0.1");
  w.Add(QueueKey::SubmitUser, "bench");
  w.Add(QueueKey::PhoneNumber, "+447700900123");
  w.Add(QueueKey::Sender, "Bench");
  w.Add(QueueKey::Data, "Hello from the queue benchmark, a message of ordinary length.\nSecond line.");
  w.AddHex(QueueKey::Pid, 0);
  w.AddHex(QueueKey::Dcs, 0);
  w.Add(QueueKey::Binary, "0");
  const std::string body = w.text();

  auto t = Clock::now();
  if (!CreateFiles(q, body, n, 1, Durability::None)) return 1;
  Report("create + publish, not durable", n, t);

  t = Clock::now();
  size_t found = 0;
  QueueWalkState walk;
  for (int ok = QueueFindFirst(walk, q, "*.REQ"); ok; ok = QueueFindNext(walk)) ++found;
  Report("scan (QueueFindFirst/Next)", found, t);

  t = Clock::now();
  size_t loaded = 0;
  SMSMessageRecord* record = new SMSMessageRecord;
  for (int ok = QueueFindFirst(walk, q, "*.REQ"); ok; ok = QueueFindNext(walk)) {
    int fd = open((q + walk.result).c_str(), O_RDONLY);
    if (fd < 0) continue;
    LoadSMSMessage(fd, *record);
    close(fd);
    if (record->PhoneNumber[0] == '+') ++loaded;
  }
  delete record;
  Report("scan + open + LoadSMSMessage", loaded, t);

  t = Clock::now();
  size_t deleted = 0;
  for (int ok = QueueFindFirst(walk, q, "*.REQ"); ok; ok = QueueFindNext(walk))
    if (unlink((q + walk.result).c_str()) == 0) ++deleted;
  QueueFindClose(walk);
  Report("scan + delete", deleted, t);

  // The floor: the same work with bare system calls.
  t = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%08zX.req", i);
    int fd = open((raw + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || write(fd, body.data(), body.size()) < 0) return 1;
    close(fd);
  }
  Report("floor: open O_EXCL + write + close", n, t);
  t = Clock::now();
  size_t rawFound = 0;
  DIR* d = opendir(raw.c_str());
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++rawFound;
  closedir(d);
  Report("floor: readdir", rawFound, t);
  t = Clock::now();
  d = opendir(raw.c_str());
  size_t rawDeleted = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.' && unlink((raw + e->d_name).c_str()) == 0) ++rawDeleted;
  closedir(d);
  Report("floor: unlink", rawDeleted, t);

  // Publication that is durable, last: what the syncs leave the journal to
  // do would slow the steps above. A sync per file and the group flush with
  // one writer cost a sync per file, so they write fewer files.
  const size_t fewer = std::min<size_t>(n, 5000);
  std::string sync = data + "SYNC/";
  std::filesystem::create_directories(sync);
  UniqueFd folder(open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (syncfs(folder.get()) != 0) return 1;  // the steps above leave nothing for the first sync to do
  t = Clock::now();
  if (!CreateFiles(sync, body, fewer, 1, Durability::SyncEachFile)) return 1;
  Report("create + publish, sync per file", fewer, t);
  t = Clock::now();
  if (!CreateFiles(sync, body, fewer, 1, Durability::GroupFlush)) return 1;
  Report("create + publish, group flush, 1 writer", fewer, t);
  t = Clock::now();
  if (!CreateFiles(sync, body, n, 16, Durability::GroupFlush)) return 1;
  Report("create + publish, group flush, 16 writers", n, t);

  // A sync with nothing of ours to write: what each group flush costs at
  // least. Writers that each wait for their file before the next one can
  // publish at most (writers x syncs per second) files per second.
  constexpr size_t kSyncs = 200;
  t = Clock::now();
  for (size_t i = 0; i < kSyncs; ++i)
    if (syncfs(folder.get()) != 0) return 1;
  Report("floor: syncfs with nothing to write", kSyncs, t, "syncs");

  std::filesystem::remove_all(data);
  return 0;
}
