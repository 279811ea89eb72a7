// What others can put into the gateway's folders. Planted entries (links to
// outside files and folders, planted ".ERR" and ".LCK" links, a FIFO, a link
// to a device, folders named like queue files) go through every queue
// reader (link thread, start-up count, delayed and bulk queues,
// housekeeping) and the built gateway; afterwards nothing outside was opened,
// read or changed, and each entry was named once in the trace. Damaged queue
// files end in the quarantine folder with one log line each; a recipient
// with no digits fails without being submitted.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "gateway/core/bulk_queue.h"
#include "gateway/core/delay_queue.h"
#include "gateway/core/housekeeping.h"
#include "gateway/core/queue_quarantine.h"
#include "shared/frame/status_area.h"
#include "gateway/links/failed_message.h"
#include "gateway/links/link_thread.h"
#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "platform/status_area.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "tests/gateway/fake_link_branch.h"
#include "tests/gateway/link_process_util.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/outside_folder.h"
#include "tests/test_support/peers.h"

namespace fs = std::filesystem;
using test_support::OutsideFolder;

namespace {

// Link threads with the trace on and the SMSC's status 0x45 final.
class QueueSafetyTest : public LinkThreadTest {
 protected:
  void SetUp() override {
    LinkThreadTest::SetUp();
    g_Trace.debug = true;
    SetDebugLogName("SMSDEBUG", data_->path());
    Ini("TARSK", "Modem1", "HTTP - one");
    Ini("TARSK", "SMPPRejectErrorCodes", "0x45");
  }
  void TearDown() override {
    LinkThreadTest::TearDown();
    g_Trace.debug = false;
    SetDebugLogName("SMSDEBUG");
  }
  // Runs link 1 until done holds, then three more whole passes.
  void RunLinkUntil(const std::function<bool()>& done) {
    stop_ = false;
    StartLink(1);
    EXPECT_TRUE(WaitFor(done));
    EXPECT_TRUE(WaitForPasses(3));
    StopAll();
  }
  std::string Trace() { return ReadFileText(data_->path() + "SMSDEBUG.LOG"); }
};

// ---- Planted entries ---------------------------------------------------------------------

enum class Plant { Link, Fifo, Folder };

struct Planted {
  const char* where;   // relative to the data folder
  Plant plant;
  const char* target;  // a link's target: relative to the outside folder, or absolute
  bool traced;         // named once in the trace ("Skipped <path>: ...")
  EntryKind after;     // what stands there when the readers are done
};

TEST_F(QueueSafetyTest, PlantedEntriesLeaveEverythingOutsideAlone) {
  OutsideFolder outside;
  outside.Decoy("decoy.txt", "not a message, keep me\n");
  outside.Decoy("message.req", "[SMS]\r\nPhoneNumber=447700900666\r\nData=from outside\r\n");
  outside.Decoy("folder/x.req", "[SMS]\r\nPhoneNumber=447700900667\r\nData=from an outside folder\r\n");
  outside.Decoy("errcopy.txt", "an outside file a failed copy must not replace\n");
  outside.Decoy("lock.txt", "an outside file a lock must not write\n");
  outside.Decoy("delay/20000101/0000/D1.req", "[SMS]\r\nPhoneNumber=447700900668\r\n");
  outside.Decoy("list.txt", "R1.req=447700900669\r\n");
  outside.Decoy("joblock.txt", "an outside file a job lock must not hold\n");
  outside.Decoy("bulkjob/M1.REQ", "[SMS]\r\nData=outside job\r\n");
  outside.Decoy("bulkjob/R0000001.BLK", "R2.req=447700900670\r\n");

  const std::string bulk = GetBulkQDirectory();
  using K = EntryKind;
  // A link in the queue root is named by the pass that lists the root, even
  // where the gateway later puts its own file (".ERR", ".LCK").
  const Planted planted[] = {
      {"Q/QA07.req", Plant::Link, "decoy.txt", true, K::Link},
      {"Q/QA08.req", Plant::Link, "message.req", true, K::Link},
      {"Q/QSUBLINK", Plant::Link, "folder", true, K::Link},
      {"Q/acct/QC01.req", Plant::Link, "message.req", true, K::Link},
      {"Q/QB01.ERR", Plant::Link, "errcopy.txt", true, K::File},       // the failed message's copy
      {"Q/SAR-X-1F.LCK", Plant::Link, "lock.txt", true, K::Missing},   // the segments' lock, gone with them
      {"Q/QF01.req", Plant::Fifo, "", true, K::Special},
      {"Q/QZ01.req", Plant::Link, "/dev/zero", true, K::Link},
      {"Q/acct/x.req", Plant::Folder, "", true, K::Directory},
      {"Q/x.req", Plant::Folder, "", false, K::Directory},  // in the root a folder is an account's queue
      {"Q/QOLD.ERR", Plant::Link, "decoy.txt", true, K::Link},  // housekeeping deletes old copies, not links
      {"Q/DELAYQ/20000101/0001", Plant::Link, "delay/20000101/0000", false, K::Link},  // a minute never entered
      {"Q/acct2", Plant::Link, "folder", true, K::Link},  // a delayed message's account queue
      {"SMS-IN/IN01.in", Plant::Link, "message.req", true, K::Link},
      {"BULKQ/JOB1/R0000001.BLK", Plant::Link, "list.txt", true, K::Missing},  // goes with its finished job
      {"BULKQ/JOB1/LOCK.LCK", Plant::Link, "joblock.txt", false, K::Missing},  // replaced by the job's claim
      {"BULKQ/JOB2", Plant::Link, "bulkjob", true, K::Link},
  };
  for (const Planted& p : planted) {
    std::string path = data_->path() + p.where;
    fs::create_directories(fs::path(path).parent_path());
    std::string target = p.target[0] == '/' ? p.target : outside / p.target;
    int made = p.plant == Plant::Link   ? ::symlink(target.c_str(), path.c_str())
               : p.plant == Plant::Fifo ? ::mkfifo(path.c_str(), 0666)
                                        : ::mkdir(path.c_str(), 0777);
    ASSERT_EQ(made, 0) << p.where;
  }
  // Real work beside them: a message the SMSC refuses for good (its copy
  // goes where the ".ERR" link is), two segments (their lock where the
  // ".LCK" link is), a plain message and a bulk job with one real list.
  smsc_.statusFor["447700900001"] = 0x45;
  Queue("QB01.req", "PhoneNumber=447700900001\r\nData=refused\r\n");
  Queue("SAR-X-1F-2-1.req", "PhoneNumber=447700900002\r\nUDH=0500031F0201\r\nData=41\r\n");
  Queue("SAR-X-1F-2-2.req", "PhoneNumber=447700900002\r\nUDH=0500031F0202\r\nData=42\r\n");
  Queue("QOK1.req", "PhoneNumber=447700900003\r\nData=fine\r\n");
  const std::string delayed = queue_ + "DELAYQ/20000101/0000/acct2/D2.req";
  WriteFileText(delayed, "[SMS]\r\nPhoneNumber=447700900005\r\n");
  WriteFileText(bulk + "JOB1/M1.REQ", "[SMS]\r\nData=bulk\r\n");
  WriteFileText(bulk + "JOB1/R0000002.BLK", "QBULK1.req=447700900004\r\n");
  outside.Watch();

  // Every reader of the queue folders in turn, then the link thread.
  time_t now = time(nullptr);
  InitStatisticsCounters();  // the start-up count walks Q and SMS-IN
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSQSize), 4u);
  EXPECT_EQ(GetStatisticsGauge(kCounterSMSInQSize), 0u);
  CloseStatisticsCounters();
  EXPECT_EQ(ProcessDelayQueueOnce(now), 0);
  EXPECT_TRUE(fs::exists(delayed));  // waits until its account's queue is a folder
  EXPECT_EQ(ProcessBulkQueueOnce(now), 1);  // the real job ends; the linked one is never entered
  RetainDataFiles(now + 40 * 86400);
  const std::set<std::string> expected = {"QB01.req", "SAR-X-1F-2-1.req", "SAR-X-1F-2-2.req", "QOK1.req",
                                          "QBULK1.req"};
  RunLinkUntil([&] { return smsc_.Sent().size() >= expected.size() && !fs::exists(queue_ + "QB01.req"); });

  EXPECT_EQ(outside.Touched(), std::vector<std::string>{});
  std::set<std::string> sent;
  for (auto& s : smsc_.Sent()) EXPECT_TRUE(sent.insert(s.file).second) << "sent twice: " << s.file;
  EXPECT_EQ(sent, expected);
  EXPECT_NE(ReadFileText(queue_ + "QB01.ERR").find("PhoneNumber=447700900001"), std::string::npos);
  EXPECT_EQ(EntryKindAt(AT_FDCWD, queue_ + "QB01.ERR"), EntryKind::File);
  EXPECT_EQ(EntryKindAt(AT_FDCWD, queue_ + "SAR-X-1F.LCK"), EntryKind::Missing);  // went with the last segment
  EXPECT_FALSE(fs::exists(bulk + "JOB1"));
  const std::string trace = Trace();
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.where);
    std::string path = data_->path() + p.where;
    EXPECT_EQ(CountOf(trace, "Skipped " + path + ":"), p.traced ? 1u : 0u);
    EXPECT_EQ(EntryKindAt(AT_FDCWD, path), p.after);
  }
  EXPECT_FALSE(fs::exists(GetQuarantineDirectory() + "QA07.req"));  // a link is skipped, not set aside

  // The delayed queue itself a link: never read, never written through.
  fs::remove_all(queue_ + "DELAYQ");
  ASSERT_EQ(::symlink((outside / "delay").c_str(), (queue_ + "DELAYQ").c_str()), 0);
  EXPECT_EQ(ProcessDelayQueueOnce(now), 0);
  SYSTEMTIME later = LocalSystemTimeFromEpoch(now + 3600);
  EXPECT_EQ(GetQDirectory("", 0, &later), queue_);  // queued for now instead
  EXPECT_EQ(outside.Touched(), std::vector<std::string>{});
}

// ---- Damaged queue files -----------------------------------------------------------------

TEST_F(QueueSafetyTest, DamagedFilesAreSetAsideAndHollowRecipientsFail) {
  struct Damaged {
    const char* name;     // in the queue
    std::string content;
    const char* reason;
    const char* setAside;  // name in the quarantine folder
  };
  const Damaged damaged[] = {
      {"QD01.req", "", "empty file", "QD01.req"},
      {"QD02.req", "PhoneNumber=447700900001\r\nData=x\r\n", "no [SMS] section", "QD02.req"},
      {"QD03.req", "[SMS]\r\nData=no recipient\r\n", "no PhoneNumber", "QD03.req"},
      {"QD04.req", JunkBytes(4096), "no [SMS] section", "QD04.req"},
      {"acct/QD05.req", "[SMS]\r\nSender=x\r\n", "no PhoneNumber", "QD05.req"},
      {"acct/QD01.req", "\r\n", "no [SMS] section", "QD01~1.req"},  // the name was taken
  };
  for (const Damaged& d : damaged) WriteFileText(queue_ + d.name, d.content);
  // Too large: refused by its size, never read.
  {
    UniqueFd big(::open((queue_ + "QD06.req").c_str(), O_RDWR | O_CREAT, 0666));
    ASSERT_EQ(::ftruncate(big.get(), static_cast<off_t>(kMaxQueueFileSize) + 1), 0);
  }
  const std::string hollow1 = Queue("QH01.req", "PhoneNumber=../../../tmp/x\r\nSender=Shop\r\nData=x\r\n"
                                                "ReceiptRequested=Yes\r\n");
  const std::string hollow2 = Queue("QH02.req", "PhoneNumber=+\r\nData=y\r\n");
  Queue("QOK1.req", "PhoneNumber=447700900003\r\nData=fine\r\n");

  RunLinkUntil([&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(queue_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (MatchFilePattern("*.REQ", it->path().filename().string())) return false;
    return !ec;
  });

  const std::string quarantine = GetQuarantineDirectory();
  const std::string log = OutLog();
  const std::string trace = Trace();
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(ReadFileText(quarantine + d.setAside), d.content);
    std::string status = "Not a message (" + std::string(d.reason) + ") -- moved to " + quarantine + d.setAside;
    EXPECT_EQ(CountOf(log, status), 1u) << log;
    EXPECT_EQ(CountOf(trace, queue_ + d.name + " is not a message"), 1u);
  }
  EXPECT_EQ(fs::file_size(quarantine + "QD06.req"), kMaxQueueFileSize + 1);
  EXPECT_EQ(CountOf(log, "Not a message (larger than 16 MB) -- moved to " + quarantine + "QD06.req"), 1u);

  // Hollow recipients: final failures with their own reason, never submitted.
  auto sent = smsc_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file, "QOK1.req");
  EXPECT_EQ(CountOf(log, "Invalid recipient number: no digits -- HTTP - one"), 2u) << log;
  EXPECT_NE(ReadFileText(FailedCopyPath(hollow1)).find("PhoneNumber=../../../tmp/x"), std::string::npos);
  EXPECT_TRUE(fs::exists(FailedCopyPath(hollow2)));
  bool receipt = false;
  for (auto& e : fs::recursive_directory_iterator(GetSmsInDirectory()))
    receipt |= ReadFileText(e.path().string()).find("stat:REJECTD err:00B") != std::string::npos;
  EXPECT_TRUE(receipt);
}

// ---- The built gateway -------------------------------------------------------------------------

// The same through the real program and the SMPP road: the planted entries
// are named once in the trace while the real messages go out, and nothing
// outside is touched.
TEST(QueueSafetyProcess, GatewayLeavesPlantedEntriesAndSetsAsideDamagedFiles) {
  using namespace linktest;
  if (Env("TARSK_BIN").empty()) GTEST_SKIP() << "needs TARSK_BIN";
  TARSK_NEED_PEERS(peers::kNode, peers::kNodeSmpp);
  const std::string dir = test_support::MakeTempFolder("queuesafety");
  ASSERT_FALSE(dir.empty());
  OutsideFolder outside;
  outside.Decoy("decoy.txt", "not a message, keep me\n");
  outside.Decoy("message.req", "[SMS]\r\nPhoneNumber=447700900666\r\nData=from outside\r\n");
  outside.Decoy("folder/x.req", "[SMS]\r\nPhoneNumber=447700900667\r\nData=from an outside folder\r\n");
  outside.Decoy("errcopy.txt", "an outside file a failed copy must not replace\n");
  {
    NodeSmsc smsc;
    ASSERT_TRUE(smsc.Start({"--status", "44945=45"}, dir + "node.txt"));
    const std::string link = "SMPP - 127.0.0.1:" + std::to_string(smsc.port());
    std::ofstream(dir + "TARSK.INI") << "[TARSK]\r\nDebug=Yes\r\nWebPort=" << FreePort()
                                      << "\r\nSMPPRejectErrorCodes=0x45\r\nModem1=" << link << "\r\n[" << link
                                      << "]\r\n";
    const std::string q = dir + "Q/";
    fs::create_directories(q);
    const std::vector<std::pair<std::string, std::string>> links = {
        {"QA07.req", outside / "decoy.txt"}, {"QA08.req", outside / "message.req"},
        {"QSUBLINK", outside / "folder"},    {"QB01.ERR", outside / "errcopy.txt"},
        {"QZ01.req", "/dev/zero"}};
    for (auto& [name, target] : links) ASSERT_EQ(::symlink(target.c_str(), (q + name).c_str()), 0);
    ASSERT_EQ(::mkfifo((q + "QF01.req").c_str(), 0666), 0);
    WriteWhole(q + "QB01.req", "[SMS]\r\nPhoneNumber=449450001\r\nData=refused\r\n");
    WriteWhole(q + "QD01.req", "PhoneNumber=447700900001\r\nData=no section\r\n");
    WriteWhole(q + "QH01.req", "[SMS]\r\nPhoneNumber=../../../tmp/x\r\nData=hollow\r\n");
    WriteWhole(q + "QOK1.req", "[SMS]\r\nPhoneNumber=447700900003\r\nData=fine\r\n");
    outside.Watch();

    Child gateway;
    ASSERT_TRUE(gateway.Start({Env("TARSK_BIN") + "/Tarsks"}, {{"TARSK_DATA", dir}}, dir + "out.txt"));
    auto trace = [&] { return ReadFile(dir + "Logs/SMSDEBUG.LOG"); };
    const std::vector<std::string> skipped = {"QA07.req", "QA08.req", "QSUBLINK", "QZ01.req", "QF01.req"};
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (fs::exists(q + "QB01.req") || fs::exists(q + "QH01.req") || fs::exists(q + "QOK1.req")) return false;
          if (!fs::exists(dir + "QUARANTINE/QD01.req")) return false;
          std::string t = trace();
          for (const std::string& s : skipped)
            if (t.find("Skipped " + q + s + ":") == std::string::npos) return false;
          return true;
        },
        30000))
        << trace();
    gateway.Kill(SIGTERM);

    std::set<std::string> destinations;
    for (auto& s : smsc.Lines("submit")) destinations.insert(JsonField(s, "dest"));
    EXPECT_EQ(destinations, (std::set<std::string>{"449450001", "447700900003"}));
    std::string t = trace();
    for (const std::string& s : skipped) EXPECT_EQ(CountOf(t, "Skipped " + q + s + ":"), 1u) << s;
    EXPECT_NE(ReadFile(q + "QB01.ERR").find("Data=refused"), std::string::npos);
    EXPECT_NE(ReadFile(q + "QH01.ERR").find("PhoneNumber=../../../tmp/x"), std::string::npos);
    std::string log = MessageLogs(dir, "SMSOUT-");
    EXPECT_EQ(CountOf(log, "Not a message (no [SMS] section) -- moved to " + dir + "QUARANTINE/QD01.req"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Invalid recipient number: no digits -- " + link), 1u) << log;
    EXPECT_EQ(outside.Touched(), std::vector<std::string>{});
  }
  // A gateway killed on a failure would leave its status area behind.
  ::shm_unlink(StatusArea::ObjectName(kGatewayStatusAreaName, dir).c_str());
  if (!::testing::Test::HasFailure()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  } else {
    std::cerr << "data folder kept: " << dir << "\n";
  }
}

}  // namespace
