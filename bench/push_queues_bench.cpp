// The centre's queues against their floors. Each row times its two sides in
// alternating rounds (which side goes first turns each round), over fresh
// entry files prepared and flushed outside the timed region, the same number
// and sizes for both: datagrams from IPNOTIFY (reports, then notifications
// awaiting retrieval) against a minimal loop over the same entry files, and
// VASP entries of the hand-off against the same files (the entry's two and
// the message's status file) published and flushed by a minimal loop. Each
// round is printed; a row's ratio is the median of its rounds' ratios, so
// one slow round cannot swing it; the descriptors a side let go are closed
// before the next side is prepared. The push proxy queue is timed a pass at a
// time for the script, which alternates it with ab.
// Usage: push_queues_bench local <entries a round> <rounds> [ip|vasp]   (TARSK_DATA names the folder;
//          both row groups unless one is named)
//        push_queues_bench pap <entries> <sink port>   (one timed pass, after one untimed push; its rate,
//          and its processor time a push)
//        push_queues_bench pap-body <file>   (the body of one push, its Content-Type printed)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "centre/core/message_status.h"
#include "centre/core/pap_push.h"
#include "centre/core/push_queues.h"
#include "centre/core/vasp_handoff.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/http/wap_push_sender.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string PushHex() {
  std::vector<uint8_t> pdu(120, 0x41);
  pdu[0] = 0x8C;
  pdu[1] = 0x82;
  return UpperHex(pdu);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void EmptyFolder(const std::string& dir) {
  std::error_code error;
  for (const auto& f : std::filesystem::directory_iterator(dir, error)) std::filesystem::remove_all(f.path(), error);
}

// Everything written so far on the folder's file system made durable, so
// that neither side's timing pays for what was prepared before it.
void Settle(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::syncfs(fd);
    ::close(fd);
  }
}

// Descriptors the process holds open now.
size_t OpenDescriptors() {
  std::error_code error;
  size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}

// Waits, off the clock, until the descriptors a side let go are closed, so
// that no side's preparation or timing pays for what the side before it left
// behind: the queue hands its spent files to the background closers, whose
// last closes free the files' blocks (and wait for the device's discards)
// after its pass, while the loop closes its own before it returns. A few
// descriptors may stay for good (the push socket, the flush's handle).
void AwaitClosesSince(size_t before) {
  constexpr size_t kStaying = 16;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (OpenDescriptors() > before + kStaying && std::chrono::steady_clock::now() < limit)
    ::usleep(1000);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A side of a row: prepares its round outside the clock, then runs it and
// gives its rate (0 when it failed).
struct Side {
  const char* name;
  std::function<bool()> prepare;
  std::function<double()> run;
};

// Rounds of a row's sides, the first side listed being ours; in each round
// the sides take turns, the round's first side moving on by one each round.
// Prints each round and gives the median rate of every side and the median
// of the rounds' ratios of ours to each other side.
struct RowFigures {
  std::vector<double> rates;
  std::vector<double> ratios;  // ratios[i]: ours to side i (ratios[0] is 1)
};

std::optional<RowFigures> RunRounds(const char* row, std::vector<Side>& sides, int rounds) {
  std::vector<std::vector<double>> rates(sides.size()), ratios(sides.size());
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> got(sides.size());
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(r)) % sides.size();
      const size_t open = OpenDescriptors();
      if (!sides[i].prepare()) return std::nullopt;
      got[i] = sides[i].run();
      if (got[i] <= 0) return std::nullopt;
      AwaitClosesSince(open);
    }
    std::printf("  %s round %d:", row, r + 1);
    for (size_t i = 0; i < sides.size(); ++i) {
      rates[i].push_back(got[i]);
      ratios[i].push_back(got[0] / got[i]);
      std::printf("  %s %8.1f/s", sides[i].name, got[i]);
    }
    for (size_t i = 1; i < sides.size(); ++i) std::printf("  ratio %.2f", got[0] / got[i]);
    std::printf("\n");
  }
  RowFigures f;
  for (size_t i = 0; i < sides.size(); ++i) {
    f.rates.push_back(Median(rates[i]));
    f.ratios.push_back(Median(ratios[i]));
  }
  return f;
}

// A minimal loop over the IP notification entries: the folder listed, each
// file read, its datagram sent from the same socket, then the file deleted
// (a report) or rewritten whole with its first attempt (a notification), and
// one flush of the folder for the pass, as the queue's. Its descriptors are
// closed after the timing, as the queue closes the last descriptor of a
// spent file in the background (that close waits for the device where freed
// blocks are discarded). The rate of the loop.
double MinimalEntryLoop(bool report) {
  const std::string dir = GetIPNotifyDirectory();
  std::vector<int> open;
  const auto start = std::chrono::steady_clock::now();
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return 0;
  int sent = 0;
  while (const dirent* d = ::readdir(folder)) {
    const std::string name = d->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ipn") != 0) continue;
    const std::string path = dir + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    open.push_back(fd);
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text);
    std::optional<IPNotifyEntry> entry = ParseIPNotifyFile(std::string_view(text, got > 0 ? got : 0));
    if (!entry || entry->retryCount != 0) continue;
    (void)SendWAPPushDatagram("127.0.0.1", OctetsFromHex(entry->pushData));
    ++sent;
    if (report) {
      (void)::unlink(path.c_str());
    } else {
      entry->retryCount = 1;
      entry->firstAttemptTime = entry->lastRetryTime = "20240101120000";
      (void)PublishFile(path, FormatIPNotifyFile(*entry));
    }
  }
  (void)::syncfs(::dirfd(folder));
  ::closedir(folder);
  const double rate = sent / Seconds(start);
  for (int fd : open) ::close(fd);
  return rate;
}

// The IP rows: reports (each sent once, its entry deleted) and notifications
// awaiting retrieval (each sent, its entry rewritten with its first attempt),
// the queue's pass against the minimal loop over the same fresh entries. The
// datagrams sent from memory are timed once a row beside them.
bool IPRows(int count, int rounds) {
  const std::string store = GetPavoDataDirectory() + "20240101/12/0A1B2C3D.INI";
  if (!CreateDirectoryPath(store) || !PublishFile(store, "[Recipient Status]\r\n+447700900123=Pending\r\n")) return false;
  const std::string dir = GetIPNotifyDirectory();
  for (const bool report : {true, false}) {
    IPNotifyEntry e;
    e.phoneNumber = "+447700900123";
    e.originalRecipient = e.phoneNumber;
    e.pushData = PushHex();
    if (!report) e.messageId = "20240101/12/0A1B2C3D";
    auto prepare = [&] {
      EmptyFolder(dir);
      for (int i = 0; i < count; ++i)
        if (!QueueIPNotifyFile(e).valid()) return false;
      Settle(dir);
      return true;
    };
    std::vector<Side> sides = {
        {"queue", prepare,
         [&] {
           const auto start = std::chrono::steady_clock::now();
           ProcessIPNotifyQueueOnce();
           return count / Seconds(start);
         }},
        {"minimal loop", prepare, [&] { return MinimalEntryLoop(report); }},
    };
    const char* row = report ? "ip reports      " : "ip notifications";
    const std::optional<RowFigures> f = RunRounds(row, sides, rounds);
    if (!f) return false;
    EmptyFolder(dir);
    const std::vector<uint8_t> pdu = OctetsFromHex(e.pushData);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) (void)SendWAPPushDatagram("127.0.0.1", pdu);
    const double floor = count / Seconds(start);
    std::printf("%s: %8.1f datagrams/s  minimal loop over the files %8.1f/s  ratio %.2f (goal 0.8; median of %d rounds' "
                "ratios); sent from memory %8.1f/s\n",
                row, f->rates[0], f->rates[1], f->ratios[1], rounds, floor);
  }
  return true;
}

// A hand-off as the delivery engine makes it: within the call's one look at
// the settings files and at each folder, both ended before the flush wait.
FlushTicket EngineHandOff(const VASPHandOffRequest& r) {
  IniReadBatch settings;
  FolderLookBatch folders;
  return HandOffToServiceProviders(r).ticket;
}

// The VASP row: entries of the hand-off, each waited for, against the same
// files published with one flush wait an entry. A hand-off of an m-send-req
// also rewrites the message's status file; the floor without it is timed
// beside. Each side starts from an empty queue folder.
bool VASPRow(int count, int rounds) {
  const std::vector<uint8_t> message = {0x8C, 0x80, 0x98, 'T', 0x00, 0x8D, 0x90, 0x89, 0x01, 0x81, 0x84, 0xA3};
  std::vector<std::string> recipients = {"+447700900123/TYPE=VASP:routeA"};
  VASPHandOffRequest r;
  r.recipients = recipients;
  r.pdu = message;
  r.messagePath = "20240101/12/0A1B2C3D";
  r.submitter = "localsystem-bench";
  r.sender = "+4930111";
  r.hostName = "mms.example";
  const std::string profile = FormatVASPProfile(r, recipients);
  const std::vector<uint8_t> built = BuildVASPMessage(r);
  const std::string statusFile = MessageStatusFilePath(r.messagePath).value_or("");
  // One untimed hand-off: the status file as the engine leaves it, and the
  // process's one-time work out of the rounds.
  if (!WaitForFlush(EngineHandOff(r))) return false;
  const std::string statusText = FileText(statusFile);
  const std::string root = GetVASPQRootDirectory();
  const std::string dir = root + "floor/";
  auto prepare = [&] {
    EmptyFolder(root);
    if (!CreateDirectoryPath(dir + "x")) return false;
    Settle(root);
    return true;
  };
  auto floorLoop = [&](bool withStatus) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X", i);
      FlushTicket a = kNothingToFlush, b = kNothingToFlush, c = kNothingToFlush;
      if (!PublishNewFile(dir + name + ".INI", profile, &a) ||
          !PublishNewFile(dir + name + ".MMS",
                          std::string_view(reinterpret_cast<const char*>(built.data()), built.size()), &b) ||
          (withStatus && !PublishFile(statusFile, statusText, &c)) || !WaitForFlush(std::max({a, b, c})))
        return 0.0;
    }
    return count / Seconds(begin);
  };
  std::vector<Side> sides = {
      {"engine", prepare,
       [&] {
         const auto begin = std::chrono::steady_clock::now();
         for (int i = 0; i < count; ++i)
           if (!WaitForFlush(EngineHandOff(r))) return 0.0;
         return count / Seconds(begin);
       }},
      {"floor", prepare, [&] { return floorLoop(true); }},
      {"floor without the status file", prepare, [&] { return floorLoop(false); }},
  };
  const std::optional<RowFigures> f = RunRounds("vasp", sides, rounds);
  if (!f) return false;
  std::printf("vasp entries:     %8.1f entries/s   floor %8.1f/s  ratio %.2f (goal 0.7; median of %d rounds' ratios); "
              "floor without the status file %8.1f/s  ratio %.2f\n",
              f->rates[0], f->rates[1], f->ratios[1], rounds, f->rates[2], f->ratios[2]);
  return true;
}

const PPGQueueEntry kPush{"+447700900123", "application/vnd.wap.mms-message", "x-wap-application:mms.ua", PushHex()};

// Processor time so far, in microseconds: user and system, of the calling
// thread or (who RUSAGE_SELF) of all the process's threads.
struct CPUTime {
  double user = 0, system = 0;
};
CPUTime CPUTimeOf(int who) {
  rusage u {};
  (void)::getrusage(who, &u);
  const auto micro = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return {micro(u.ru_utime), micro(u.ru_stime)};
}

// A timed pass: its rate, and its processor time a push (less bound to the
// machine's load than the rate), of the queue's thread and of the process,
// the latter with the closes of the spent files, wherever they fell.
struct PassFigures {
  double rate = 0;
  CPUTime thread, process;
};

// One pass of the push proxy queue over count fresh entries, after one
// untimed push (the process's one-time work).
PassFigures PPGPass(int count) {
  if (!QueuePPGEntry(kPush).valid()) return {};
  ProcessPPGQueueOnce();
  for (int i = 0; i < count; ++i)
    if (!QueuePPGEntry(kPush).valid()) return {};
  Settle(GetPPGQueueDirectory());
  const size_t open = OpenDescriptors();
  const CPUTime thread = CPUTimeOf(RUSAGE_THREAD), process = CPUTimeOf(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  ProcessPPGQueueOnce();
  PassFigures f;
  f.rate = count / Seconds(start);
  const CPUTime threadAfter = CPUTimeOf(RUSAGE_THREAD);
  AwaitClosesSince(open);
  const CPUTime processAfter = CPUTimeOf(RUSAGE_SELF);
  f.thread = {(threadAfter.user - thread.user) / count, (threadAfter.system - thread.system) / count};
  f.process = {(processAfter.user - process.user) / count, (processAfter.system - process.system) / count};
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 3 && mode == "pap-body") {
    // The body the queue posts for one push, and its Content-Type, for ab to post the same.
    const std::vector<uint8_t> content = OctetsFromHex(PushHex());
    const std::string boundary = PAPBoundary(1);
    const std::string body =
        PAPBody(boundary, PAPControlDocument(1, "mms.example", "+447700900123", ""), "application/vnd.wap.mms-message",
                "x-wap-application:mms.ua", std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(body.data(), 1, body.size(), f) != body.size() || std::fclose(f) != 0) return 1;
    for (const auto& [name, value] : PAPHeaderLines(PAPTarget{"127.0.0.1", 80, "pap"}, boundary, "", "", body.size()))
      if (name == "Content-Type") std::printf("%s\n", value.c_str());
    return 0;
  }
  if (argc == 4 && mode == "pap") {
    PavoIniWriteProfileString("WAPPPG", "URL", ("127.0.0.1:" + std::string(argv[3]) + "/pap").c_str());
    const PassFigures f = PPGPass(std::atoi(argv[2]));
    if (f.rate <= 0) return 1;
    std::printf("push proxy queue: %8.1f pushes/s\n", f.rate);
    std::printf("processor time a push: queue thread %.1f us user %.1f us system, process %.1f us user %.1f us system\n",
                f.thread.user, f.thread.system, f.process.user, f.process.system);
    return 0;
  }
  if ((argc == 4 || argc == 5) && mode == "local") {
    const int count = std::atoi(argv[2]);
    const int rounds = std::atoi(argv[3]);
    const std::string only = argc == 5 ? argv[4] : "";
    if (count <= 0 || rounds <= 0) return 2;
    PavoIniWriteProfileString("IPNotify", "+447700900123", "127.0.0.1");
    PavoIniWriteProfileString("PAVO", "EnableBulkVASPQ", "No");
    if (only != "vasp" && !IPRows(count, rounds)) return 1;
    // The VASP entries are waited for one by one: a quarter as many a round.
    if (only != "ip" && !VASPRow(std::max(1, count / 4), rounds)) return 1;
    return 0;
  }
  return 2;
}
