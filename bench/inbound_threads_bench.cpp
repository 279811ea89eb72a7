// Benchmark of the inbound threads: inbound files per second routed to a
// local account and kept as ".SMS", with 1 and 3 thread pairs, every file
// durable before its source goes; recombination of three-segment sets; and
// 2-way URL commands per second against a local HTTP server with
// 2WayKeepAlive on and off. Built and run by bench/inbound_threads.sh.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/gateway_threads.h"
#include "gateway/routing/inbound_routing.h"
#include "gateway/routing/inbound_segments.h"
#include "gateway/routing/inbound_sms_thread.h"
#include "outside/dorvane/dorvane.h"
#include "codec/gsm_alphabet.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string base;  // the benchmark's folder

void Fresh(const std::string& name) {
  std::string dir = base + name + "/";
  fs::remove_all(dir);
  fs::create_directories(dir + "SMS-IN");
  setenv("TARSK_DATA", dir.c_str(), 1);
  DorvaneResetForTests();
  ResetUniqueIDForTests();
  ForgetTarskStartSettings();
  SMSIniSetFilename((dir + "TARSK.INI").c_str());
  std::ofstream(dir + "TARSK.INI") << "[TARSK]\r\n[Inbound SMS Routing]\r\nacme=4477*\r\n";
  fs::create_directories(dir + "USERS/acme");
  std::ofstream(dir + "USERS/acme/RECV.FLG") << "";
  ForgetInboundRoutingCache();
  InitStatisticsCounters();
}

std::string Dir() { return std::string(getenv("TARSK_DATA")); }

void Lay(size_t n, const std::string& recipient) {
  std::string in = Dir() + "SMS-IN/";
  for (size_t i = 0; i < n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "B%08zX.in", i);
    std::ofstream(in + name, std::ios::binary)
        << "[SMS-IN]\r\nModemName=SMPP - bench\r\nSender=447700900" << i % 1000 << "\r\nPhoneNumber=" << recipient
        << "\r\nData=bench message " << i << "\r\n";
  }
}

void Report(const char* what, size_t n, Clock::time_point start, const char* unit) {
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  printf("%-58s %8zu %-8s %8.2f s %10.0f %s/s\n", what, n, unit, s, n / s, unit);
  fflush(stdout);
}

bool AnyInboundLeft() {
  QueueWalkState w;
  bool any = QueueFindFirst(w, GetSmsInDirectory(), "*.IN") != 0;
  QueueFindClose(w);
  return any;
}

// Runs the given kinds as the gateway runs its threads (a pass, and a wait
// on the thread's event when it completed nothing) until no ".in" is left;
// returns the files completed. Threads of kind 2 take no ".in": they idle
// beside the others as in the gateway.
size_t Drain(const std::vector<int>& kinds) {
  std::atomic<size_t> completed{0};
  std::atomic<bool> drained{false};
  std::vector<std::thread> workers, idlers;
  for (int kind : kinds) {
    auto& group = kind == 2 ? idlers : workers;
    group.emplace_back([&, kind] {
      TwoWayConnection connection;
      WakeEvent& wake = InboundWakeEvents[kind == 2 ? 1 : 0];
      for (;;) {
        size_t n = InboundSMSPass(kind, connection);
        completed += n;
        if (kind == 2 ? drained.load() : !AnyInboundLeft()) break;
        if (n == 0) wake.Wait(1000);
      }
    });
  }
  for (auto& t : workers) t.join();
  drained = true;
  InboundWakeEvents[1].Signal();
  for (auto& t : idlers) t.join();
  return completed;
}

void Routing(size_t n) {
  const std::vector<int> onePair = {1, 2}, threePairs = {1, 2, 0, 2, 0, 2};
  for (auto [label, kinds] : {std::pair{"1 pair", onePair}, std::pair{"3 pairs", threePairs}}) {
    for (auto [where, recipient] : {std::pair{"local account", "447712345"}, std::pair{"kept as .SMS", "9999"}}) {
      Fresh("routing");
      Lay(n, recipient);
      auto start = Clock::now();
      size_t done = Drain(kinds);
      char what[96];
      snprintf(what, sizeof what, "inbound files to %s, %s", where, label);
      Report(what, done, start, "files");
    }
  }
}

void Recombination(size_t sets) {
  Fresh("segments");
  std::string root = GetSmsInDirectory();
  for (size_t s = 0; s < sets; ++s) {
    for (unsigned n = 1; n <= 3; ++n) {
      char udh[16];
      snprintf(udh, sizeof udh, "050003%02X03%02X", static_cast<unsigned>(s & 0xFF), n);
      std::string sender = "4477" + std::to_string(s);
      std::ofstream(InboundSegmentFileName(root, sender, s & 0xFF, 3, n), std::ios::binary)
          << "[SMS-IN]\r\nSender=" << sender << "\r\nPhoneNumber=1\r\nUDH=" << udh
          << "\r\nData=" << PackGSM7Hex(UTF8ToGSM("segment " + std::to_string(n) + " of a long text"), 6)
          << "\r\nBinary=1\r\n";
    }
  }
  auto start = Clock::now();
  size_t built = RecombineSARMessages();
  Report("three-segment sets recombined", built, start, "sets");
}

void TwoWayCommands(size_t n, const std::string& url) {
  for (bool keepAlive : {true, false}) {
    Fresh("twoway");
    SMSIniWriteProfileString("TARSK", "ReceiveSMSCommand1", ("*\t" + url + "?from=@@SENDER@@&text=@@TEXT@@").c_str());
    TarskStartSettingsForTests().twoWayKeepAlive = keepAlive;
    Lay(n, "9999");
    auto start = Clock::now();
    size_t done = Drain({1});
    Report(keepAlive ? "2-way URL commands, 2WayKeepAlive on" : "2-way URL commands, 2WayKeepAlive off", done, start,
           "commands");
    size_t kept = 0;
    for (auto& e : fs::recursive_directory_iterator(Dir() + "SMS-IN"))
      if (e.path().extension() == ".SMS" || e.path().extension() == ".BAD") ++kept;
    if (kept != 0) printf("  (%zu messages kept as .SMS/.BAD: their command did not run)\n", kept);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s folder count [sets] [url commands] [url]\n", argv[0]);
    return 2;
  }
  base = std::string(argv[1]) + "/";
  size_t count = strtoul(argv[2], nullptr, 10);
  size_t sets = argc > 3 ? strtoul(argv[3], nullptr, 10) : 10000;
  size_t commands = argc > 4 ? strtoul(argv[4], nullptr, 10) : 5000;
  g_Trace.debug = false;
  // The trace echoes every line to standard error; the figures are on standard output.
  Routing(count);
  Recombination(sets);
  if (argc > 5) TwoWayCommands(commands, argv[5]);
  fs::remove_all(base);
  return 0;
}
