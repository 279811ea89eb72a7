// Tests of the bulk queue: jobs written the way the web interface writes them
// are expanded into queue and segment files; jobs still being written, due
// later or held by another thread are left alone; pacing holds the expansion;
// a crash in the middle of a job neither loses nor repeats recipients, and
// a list's place moves only past queue files whose sync has completed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/bulk_queue.h"
#include "platform/file_claim.h"
#include "platform/file_publish.h"
#include "shared/queue/counter_file.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/flush_seam.h"
#include "tests/test_support/local_time.h"

namespace fs = std::filesystem;

namespace {

// A job as the web interface writes it: the directory, BUILD.LCK created
// first and held, the optional delay flag, the templates, the lists (each
// published whole), and BUILD.LCK deleted at the end.
class JobWriter {
 public:
  JobWriter(const std::string& bulkDir, const std::string& name) : dir_(bulkDir + name + "/") {
    fs::create_directories(dir_);
    build_ = CreateExclusive(dir_ + "BUILD.LCK", true);
  }
  const std::string& dir() const { return dir_; }
  void Delay(const std::string& stamp) { WriteFileText(dir_ + "QDelay-" + stamp + ".FLG", ""); }
  void Template(unsigned k, const std::string& text) { WriteFileText(dir_ + "M" + std::to_string(k) + ".REQ", text); }
  void List(unsigned i, const std::string& lines) {
    char name[32];
    snprintf(name, sizeof name, "R%07u.BLK", i);
    ASSERT_TRUE(PublishNewFile(dir_ + name, lines));
  }
  // The writer dies: BUILD.LCK stays, held by nobody.
  void Abandon() { build_.reset(); }
  void Finish() {
    ::unlink((dir_ + "BUILD.LCK").c_str());
    build_.reset();
  }

 private:
  std::string dir_;
  UniqueFd build_;
};

class BulkQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TarskStartSettingsForTests().maxQDirEntries = 100000;
    bulk_ = GetBulkQDirectory();
    queue_ = GetQDirectory("", 0, nullptr);
  }

  // Every queue file below the queue root: name -> (directory, content).
  struct Queued {
    std::string directory;
    std::string content;
  };
  std::map<std::string, Queued> QueueFiles() {
    std::map<std::string, Queued> files;
    std::error_code ec;
    if (!fs::exists(queue_)) return files;
    for (auto& e : fs::recursive_directory_iterator(queue_, ec)) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      EXPECT_EQ(files.count(name), 0u) << "twice: " << name;
      files[name] = {e.path().parent_path().filename().string(), ReadFileText(e.path().string())};
    }
    return files;
  }

  QueueDataFolder folder_;
  std::string bulk_, queue_;
};

constexpr const char* kPart1 = "[SMS]\r\nSender=Shop\r\nData=Hello from part one\r\nUDH=0500030A0201\r\n";
constexpr const char* kPart2 = "[SMS]\r\nSender=Shop\r\nData=and part two\r\nUDH=0500030A0202";  // no line end

TEST_F(BulkQueueTest, JobBecomesQueueAndSegmentFiles) {
  const uint32_t gaugeBefore = GetStatisticsGauge(kCounterSMSQSize);
  JobWriter job(bulk_, "GW0000A001");
  job.Template(1, kPart1);
  job.Template(2, kPart2);
  job.List(1, "SAR-A-@@CTR@@.req=+447700900123;Route1\r\n  SAR-B-@@CTR@@.req=  +447700900124\r\n");
  job.List(2, "a line without an equals sign\nSAR-C-@@CTR@@.req=+447700900125;Route2\r../escape-@@CTR@@.req=+1\n");
  job.Finish();

  JobWriter single(bulk_, "GW0000A002");
  single.Template(1, "[SMS]\r\nData=one part\r\n");
  single.List(1, "GW0000BEEF.req=+15550001\nGW0000BEF0.req=+15550002");  // last line without an end
  single.Finish();

  EXPECT_EQ(ProcessBulkQueueOnce(time(nullptr)), 2);
  EXPECT_FALSE(fs::exists(job.dir()));
  EXPECT_FALSE(fs::exists(single.dir()));

  auto files = QueueFiles();
  struct Expect {
    const char* name;
    std::string content;
  };
  const std::string part2 = std::string(kPart2) + "\r\n";
  const Expect expected[] = {
      {"SAR-A-1.req", std::string(kPart1) + "PhoneNumber=+447700900123\r\nSMSCRoute=Route1\r\n"},
      {"SAR-A-2.req", part2 + "PhoneNumber=+447700900123\r\nSMSCRoute=Route1\r\n"},
      {"SAR-B-1.req", std::string(kPart1) + "PhoneNumber=+447700900124\r\n"},
      {"SAR-B-2.req", part2 + "PhoneNumber=+447700900124\r\n"},
      {"SAR-C-1.req", std::string(kPart1) + "PhoneNumber=+447700900125\r\nSMSCRoute=Route2\r\n"},
      {"SAR-C-2.req", part2 + "PhoneNumber=+447700900125\r\nSMSCRoute=Route2\r\n"},
      {"GW0000BEEF.req", "[SMS]\r\nData=one part\r\nPhoneNumber=+15550001\r\n"},
      {"GW0000BEF0.req", "[SMS]\r\nData=one part\r\nPhoneNumber=+15550002\r\n"},
  };
  ASSERT_EQ(files.size(), std::size(expected));  // nothing written outside the queue directories
  for (const Expect& e : expected) {
    ASSERT_EQ(files.count(e.name), 1u) << e.name;
    EXPECT_EQ(files[e.name].content, e.content) << e.name;
    EXPECT_EQ(files[e.name].directory.rfind("####", 0), 0u) << e.name;  // a fresh directory per list
  }
  EXPECT_EQ(files["SAR-A-1.req"].directory, files["SAR-B-2.req"].directory);
  EXPECT_NE(files["SAR-A-1.req"].directory, files["SAR-C-1.req"].directory);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSQSize) - gaugeBefore, 8u);

  // The queue reader sees recipient and route, the second part included.
  std::string path = queue_ + files["SAR-A-2.req"].directory + "/SAR-A-2.req";
  UniqueFd fd(::open(path.c_str(), O_RDONLY));
  SMSMessageRecord record;
  LoadSMSMessage(fd.get(), record);
  EXPECT_STREQ(record.PhoneNumber, "+447700900123");
  EXPECT_STREQ(record.SMSCRoute, "Route1");
  EXPECT_STREQ(record.UDH, "0500030A0202");
}

// A listed recipient is written as any writer writes it: escaped, so that it
// reads back as listed, and refused when longer than its field (the part is
// skipped, as a direct write refuses it) rather than cut to another number.
TEST_F(BulkQueueTest, RecipientsReadBackAsListed) {
  JobWriter job(bulk_, "GW0000A003");
  job.Template(1, "[SMS]\r\nData=x\r\n");
  job.List(1, "GW0000C001.req=12\\r3\r\nGW0000C002.req=" + std::string(150, '4') + "\r\nGW0000C003.req=5\r\n");
  job.Finish();
  EXPECT_EQ(ProcessBulkQueueOnce(time(nullptr)), 1);
  EXPECT_FALSE(fs::exists(job.dir()));
  auto files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["GW0000C001.req"].content, "[SMS]\r\nData=x\r\nPhoneNumber=12\\\\r3\r\n");
  SMSMessageRecord record{};
  ASSERT_TRUE(ParseSMSMessage(files["GW0000C001.req"].content, record));
  EXPECT_STREQ(record.PhoneNumber, "12\\r3");
  EXPECT_EQ(files["GW0000C003.req"].content, "[SMS]\r\nData=x\r\nPhoneNumber=5\r\n");
}

TEST_F(BulkQueueTest, ThePlaceMovesOnlyPastSyncedFiles) {
  const uint32_t gaugeBefore = GetStatisticsGauge(kCounterSMSQSize);
  JobWriter job(bulk_, "GW0000A009");
  job.Template(1, "[SMS]\r\nData=synced\r\n");
  job.List(1, "S1.req=+1\nS2.req=+2\nS3.req=+3\n");
  job.Finish();
  {
    test_support::FlushSeam failing(0, EIO);
    EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  }
  // The first file could not be synced: withdrawn, and the list's place has not moved.
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_TRUE(fs::exists(job.dir() + "R0000001.BLK"));
  EXPECT_EQ(ReadFileText(job.dir() + "R0000001.BLK.POS").substr(0, 24), "00000000000000000000 00 ");
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSQSize), gaugeBefore);

  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::Removed);
  auto files = QueueFiles();
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files["S1.req"].content, "[SMS]\r\nData=synced\r\nPhoneNumber=+1\r\n");
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSQSize) - gaugeBefore, 3u);
}

TEST_F(BulkQueueTest, DelayedJobWaitsForItsMinute) {
  JobWriter job(bulk_, "GW0000B001");
  job.Delay("205001010000");
  job.Template(1, "[SMS]\r\nData=new year\r\n");
  job.List(1, "GW0000C001.req=+15550003\r\n");
  job.Finish();

  const time_t before = LocalTime(2049, 12, 31, 23, 59, 59);
  EXPECT_EQ(ProcessBulkJob(job.dir(), before), BulkJobOutcome::NotDue);
  EXPECT_EQ(ProcessBulkQueueOnce(before), 0);
  EXPECT_TRUE(fs::exists(job.dir() + "QDelay-205001010000.FLG"));
  EXPECT_FALSE(fs::exists(job.dir() + "LOCK.LCK"));
  EXPECT_TRUE(QueueFiles().empty());

  EXPECT_EQ(ProcessBulkQueueOnce(LocalTime(2050, 1, 1, 0, 0, 0)), 1);
  EXPECT_EQ(QueueFiles().count("GW0000C001.req"), 1u);

  // A flag without twelve digits does not hold a job back.
  JobWriter odd(bulk_, "GW0000B002");
  odd.Delay("soon");
  odd.Template(1, "[SMS]\r\nData=x\r\n");
  odd.List(1, "GW0000C002.req=+15550004\r\n");
  odd.Finish();
  EXPECT_EQ(ProcessBulkJob(odd.dir(), time(nullptr)), BulkJobOutcome::Removed);
  EXPECT_EQ(QueueFiles().count("GW0000C002.req"), 1u);
}

TEST_F(BulkQueueTest, JobBeingWrittenIsExpandedButNotRemoved) {
  JobWriter job(bulk_, "GW0000D001");
  job.Template(1, "[SMS]\r\nData=growing\r\n");
  job.List(1, "GW0000D101.req=+15550101\r\n");
  // A list the writer is still writing: held, and its last line unfinished.
  std::string held = job.dir() + "R0000002.BLK";
  UniqueFd holder(::open(held.c_str(), O_RDWR | O_CREAT, 0666));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  ASSERT_EQ(::write(holder.get(), "GW0000D102.req=+155501", 22), 22);

  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  EXPECT_TRUE(fs::exists(job.dir() + "BUILD.LCK"));
  EXPECT_FALSE(fs::exists(job.dir() + "R0000001.BLK"));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(job.dir() + "LOCK.LCK"));
  auto files = QueueFiles();
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count("GW0000D101.req"), 1u);

  // Released with the line still unfinished: taken only up to the last line end.
  ASSERT_EQ(::write(holder.get(), "02\r\nGW0000D103.req=+155501", 26), 26);
  holder.reset();
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  files = QueueFiles();
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["GW0000D102.req"].content, "[SMS]\r\nData=growing\r\nPhoneNumber=+15550102\r\n");

  // The writer ends the line and finishes: the rest is written and the job goes.
  ASSERT_TRUE(fs::exists(held));
  { std::ofstream(held, std::ios::app) << "03\r\n"; }
  job.Finish();
  EXPECT_EQ(ProcessBulkQueueOnce(time(nullptr)), 1);
  EXPECT_FALSE(fs::exists(job.dir()));
  files = QueueFiles();
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files["GW0000D103.req"].content, "[SMS]\r\nData=growing\r\nPhoneNumber=+15550103\r\n");
}

// A writer that keeps its newest list open and appends to it without
// holding it: what it adds after a pass is still written, and nothing twice.
TEST_F(BulkQueueTest, ListStillOpenForAppendingLosesNoLaterLine) {
  JobWriter job(bulk_, "GW0000D201");
  job.Template(1, "[SMS]\r\nData=appended\r\n");
  const std::string first = job.dir() + "R0000001.BLK", second = job.dir() + "R0000002.BLK";
  auto append = [](const UniqueFd& fd, const std::string& text) {
    ASSERT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  UniqueFd list(::open(first.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666));  // nothing in it yet
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  EXPECT_TRUE(fs::exists(first));

  append(list, "GW0000D301.req=+15550301\r\nGW0000D302.req=+15550302\r\n");
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  EXPECT_EQ(QueueFiles().size(), 2u);
  EXPECT_TRUE(fs::exists(first));
  append(list, "GW0000D303.req=+15550303\r\n");
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  EXPECT_EQ(QueueFiles().size(), 3u);

  // The writer closes it and starts its next list: the first one is complete.
  list.reset(::open(second.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666));
  append(list, "GW0000D304.req=+15550304\r\n");
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  EXPECT_FALSE(fs::exists(first));
  append(list, "GW0000D305.req=+15550305\r\n");
  list.reset();
  job.Finish();
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::Removed);

  auto files = QueueFiles();  // counts every name once
  EXPECT_EQ(files.size(), 5u);
  for (const char* name : {"GW0000D301.req", "GW0000D302.req", "GW0000D303.req", "GW0000D304.req", "GW0000D305.req"})
    EXPECT_EQ(files.count(name), 1u) << name;
}

// A queue file path is at most 260 characters; a longer one is skipped, not cut.
TEST_F(BulkQueueTest, QueueFilePathLongerThan260IsSkipped) {
  TarskStartSettingsForTests().separateUserQueues = false;  // the target directory is the queue root
  ASSERT_LT(queue_.size() + 10, 260u);
  const std::string fits = std::string(260 - queue_.size() - 4, 'F') + ".req";
  const std::string tooLong = std::string(261 - queue_.size() - 4, 'L') + ".req";
  JobWriter job(bulk_, "GW0000D401");
  job.Template(1, "[SMS]\r\nData=x\r\n");
  job.List(1, tooLong + "=+15550401\r\n" + fits + "=+15550402\r\n");
  job.Finish();
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::Removed);
  auto files = QueueFiles();
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count(fits), 1u);
}

TEST_F(BulkQueueTest, AbandonedBuildLockAndMissingTemplates) {
  // A writer that died: BUILD.LCK left behind but held by nobody.
  JobWriter dead(bulk_, "GW0000E001");
  dead.Template(1, "[SMS]\r\nData=x\r\n");
  dead.List(1, "GW0000E101.req=+15550201\r\n");
  dead.Abandon();
  ASSERT_TRUE(fs::exists(dead.dir() + "BUILD.LCK"));
  // A job without any template cannot be sent; it is dropped, but only
  // once its writer has let go.
  JobWriter empty(bulk_, "GW0000E002");
  empty.List(1, "GW0000E102.req=+15550202\r\n");

  EXPECT_EQ(ProcessBulkJob(dead.dir(), time(nullptr)), BulkJobOutcome::Removed);
  EXPECT_EQ(ProcessBulkJob(empty.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  EXPECT_TRUE(fs::exists(empty.dir() + "R0000001.BLK"));
  empty.Finish();
  EXPECT_EQ(ProcessBulkJob(empty.dir(), time(nullptr)), BulkJobOutcome::Removed);
  auto files = QueueFiles();
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count("GW0000E101.req"), 1u);
}

TEST_F(BulkQueueTest, ExistingQueueFileIsNeverReplaced) {
  TarskStartSettingsForTests().separateUserQueues = false;  // every list writes into the queue root
  WriteFileText(queue_ + "SAR-X-2.req", "queued earlier");

  JobWriter job(bulk_, "GW0000F001");
  job.Template(1, "[SMS]\r\nData=one\r\n");
  job.Template(2, "[SMS]\r\nData=two\r\n");
  job.List(1, "SAR-W-@@CTR@@.req=+15550300\r\nSAR-X-@@CTR@@.req=+15550301\r\nSAR-Y-@@CTR@@.req=+15550302\r\n");
  job.Finish();

  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::InProgress);
  auto files = QueueFiles();
  EXPECT_EQ(files["SAR-X-2.req"].content, "queued earlier");
  EXPECT_EQ(files.count("SAR-W-2.req"), 1u);
  EXPECT_EQ(files.count("SAR-X-1.req"), 1u);
  EXPECT_EQ(files.count("SAR-Y-1.req"), 0u);  // the list waits at the taken name

  // Once the earlier file has been sent, the list goes on where it stopped.
  fs::remove(queue_ + "SAR-X-2.req");
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::Removed);
  files = QueueFiles();
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(files["SAR-X-2.req"].content, "[SMS]\r\nData=two\r\nPhoneNumber=+15550301\r\n");
}

TEST_F(BulkQueueTest, HeldJobIsLeftToItsHolderAndThreadsShareJobsWithoutOverlap) {
  JobWriter job(bulk_, "GW0000G001");
  job.Template(1, "[SMS]\r\nData=x\r\n");
  job.List(1, "GW0000G101.req=+15550401\r\n");
  job.Finish();
  UniqueFd other(::open((job.dir() + "LOCK.LCK").c_str(), O_RDWR | O_CREAT, 0666));
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::Busy);
  EXPECT_TRUE(QueueFiles().empty());
  other.reset();  // a stale LOCK.LCK of a dead thread does not hold the job
  EXPECT_EQ(ProcessBulkJob(job.dir(), time(nullptr)), BulkJobOutcome::Removed);

  // Three threads on twelve jobs of many lists: every recipient once.
  std::set<std::string> expected = {"GW0000G101.req"};
  for (int j = 0; j < 12; ++j) {
    char name[32];
    snprintf(name, sizeof name, "GW0001%04X", j);
    JobWriter w(bulk_, name);
    w.Template(1, "[SMS]\r\nData=a\r\n");
    w.Template(2, "[SMS]\r\nData=b\r\n");
    for (unsigned l = 1; l <= 6; ++l) {
      std::string lines;
      for (int r = 0; r < 10; ++r) {
        char line[64];
        snprintf(line, sizeof line, "SAR-J%02dL%uR%02d-@@CTR@@.req=+1555%02d%u%02d\r\n", j, l, r, j, l, r);
        lines += line;
        for (int k = 1; k <= 2; ++k) {
          snprintf(line, sizeof line, "SAR-J%02dL%uR%02d-%d.req", j, l, r, k);
          expected.insert(line);
        }
      }
      w.List(l, lines);
    }
    w.Finish();
  }
  std::atomic<int> removed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int pass = 0; pass < 50 && removed.load() < 12; ++pass) removed += ProcessBulkQueueOnce(time(nullptr));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(removed.load(), 12);
  std::set<std::string> seen;
  for (auto& [name, q] : QueueFiles()) seen.insert(name);
  EXPECT_EQ(seen, expected);
}

TEST_F(BulkQueueTest, ExpansionWaitsWhileTargetDirectoryIsHalfFull) {
  g_Trace.debug = true;
  SetDebugLogName("BULKTEST", folder_.path());
  TarskSettings& s = TarskStartSettingsForTests();
  s.maxQDirEntries = 4;  // wait at 2 files
  s.separateUserQueues = false;
  JobWriter job(bulk_, "GW0000H001");
  job.Template(1, "[SMS]\r\nData=x\r\n");
  job.List(1, "GW0000H101.req=+15550501\r\nGW0000H102.req=+15550502\r\n");
  job.List(2, "GW0000H103.req=+15550503\r\n");
  job.Finish();

  std::atomic<bool> done{false};
  std::thread worker([&] {
    ProcessBulkJob(job.dir(), time(nullptr));
    done = true;
  });
  auto waitFor = [](auto condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  };
  const std::string log = folder_.path() + "BULKTEST.LOG";
  EXPECT_TRUE(waitFor([&] { return ReadFileText(log).find("Waiting on q directory") != std::string::npos; }));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(QueueFiles().count("GW0000H103.req"), 0u);
  // A link takes the files: the second list follows.
  fs::remove(queue_ + "GW0000H101.req");
  fs::remove(queue_ + "GW0000H102.req");
  EXPECT_TRUE(waitFor([&] { return done.load(); }));
  worker.join();
  EXPECT_NE(ReadFileText(log).find("Done waiting on q directory"), std::string::npos);
  EXPECT_EQ(QueueFiles().count("GW0000H103.req"), 1u);
  g_Trace.debug = false;
  SetDebugLogName("SMSDEBUG");
}

// A child expands a big job and is killed with SIGKILL in the middle; what it
// wrote is taken away (as links would send it), and the job is run again.
// Every recipient's parts must exist exactly once over both runs, except the
// recipient being written at the kill, whose parts may come twice.
TEST_F(BulkQueueTest, CrashInTheMiddleLosesAndRepeatsNothing) {
  constexpr int kLists = 4, kPerList = 1500;
  JobWriter job(bulk_, "GW0000K001");
  job.Template(1, "[SMS]\r\nData=first\r\n");
  job.Template(2, "[SMS]\r\nData=second\r\n");
  for (int l = 1; l <= kLists; ++l) {
    std::string lines;
    for (int r = 0; r < kPerList; ++r) {
      char line[64];
      snprintf(line, sizeof line, "SAR-%d%04d-@@CTR@@.req=+1%d%04d\r\n", l, r, l, r);
      lines += line;
    }
    job.List(static_cast<unsigned>(l), lines);
  }
  job.Finish();

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ProcessBulkJob(job.dir(), time(nullptr));
    ::_exit(0);
  }
  // Kill once the second list is under way, however long the first takes
  // (every file waits for its sync, slow on a busy disk); only a child that
  // ends by itself first fails the test.
  bool killed = false;
  int status = 0;
  while (!killed && ::waitpid(child, &status, WNOHANG) == 0) {
    if (!fs::exists(job.dir() + "R0000001.BLK") && fs::exists(job.dir() + "R0000002.BLK.POS")) {
      ::kill(child, SIGKILL);
      killed = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (killed) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(killed && WIFSIGNALED(status)) << "the child finished before it could be killed";

  std::map<std::string, int> written;
  for (auto& [name, q] : QueueFiles()) ++written[name];
  std::error_code ec;
  for (auto& e : fs::directory_iterator(queue_, ec)) fs::remove_all(e.path(), ec);  // "sent"
  ASSERT_GT(written.size(), 0u);
  ASSERT_LT(written.size(), static_cast<size_t>(kLists * kPerList * 2));

  for (int pass = 0; pass < 5 && fs::exists(job.dir()); ++pass) ProcessBulkJob(job.dir(), time(nullptr));
  EXPECT_FALSE(fs::exists(job.dir()));
  for (auto& [name, q] : QueueFiles()) {
    ++written[name];
    EXPECT_EQ(q.content.find("PhoneNumber=+1" + name.substr(4, 5) + "\r\n") != std::string::npos, true) << name;
  }

  std::set<std::string> repeatedRecipients;
  for (int l = 1; l <= kLists; ++l)
    for (int r = 0; r < kPerList; ++r)
      for (int k = 1; k <= 2; ++k) {
        char name[32];
        snprintf(name, sizeof name, "SAR-%d%04d-%d.req", l, r, k);
        auto it = written.find(name);
        ASSERT_NE(it, written.end()) << "lost: " << name;
        if (it->second > 1) repeatedRecipients.insert(std::string(name).substr(0, 9));
        EXPECT_LE(it->second, 2) << name;
      }
  EXPECT_LE(repeatedRecipients.size(), 1u);
}

}  // namespace
