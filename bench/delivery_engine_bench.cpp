// Benchmark of the delivery engine: messages, recipients and files per
// second through DeliverMMSMessage (each call durable before it returns)
// beside its floor, a minimal loop publishing the same files (stored message,
// status record, one request per recipient) with one flush wait a message,
// timed in alternating rounds after one untimed message of each, with the
// device writes a message of each side.
// "N row KB RECIPIENTS THREADS [engine|floor]" runs one row (or one side of it). With "notify", only the calls whose notifications the script times to the
// SMSC through the gateway. Built by bench/delivery_engine.sh.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_threads.h"
#include "bench/device_writes.h"
#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "codec/wsp_numbers.h"
#include "platform/file_publish.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/pavo_settings.h"

namespace {

// An m-send-req with one text part of size octets.
std::vector<uint8_t> SendReq(size_t size) {
  std::vector<uint8_t> b = {0x8C, 0x80, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x89, 0x01, 0x81,
                            0x96, 'B',  'e',  'n', 'c', 'h', 0x00, 0x84, 0xB3, 0x01, 0x01};
  std::vector<uint8_t> length;
  EncodeUintvar(static_cast<uint32_t>(size), length);
  b.insert(b.end(), length.begin(), length.end());
  b.push_back(0x83);
  for (size_t i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
  return b;
}

// Runs work(number) for messages numbers from first on threads; the seconds taken.
std::string PathOf(uint32_t number) {
  char path[32];
  std::snprintf(path, sizeof path, "20261214/10/%08X", number);
  return path;
}

}  // namespace

// "notify N FIRST THREADS": N messages (numbers from FIRST) to one phone
// each, every notification one binary message queued for the gateway; prints
// the wall-clock milliseconds of the start and the end, and the calls failed.
int Notify(uint32_t messages, uint32_t first, unsigned threads) {
  const std::vector<uint8_t> pdu = SendReq(1024);
  const auto ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long start = ms();
  std::atomic<uint32_t> failed{0};
  (void)Timed(threads, first, messages, [&](uint32_t number) {
    std::vector<std::string> list = {"TO: +44770" + std::to_string(1000000 + number % 1000000) + "/TYPE=PLMN"};
    const std::string path = PathOf(number);
    if (DeliverMMSMessage(list, 1, "", "+4930111", "", "127.0.0.1", "bench", number, path, path, 0, 0, pdu.data(),
                          pdu.size(), {}, nullptr, "", "") != 1)
      ++failed;
  });
  std::printf("%lld %lld %u\n", start, static_cast<long long>(ms()), failed.load());
  return failed.load() == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  const uint32_t messages = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 200;
  CentreSettings& s = CentreStartSettings();
  LoadCentreSettings(s);
  const CentrePorts ports = ChooseCentrePorts(pavo::WebPort(), pavo::WebPortSSL(), false);
  s.webPort = ports.web;
  s.sslPort = ports.ssl;
  if (argc > 4 && std::string(argv[1]) == "notify")
    return Notify(static_cast<uint32_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)),
                  static_cast<unsigned>(std::atoi(argv[4])));
  // "row KB RECIPIENTS THREADS [engine|floor]": that row alone (or one side of it), to trace or time one case.
  const std::string only = argc > 6 ? argv[6] : "";
  std::vector<size_t> sizes = {30u * 1024, 300u * 1024};
  std::vector<unsigned> recipientCounts = {1u, 10u}, threadCounts = {1u, 4u, 16u};
  if (argc > 5 && std::string(argv[2]) == "row") {
    sizes = {static_cast<size_t>(std::atoi(argv[3])) * 1024};
    recipientCounts = {static_cast<unsigned>(std::atoi(argv[4]))};
    threadCounts = {static_cast<unsigned>(std::atoi(argv[5]))};
  }
  uint32_t first = 0x100000;
  // Rounds of each side in turn: on a disk without a journal a new file
  // costs more while recently freed inodes lie near (a run before this one,
  // the other side's files), so neither side goes first for a whole row.
  constexpr uint32_t kRounds = 4;
  for (size_t size : sizes) {
    const std::vector<uint8_t> pdu = SendReq(size);
    for (unsigned recipients : recipientCounts) {
      for (unsigned threads : threadCounts) {
        std::atomic<uint32_t> failed{0};
        const auto engineCall = [&](uint32_t number) {
          std::vector<std::string> list;
          for (unsigned r = 0; r < recipients; ++r) list.push_back("TO: +4477" + std::to_string(1000000 + r) + "/TYPE=PLMN");
          const std::string path = PathOf(number);
          if (DeliverMMSMessage(list, static_cast<int32_t>(list.size()), "", "+4930111", "", "127.0.0.1", "bench",
                                number, path, path, 0, 0, pdu.data(), pdu.size(), {}, nullptr, "", "") != 1)
            ++failed;
        };
        // The floor: the same files, published whole, one flush wait a message.
        const std::string store = GetPavoDataDirectory();
        const std::string queue = GetQSubDirectory("MMSQ__floor");
        const std::string status(600 + 80 * recipients, 's');
        const std::string request(400, 'r');
        const auto floorCall = [&](uint32_t number) {
          const std::string base = store + PathOf(number);
          FlushTicket ticket = kNothingToFlush, t = kNothingToFlush;
          if (!CreateDirectoryPath(base) ||
              !PublishNewFile(base + ".MMS", std::string_view(reinterpret_cast<const char*>(pdu.data()), pdu.size()), &t))
            ++failed;
          ticket = std::max(ticket, t);
          if (!PublishNewFile(base + ".INI", status, &t)) ++failed;
          ticket = std::max(ticket, t);
          for (unsigned r = 0; r < recipients; ++r) {
            if (!PublishNewFile(queue + std::to_string(number) + "-" + std::to_string(r) + ".req", request, &t)) ++failed;
            ticket = std::max(ticket, t);
          }
          if (!WaitForFlush(ticket)) ++failed;
        };
        // One untimed call of each side first: what a process does once (its
        // id store, logs and folders opened or made) belongs to no message.
        const uint32_t engineFirst = first, floorFirst = first + messages + 1;
        first += 2 * (messages + 1);
        if (only != "floor") engineCall(engineFirst + messages);
        if (only != "engine") floorCall(floorFirst + messages);
        int64_t engineWrites = 0, floorWrites = 0;
        const SideSeconds seconds = AlternatingRounds(
            messages, (messages + kRounds - 1) / kRounds,
            [&](uint32_t from, uint32_t count) {
              return only == "floor" ? 0.0 : CountWrites(store, engineWrites, [&] {
                return Timed(threads, engineFirst + from, count, engineCall);
              });
            },
            [&](uint32_t from, uint32_t count) {
              return only == "engine" ? 0.0 : CountWrites(store, floorWrites, [&] {
                return Timed(threads, floorFirst + from, count, floorCall);
              });
            });
        const double engine = seconds.first, floor = seconds.second;
        const double files = 2.0 + recipients;
        std::printf("%3zu KB, %2u recipient(s), %2u thread(s): engine %7.1f msg/s %8.1f recipients/s %8.1f files/s; "
                    "floor %7.1f msg/s; ratio %.2f%s",
                    size / 1024, recipients, threads, messages / engine, messages * recipients / engine,
                    messages * files / engine, messages / floor, floor / engine,
                    failed.load() != 0 ? " (calls failed)" : "");
        if (engineWrites >= 0 && floorWrites >= 0)
          std::printf("; device writes a message: engine %.1f, floor %.1f",
                      static_cast<double>(engineWrites) / messages, static_cast<double>(floorWrites) / messages);
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
