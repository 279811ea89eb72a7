// Benchmark of the pages served to phones without MMS: "SMS::" deliveries
// through DeliverMMSMessage (header file, text parts, two pages, pending
// record, code text) beside their floor, the same files published through
// platform/file_publish.h with one flush wait a delivery, the two timed in
// alternating rounds, with the device writes of each side; and previews made
// by ConvertImage beside ImageMagick's convert run directly on the same
// images. Built by bench/mmssms_pages.sh.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_threads.h"
#include "bench/device_writes.h"
#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "codec/wsp_numbers.h"
#include "platform/file_publish.h"
#include "platform/run_program.h"
#include "shared/image/image_tools.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"

namespace {

// An m-send-req with two utf-8 text parts of size octets each.
std::vector<uint8_t> SendReq(size_t size) {
  std::vector<uint8_t> b = {0x8C, 0x80, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x89, 0x01, 0x81,
                            0x96, 'B',  'e',  'n', 'c', 'h', 0x00, 0x84, 0xA3, 0x02};
  for (int part = 0; part < 2; ++part) {
    b.push_back(0x04);
    std::vector<uint8_t> length;
    EncodeUintvar(static_cast<uint32_t>(size), length);
    b.insert(b.end(), length.begin(), length.end());
    b.insert(b.end(), {0x03, 0x83, 0x81, 0xEA});
    for (size_t i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(i % 60 == 59 ? '\n' : 'a' + i % 26));
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t messages = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 200;
  const std::string images = argc > 2 ? argv[2] : "";
  const std::string tools = argc > 3 ? argv[3] : "";
  if (!tools.empty()) SetImageToolsForTests(tools);
  LoadCentreSettings(CentreStartSettings());
  const std::vector<uint8_t> pdu = SendReq(2000);
  const std::string queue = GetQSubDirectory("MMSQ__floor");
  const std::string text(2000, 't'), page(5000, 'p'), record(300, 'r'), request(300, 'q');
  // A busy centre has the folder of every code (AA/BB; the clean-up removes
  // only an emptied one), so neither side times the making of a folder that
  // is there in service: the code folders are made, and made durable, before
  // the clock starts. Each delivery still makes the one folder of its own
  // (its parts').
  const std::string codeRoot = GetMmsSmsDataDirectory();
  const auto codeFolders = [](unsigned code) {
    char folders[16];
    std::snprintf(folders, sizeof folders, "%02u/%02u/", code / 100 % 100, code % 100);
    return std::string(folders);
  };
  for (unsigned code = 0; code < 10000; ++code)
    if (!CreateDirectoryPath(codeRoot + codeFolders(code))) std::printf("(code folders not made)\n");
  if (const int folder = ::open(codeRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    (void)::syncfs(folder);
    ::close(folder);
  }
  uint32_t next = 1000000;
  for (unsigned threads : {1u, 8u}) {
    std::atomic<uint32_t> failed{0};
    // Distinct numbers: each delivery's base name is new, so no code is drawn twice.
    const auto engine = [&](uint32_t n) {
      std::vector<std::string> list = {"TO: +4477" + std::to_string(n) + "/TYPE=SMS::bench"};
      if (DeliverMMSMessage(list, 1, "", "+4930111", "", "127.0.0.1", "bench", n, "20261214/10/00000001", "id", 0,
                            0, pdu.data(), pdu.size(), {}, nullptr, "", "") != 1)
        ++failed;
    };
    // The floor's files go where the engine's go: into the folders of codes
    // spread as drawn codes are. In folders of their own they would share a
    // few block groups, and a sync would write fewer blocks a delivery.
    const auto floorFiles = [&](uint32_t n) {
      const std::string base = codeRoot + codeFolders(n * 2654435761u >> 7) + "f" + std::to_string(n);
      FlushTicket ticket = kNothingToFlush, t = kNothingToFlush;
      if (!CreateDirectoryPath(base + "/x")) ++failed;
      for (const auto& [name, data] : {std::pair{base + ".HDR", &record}, std::pair{base + "/a.txt", &text},
                                       std::pair{base + "/b.txt", &text}, std::pair{base + ".WML", &page},
                                       std::pair{base + ".HTM", &page}, std::pair{base + ".INI", &record},
                                       std::pair{queue + std::to_string(n) + ".req", &request}}) {
        if (!PublishNewFile(name, *data, &t)) ++failed;
        ticket = std::max(ticket, t);
      }
      if (!WaitForFlush(ticket)) ++failed;
    };
    // One untimed delivery of each side first: what a process does once
    // (its id store, logs and folders opened or made) belongs to no delivery.
    engine(next++);
    floorFiles(next++);
    int64_t engineWrites = 0, floorWrites = 0;
    const uint32_t engineFirst = next, floorFirst = next + messages;
    next += 2 * messages;
    const SideSeconds seconds = AlternatingRounds(
        messages, RoundSize(threads),
        [&](uint32_t from, uint32_t n) {
          return CountWrites(codeRoot, engineWrites, [&] { return Timed(threads, engineFirst + from, n, engine); });
        },
        [&](uint32_t from, uint32_t n) {
          return CountWrites(codeRoot, floorWrites, [&] { return Timed(threads, floorFirst + from, n, floorFiles); });
        });
    const double engineSeconds = seconds.first, floorSeconds = seconds.second;
    std::printf("SMS:: deliveries with pages (2 text parts), %u thread(s): engine %7.1f/s; floor %7.1f/s; ratio %.2f%s",
                threads, messages / engineSeconds, messages / floorSeconds, floorSeconds / engineSeconds,
                failed.load() != 0 ? " (calls failed)" : "");
    if (engineWrites >= 0 && floorWrites >= 0)
      std::printf("; device writes a delivery: engine %.1f, floor %.1f", static_cast<double>(engineWrites) / messages,
                  static_cast<double>(floorWrites) / messages);
    std::printf("\n");
    std::fflush(stdout);
  }
  if (!images.empty() && !tools.empty()) {
    const unsigned count = 40;
    const double ours = Timed(1, 0, count, [&](uint32_t n) {
      (void)ConvertImage(images + "in.jpg", images + "ours-" + std::to_string(n) + ".jpg", true, 80, 80);
    });
    const double direct = Timed(1, 0, count, [&](uint32_t n) {
      (void)RunProgram({tools + "convert", images + "in.jpg", "-resize", "80x80",
                        images + "direct-" + std::to_string(n) + ".jpg"});
    });
    if (!std::filesystem::exists(images + "ours-0.jpg") || !std::filesystem::exists(images + "direct-0.jpg"))
      std::printf("(previews were not made)\n");
    std::printf("previews 80x80 of a 1600x1200 JPEG: ConvertImage %6.1f/s; convert directly %6.1f/s; ratio %.2f\n",
                count / ours, count / direct, direct / ours);
  }
  return 0;
}
