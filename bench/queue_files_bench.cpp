// Benchmark of the queue file floor under the gateway's throughput: creates
// (publishes whole), scans, loads and deletes N queue files, and does the same
// with bare system calls for the machine's floor. Built by bench/queue_files.sh.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_names.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(const char* step, size_t files, Clock::time_point start) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  printf("%-34s %8zu files %8.3f s %10.0f files/s\n", step, files, seconds, files / seconds);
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
  w.Add("SubmittedBy", "HTTP 127.0.0.1");
  w.Add("SubmitUser", "bench");
  w.Add("PhoneNumber", "+447700900123");
  w.Add("Sender", "Bench");
  w.Add("Data", "Hello from the queue benchmark, a message of ordinary length.\nSecond line.");
  w.AddHex("pid", 0);
  w.AddHex("dcs", 0);
  w.Add("Binary", "0");
  const std::string body = w.text();

  auto t = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    PendingFile f = CreateQueueFile(q, "req");
    if (!f || !f.Write(body) || !f.Publish()) {
      fprintf(stderr, "create failed at %zu\n", i);
      return 1;
    }
  }
  Report("create + write + publish", n, t);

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

  std::filesystem::remove_all(data);
  return 0;
}
