// The queue and inbox viewers on fixture folders: the bound of 100,000
// entries with every file counted, the status texts, sorting kept across a
// rebuild, binary texts made readable, deletion of a file the gateway holds
// (the 2 s pause on the UI's clock, the file gone once let go), a received
// multimedia message deleted with its part folder, and the paths a header
// names refused unless they lie in the inbound folder, active parts
// offered as downloads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "../shared/queue_test_util.h"
#include "config/frame/program_state.h"
#include "config/pages/message_viewer.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "shared/queue/queue_directory.h"
#include "tests/config/scripted_port.h"
#include "tests/config/service_fixture.h"

namespace {

using configtest::ScriptedPort;
namespace fs = std::filesystem;

// Placed in a queued SubmitUser, a received Data field and an MMS Subject; each check expects this
// exact string back in the row or header, so the viewer must pass it through unchanged as plain
// text.
constexpr const char* kProbe = "<img src=x onerror=window.__x=1>";

// Each test gets fresh program state, the fixture data folder and a scripted port that plays the
// dialogs and message boxes the viewer opens, in the order they were queued.
class MessageViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramStateForTests(); }
  // The viewer shown; act runs while it is open.
  // then: a dialog the viewer opens.
  void Open(MessageListKind kind, const std::function<void(MessageViewer&)>& act,
            const std::function<void(FormModel&)>& then = {}) {
    // The expectations must be queued before Modal runs, because the port takes them in order as
    // dialogs open. The first dialog is the viewer itself, hence the cast.
    port_.ExpectDialog([&](FormModel& d) { act(static_cast<MessageViewer&>(d)); });
    // A second dialog is queued only when given, such as the MMS details opened from the list, and
    // it runs after the viewer's own act has started.
    if (then) port_.ExpectDialog(then);
    // The viewer lives only for this call, so act and then are captured by reference safely while
    // Modal runs.
    MessageViewer viewer(kind);
    (void)port_.Modal(viewer);
  }
  // Collects column c of every row now shown. After a sort or rebuild this gives the displayed
  // order, which the sorting checks compare against.
  static std::vector<std::string> Column(const MessageViewer& v, size_t c) {
    std::vector<std::string> out;
    for (const auto& row : v.Find("messages")->rows) out.push_back(row[c]);
    return out;
  }
  // Fixture data folder kept for the whole test; the queue, inbox and MMS paths written below come
  // from the Get*Directory calls.
  QueueDataFolder data_;
  ScriptedPort port_;
};

TEST_F(MessageViewerTest, OutboundListKeepsItsBoundAndCountsEveryFile) {
  const std::string q = GetQSubDirectory();
  fs::create_directories(q + "user");
  // Runs kMaxListedMessages + 1 times, one file more than the list may hold. Odd i go into the
  // user subfolder, so one level of subfolder is also counted.
  for (size_t i = 0; i <= kMaxListedMessages; ++i) {
    char name[32];
    // For example, i = 3 gives "user/000003.req" and i = 4 gives "000004.req".
    std::snprintf(name, sizeof name, "%s%06zu.req", i % 2 ? "user/" : "", i);
    WriteFileText(q + name, "[SMS]\nPhoneNumber=447700900" + std::to_string(i % 1000) + "\nSubmitUser=u\n");
  }
  Open(MessageListKind::kOutbound, [&](MessageViewer& v) {
    // The rows stop at the bound while the status still counts every file, 100001 here.
    EXPECT_EQ(v.At("messages").rows.size(), kMaxListedMessages);
    EXPECT_EQ(v.Text("status"), "Outbound SMS Message Queue:  100001 messages");
    v.Perform("close", CommandKind::kClick, "");
  });
}

TEST_F(MessageViewerTest, OutboundColumnsStatusAndSorting) {
  const std::string q = GetQSubDirectory();
  WriteFileText(q + "a.REQ", std::string("[SMS]\nPhoneNumber=111\nSubmitUser=") + kProbe + "\nData=x\n");
  WriteFileText(q + "b.req",
                "[SMS]\nPhoneNumber=222\nSubmitUser=bob\n[ErrorDetail]\nRetryCount=2\nLastErrorInfo=SMSC said no\n");
  WriteFileText(q + "c.REQ", "[SMS]\nSubmitUser=nobody\n");  // no recipient: counted, not listed
  WriteFileText(q + "deep/###0001/d.REQ", "[SMS]\nPhoneNumber=444\n");  // deeper: not walked
  Open(MessageListKind::kOutbound, [&](MessageViewer& v) {
    EXPECT_EQ(v.title(), "Outbound SMS Queue");
    EXPECT_EQ(v.Text("status"), "Outbound SMS Message Queue:  3 messages");
    // Only a and b are listed: c has no recipient and d lies too deep.
    ASSERT_EQ(v.At("messages").rows.size(), 2u);
    const auto& rows = v.At("messages").rows;
    // Rows are in no set order before a sort, so each one is picked by its ID.
    const auto& b = rows[0][0] == "b.req" ? rows[0] : rows[1];
    EXPECT_EQ(b[1], "bob");
    EXPECT_EQ(b[2], "222");
    // Only the length of the submit-time text is checked, not its value.
    EXPECT_EQ(b[3].size(), 19u);
    // The retry status is built from RetryCount and LastErrorInfo in the [ErrorDetail] section;
    // the count follows two spaces.
    EXPECT_EQ(b[4], "Retry -  2 attempt(s) - SMSC said no");
    const auto& a = rows[0][0] == "a.REQ" ? rows[0] : rows[1];
    EXPECT_EQ(a[1], kProbe);  // the port shows it as text
    EXPECT_EQ(a[4], "Queued");

    // The ID column twice: descending, and so it stays across the rebuild with the selection.
    v.Perform("messages", CommandKind::kSort, "0");
    EXPECT_EQ(Column(v, 0), (std::vector<std::string>{"a.REQ", "b.req"}));
    // Row 1 (b.req) is chosen before the second sort, so the check can show that the selection
    // follows the file rather than the index.
    v.Perform("messages", CommandKind::kSelect, "1");
    v.Perform("messages", CommandKind::kSort, "0");
    // A sort state is the negated one-based column when descending: column 0 gives -1 here, and
    // column 3 gives -4 below.
    EXPECT_EQ(v.sortState(), -1);
    EXPECT_EQ(Column(v, 0), (std::vector<std::string>{"b.req", "a.REQ"}));
    // b.req moved to the top, and the selection moved with it.
    EXPECT_EQ(v.At("messages").selected, 0);
    WriteFileText(q + "e.REQ", "[SMS]\nPhoneNumber=555\n");
    // The timer rebuild picks up e.REQ and keeps the descending ID order, so b.req is now at index
    // 1 and is still selected.
    v.OnTimer(1);
    EXPECT_EQ(Column(v, 0), (std::vector<std::string>{"e.REQ", "b.req", "a.REQ"}));
    EXPECT_EQ(v.At("messages").selected, 1);
    // Submit Time twice: newest first (equal times keep their order).
    v.Perform("messages", CommandKind::kSort, "3");
    v.Perform("messages", CommandKind::kSort, "3");
    EXPECT_EQ(v.sortState(), -4);
    const auto times = Column(v, 3);
    // Reading backwards gives ascending order, so the forward order is newest first.
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));

    // A forged index selects nothing; View then names no file.
    v.Perform("messages", CommandKind::kSelect, "-1");
    // Both indexes are out of range, so nothing is chosen and View opens no file.
    v.Perform("messages", CommandKind::kSelect, "99");
    v.Perform("view", CommandKind::kClick, "");
    EXPECT_TRUE(port_.openedFiles().empty());
    v.Perform("messages", CommandKind::kSelect, "0");
    v.Perform("view", CommandKind::kClick, "");
    ASSERT_EQ(port_.openedFiles().size(), 1u);
    // The opened path is the queue folder plus the ID field of the first entry.
    EXPECT_EQ(port_.openedFiles()[0].path, q + v.entries()[0].fields[0]);
    EXPECT_EQ(port_.openedFiles()[0].contentType, "text/plain");
    v.Perform("close", CommandKind::kClick, "");
  });
}

TEST_F(MessageViewerTest, ReceivedTextsAreReadable) {
  const std::string in = GetSmsInDirectory();
  // Both Binary=Yes and Binary=1 mark hex data, which is decoded by its dcs value. A file in the
  // bucket subfolder is counted as well.
  WriteFileText(in + "1.in", "[SMS-IN]\nSender=+4477\nPhoneNumber=100\nBinary=Yes\ndcs=08\nData=00480069002003A9\n");
  WriteFileText(in + "bucket/2.REC", "[SMS-IN]\nSender=+4478\nPhoneNumber=100\nBinary=1\ndcs=00\nData=C8329BFD06\n");
  WriteFileText(in + "3.sms", std::string("[SMS-IN]\nSender=x\nPhoneNumber=100\nData=") + kProbe + "\n");
  Open(MessageListKind::kReceivedSMS, [&](MessageViewer& v) {
    EXPECT_EQ(v.Text("status"), "Received SMS Messages:  3 messages");
    std::map<std::string, std::vector<std::string>> byId;
    for (const auto& row : v.At("messages").rows) byId[row[0]] = row;
    EXPECT_EQ(byId["1.in"][5], "Hi \xCE\xA9");
    // The status column depends on the file: 1.in is expected as Queued and 3.sms as Received.
    EXPECT_EQ(byId["1.in"][4], "Queued");
    EXPECT_EQ(byId["2.REC"][5], "Hello");
    EXPECT_EQ(byId["3.sms"][4], "Received");
    EXPECT_EQ(byId["3.sms"][5], kProbe);
    v.Perform("close", CommandKind::kClick, "");
  });
}

TEST_F(MessageViewerTest, DeletingAHeldQueueFileWaitsForItsRelease) {
  const std::string q = GetQSubDirectory();
  const std::string path = q + "held.REQ";
  WriteFileText(path, "[SMS]\nPhoneNumber=1\n");
  UniqueFd holder(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // An exclusive flock held through the test plays the gateway holding the file.
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  Open(MessageListKind::kOutbound, [&](MessageViewer& v) {
    v.Perform("messages", CommandKind::kSelect, "0");
    // Answering No leaves the entry in place.
    port_.Expect(configtest::Question("Delete Message?", BoxButtons::kYesNo), kIdNo);
    v.Perform("delete", CommandKind::kClick, "");
    EXPECT_EQ(v.entries().size(), 1u);
    port_.Expect(configtest::Question("Delete Message?", BoxButtons::kYesNo), kIdYes);
    const uint64_t before = port_.clock().NowMs();
    v.Perform("delete", CommandKind::kClick, "");
    // The wait after the delete is taken on the port's clock, exactly 2000 ms, so the test does
    // not wait in real time.
    EXPECT_EQ(port_.clock().NowMs() - before, 2000u);
    // The entry leaves the list even though the file stays locked.
    EXPECT_TRUE(v.entries().empty());
    EXPECT_TRUE(v.At("messages").rows.empty());
    v.Perform("close", CommandKind::kClick, "");
  });
  // The file outlives the viewer while it is held; only after the lock is released does a
  // background deletion remove it, within the 15 s allowed.
  EXPECT_TRUE(fs::exists(path));
  holder.reset();
  EXPECT_TRUE(configtest::WaitFor([&] { return !fs::exists(path); }, std::chrono::seconds(15)));
}

TEST_F(MessageViewerTest, SeveralChosenMessagesAreDeletedTogetherAndKeptFromTheRebuild) {
  const std::string q = GetQSubDirectory();
  for (const char* name : {"a.REQ", "b.REQ", "c.REQ", "d.REQ"}) WriteFileText(q + name, "[SMS]\nPhoneNumber=1\n");
  Open(MessageListKind::kOutbound, [&](MessageViewer& v) {
    Control& list = v.At("messages");
    // Maps an ID to its index in the current entries, or "-1" when the ID is absent.
    const auto row = [&](const std::string& id) {
      for (size_t i = 0; i < v.entries().size(); ++i)
        if (v.entries()[i].fields[0] == id) return std::to_string(i);
      return std::string("-1");
    };
    // The "@generation" suffix ties the chosen indexes to the list build they were read from.
    const std::string generation = "@" + std::to_string(list.generation);
    // Two rows, a and c, are chosen as "i,j@generation".
    v.Perform("messages", CommandKind::kSelect, row("a.REQ") + "," + row("c.REQ") + generation);
    // Two chosen: the minute's rebuild leaves the list as it is.
    WriteFileText(q + "e.REQ", "[SMS]\nPhoneNumber=1\n");
    // With several rows chosen the rebuild is skipped, so e.REQ is not listed yet.
    v.OnTimer(1);
    EXPECT_EQ(v.entries().size(), 4u);
    // The question counts the chosen rows.
    port_.Expect(configtest::Question("Delete 2 messages?", BoxButtons::kYesNo), kIdYes);
    v.Perform("delete", CommandKind::kClick, "");
    EXPECT_EQ(Column(v, 0), (std::vector<std::string>{"b.REQ", "d.REQ"}));
    // A row named by the rows before the delete is not chosen.
    v.Perform("messages", CommandKind::kSelect, "0" + generation);
    // The delete rebuilt the list, so the old generation no longer matches and nothing is chosen.
    EXPECT_EQ(list.selected, -1);
    v.Perform("delete", CommandKind::kClick, "");  // nothing chosen: no question
    v.OnTimer(1);
    // With nothing chosen the rebuild runs again and adds e.REQ to b and d.
    EXPECT_EQ(v.entries().size(), 3u);
    v.Perform("close", CommandKind::kClick, "");
  });
  EXPECT_FALSE(fs::exists(q + "a.REQ"));
  EXPECT_TRUE(fs::exists(q + "b.REQ"));
  EXPECT_FALSE(fs::exists(q + "c.REQ"));
}

// The deletion thread on moved time: a file let go within the two minutes
// goes at the next 5 s look; the thread ends after two minutes. One thread at
// a time, so that its looks at the clock tell where it is: after three, it
// has looked at the file once and waits.
TEST_F(MessageViewerTest, DeleteThreadLooksEveryFiveSecondsForTwoMinutes) {
  const std::string q = GetQSubDirectory();
  // Writes a queue file and returns a descriptor holding an exclusive lock on it; dropping the
  // descriptor lets the file go.
  const auto held = [&](const std::string& name) {
    WriteFileText(q + name, "[SMS]\nPhoneNumber=1\n");
    UniqueFd fd(::open((q + name).c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(::flock(fd.get(), LOCK_EX), 0);
    return fd;
  };
  // Replaces the clock the deletion thread reads. AwaitLooks(n) waits for n reads and Advance
  // moves time forward.
  MovedClockForTests clock;
  UniqueFd early = held("early.REQ");
  StartDeleteQueueFileThread(q + "early.REQ");
  ASSERT_TRUE(clock.AwaitLooks(3));
  early.reset();
  // Releasing the lock alone is not enough: the file stays until the clock moves on by the next 5
  // s step.
  EXPECT_TRUE(fs::exists(q + "early.REQ"));  // not before the next look
  clock.Advance(std::chrono::seconds(5));
  EXPECT_TRUE(configtest::WaitFor([&] { return !fs::exists(q + "early.REQ"); }, std::chrono::seconds(10)));

  UniqueFd late = held("late.REQ");
  StartDeleteQueueFileThread(q + "late.REQ");
  ASSERT_TRUE(clock.AwaitLooks(3));
  // 121 s puts the clock past the two-minute span while the file is still held.
  clock.Advance(std::chrono::seconds(121));
  // The thread ends: the clock is soon looked at no more (10 s of quiet).
  int looks = 0;
  while (looks < 20 && clock.AwaitLooks(1)) ++looks;
  EXPECT_LT(looks, 20) << "the thread still looks after two minutes";
  late.reset();
  // The thread ended before the lock was released, so the late file is never deleted.
  EXPECT_TRUE(fs::exists(q + "late.REQ"));
}

TEST_F(MessageViewerTest, ReceivedMMSDetailsRefusePathsOutsideItsFolder) {
  const std::string mms = GetMMSInDirectory();
  WriteFileText(mms + "m1/img.jpg", "\xFF\xD8jpeg");
  WriteFileText(mms + "m1/draw.svg", "<svg onload=alert(1)/>");
  WriteFileText(mms + "m1/text", "plain");
  // A settings file outside the MMS folder, which some of the header's paths point at.
  WriteFileText(GetProgramDataDirectory() + "TARSK.INI", "[TARSK]\nsecret=1\n");
  // Six backslash-separated content locations: three inside m1, and three that leave the folder
  // through parent steps or an absolute path.
  WriteFileText(mms + "m1.HDR", std::string("From: +4477/TYPE=PLMN\r\nTo: +4478\r\nSubject: ") + kProbe +
                                    "\r\nX-QivMMS-Content-Location: m1\\img.jpg;image/jpeg\r\n"
                                    "X-QivMMS-Content-Location: m1\\draw.svg;image/svg+xml\r\n"
                                    "X-QivMMS-Content-Location: m1\\text;text/plain\r\n"
                                    "X-QivMMS-Content-Location: ..\\..\\TARSK.INI;text/plain\r\n"
                                    "X-QivMMS-Content-Location: ..\\TARSK.INI;text/plain\r\n"
                                    "X-QivMMS-Content-Location: /etc/passwd;text/plain\r\n");
  const auto details = [&](FormModel& d) {
    auto& details = static_cast<MMSViewDialog&>(d);
    EXPECT_NE(details.Text("header").find(kProbe), std::string::npos);
    const auto& parts = details.parts();
    // All six are listed, but the three outside the folder keep an empty path.
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0].line, "img.jpg (image/jpeg)");
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(parts[i].path, "") << parts[i].line;
    // View is tried on every part; only the three parts that have a path open anything.
    for (int i = 0; i < 6; ++i) {
      details.Perform("parts", CommandKind::kSelect, std::to_string(i));
      details.Perform("view", CommandKind::kClick, "");
    }
    details.Perform("ok", CommandKind::kClick, "");
  };
  Open(
      MessageListKind::kReceivedMMS, [&](MessageViewer& v) {
    ASSERT_EQ(v.At("messages").rows.size(), 1u);
    const auto& row = v.At("messages").rows[0];
    EXPECT_EQ(row[1], "+4477");
    EXPECT_EQ(row[2], "+4478");
    EXPECT_EQ(row[4], kProbe);
    v.Perform("messages", CommandKind::kSelect, "0");
    // Activating the row opens the details dialog queued as then.
    v.Perform("messages", CommandKind::kActivate, "");
    port_.Expect(configtest::Question("Delete Message?", BoxButtons::kYesNo), kIdYes);
    // Deleting removes the header and the whole m1 part folder.
    v.Perform("delete", CommandKind::kClick, "");
    v.Perform("close", CommandKind::kClick, "");
  }, details);
  // Shown: the JPEG with its type, the SVG as a download, the extension-less text as text; nothing else.
  const auto& files = port_.openedFiles();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, mms + "m1/img.jpg");
  EXPECT_EQ(files[0].contentType, "image/jpeg");
  EXPECT_FALSE(files[0].download);
  EXPECT_EQ(files[1].path, mms + "m1/draw.svg");
  EXPECT_TRUE(files[1].download);
  EXPECT_EQ(files[2].contentType, "text/plain");
  EXPECT_FALSE(fs::exists(mms + "m1.HDR"));
  EXPECT_FALSE(fs::exists(mms + "m1"));
  // The file reached through the refused paths is left untouched.
  EXPECT_TRUE(fs::exists(GetProgramDataDirectory() + "TARSK.INI"));
}

TEST(MessageViewerParts, HowEachPartIsShown) {
  struct Case {
    const char* line;
    const char* path;
    const char* type;
    PartShown shown;
  };
  // Extension-less or SMIL text is shown as text, while t.txt goes to download. JPEG, AMR and 3GP
  // are shown inline. SVG, HTML, XHTML and a type containing a quote are downloads.
  const Case cases[] = {
      {"s.smil (application/smil)", "/m/s.smil", "application/smil", PartShown::kText},
      {"t (text/plain)", "/m/t", "text/plain", PartShown::kText},
      {"t.txt (text/plain)", "/m/t.txt", "text/plain", PartShown::kDownload},
      {"p.jpg (image/jpeg)", "/m/p.jpg", "image/jpeg", PartShown::kInline},
      {"a.amr (audio/amr)", "/m/a.amr", "audio/amr", PartShown::kInline},
      {"v.3gp (video/3gpp)", "/m/v.3gp", "video/3gpp", PartShown::kInline},
      {"d.svg (image/svg+xml)", "/m/d.svg", "image/svg+xml", PartShown::kDownload},
      {"h.htm (text/html)", "/m/h.htm", "text/html", PartShown::kDownload},
      {"x.xhtml (application/xhtml+xml)", "/m/x.xhtml", "application/xhtml+xml", PartShown::kDownload},
      {"odd (image/png\")", "/m/odd.png", "image/png\"", PartShown::kDownload},
  };
  for (const Case& c : cases) EXPECT_EQ(HowToShowPart(c.line, c.path, c.type), c.shown) << c.line;
}

TEST(MessageViewerParts, DataCodingSchemes) {
  // 0x08 and 0xE0 count as UCS-2 and not 7-bit. 0x04 is neither, and 0x00 is 7-bit only.
  for (unsigned dcs : {0x00u, 0x01u, 0x10u, 0x33u, 0xC0u, 0xDFu, 0xF0u, 0xF3u}) EXPECT_TRUE(IsViewerGSM7BitDCS(dcs)) << dcs;
  for (unsigned dcs : {0x04u, 0x08u, 0x40u, 0xE0u, 0xF4u}) EXPECT_FALSE(IsViewerGSM7BitDCS(dcs)) << dcs;
  for (unsigned dcs : {0x08u, 0x18u, 0xE0u, 0xEFu}) EXPECT_TRUE(IsViewerUCS2DCS(dcs)) << dcs;
  for (unsigned dcs : {0x00u, 0x04u, 0x48u, 0xF8u}) EXPECT_FALSE(IsViewerUCS2DCS(dcs)) << dcs;
}

}  // namespace
