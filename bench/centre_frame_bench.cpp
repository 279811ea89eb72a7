// Benchmark of the centre's log and counter writers beside the gateway's on
// the same disk: MMSLog lines against WriteSMSOutLog lines, and route counter
// adds (the centre's counter set, "PAVOROUTE--" files) against AddLinkCounter,
// from 1 and 16 threads. Prints per second and the ratio centre/gateway.
// Built by bench/centre_frame.sh.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Calls work(thread, i) count times in all from `threads` threads; calls per second.
double Rate(size_t count, int threads, const std::function<void(int, size_t)>& work) {
  std::atomic<size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t)
    all.emplace_back([&, t] {
      for (size_t i; (i = next.fetch_add(1)) < count;) work(t, i);
    });
  for (auto& thread : all) thread.join();
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three rounds, the two sides taking turns: the figures of one
// round move with whatever else the machine does meanwhile.
std::pair<double, double> BestOfThree(const std::function<double()>& centre, const std::function<double()>& gateway) {
  double c = 0, g = 0;
  for (int round = 0; round < 3; ++round) {
    c = std::max(c, centre());
    g = std::max(g, gateway());
  }
  return {c, g};
}

void Row(const char* what, int threads, double centre, double gateway) {
  std::printf("%-28s %2d thread(s)  centre %10.0f/s  gateway %10.0f/s  ratio %.2f\n", what, threads, centre, gateway,
              centre / gateway);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  CounterSet centre(PavoCounterKinds(), "PAVOROUTE--");
  centre.Init(GetPrivateDataDirectory());
  InitStatisticsCounters();
  OpenMMSLog(false);
  OpenSMSOutLog();
  for (int threads : {1, 16}) {
    const auto [mmsLog, outLog] = BestOfThree(
        [&] {
          return Rate(count, threads, [](int t, size_t i) {
            WriteMMSLog("MMSOUT", "VASP:route", "+447900000001", "+447900000002", "OK", std::to_string(i), 1024 + t);
          });
        },
        [&] {
          return Rate(count, threads, [](int t, size_t i) {
            (void)WriteSMSOutLog(std::to_string(i), "VASP:route", "+447900000002", "OK", false, 0, 0, {}, {}, {},
                                 {}, std::to_string(t));
          });
        });
    Row("log lines", threads, mmsLog, outLog);
    const auto [routeAdds, linkAdds] = BestOfThree(
        [&] {
          // Adds are cheap: ten times as many, so a round lasts long enough to measure.
          return Rate(count * 10, threads,
                      [&centre](int t, size_t) { centre.AddLink("VASP:route" + std::to_string(t % 4), 1); });
        },
        [&] {
          return Rate(count * 10, threads,
                      [](int t, size_t) { AddLinkCounter("SMPP - link" + std::to_string(t % 4), 1); });
        });
    Row("route / link counter adds", threads, routeAdds, linkAdds);
  }
  centre.Close();
  CloseStatisticsCounters();
  CloseMMSLog();
  CloseSMSOutLog();
  return 0;
}
