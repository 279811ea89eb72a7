// Tests of the status files and pending records: the layout byte for byte
// and as Python's configparser reads it, hostile values and paths, the
// version and original-id readers, one rewrite per write, and three
// processes sharing one file, also when they are killed mid-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "centre/core/message_status.h"
#include "platform/abandoned_drafts.h"
#include "platform/file_publish.h"
#include "shared/mms/message_store.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/flush_seam.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

namespace {

constexpr const char* kPath = "20240101/12/0A1B2C3D";

class MessageStatusTest : public ::testing::Test {
 protected:
  std::string StatusFile() { return GetPavoDataDirectory() + kPath + ".INI"; }
  // "section.key=value" lines as Python's configparser reads the file.
  std::string ConfigParser(const std::string& path) {
    return RunCommand(
        "python3 -c 'import configparser,sys; c=configparser.ConfigParser(strict=False, interpolation=None); "
        "c.optionxform=str; c.read(sys.argv[1]); "
        "print(\"\\n\".join(s+\".\"+k+\"=\"+c[s][k] for s in c.sections() for k in c[s]))' '" +
        path + "'");
  }
  // Makes the status file and locks it as another process would, on an open
  // file of its own (this process's writers then wait for it): the descriptor
  // to close, or -1.
  int MakeAndHoldStatusFile() {
    MessageStatus status;
    status.sender = "+4930111";
    if (!WriteMessageStatus(kPath, status, nullptr)) return -1;
    const int held = ::open((StatusFile() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (held >= 0 && ::flock(held, LOCK_EX) != 0) {
      ::close(held);
      return -1;
    }
    return held;
  }
  QueueDataFolder data_;
};

TEST_F(MessageStatusTest, WriteAndAppendGiveTheLayout) {
  MessageStatus status;
  status.sender = "+4930111/TYPE=PLMN";
  status.subject = "Hello";
  status.originalMessageID = "orig-1";
  status.recipApplicID = "app";
  status.deliveryNotification = true;
  FlushTicket ticket = kNothingToFlush;
  ASSERT_TRUE(WriteMessageStatus(std::string(kPath) + ".MMS", status, &ticket));
  EXPECT_TRUE(WaitForFlush(ticket));

  GatheredStatus gathered;
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientStatus, "+4930222/TYPE=PLMN", "Pending"));
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientStatus, "+4930333/type=plmn", "Pending"));
  // Its type is taken off also right after a line of the same recipient.
  ASSERT_TRUE(gathered.Add(StatusSection::kNotifyID, "+4930333/TYPE=PLMN", "7"));
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientMMSVersion, "+4930222", "1.2"));
  ASSERT_TRUE(gathered.Add(StatusSection::kNotifySubmitUser, "+4930333", "VASP:acc"));
  EXPECT_EQ(AppendMessageStatus(kPath, gathered, &ticket), AppendStatus::kAppended);
  EXPECT_TRUE(WaitForFlush(ticket));

  EXPECT_EQ(ReadFileText(StatusFile()),
            "[Message]\nSender=+4930111\nSubject=Hello\nDeliveryNotification=Yes\nOriginalMessageID=orig-1\n"
            "RecipApplicID=app\n"
            "\n[Recipient Status]\n+4930222=Pending\n+4930333=Pending\n\n"
            "[Recipient MMS Version]\n+4930222=1.2\n\n"
            "[NotifyID]\n+4930333=7\n\n"
            "[NotifySubmitUser]\n+4930333=VASP:acc\n\n");
  // A file written with CR LF gets the appended sections with CR LF.
  const std::string other = GetPavoDataDirectory() + "20240101/12/0A1B2C3E.INI";
  WriteFileText(other, "[Message]\r\nSender=x\r\n");
  EXPECT_EQ(AppendMessageStatus("20240101/12/0A1B2C3E", gathered, nullptr), AppendStatus::kAppended);
  EXPECT_EQ(ReadFileText(other).substr(0, 51), "[Message]\r\nSender=x\r\n\r\n[Recipient Status]\r\n+4930222");

  TARSK_NEED_PEERS(peers::kPython3);
  EXPECT_EQ(ConfigParser(StatusFile()),
            "Message.Sender=+4930111\nMessage.Subject=Hello\nMessage.DeliveryNotification=Yes\n"
            "Message.OriginalMessageID=orig-1\nMessage.RecipApplicID=app\n"
            "Recipient Status.+4930222=Pending\nRecipient Status.+4930333=Pending\n"
            "Recipient MMS Version.+4930222=1.2\nNotifyID.+4930333=7\nNotifySubmitUser.+4930333=VASP:acc\n");
}

TEST_F(MessageStatusTest, NoStatusFileNoAppendAndOneRewritePerWrite) {
  GatheredStatus gathered;
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientStatus, "+4930222", "Pending"));
  EXPECT_EQ(AppendMessageStatus(kPath, gathered, nullptr), AppendStatus::kNoStatusFile);
  EXPECT_FALSE(std::filesystem::exists(StatusFile()));
  EXPECT_EQ(AppendMessageStatus(kPath, GatheredStatus(), nullptr), AppendStatus::kNothingToAppend);

  MessageStatus status;
  status.sender = "a@b";
  status.originalMessageID = "o";
  status.senderApplicID = "s";
  status.recipApplicID = "r";
  test_support::FlushSeam seam;
  const FlushCounts before = GetFlushCounts();
  FlushTicket ticket = kNothingToFlush;
  ASSERT_TRUE(WriteMessageStatus(kPath, status, &ticket));
  EXPECT_EQ(GetFlushCounts().tickets, before.tickets);  // the create waits for the file's next rewrite
  EXPECT_EQ(AppendMessageStatus(kPath, gathered, &ticket), AppendStatus::kAppended);
  EXPECT_EQ(GetFlushCounts().tickets, before.tickets);  // and so does the append to it

  // Ten marks made before the wait: the new file is written once, whole, when the sync begins; one sync.
  const std::string file = StatusFile();
  for (int r = 0; r < 10; ++r) {
    const std::vector<IniChange> mark = {{"Recipient Status", "+49301" + std::to_string(r), std::string("Delivered")}};
    ASSERT_EQ(IniWriteProfileStrings(file.c_str(), mark, nullptr, &ticket), 1);
  }
  EXPECT_EQ(GetFlushCounts().tickets, before.tickets);
  EXPECT_TRUE(WaitForFlush(ticket));
  EXPECT_EQ(GetFlushCounts().tickets - before.tickets, 1u);
  EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 1u);
  EXPECT_EQ(IniGetString(file.c_str(), "Message", "SenderApplicID"), "s");
  for (int r = 0; r < 10; ++r)
    EXPECT_EQ(IniGetString(file.c_str(), "Recipient Status", ("+49301" + std::to_string(r)).c_str()), "Delivered");
  EXPECT_EQ(IniGetString(file.c_str(), "Recipient Status", "+4930222"), "Pending");

  // A read in this process sees a deferred change at once.
  const std::vector<IniChange> retry = {{"Retry", "RetryCount", std::string("3")}};
  ASSERT_EQ(IniWriteProfileStrings(file.c_str(), retry, nullptr, &ticket), 1);
  EXPECT_EQ(IniGetString(file.c_str(), "Retry", "RetryCount"), "3");
  EXPECT_TRUE(WaitForFlush(ticket));
}

// Threads marking one file and waiting each on its own ticket: every mark
// is on disk once its wait returned, and the group shares rewrites.
TEST_F(MessageStatusTest, ThreadsWaitingOnTheirMarksLoseNone) {
  MessageStatus status;
  status.sender = "+4930111";
  ASSERT_TRUE(WriteMessageStatus(kPath, status, nullptr));
  const std::string file = StatusFile();
  const FlushCounts before = GetFlushCounts();
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string key = "+49" + std::to_string(t) + "0" + std::to_string(i);
        FlushTicket ticket = kNothingToFlush;
        const std::vector<IniChange> mark = {{"Recipient Status", key, std::string("Delivered")}};
        if (IniWriteProfileStrings(file.c_str(), mark, nullptr, &ticket) != 1 || !WaitForFlush(ticket) ||
            ReadFileText(file).find("\n" + key + "=Delivered\n") == std::string::npos)
          ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(IniGetSection(file.c_str(), "Recipient Status").size(), 320u);
  EXPECT_LE(GetFlushCounts().tickets - before.tickets, 320u);
}

// A deferred change whose rewrite fails fails its ticket: nobody is told of it.
TEST_F(MessageStatusTest, ADeferredChangeThatCannotBeWrittenFailsItsWait) {
  MessageStatus status;
  status.sender = "+4930111";
  ASSERT_TRUE(WriteMessageStatus(kPath, status, nullptr));
  const std::string file = StatusFile();
  FlushTicket ticket = kNothingToFlush;
  const std::vector<IniChange> mark = {{"Recipient Status", "+4930222", std::string("Delivered")}};
  ASSERT_EQ(IniWriteProfileStrings(file.c_str(), mark, nullptr, &ticket), 1);
  // The folder goes before the rewrite.
  std::filesystem::remove_all(GetPavoDataDirectory() + "20240101/");
  EXPECT_FALSE(WaitForFlush(ticket));
  EXPECT_EQ(errno, EIO);
  // A later one, in a folder that is there, is not held back by it.
  ASSERT_TRUE(WriteMessageStatus(kPath, status, &ticket));
  EXPECT_TRUE(WaitForFlush(ticket));
  EXPECT_EQ(IniGetString(file.c_str(), "Message", "Sender"), "+4930111");

  // A delivery's create and append kept for its wait, the wait made on a later
  // publication (a notice's): the status file that could not be written fails it.
  const std::string other = "20240102/12/0A1B2C3F";
  ASSERT_TRUE(WriteMessageStatus(other, status, &ticket));
  GatheredStatus gathered;
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientStatus, "+4930222", "Pending"));
  ASSERT_EQ(AppendMessageStatus(other, gathered, &ticket), AppendStatus::kAppended);
  std::filesystem::remove_all(GetPavoDataDirectory() + "20240102/");
  FlushTicket notice = kNothingToFlush;
  ASSERT_TRUE(PublishNewFile(GetPavoDataDirectory() + "notice.req", "n", &notice));
  EXPECT_FALSE(WaitForFlush(std::max(ticket, notice)));
  EXPECT_EQ(errno, EIO);
}

// Each waiter writes out its own deferred changes: another thread's stay in
// memory until that thread waits (or a wait names their ticket), and a wait
// on a later publication of the same thread covers its earlier changes.
TEST_F(MessageStatusTest, EachWaiterWritesOutItsOwnChanges) {
  const std::string mine = StatusFile();
  const std::string theirs = GetPavoDataDirectory() + "20240101/12/0A1B2C3E.INI";
  MessageStatus status;
  status.sender = "+4930111";
  ASSERT_TRUE(WriteMessageStatus(kPath, status, nullptr));
  ASSERT_TRUE(WriteMessageStatus("20240101/12/0A1B2C3E", status, nullptr));
  const std::vector<IniChange> mark = {{"Recipient Status", "+4930222", std::string("Delivered")}};

  FlushTicket other = kNothingToFlush;
  std::thread([&] { ASSERT_EQ(IniWriteProfileStrings(theirs.c_str(), mark, nullptr, &other), 1); }).join();
  FlushTicket own = kNothingToFlush, later = kNothingToFlush;
  ASSERT_EQ(IniWriteProfileStrings(mine.c_str(), mark, nullptr, &own), 1);
  ASSERT_TRUE(PublishFile(GetPavoDataDirectory() + "20240101/12/other.txt", "x", &later));
  ASSERT_GT(later, own);
  EXPECT_TRUE(WaitForFlush(later));
  EXPECT_NE(ReadFileText(mine).find("\n+4930222=Delivered"), std::string::npos);
  EXPECT_EQ(ReadFileText(theirs).find("+4930222"), std::string::npos);

  // A ticket handed over is written out by whoever waits on it.
  EXPECT_TRUE(std::async(std::launch::async, [&] { return WaitForFlush(other); }).get());
  EXPECT_NE(ReadFileText(theirs).find("\n+4930222=Delivered"), std::string::npos);

  // A change nobody waits for is written out once it has outlived a sync.
  std::thread([&] { ASSERT_EQ(IniWriteProfileStrings(theirs.c_str(), {{"Retry", "RetryCount", std::string("3")}},
                                                     nullptr, &other), 1); }).join();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PublishFile(GetPavoDataDirectory() + "20240101/12/other.txt", "x", &later));
    ASSERT_TRUE(WaitForFlush(later));
  }
  EXPECT_NE(ReadFileText(theirs).find("\nRetryCount=3"), std::string::npos);
  EXPECT_TRUE(WaitForFlush(other));

  // Sections this thread appends to a file whose change another thread keeps
  // are this thread's to write out: its wait on a later ticket is not held
  // back until the other thread waits.
  std::thread([&] { ASSERT_EQ(IniWriteProfileStrings(theirs.c_str(), mark, nullptr, &other), 1); }).join();
  GatheredStatus gathered;
  ASSERT_TRUE(gathered.Add(StatusSection::kNotifyID, "+4930222", "9"));
  ASSERT_EQ(AppendMessageStatus("20240101/12/0A1B2C3E", gathered, &own), AppendStatus::kAppended);
  ASSERT_TRUE(PublishFile(GetPavoDataDirectory() + "20240101/12/other.txt", "x", &later));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitForFlush(later));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_NE(ReadFileText(theirs).find("[NotifyID]\n+4930222=9"), std::string::npos);
  EXPECT_TRUE(WaitForFlush(other));
}

// While one file's rewrite is held up (another process holds its lock), reads
// of other files do not wait for it, whatever their path; a read of the held
// file waits for the change that is being written, and then sees it.
TEST_F(MessageStatusTest, AHeldRewriteHoldsBackOnlyReadsOfItsFile) {
  const std::string file = StatusFile();
  const int held = MakeAndHoldStatusFile();
  ASSERT_GE(held, 0);

  std::thread writer([&] {
    FlushTicket ticket = kNothingToFlush;
    const std::vector<IniChange> mark = {{"Recipient Status", "+4930222", std::string("Delivered")}};
    EXPECT_EQ(IniWriteProfileStrings(file.c_str(), mark, nullptr, &ticket), 1);
    EXPECT_TRUE(WaitForFlush(ticket));  // writes the change out, held by the lock
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writer now waits for the lock
  std::future<std::string> heldRead = std::async(std::launch::async, [&] {
    return IniGetString(file.c_str(), "Recipient Status", "+4930222", "none");
  });

  // Another change waits in memory meanwhile, as one usually does under load.
  FlushTicket pending = kNothingToFlush;
  const std::string unrelated = GetPavoDataDirectory() + "20240101/12/0A1B2C3E.INI";
  ASSERT_EQ(IniWriteProfileStrings(unrelated.c_str(), {{"Retry", "RetryCount", std::string("1")}}, nullptr, &pending), 1);
  // Many files, so that some share whatever group of locks the held file is in.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    const std::string other = GetPavoDataDirectory() + "20240101/12/other" + std::to_string(i) + ".INI";
    EXPECT_EQ(IniGetString(other.c_str(), "Message", "Sender", "none"), "none");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(heldRead.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ::close(held);
  EXPECT_EQ(heldRead.get(), "Delivered");
  writer.join();
  EXPECT_TRUE(WaitForFlush(pending));
}

// A wait on a ticket whose change another thread is writing out (here a
// reader, which syncs nothing after) waits for that rewrite, then for its
// sync, and succeeds.
TEST_F(MessageStatusTest, AWaitHeldBackByAChangeBeingWrittenEndsWithIt) {
  const std::string file = StatusFile();
  const int held = MakeAndHoldStatusFile();
  ASSERT_GE(held, 0);

  FlushTicket ticket = kNothingToFlush;
  std::thread([&] {
    const std::vector<IniChange> mark = {{"Recipient Status", "+4930222", std::string("Delivered")}};
    EXPECT_EQ(IniWriteProfileStrings(file.c_str(), mark, nullptr, &ticket), 1);
  }).join();
  std::future<std::string> reader = std::async(std::launch::async, [&] {
    return IniGetString(file.c_str(), "Recipient Status", "+4930222", "none");  // takes the change, then waits
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::future<bool> waiter = std::async(std::launch::async, [&] { return WaitForFlush(ticket); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ::close(held);
  EXPECT_EQ(reader.get(), "Delivered");
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

// Sixteen threads, each with its own message's status file, writing and
// waiting at once: every change is on disk when its writer's wait returns.
TEST_F(MessageStatusTest, SixteenWritersOfTheirOwnFilesLoseNone) {
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "20240101/%02d/%08X", t % 4, t << 8 | i);
        MessageStatus status;
        status.sender = "+4930111";
        FlushTicket ticket = kNothingToFlush;
        GatheredStatus gathered;
        const std::string file = GetPavoDataDirectory() + path + ".INI";
        if (!WriteMessageStatus(path, status, &ticket) ||
            !gathered.Add(StatusSection::kRecipientStatus, "+4930222", "Pending") ||
            AppendMessageStatus(path, gathered, &ticket) != AppendStatus::kAppended) {
          ++failed;
          continue;
        }
        for (int r = 0; r < 5; ++r) {
          const std::vector<IniChange> mark = {{"Recipient Status", "+4930" + std::to_string(r), std::string("Delivered")}};
          if (IniWriteProfileStrings(file.c_str(), mark, nullptr, &ticket) != 1) ++failed;
        }
        const std::string text = WaitForFlush(ticket) ? ReadFileText(file) : std::string();
        for (int r = 0; r < 5; ++r)
          if (text.find("\n+4930" + std::to_string(r) + "=Delivered") == std::string::npos) ++failed;
        if (text.find("Sender=+4930111") == std::string::npos || text.find("+4930222=Pending") == std::string::npos)
          ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
}

TEST_F(MessageStatusTest, HostileValuesStayValues) {
  MessageStatus status;
  status.sender = "evil\r\n[Recipient Status]\r\n+4930999=Delivered";
  status.subject = "Hi\r\n[Recipient Status]\r\n+4930999=Delivered\r\n" + std::string(600, 'x');
  ASSERT_TRUE(WriteMessageStatus(kPath, status, nullptr));
  GatheredStatus gathered;
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientStatus, "+4930222", "Pending\r\n+4930999=Delivered"));
  // Refused in every section, with or without its type.
  for (StatusSection section : {StatusSection::kRecipientStatus, StatusSection::kRecipientMMSVersion,
                                StatusSection::kNotifyID, StatusSection::kNotifyPDU, StatusSection::kNotifySubmitUser})
    for (const char* key : {"", "a=b", "[x", ";x", "a\rb", "a\nb", " +49", "x\x01y"}) {
      EXPECT_FALSE(gathered.Add(section, key, "Pending")) << key;
      EXPECT_FALSE(gathered.Add(section, std::string(key) + "/TYPE=PLMN", "Pending")) << key;
    }
  ASSERT_EQ(AppendMessageStatus(kPath, gathered, nullptr), AppendStatus::kAppended);

  const std::string text = ReadFileText(StatusFile());
  EXPECT_EQ(CountOf(text, "\n[Recipient Status]"), 1u);  // one section line; the values hold the rest
  EXPECT_EQ(IniGetSection(StatusFile().c_str(), "Recipient Status"),
            (std::vector<std::pair<std::string, std::string>>{{"+4930222", "Pending  +4930999=Delivered"}}));
  const std::string subject = IniGetString(StatusFile().c_str(), "Message", "Subject");
  EXPECT_EQ(subject.size(), 499u);
  EXPECT_EQ(subject.substr(0, 30), "Hi  [Recipient Status]  +49309");
}

TEST_F(MessageStatusTest, PathsFromOutsideTouchNothingOutsideTheStore) {
  // A file beside the store that a path could reach.
  const std::string pavo = data_.path() + "PAVO.INI";
  WriteFileText(pavo, "[Message]\nOriginalMessageID=secret\n[Recipient MMS Version]\nx=1.3\n");
  const std::string before = ReadFileText(pavo);
  const char* hostile[] = {"../../PAVO", "../PAVO", "20240101/12/../../x", "/etc/x", "20240101/12/*",
                           "..\\..\\PAVO", ""};
  MessageStatus status;
  status.sender = "x";
  GatheredStatus gathered;
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientStatus, "x", "Delivered"));
  for (const char* path : hostile) {
    EXPECT_FALSE(WriteMessageStatus(path, status, nullptr)) << path;
    EXPECT_EQ(AppendMessageStatus(path, gathered, nullptr), AppendStatus::kFailed) << path;
    EXPECT_EQ(GetRecipientMMSVersion(path, "x", 0x92), 0x90) << path;
    EXPECT_FALSE(WriteMmsSmsPending(path, MmsSmsPending{}, nullptr)) << path;
  }
  EXPECT_EQ(GetOriginalMessageID("../../PAVO@host", "host"), "");
  EXPECT_EQ(GetOriginalMessageID("../PAVO@host", "host"), "");
  EXPECT_EQ(ReadFileText(pavo), before);
  EXPECT_FALSE(std::filesystem::exists("/etc/x.INI"));
}

TEST_F(MessageStatusTest, VersionsAndOriginalIDs) {
  WriteFileText(StatusFile(),
                "[Message]\nOriginalMessageID=sender-id\n[Recipient MMS Version]\n+491=1.1\n+492=1.3\n+493=2.0\n"
                "+494=\n");
  struct Case {
    const char* recipient;
    uint8_t expected;
  };
  for (const Case& c : {Case{"+491", 0x91}, Case{"+492/TYPE=PLMN", 0x93}, Case{"+493", 0x92}, Case{"+494", 0x92},
                        Case{"+495", 0x90}})
    EXPECT_EQ(GetRecipientMMSVersion(std::string(kPath) + ".WML", c.recipient, 0x92), c.expected) << c.recipient;
  EXPECT_EQ(GetRecipientMMSVersion("20240101/12/0A1B2C3F", "+491", 0x92), 0x90);  // no file

  EXPECT_EQ(GetOriginalMessageID(std::string(kPath) + "@MMSC.example", "mmsc.example"), "sender-id");
  EXPECT_EQ(GetOriginalMessageID(std::string(kPath) + "@other.example", "mmsc.example"), "");
  EXPECT_EQ(GetOriginalMessageID(kPath, "mmsc.example"), "");
}

TEST_F(MessageStatusTest, PendingRecords) {
  MmsSmsPending record;
  record.sender = "+4930111/TYPE=PLMN";
  record.recipient = "+4930123456/TYPE=SMS::r";
  record.subject = "S\r\nStatus=Delivered";
  record.deliveryNotification = false;
  ASSERT_TRUE(WriteMmsSmsPending("12/34/123456", record, nullptr));
  EXPECT_EQ(ReadFileText(GetMmsSmsDataDirectory() + "12/34/123456.INI"),
            "[Message]\nSender=+4930111\nRecipient=+4930123456\nStatus=Pending\nSubject=S  Status=Delivered\n"
            "DeliveryNotification=No\n");
}

// A settings file is rewritten without a flush ticket: its lock file stays
// empty, so no value it once held lingers there.
TEST_F(MessageStatusTest, SettingsLeaveNoValueInTheirLockFile) {
  const std::string file = GetPavoDataDirectory() + "SETTINGS.INI";
  ASSERT_EQ(IniWriteProfileString(file.c_str(), "Users", "Password", "old-secret"), 1);
  ASSERT_EQ(IniWriteProfileString(file.c_str(), "Users", "Password", "new-secret"), 1);
  EXPECT_EQ(IniGetString(file.c_str(), "Users", "Password"), "new-secret");
  EXPECT_EQ(ReadFileText(file + ".lock"), "");
}

// A status file that is there without its lock file (copied back, or made
// before lock files were kept): each write for the group flush, whose lock
// file is made new, still changes that file and never writes it from
// nothing; the lock file holds no bytes of it.
TEST_F(MessageStatusTest, AFileWithoutItsLockFileIsChangedNotReplaced) {
  const std::string file = StatusFile();
  struct Case {
    const char* name;
    std::function<bool(FlushTicket*)> write;
    const char* section;
    const char* key;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"deferred create", [](FlushTicket* t) {
         MessageStatus status;
         status.sender = "+4930111";
         return WriteMessageStatus(kPath, status, t);
       }, "Message", "Sender", "+4930111"},
      {"append", [](FlushTicket* t) {
         GatheredStatus gathered;
         return gathered.Add(StatusSection::kNotifyID, "+4930222", "7") &&
                AppendMessageStatus(kPath, gathered, t) == AppendStatus::kAppended;
       }, "NotifyID", "+4930222", "7"},
      {"test and set", [&](FlushTicket* t) {
         return IniTestAndSet(file.c_str(), "Recipient Status", "+4930333", "Retrieved",
                              [](const std::optional<std::string>& now) { return now == "Pending"; }, t) != 0;
       }, "Recipient Status", "+4930333", "Retrieved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file + ".lock");
    WriteFileText(file, "[Retry]\nRetryCount=3\n\n[Recipient Status]\n+4930333=Pending\n");
    FlushTicket ticket = kNothingToFlush;
    ASSERT_TRUE(c.write(&ticket));
    ASSERT_TRUE(WaitForFlush(ticket));
    EXPECT_EQ(IniGetString(file.c_str(), "Retry", "RetryCount"), "3");
    EXPECT_EQ(IniGetString(file.c_str(), c.section, c.key), c.value);
    EXPECT_EQ(ReadFileText(file + ".lock"), "");
  }
}

// A test and set that refuses (a recipient marked already) takes the
// changes waiting in memory for the file into its rewrite: they are still
// written, and their waits end well, with or without a lock file there.
TEST_F(MessageStatusTest, ARefusedTestAndSetKeepsTheChangesWaitingForItsFile) {
  const std::string file = StatusFile();
  for (const bool lockFile : {true, false}) {
    SCOPED_TRACE(lockFile ? "lock file there" : "no lock file");
    std::filesystem::remove(file + ".lock");
    WriteFileText(file, "[Retry]\nRetryCount=3\n\n[Recipient Status]\n+4930333=Retrieved\n");
    if (lockFile) WriteFileText(file + ".lock", "");
    FlushTicket waiting = kNothingToFlush;
    ASSERT_EQ(IniWriteProfileStrings(file.c_str(), {{"Retry", "LastRetry", std::string("1")}}, nullptr, &waiting), 1);
    IniHeldSection held;
    held.section = "Retry";
    FlushTicket ticket = kNothingToFlush;
    EXPECT_EQ(IniTestAndSet(file.c_str(), "Recipient Status", "+4930333", "Retrieved",
                            [](const std::optional<std::string>& now) { return now == "Pending"; }, &ticket, &held),
              0);
    EXPECT_EQ(errno, 0);  // refused, not failed
    EXPECT_EQ(held.entries.size(), 2u);  // RetryCount and the waiting LastRetry, each once
    EXPECT_TRUE(WaitForFlush(waiting));
    EXPECT_EQ(IniGetString(file.c_str(), "Retry", "LastRetry"), "1");
    EXPECT_EQ(IniGetString(file.c_str(), "Retry", "RetryCount"), "3");
  }
}

// ---- Three processes on one file ----

// A child writing `count` times: 0 marks recipients, 1 appends sections, 2
// writes [Retry] keys. Each write that returned is reported on the pipe.
[[noreturn]] void Writer(int kind, int count, int report) {
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    bool ok = false;
    if (kind == 0) {
      const std::vector<IniChange> change = {{"Recipient Status", "+49" + n, std::string("Delivered")}};
      ok = IniWriteProfileStrings(MessageStatusFilePath(kPath)->c_str(), change, nullptr, nullptr) != 0;
    } else if (kind == 1) {
      GatheredStatus gathered;
      ok = gathered.Add(StatusSection::kNotifyID, "+48" + n, n) &&
           AppendMessageStatus(kPath, gathered, nullptr) == AppendStatus::kAppended;
    } else {
      const std::vector<IniChange> change = {{"Retry", "LastRetry" + n, n}, {"Retry", "RetryCount", n}};
      ok = IniWriteProfileStrings(MessageStatusFilePath(kPath)->c_str(), change, nullptr, nullptr) != 0;
    }
    if (!ok) ::_exit(2);
    const char byte = static_cast<char>(kind);
    if (::write(report, &byte, 1) != 1) ::_exit(3);
  }
  ::_exit(0);
}

// Runs the three writers; with killAfter, kills them all with SIGKILL once
// that many writes returned. Returns the writes each reported.
std::vector<int> RunWriters(int count, int killAfter) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::vector<pid_t> children;
  for (int kind = 0; kind < 3; ++kind) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      Writer(kind, count, fds[1]);
    }
    children.push_back(pid);
  }
  ::close(fds[1]);
  std::vector<int> done(3, 0);
  int total = 0;
  char byte;
  while (::read(fds[0], &byte, 1) == 1) {
    ++done[static_cast<size_t>(byte)];
    if (killAfter > 0 && ++total == killAfter)
      for (pid_t pid : children) ::kill(pid, SIGKILL);
  }
  ::close(fds[0]);
  for (pid_t pid : children) {
    const int status = test_support::WaitChild(pid, std::chrono::seconds(60));
    if (killAfter == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  }
  return done;
}

void ExpectEveryKeyOf(const std::string& file, const std::vector<int>& done) {
  for (int i = 0; i < done[0]; ++i)
    EXPECT_EQ(IniGetString(file.c_str(), "Recipient Status", ("+49" + std::to_string(i)).c_str()), "Delivered") << i;
  // Each append is a section of its own (a reader sees the first one): look for the lines.
  const std::string text = ReadFileText(file);
  for (int i = 0; i < done[1]; ++i)
    EXPECT_NE(text.find("\n+48" + std::to_string(i) + "=" + std::to_string(i) + "\n"), std::string::npos) << i;
  for (int i = 0; i < done[2]; ++i)
    EXPECT_EQ(IniGetString(file.c_str(), "Retry", ("LastRetry" + std::to_string(i)).c_str()), std::to_string(i)) << i;
}

// The file is made as the engine makes it (create and first append for the
// group flush), whose first version may share the lock file's inode.
TEST_F(MessageStatusTest, ThreeProcessesLoseNoKey) {
  MessageStatus status;
  status.sender = "+4930111";
  FlushTicket ticket = kNothingToFlush;
  ASSERT_TRUE(WriteMessageStatus(kPath, status, &ticket));
  GatheredStatus gathered;
  ASSERT_TRUE(gathered.Add(StatusSection::kRecipientStatus, "+4930222", "Pending"));
  ASSERT_EQ(AppendMessageStatus(kPath, gathered, &ticket), AppendStatus::kAppended);
  ASSERT_TRUE(WaitForFlush(ticket));
  const std::vector<int> done = RunWriters(40, 0);
  EXPECT_EQ(done, (std::vector<int>{40, 40, 40}));
  ExpectEveryKeyOf(StatusFile(), done);
  EXPECT_EQ(IniGetString(StatusFile().c_str(), "Message", "Sender"), "+4930111");
}

TEST_F(MessageStatusTest, KilledWritersLeaveWholeFiles) {
  MessageStatus status;
  status.sender = "+4930111";
  ASSERT_TRUE(WriteMessageStatus(kPath, status, nullptr));
  const std::vector<int> done = RunWriters(1000, 60);
  ExpectEveryKeyOf(StatusFile(), done);
  EXPECT_EQ(IniGetString(StatusFile().c_str(), "Message", "Sender"), "+4930111");
  // A writer killed between naming a rewrite's draft and renaming it over
  // the file leaves that draft, under a name no reader takes, for the sweep
  // of abandoned drafts; nothing else is left.
  const std::string folder = GetPavoDataDirectory() + "20240101/12/";
  size_t drafts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "0A1B2C3D.INI" || name == "0A1B2C3D.INI.lock") continue;
    EXPECT_TRUE(name.starts_with("0A1B2C3D.INI.") && DraftWriter(name).has_value()) << name;
    ++drafts;
  }
  EXPECT_EQ(RemoveAbandonedDrafts(folder), drafts);
  TARSK_NEED_PEERS(peers::kPython3);
  EXPECT_NE(ConfigParser(StatusFile()).find("Message.Sender=+4930111"), std::string::npos);
}

}  // namespace
