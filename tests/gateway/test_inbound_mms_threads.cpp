// Several inbound threads unpack messages at once: each message keeps its own
// header file and part directory, and no part lands in another's. Built with
// ThreadSanitizer in the concurrency run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/wap/inbound_mms.h"
#include "tests/test_support/mms_pdu_bytes.h"

namespace fs = std::filesystem;
using namespace mms_bytes;

namespace {

TEST(InboundMMSThreads, EachMessageKeepsItsOwnFiles) {
  QueueDataFolder data;
  constexpr int kThreads = 4, kEach = 15;
  std::vector<std::vector<std::string>> paths(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &paths] {
      for (int i = 0; i < kEach; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        // Every message names its parts alike: only the part directory keeps them apart.
        const Bytes headers = Bytes{0x9E, 0x8E} + Text("image.jpg");
        const Bytes pdu = Bytes{0x8C, 0x84, 0x98} + Text(tag) + Bytes{0x84, 0xB3, 0x02} + Uintvar(headers.size()) +
                          Uintvar(tag.size()) + headers + Octets(tag) + Uintvar(headers.size()) +
                          Uintvar(tag.size()) + headers + Octets(tag);
        std::string path;
        if (ParseInboundMMS("", {}, std::span<const uint8_t>(pdu), &path)) paths[t].push_back(path);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> headerFiles;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(paths[t].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
      const std::string tag = std::to_string(t) + "-" + std::to_string(i);
      const std::string& path = paths[t][i];
      headerFiles.insert(path);
      EXPECT_NE(ReadFileText(path).find("Transaction-id: " + tag + "\r\n"), std::string::npos) << path;
      const std::string dir = path.substr(0, path.size() - 4) + "/";
      EXPECT_EQ(ReadFileText(dir + "image.jpg"), tag);
      EXPECT_EQ(ReadFileText(dir + "image1.jpg"), tag);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
  }
  EXPECT_EQ(headerFiles.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
