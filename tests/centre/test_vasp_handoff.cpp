// The hand-off to service providers: VASP queue entries as the route workers
// read them, the profile through Python's configparser (keys in order, one
// key per recipient whatever a value holds), the message through tshark's
// MMSE dissector (an m-send-req's fields in order with To and Cc and never
// Bcc, an m-delivery-ind whose To shows whole, an m-read-orig-ind listing
// every recipient), the split by MaxRecipsPerMMS, and a reader that never
// finds a message without its whole profile while four threads write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/vasp_handoff.h"
#include "codec/mms_fields.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/config_parser.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"

namespace {

namespace fs = std::filesystem;
using mms_bytes::Bytes;
using mms_bytes::Text;
using mms_bytes::operator+;

// The queue path of every test message: it names the entry, prefixes the expected
// Routing.MessageID (kPath + "@" + hostName) and locates the status record at
// GetPavoDataDirectory() + kPath + ".INI".
constexpr const char* kPath = "20240101/12/0A1B2C3D";
// The body SendReq appends last; the first test checks that the queued message ends with exactly
// these bytes, so the body must pass through unchanged.
const Bytes kBody = Bytes{0x01, 0x01, 0x05, 0x83} + mms_bytes::Octets("hello");

// An m-send-req with Date, From (insert), Subject, class, priority, reports and an application id.
Bytes SendReq() {
  // The raw header bytes here fix the field order the tshark test expects; changing, adding or
  // reordering a header means updating the expected list in SendReqEntryAsTheWorkersReadIt.
  return Bytes{0x8C, 0x80, 0x98} + Text("T1") +
         Bytes{0x8D, 0x92, 0x85, 0x04, 0x5F, 0x00, 0x00, 0x00, 0x89, 0x01, 0x81, 0x96} + Text("Hello") +
         Bytes{0x8A, 0x80, 0x8F, 0x81, 0x86, 0x80, 0x90, 0x80, 0xB7} + Text("app.id") + Bytes{0x84, 0xB3} + kBody;
}

// Returns an empty list when the folder does not exist yet, so tests and the reader thread can
// call it before any entry is written; sorting gives a stable order to compare with done.entries.
std::vector<std::string> Files(const std::string& folder, const std::string& extension) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A byte-for-byte copy of the file, so message bytes can be compared with Bytes values.
Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadFileText(path);
  return Bytes(text.begin(), text.end());
}

// Swaps the last four characters for ".INI", e.g. ".../0A1B2C3D.MMS" becomes ".../0A1B2C3D.INI";
// it assumes a four-character extension.
std::string Profile(const std::string& mmsPath) { return mmsPath.substr(0, mmsPath.size() - 4) + ".INI"; }

// Keeps only top-level MMSE fields in tshark's order: the name must start with "mmse." and have no
// further dot from index 5 on, so "mmse.to" stays and any "mmse.x.y" subfield is dropped.
std::vector<std::string> FieldOrder(const mms_tshark::Packet& packet) {
  std::vector<std::string> order;
  for (const mms_tshark::Field& f : packet)
    if (f.name.rfind("mmse.", 0) == 0 && f.name.find('.', 5) == std::string::npos) order.push_back(f.name);
  return order;
}

class VASPHandOffTest : public ::testing::Test {
 protected:
  // The recipients are stored under keptLock_ because four writer threads call Request at once; a
  // deque keeps earlier elements in place when later ones are added, so each request's recipients
  // stay valid for the whole test.
  VASPHandOffRequest Request(const std::vector<std::string>& recipients, const Bytes& pdu) {
    VASPHandOffRequest r;
    {
      std::lock_guard<std::mutex> hold(keptLock_);
      r.recipients = kept_.emplace_back(recipients);
    }
    r.pdu = pdu;
    // The kind is derived from the PDU itself; the report tests assert it before handing off.
    r.kind = HandOffKindOf(pdu);
    r.messagePath = kPath;
    r.messageNumber = 0x0A1B2C3D;
    r.submitter = "VASP:acc";
    r.sender = "+4930111";
    r.messageId = "orig-1";
    r.clientAddress = "127.0.0.1";
    r.hostName = "mms.example";
    // Appends without a lock, so the multi-threaded and child-process tests set charge to nullptr.
    r.charge = [this](std::string_view address, std::string_view routes) {
      charged_.emplace_back(address);
      routes_.emplace_back(routes);
    };
    return r;
  }
  // Gives each test its own data folder; the kill test passes its path to the child.
  QueueDataFolder data_;
  // One entry per charge call, paired by index with routes_.
  std::vector<std::string> charged_;
  std::vector<std::string> routes_;
  std::mutex keptLock_;
  std::deque<std::vector<std::string>> kept_;  // the requests' recipients live as long as the test
};

TEST_F(VASPHandOffTest, SendReqEntryAsTheWorkersReadIt) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  // With the bulk queue off, the test expects exactly one entry for the whole recipient list.
  data_.PavoIni("PAVO", "EnableBulkVASPQ", "No");
  // Only the TO and BCC provider recipients appear in the profile and are charged; the D-TO one
  // appears as a second To in the message but not in the profile, and the PLMN CC only as Cc.
  const std::vector<std::string> recipients = {"TO: +4477001/TYPE=VASP:routeA", "CC: +4477002/TYPE=PLMN",
                                               "BCC: x@example.com/TYPE=VASP:routeB:routeC",
                                               "D-TO: +4477009/TYPE=VASP:routeA"};
  const Bytes pdu = SendReq();
  const VASPHandOff done = HandOffToServiceProviders(Request(recipients, pdu));
  ASSERT_EQ(done.entries.size(), 1u);
  // Waits until the entry is flushed before the directory listing and the profile are read.
  EXPECT_TRUE(WaitForFlush(done.ticket));
  EXPECT_EQ(Files(GetVASPQRootDirectory(), ".MMS"), done.entries);
  EXPECT_EQ(ConfigParser(Profile(done.entries[0])),
            "Routing.MessageID=" + std::string(kPath) + "@mms.example\nRouting.SenderAddress=+4930111/TYPE=PLMN\n"
            "Recipients.Recip1=+4477001/TYPE=VASP:routeA\nRecipients.Recip2=x@example.com/TYPE=VASP:routeB:routeC\n");
  // Charged addresses carry no /TYPE suffix, and each route is the text after "VASP:".
  EXPECT_EQ(charged_, (std::vector<std::string>{"+4477001", "x@example.com"}));
  EXPECT_EQ(routes_, (std::vector<std::string>{"routeA", "routeB:routeC"}));

  const Bytes message = ReadBytes(done.entries[0]);
  test_support::TempFolder folder("vasp-tshark");
  const auto packets = mms_tshark::Decode({message}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const std::vector<std::string> order = FieldOrder(packets[0]);
  // Only the prefix up to read_report is compared, so headers after it are not checked; note To,
  // Cc, To: the D-TO recipient follows Cc.
  const std::vector<std::string> expected = {
      "mmse.message_type", "mmse.transaction_id", "mmse.mms_version", "mmse.message_id", "mmse.date", "mmse.from",
      "mmse.to",           "mmse.cc",             "mmse.to",          "mmse.subject",    "mmse.priority",     "mmse.delivery_report", "mmse.read_report"};
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + std::min(order.size(), expected.size())),
            expected);
  // The transaction id is messageNumber written as eight upper-case hex digits.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.transaction_id")->show, "0A1B2C3D");
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.mms_version")->show, "1.3");
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.from")->show, "+4930111/TYPE=PLMN");
  // Every address in the message is rewritten to TYPE=PLMN, whatever route it had.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.to", 0)->show, "+4477001/TYPE=PLMN");
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.to", 1)->show, "+4477009/TYPE=PLMN");
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.bcc"), nullptr);
  ASSERT_GE(message.size(), kBody.size());
  EXPECT_EQ(Bytes(message.end() - static_cast<std::ptrdiff_t>(kBody.size()), message.end()), kBody);

  // The status record: the subject and the one application id.
  const std::string status = GetPavoDataDirectory() + kPath + ".INI";
  EXPECT_EQ(IniGetString(status.c_str(), "Message", "Subject"), "Hello");
  EXPECT_EQ(IniGetString(status.c_str(), "Message", "RecipApplicID"), "app.id");
  EXPECT_EQ(IniGetString(status.c_str(), "Message", "SenderApplicID"), "");

  // Eleven recipients: no To or Cc at all.
  std::vector<std::string> eleven = {"TO: +4478000/TYPE=VASP:routeA"};
  // One provider recipient plus ten PLMN ones; with eleven recipients the test expects the message
  // to carry no To field at all.
  for (int i = 1; i < 11; ++i) eleven.push_back("TO: +447800" + std::to_string(i) + "/TYPE=PLMN");
  const VASPHandOff many = HandOffToServiceProviders(Request(eleven, pdu));
  ASSERT_EQ(many.entries.size(), 1u);
  const auto manyPackets = mms_tshark::Decode({ReadBytes(many.entries[0])}, folder.path());
  ASSERT_EQ(manyPackets.size(), 1u);
  EXPECT_EQ(mms_tshark::Find(manyPackets[0], "mmse.to"), nullptr);
}

TEST_F(VASPHandOffTest, ReportsAsTsharkReadsThem) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  test_support::TempFolder folder("vasp-tshark");
  // A delivery report: its To is a plain text, "+" included.
  const Bytes deliveryInd = Bytes{0x8C, 0x86, 0x8D, 0x90, 0x8B} + Text("msg-7") + Bytes{0x95, 0x81};
  // A bare recipient without a "TO: " prefix.
  VASPHandOffRequest r = Request({"+4930222/TYPE=VASP:routeA"}, deliveryInd);
  r.sender = "+447700900123";
  ASSERT_EQ(r.kind, HandOffKind::kDeliveryReport);
  VASPHandOff done = HandOffToServiceProviders(r);
  ASSERT_EQ(done.entries.size(), 1u);
  auto packets = mms_tshark::Decode({ReadBytes(done.entries[0])}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  // The delivery report's To is the sender with /TYPE=PLMN appended, not the recipient.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.to")->show, "+447700900123/TYPE=PLMN");
  // Here both the message id and the profile's MessageID come from r.messageId, not from the path
  // and host.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.message_id")->show, "orig-1");
  EXPECT_NE(ConfigParser(Profile(done.entries[0])).find("Routing.MessageID=orig-1\n"), std::string::npos);

  // A read report lists every recipient, however many.
  Bytes readOrig = Bytes{0x8C, 0x88, 0x8D, 0x92, 0x8B} + Text("msg-8") + Bytes{0x9B, 0x80};
  std::vector<std::string> twelve = {"TO: +4930222/TYPE=VASP:routeA"};
  for (int i = 1; i < 12; ++i) twelve.push_back("TO: +493022" + std::to_string(i) + "/TYPE=PLMN");
  r = Request(twelve, readOrig);
  ASSERT_EQ(r.kind, HandOffKind::kReadReport);
  done = HandOffToServiceProviders(r);
  ASSERT_EQ(done.entries.size(), 1u);
  packets = mms_tshark::Decode({ReadBytes(done.entries[0])}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  size_t to = 0;
  for (const std::string& name : FieldOrder(packets[0])) to += name == "mmse.to";
  // Unlike the m-send-req case, all twelve recipients appear as To fields.
  EXPECT_EQ(to, 12u);
  // For the read report the id comes from the PDU ("msg-8"), not from r.messageId.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.message_id")->show, "msg-8");
  EXPECT_NE(ConfigParser(Profile(done.entries[0])).find("Routing.MessageID=msg-8\n"), std::string::npos);
}

TEST_F(VASPHandOffTest, SplitByMaxRecipientsAndHostileValues) {
  std::vector<std::string> five;
  for (int i = 1; i <= 5; ++i) five.push_back("+447700" + std::to_string(i) + "/TYPE=VASP:routeA");
  const Bytes pdu = SendReq();
  VASPHandOffRequest r = Request(five, pdu);
  // Five recipients at two per entry give three entries holding 2, 2 and 1.
  r.maxRecipients = 2;
  // Values from MM4, MM7 and mail: a line break would add a recipient.
  r.sender = "evil\r\nRecip9=+4499/TYPE=VASP:routeA";
  const VASPHandOff done = HandOffToServiceProviders(r);
  ASSERT_EQ(done.entries.size(), 3u);
  std::vector<size_t> counts;
  for (const std::string& entry : done.entries) {
    EXPECT_EQ(ReadBytes(entry), ReadBytes(done.entries[0]));
    const std::string parsed = ConfigParser(Profile(entry));
    // CR and LF each become a space, hence two spaces after "evil", so no Recip9 key can be
    // injected.
    EXPECT_NE(parsed.find("Routing.SenderAddress=evil  Recip9=+4499/TYPE=VASP:routeA\n"), std::string::npos)
        << parsed;
    EXPECT_EQ(parsed.find("Recipients.Recip9"), std::string::npos);
    EXPECT_NE(parsed.find("Recipients.Recip1=+447700"), std::string::npos);
    counts.push_back(CountOf(parsed, "Recipients.Recip"));
  }
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 2}));
  // done.recipients still lists all five recipients, across the three entries.
  EXPECT_EQ(done.recipients.size(), 5u);

  // Without a provider recipient nothing is written.
  EXPECT_TRUE(HandOffToServiceProviders(Request({"+4930/TYPE=PLMN"}, pdu)).entries.empty());
}

TEST_F(VASPHandOffTest, AReaderNeverFindsAMessageWithoutItsWholeProfile) {
  const Bytes pdu = SendReq();
  // The reader scans the queue until the writers finish; a profile not ending in "\r\n\r\n" counts
  // as torn, and an empty or short read counts as torn too.
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0}, torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      for (const std::string& mms : Files(GetVASPQRootDirectory(), ".MMS")) {
        ++seen;
        const std::string profile = ReadFileText(Profile(mms));
        if (profile.size() < 4 || profile.compare(profile.size() - 4, 4, "\r\n\r\n") != 0) ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  // Four writers with 25 hand-offs each give the 100 entries checked at the end.
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        // w * 100 + i gives every writer and iteration its own recipient.
        const std::vector<std::string> one = {"+44" + std::to_string(w * 100 + i) + "/TYPE=VASP:routeA"};
        VASPHandOffRequest r = Request(one, pdu);
        r.charge = nullptr;
        EXPECT_EQ(HandOffToServiceProviders(r).entries.size(), 1u);
      }
    });
  for (std::thread& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // Makes sure the reader saw entries, so torn == 0 is not vacuous.
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(Files(GetVASPQRootDirectory(), ".MMS").size(), 100u);
}

// ---- Killed mid-way ----

constexpr const char* kChildFlag = "TARSK_VASP_HANDOFF_CHILD";  // the parent's data folder

// The child: writes entries into the parent's data folder until it is killed.
TEST_F(VASPHandOffTest, WriterChild) {
  const char* parent = std::getenv(kChildFlag);
  // Skips in normal runs; only the kill test sets kChildFlag.
  if (parent == nullptr) GTEST_SKIP() << "run by the kill test";
  // This process is killed, so its own fixture folder would outlive it.
  std::error_code ec;
  std::filesystem::remove_all(data_.path(), ec);
  ::setenv("TARSK_DATA", parent, 1);
  DorvaneResetForTests();
  const Bytes pdu = SendReq();
  // Never ends by itself; the parent stops it with SIGKILL at an arbitrary point.
  for (int i = 0;; ++i) {
    VASPHandOffRequest r = Request({"+44" + std::to_string(i) + "/TYPE=VASP:routeA"}, pdu);
    r.charge = nullptr;
    (void)HandOffToServiceProviders(r);
  }
}

TEST_F(VASPHandOffTest, EntriesWrittenUnderKillAreWholeOrNotVisible) {
  // Every entry the children write must equal this message byte for byte, whatever its recipient
  // number.
  const Bytes expected = BuildVASPMessage(Request({"+44/TYPE=VASP:routeA"}, SendReq()));
  for (int run = 0; run < 3; ++run) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child re-executes this test binary running only WriterChild; _exit(127) covers a failed
    // execv without running the parent's test teardown.
    if (child == 0) {
      ::setenv(kChildFlag, data_.path().c_str(), 1);
      std::string filter = "--gtest_filter=VASPHandOffTest.WriterChild";
      char self[] = "/proc/self/exe";
      char* args[] = {self, filter.data(), nullptr};
      ::execv(self, args);
      ::_exit(127);
    }
    // Killed once it has written a few entries, wherever it is.
    const size_t before = Files(GetVASPQRootDirectory(), ".MMS").size();
    // Waits up to 3000 × 10 ms, 30 seconds, for twenty new entries.
    for (int i = 0; i < 3000 && Files(GetVASPQRootDirectory(), ".MMS").size() < before + 20; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  const std::vector<std::string> entries = Files(GetVASPQRootDirectory(), ".MMS");
  // Three runs of at least twenty entries each give 60.
  EXPECT_GE(entries.size(), 60u);
  for (const std::string& mms : entries) {
    EXPECT_EQ(ReadBytes(mms), expected) << mms;
    const std::string profile = ReadFileText(Profile(mms));
    // Every visible entry must have a complete profile, whatever moment the kill hit.
    EXPECT_TRUE(profile.size() > 4 && profile.compare(profile.size() - 4, 4, "\r\n\r\n") == 0) << mms;
  }
}

}  // namespace
