// Benchmark of a message's status-file writes and of reservations. Status:
// per message the create, one append of ten recipients and ten marks, then
// one wait for them all to be durable, on 1 and 16 threads, beside two
// floors: the same final bytes published once with the group flush (the
// goal's floor), and written with an fsync of the file and its folder (what
// one durable file costs on this disk). Reservations: reserve and give back one
// message through SubmissionFiles on 16 threads in two processes, a
// multimedia user beside a gateway account. Built by bench/status_files.sh.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/message_status.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/accounts/submission_files.h"
#include "shared/mms/message_store.h"
#include "shared/queue/queue_directory.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string PathOf(int thread, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "20260101/%02d/%08X", thread % 24, static_cast<unsigned>(thread << 20 | i));
  return text;
}

bool OneMessage(const std::string& path) {
  MessageStatus status;
  status.sender = "+4930111/TYPE=PLMN";
  status.subject = "Benchmark subject";
  status.originalMessageID = "orig-1";
  FlushTicket ticket = kNothingToFlush;
  if (!WriteMessageStatus(path, status, &ticket)) return false;
  GatheredStatus gathered;
  for (int r = 0; r < 10; ++r) {
    const std::string recipient = "+49301110" + std::to_string(r);
    if (!gathered.Add(StatusSection::kRecipientStatus, recipient, "Pending") ||
        !gathered.Add(StatusSection::kRecipientMMSVersion, recipient, "1.2"))
      return false;
  }
  if (AppendMessageStatus(path, gathered, &ticket) != AppendStatus::kAppended) return false;
  const std::string file = *MessageStatusFilePath(path);
  for (int r = 0; r < 10; ++r) {
    const std::vector<IniChange> mark = {{"Recipient Status", "+49301110" + std::to_string(r), std::string("Delivered")}};
    uint64_t t = kNothingToFlush;
    if (IniWriteProfileStrings(file.c_str(), mark, nullptr, &t) == 0) return false;
    ticket = t;
  }
  return WaitForFlush(ticket);
}

// The floor: the same final file published once and flushed.
bool OneFloor(const std::string& path, const std::string& bytes) {
  const std::string file = *MessageStatusFilePath(path);
  FlushTicket ticket = kNothingToFlush;
  return PublishFile(file, bytes, &ticket) && WaitForFlush(ticket);
}

// The other floor: the same file written, synced and linked, its folder synced.
bool OneSyncedFloor(const std::string& path, const std::string& bytes) {
  const std::string file = *MessageStatusFilePath(path);
  const std::string folder = file.substr(0, file.rfind('/'));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ok = ok && dir >= 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  return ok;
}

template <typename Fn>
double Rate(int threads, int perThread, Fn fn) {
  std::atomic<bool> ok{true};
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i)
        if (!fn(t, i)) ok = false;
    });
  for (auto& th : pool) th.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) std::printf("A WRITE FAILED: the next figure is not a measurement\n");
  return threads * perThread / seconds;
}

// Reservations per second of two processes of 8 threads each.
double ReserveRate(const ChargedAccount& account, int perThread) {
  const auto start = Clock::now();
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    if (child == 0) {
      (void)Rate(8, perThread, [&](int, int) {
        SubmissionFiles call(account);
        std::string refusal;
        return call.Reserve(1, nullptr, refusal);  // given back as the call ends unfinished
      });
      ::_exit(0);
    }
  }
  for (pid_t child : children) ::waitpid(child, nullptr, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return 16.0 * perThread / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
  DorvaneResetForTests();
  // Every hour folder the rows write to, made before any timing.
  for (int hour = 0; hour < 24; ++hour) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "20260101/%02d", hour);
    std::filesystem::create_directories(GetPavoDataDirectory() + folder);
  }
  (void)OneMessage(PathOf(99, 0));
  const std::string finalBytes = [] {
    std::string text;
    FILE* f = std::fopen(MessageStatusFilePath(PathOf(99, 0))->c_str(), "rb");
    char buf[4096];
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    if (f) std::fclose(f);
    return text;
  }();
  for (int threads : {1, 16}) {
    const int per = std::max(1, messages / threads);
    const double status = Rate(threads, per, [](int t, int i) { return OneMessage(PathOf(t, i)); });
    const double floor =
        Rate(threads, per, [&](int t, int i) { return OneFloor(PathOf(t + 32, i), finalBytes); });
    const double synced =
        Rate(threads, per, [&](int t, int i) { return OneSyncedFloor(PathOf(t + 64, i), finalBytes); });
    std::printf("status files, %2d threads: %8.0f messages/s, floor (group flush) %8.0f/s, ratio %.2f (goal 0.7); "
                "fsync per file %8.0f/s, ratio %.2f\n",
                threads, status, floor, status / floor, synced, status / synced);
  }
  const int per = messages * 5;
  const double user = ReserveRate(ChargedAccount::MMSUser("+4930111"), per);
  const double gateway = ReserveRate(ChargedAccount::Gateway("bench"), per);
  std::printf("reservations, 16 threads in 2 processes: multimedia user %8.0f/s, gateway account %8.0f/s, ratio %.2f (goal 0.8)\n",
              user, gateway, user / gateway);
  return 0;
}
