// Benchmark of a message's status-file writes and of reservations. Status:
// per message the create, one append of ten recipients and ten marks, then
// one wait for them all to be durable, on 1 and 16 threads, beside two
// floors: the same final bytes published once with the group flush (the
// goal's floor), and written with an fsync of the file and its folder (what
// one durable file costs on this disk). The status writes and the goal's
// floor run in alternating rounds after one untimed message of each; each
// round is printed, and the row's ratio is the median of the rounds' ratios,
// so one round slowed by the machine does not move it. Reservations: reserve
// and give back one message through SubmissionFiles on 16 threads in two
// processes, a multimedia user beside a gateway account. Built by
// bench/status_files.sh.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_threads.h"
#include "centre/core/message_status.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/accounts/submission_files.h"
#include "shared/mms/message_store.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

using Clock = std::chrono::steady_clock;

namespace {

// Numbers spread over the day's 24 hour folders, as a day's messages are.
std::string PathOf(uint32_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "20260101/%02u/%08X", number % 24, number);
  return text;
}

bool OneMessage(const std::string& path) {
  FlushTicket ticket = kNothingToFlush;
  std::string file;
  {
    // The create and the append come in one delivery call, which looks at
    // each settings file and folder once.
    IniReadBatch settings;
    FolderLookBatch folders;
    MessageStatus status;
    status.sender = "+4930111/TYPE=PLMN";
    status.subject = "Benchmark subject";
    status.originalMessageID = "orig-1";
    if (!WriteMessageStatus(path, status, &ticket)) return false;
    GatheredStatus gathered;
    for (int r = 0; r < 10; ++r) {
      const std::string recipient = "+49301110" + std::to_string(r);
      if (!gathered.Add(StatusSection::kRecipientStatus, recipient, "Pending") ||
          !gathered.Add(StatusSection::kRecipientMMSVersion, recipient, "1.2"))
        return false;
    }
    if (AppendMessageStatus(path, gathered, &ticket) != AppendStatus::kAppended) return false;
    file = *MessageStatusFilePath(path);
  }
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
  const int messages = argc > 1 ? std::atoi(argv[1]) : 500;  // per round of each side
  // "status" or "floor" [threads]: that side alone (one thread unless said), to trace or count one side.
  const std::string only = argc > 2 ? argv[2] : "";
  DorvaneResetForTests();
  // Every hour folder the rows write to, made before any timing.
  for (int hour = 0; hour < 24; ++hour) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "20260101/%02d", hour);
    std::filesystem::create_directories(GetPavoDataDirectory() + folder);
  }
  (void)OneMessage(PathOf(99));
  const std::string finalBytes = [] {
    std::string text;
    FILE* f = std::fopen(MessageStatusFilePath(PathOf(99))->c_str(), "rb");
    char buf[4096];
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    if (f) std::fclose(f);
    return text;
  }();
  // Rounds of each side in turn: on a disk without a journal a new file costs
  // more while recently freed inodes lie near, and the machine's load moves,
  // so neither side gets a whole row's luck.
  constexpr uint32_t kRounds = 5;
  uint32_t first = 0x100000;
  for (unsigned threads : {1u, 16u}) {
    const uint32_t perRound = static_cast<uint32_t>(std::max(1, messages));
    std::atomic<bool> ok{true};
    const auto status = [&](uint32_t number) {
      if (!OneMessage(PathOf(number))) ok = false;
    };
    const auto floor = [&](uint32_t number) {
      if (!OneFloor(PathOf(number), finalBytes)) ok = false;
    };
    const uint32_t statusFirst = first, floorFirst = first + kRounds * perRound + 1;
    first += 2 * (kRounds * perRound + 1);
    // One untimed message of each first: what a process does once belongs to no message.
    if (only == "status" || only == "floor") {
      const unsigned onlyThreads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u;
      const double seconds = only == "status" ? Timed(onlyThreads, statusFirst, perRound, status)
                                              : Timed(onlyThreads, statusFirst, perRound, floor);
      std::printf("%s, %u threads: %.0f messages/s%s\n", only.c_str(), onlyThreads, perRound / seconds,
                  ok ? "" : " (A WRITE FAILED)");
      return 0;
    }
    status(statusFirst + kRounds * perRound);
    floor(floorFirst + kRounds * perRound);
    double statusSeconds = 0.0, floorSeconds = 0.0;
    std::vector<double> ratios;
    for (uint32_t round = 0; round < kRounds; ++round) {
      const double s = Timed(threads, statusFirst + round * perRound, perRound, status);
      const double f = Timed(threads, floorFirst + round * perRound, perRound, floor);
      statusSeconds += s;
      floorSeconds += f;
      ratios.push_back(f / s);
      std::printf("  round %u, %2u threads: status %8.0f messages/s, floor %8.0f/s, ratio %.2f\n", round + 1, threads,
                  perRound / s, perRound / f, f / s);
    }
    std::sort(ratios.begin(), ratios.end());
    const double statusRate = kRounds * perRound / statusSeconds;
    const double synced =
        Rate(static_cast<int>(threads), static_cast<int>(std::max(1u, perRound / threads)), [&](int t, int i) {
          return OneSyncedFloor(PathOf(first + static_cast<uint32_t>(t << 16 | i)), finalBytes);
        });
    first += 1u << 21;
    if (!ok) std::printf("A WRITE FAILED: the next figure is not a measurement\n");
    std::printf("status files, %2u threads: %8.0f messages/s, floor (group flush) %8.0f/s, ratio %.2f (goal 0.7); "
                "fsync per file %8.0f/s, ratio %.2f\n",
                threads, statusRate, kRounds * perRound / floorSeconds, ratios[kRounds / 2], synced,
                statusRate / synced);
    std::fflush(stdout);
  }
  const int per = messages * 2;
  const double user = ReserveRate(ChargedAccount::MMSUser("+4930111"), per);
  const double gateway = ReserveRate(ChargedAccount::Gateway("bench"), per);
  std::printf("reservations, 16 threads in 2 processes: multimedia user %8.0f/s, gateway account %8.0f/s, ratio %.2f (goal 0.8)\n",
              user, gateway, user / gateway);
  return 0;
}
