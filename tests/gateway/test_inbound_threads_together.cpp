// Inbound threads against one another: with three pairs of threads scanning
// one inbound directory at once, every file is taken exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "gateway/routing/inbound_sms_thread.h"
#include "inbound_thread_fixture.h"

namespace inbound_test {
namespace {

using InboundThreadsTogether = InboundFixture;

TEST_F(InboundThreadsTogether, ManyFilesAreEachHandledOnce) {
  constexpr int kFiles = 10000;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "M%07d.in", i);
    Lay(name, "Sender=1\r\nPhoneNumber=2\r\nData=n" + std::to_string(i) + "\r\n");
  }
  std::atomic<size_t> completed{0};
  std::vector<std::thread> threads;
  for (int kind : {1, 2, 0, 2, 0, 2}) {
    threads.emplace_back([&, kind] {
      TwoWayConnection connection;
      for (int idle = 0; idle < 2;) {
        size_t n = InboundSMSPass(kind, connection);
        completed += n;
        idle = Files(Root(), ".in").empty() ? idle + 1 : 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(completed.load(), static_cast<size_t>(kFiles));
  auto copies = Files(Root(), ".SMS");
  ASSERT_EQ(copies.size(), static_cast<size_t>(kFiles));
  std::set<std::string> texts;
  for (auto& [path, text] : copies) texts.insert(Value(text, "Data"));
  EXPECT_EQ(texts.size(), static_cast<size_t>(kFiles));
  // Each file's completion is traced once, by whichever thread took it.
  std::string trace = Trace();
  EXPECT_EQ(CountOf(trace, "ThreadProcessInboundSMS:  Processing complete M"), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; i += 997) {
    char line[64];
    std::snprintf(line, sizeof line, "Processing complete M%07d.in...", i);
    EXPECT_EQ(CountOf(trace, line), 1u) << line;
  }
}

}  // namespace
}  // namespace inbound_test
