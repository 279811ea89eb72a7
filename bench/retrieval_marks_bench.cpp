// Benchmark of retrieval marks with their reports: MarkMessageRetrieved on
// messages whose sender asked for a delivery report, beside its floor, the
// same two files (the status file rewritten whole, the report published
// new) with one flush wait a mark, the two timed in alternating rounds.
// Built and run by bench/delivery_engine.sh.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_threads.h"
#include "centre/core/centre_settings.h"
#include "centre/core/retrieval_marks.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "shared/mms/message_store.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

namespace {

std::string PathOf(uint32_t number) {
  char path[32];
  std::snprintf(path, sizeof path, "20261214/10/%08X", number);
  return path;
}

std::string StatusText(uint32_t number, const char* state) {
  return "[Message]\r\nSender=+4930111\r\nSubject=Benchmark\r\nDeliveryNotification=Yes\r\nOriginalMessageID=orig-" +
         std::to_string(number) + "\r\nSenderApplicID=app.s\r\n[Recipient Status]\r\n+4477001=" + state + "\r\n";
}

// The same file as Dorvane's changes.
std::vector<IniChange> StatusKeys(uint32_t number) {
  return {{"Message", "Sender", "+4930111"},
          {"Message", "Subject", "Benchmark"},
          {"Message", "DeliveryNotification", "Yes"},
          {"Message", "OriginalMessageID", "orig-" + std::to_string(number)},
          {"Message", "SenderApplicID", "app.s"},
          {"Recipient Status", "+4477001", "Pending"}};
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t marks = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 300;
  LoadCentreSettings(CentreStartSettings());
  const std::string store = GetPavoDataDirectory();
  uint32_t first = 0x100000;
  for (unsigned threads : {1u, 8u}) {
    std::atomic<uint32_t> failed{0};
    // The status files are there before the clock starts, written as the
    // engine writes them (through Dorvane's writer, which leaves the file's
    // lock file beside it for the retrieval to take).
    FlushTicket written = kNothingToFlush;
    for (uint32_t n = first; n < first + 2 * marks; ++n) {
      const std::string file = store + PathOf(n) + ".INI";
      FlushTicket t = kNothingToFlush;
      if (!CreateDirectoryPath(file) || IniWriteProfileStrings(file.c_str(), StatusKeys(n), nullptr, &t) == 0) ++failed;
      written = std::max(written, t);
    }
    if (!WaitForFlush(written)) ++failed;
    const auto mark = [&](uint32_t number) {
      std::string sender;
      MarkMessageRetrieved(PathOf(number) + ".MMS", "+4477001", &sender, {});
      if (sender.empty()) ++failed;
    };
    const std::string spool = GetProgramDataDirectory() + "PAVOIN/";
    const std::string report(760, 'r');
    const auto floorFiles = [&](uint32_t number) {
      FlushTicket ticket = kNothingToFlush, t = kNothingToFlush;
      if (!PublishFile(store + PathOf(number) + ".INI", StatusText(number, "Delivered"), &t)) ++failed;
      ticket = t;
      if (!PublishNewFile(spool + "floor-" + std::to_string(number) + ".RFC", report, &t)) ++failed;
      ticket = std::max(ticket, t);
      if (!WaitForFlush(ticket)) ++failed;
    };
    // Each side frees an inode a mark (the status file replaced).
    const uint32_t markFirst = first, floorFirst = first + marks;
    first += 2 * marks;
    const SideSeconds seconds = AlternatingRounds(
        marks, RoundSize(threads), [&](uint32_t from, uint32_t n) { return Timed(threads, markFirst + from, n, mark); },
        [&](uint32_t from, uint32_t n) { return Timed(threads, floorFirst + from, n, floorFiles); });
    const double engine = seconds.first, floor = seconds.second;
    std::printf("retrieval marks with their reports, %u thread(s): marks %7.1f/s; floor %7.1f/s; ratio %.2f%s\n",
                threads, marks / engine, marks / floor, floor / engine, failed.load() != 0 ? " (calls failed)" : "");
    std::fflush(stdout);
  }
  return 0;
}
