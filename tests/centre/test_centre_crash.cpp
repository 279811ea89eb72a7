// A centre killed with SIGKILL in the middle of its writing: eight threads
// write alert mails, MMSLog lines and route counts while Python's email
// package parses every mail in the outbound spool as it appears. No reader
// ever meets half a mail, every counter file is whole (1,464 bytes), every
// log line is whole, and no draft is left visible.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/centre_counters.h"
#include "platform/event_log.h"
#include "shared/queue/alerts.h"
#include "shared/queue/message_log.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kWriters = 8;
const std::string kAlertEnd = "END OF ALERT";

// The writing centre, in a forked child: it runs until it is killed.
[[noreturn]] void WriteUntilKilled(const std::string& readyFile) {
  SetEventLogSyslog(false);
  OpenMMSLog(false);
  InitCounters();
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      const std::string text = "Route down\n" + std::string(3000, static_cast<char>('a' + w)) + "\n" + kAlertEnd;
      for (unsigned n = 0;; ++n) {
        (void)SendAlertEMail(kAlertError, text);
        WriteMMSLog("MMSOUT", "VASP:r" + std::to_string(w), "+441", "+442", "OK", std::to_string(n), 1000 + n);
        AddRouteCounter("VASP:route" + std::to_string(n % 16), 1);  // new files keep being made
        if (w == 0 && n % 8 == 0) FlushRouteCounters();
      }
    });
  }
  WriteFileText(readyFile, "ready");
  for (;;) std::this_thread::sleep_for(1h);
}

TEST(CentreCrash, AKillLeavesOnlyWholeFiles) {
  QueueDataFolder folder;
  folder.Ini("TARSK", "AlertEMailRecip", "ops@example.com");
  const std::string spool = folder.path() + "PAVOOUT/";
  fs::create_directories(spool);
  const std::string ready = folder.path() + "ready";
  const pid_t centre = ::fork();
  ASSERT_GE(centre, 0);
  if (centre == 0) WriteUntilKilled(ready);

  // Python parses every mail of the spool as it appears, until told to stop.
  WriteFileText(folder.path() + "reader.py",
                "import email, os, sys, time\n"
                "from email.utils import parsedate_to_datetime\n"
                "spool, stop = sys.argv[1], sys.argv[2]\n"
                "seen, bad = set(), 0\n"
                "def check(path):\n"
                "    global bad\n"
                "    m = email.message_from_bytes(open(path, 'rb').read())\n"
                "    body = m.get_payload().splitlines()\n"
                "    ok = (m['To'] == m['X-PAVO-RCPT-TO'] == 'ops@example.com' and m['From']\n"
                "          and parsedate_to_datetime(m['Date']) and m['Subject'].endswith('ERROR')\n"
                "          and len(body) == 4 and body[2] == '" + kAlertEnd + "' and ' @ ' in body[3])\n"
                "    if not ok:\n"
                "        bad += 1\n"
                "        print('partial', path)\n"
                "while True:\n"
                "    last = os.path.exists(stop)\n"
                "    for name in os.listdir(spool):\n"
                "        if name.endswith('.RFC') and name not in seen:\n"
                "            seen.add(name)\n"
                "            check(os.path.join(spool, name))\n"
                "    if last: break\n"
                "    time.sleep(0.01)\n"
                "print('mails', len(seen), 'partial', bad)\n");
  const std::string stop = folder.path() + "stop";
  std::string readerOut;
  std::thread reader([&] {
    readerOut = RunCommand("python3 '" + folder.path() + "reader.py' '" + spool + "' '" + stop + "' 2>&1");
  });
  for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(50ms);
  // Long enough for many mails, files and flushes to be under way.
  std::this_thread::sleep_for(2s);
  ::kill(centre, SIGKILL);
  EXPECT_NE(test_support::WaitChild(centre, 30s), 0);
  WriteFileText(stop, "");
  reader.join();

  size_t mails = 0, partial = 1;
  ASSERT_EQ(std::sscanf(readerOut.c_str(), "mails %zu partial %zu", &mails, &partial), 2) << readerOut;
  EXPECT_GT(mails, 10u);
  EXPECT_EQ(partial, 0u) << readerOut;

  size_t counterFiles = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder.path())) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(name.find(".~wr"), std::string::npos) << "a draft left visible: " << e.path();
    if (e.path().extension() == ".CTR") {
      ++counterFiles;
      EXPECT_EQ(fs::file_size(e.path()), 1464u) << e.path();
    }
  }
  EXPECT_GT(counterFiles, 0u);
  for (const auto& e : fs::directory_iterator(GetPavoLogDirectory())) {
    const std::string log = ReadFileText(e.path().string());
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.ends_with("\r\n")) << "a line left half-written";
    EXPECT_EQ(CountOf(log, "\r\n"), CountOf(log, ",MMSOUT,VASP:r"));
  }
}

}  // namespace
