// The delivery engine through DeliverMMSMessage, as the centre's handlers
// will call it: the stored message and the notifications read back by
// tshark's MMSE and WSP dissectors, the three routes of a phone's
// notification with their queue files as the gateway loads them, the
// classification's refusals, the quota reserved before anything is stored,
// the "~MMSIN" route with its delivery reports (read by Python's email
// module) and its callback, and a failing sync. WAP push recipients' service
// indications are read by tshark and libwbxml's wbxml2xml.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "centre/core/centre_counters.h"
#include "centre/core/centre_settings.h"
#include "tests/shared/http_peers/peer_process.h"
#include "centre/core/delivery_engine.h"
#include "centre/core/outbound_routing.h"
#include "centre/core/phone_delivery.h"
#include "centre/core/push_delivery.h"
#include "centre/core/setting_texts.h"
#include "codec/hex.h"
#include "outside/pavodll/pavodll.h"
#include "shared/frame/dunmer_binding.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "shared/mms/mms_notification.h"
#include "shared/queue/alerts.h"
#include "shared/queue/push_queue_entry.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/child_process.h"
#include "tests/test_support/config_parser.h"
#include "tests/test_support/flush_seam.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using mms_bytes::Bytes;
using mms_bytes::Text;
using mms_bytes::operator+;

// The stored message's path below the data directory; Stored() and Status() add ".MMS" and ".INI"
// to it. Every test delivers under this same path. A stored message is never replaced, so a test
// that delivers twice first removes the "20091231" folder.
constexpr const char* kPath = "20091231/23/0A1B2C3D";
// Passed as the transaction number. tshark shows it as the transaction id "0A1B2C3D", which is
// eight upper-case hex digits of this value.
constexpr uint32_t kNumber = 0x0A1B2C3D;
// SendReq() always puts this body last. The first test checks that the stored file ends with
// exactly these octets.
const Bytes kBody = Bytes{0x01, 0x01, 0x05, 0x83} + mms_bytes::Octets("hello");

// An m-send-req: Date, From (insert), Subject, class, priority, reports, an
// application id when asked, then multipart/related and its one text part.
Bytes SendReq(const std::string& subject = "Hello", bool applicId = true, bool expiry = false) {
  // With an empty subject there is no Subject field at all. With applicId false the message stays
  // at version 1.0. With expiry true an expiry field goes in before the application id.
  Bytes b = Bytes{0x8C, 0x80, 0x98} + Text("T1") + Bytes{0x8D, 0x92, 0x85, 0x04, 0x5F, 0x00, 0x00, 0x00,
                                                          0x89, 0x01, 0x81};
  // The Subject field is written only for a non-empty subject, so SendReq("") gives a request
  // without one.
  if (!subject.empty()) b = b + Bytes{0x96} + Text(subject);
  b = b + Bytes{0x8A, 0x80, 0x8F, 0x81, 0x86, 0x80, 0x90, 0x80};
  if (expiry) b = b + Bytes{0x88, 0x03, 0x81, 0x01, 0x3C};
  // The application id is what raises the stored copy to version 1.3. The ten-recipient case
  // builds with applicId false and expects 1.0.
  if (applicId) b = b + Bytes{0xB7} + Text("app.id");
  // The content type ends the headers, so everything after this point is kBody.
  return b + Bytes{0x84, 0xB3} + kBody;
}

// A missing folder gives an empty list, because the recursive iterator would throw on it. The
// files are sorted by full path, so two listings of the same files compare equal.
std::vector<std::string> FilesUnder(const std::string& folder, const std::string& extension) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  // The extension is compared with its dot, as in ".req" or ".RFC".
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the file through ReadFileText and copies its characters into octets.
Bytes ReadBytes(const std::string& path) {
  const std::string text = ReadFileText(path);
  return Bytes(text.begin(), text.end());
}

// Each test gets a fresh QueueDataFolder. The centre reads its settings from the INI files written
// there, and the helpers below find the message, its status file and the gateway's request files
// in it.
class EngineTest : public ::testing::Test {
 protected:
  // Pushes without the content type as text stay within one binary message.
  EngineTest() {
    // A test that wants the longer push header sets this key back to "Yes" and calls Reload().
    data_.PavoIni("PAVO", "Nokia3510Compatible", "No");
    Reload();
  }
  // Must follow every change to an INI file that the centre's start settings depend on. It clears
  // the Dorvane and outbound routing state, reloads the settings and sets the ports as main does,
  // so that links in notifications carry the configured port.
  void Reload() {
    DorvaneResetForTests();
    ResetOutboundRoutingForTests();
    CentreSettings& s = CentreStartSettings();
    LoadCentreSettings(s);
    const CentrePorts ports = ChooseCentrePorts(pavo::WebPort(), pavo::WebPortSSL(), false);  // as main does
    s.webPort = ports.web;
    s.sslPort = ports.ssl;
  }
  // The recipients are taken by value, so any rewriting of entries by the call is lost. Tests that
  // check rewritten entries call DeliverMMSMessage directly. The count passed is the list's size.
  // The tests expect 1 when the message is accepted and 0 when it is refused or fails, with the
  // reason in *error when asked.
  int Deliver(std::vector<std::string> recipients, const Bytes& pdu, std::string* error = nullptr,
              const std::string& submitter = "+4930111", std::vector<std::string> extra = {}) {
    return DeliverMMSMessage(recipients, static_cast<int32_t>(recipients.size()), submitter, "+4930111", "Ann",
                             "127.0.0.1", "MMS user +4930111 (Ann)", kNumber, kPath, "orig-1", 0, 0, pdu.data(),
                             pdu.size(), extra, error, "", "");
  }
  std::string Stored() { return GetPavoDataDirectory() + kPath + ".MMS"; }
  std::string Status() { return ReadFileText(GetPavoDataDirectory() + kPath + ".INI"); }
  // The gateway queue's request files under the folder's "Q", sorted. Both segments of a split
  // push appear here, one file each.
  std::vector<std::string> Requests() { return FilesUnder(data_.path() + "Q", ".req"); }
  // Written before Reload() by PavoIni and Ini, and removed with the fixture.
  QueueDataFolder data_;
};

TEST_F(EngineTest, StoredMessageFieldsInOrderAsTsharkReadsThem) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  // With a host name, the stored message id becomes kPath + "@mms.example".
  data_.PavoIni("PAVO", "HostName", "mms.example");
  Reload();
  // Nine counted recipients (the display-only one is not counted); +4477001 again at the end.
  const std::vector<std::string> recipients = {
      "TO: +4477001/TYPE=PLMN", "CC: +4477002/TYPE=PLMN", "BCC: +4477003/TYPE=PLMN", "D-TO: +4477009/TYPE=PLMN",
      "+4477004/TYPE=PLMN",     "TO: +4477005/TYPE=PLMN", "TO: +4477006/TYPE=PLMN", "TO: +4477007/TYPE=PLMN",
      "TO: +4477008/TYPE=PLMN", "CC: +4477001/type=plmn"};
  std::string error;
  // The error text is printed only when the call does not answer 1.
  ASSERT_EQ(Deliver(recipients, SendReq(), &error), 1) << error;
  const Bytes stored = ReadBytes(Stored());
  ASSERT_FALSE(stored.empty());
  // Holds the capture that tshark decodes.
  test_support::TempFolder folder("engine-tshark");
  const auto packets = mms_tshark::Decode({stored}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  std::vector<std::string> order;
  for (const mms_tshark::Field& f : packets[0])
    if (f.name.rfind("mmse.", 0) == 0 && f.name.find('.', 5) == std::string::npos) order.push_back(f.name);
  const std::vector<std::string> expected = {
      "mmse.message_type", "mmse.transaction_id", "mmse.mms_version", "mmse.message_id", "mmse.date",
      "mmse.from",         "mmse.cc",             "mmse.to",          "mmse.to",         "mmse.to",
      "mmse.to",           "mmse.to",             "mmse.to",          "mmse.cc",         "mmse.subject",
      "mmse.priority",     "mmse.delivery_report", "mmse.read_report"};
  // Only the first fields are compared, so fields after the read report do not matter. If fewer
  // fields were decoded, head is shorter and the comparison fails.
  std::vector<std::string> head(order.begin(), order.begin() + std::min(order.size(), expected.size()));
  EXPECT_EQ(head, expected);
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.transaction_id")->show, "0A1B2C3D");
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.mms_version")->show, "1.3");  // an application id asks for 1.3
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.message_id")->show, std::string(kPath) + "@mms.example");
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.from")->show, "+4930111/TYPE=PLMN");
  // The second Cc is the repeated +4477001, kept at its last place in the list and in its own
  // lower-case spelling.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.cc", 1)->show, "+4477001/type=plmn");  // at its last place
  EXPECT_NE(mms_tshark::Find(packets[0], "mmse.message_class.id"), nullptr);
  // The first To is the display-only D-TO entry: it is written into the message even though it is
  // not counted.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.to", 0)->show, "+4477009/TYPE=PLMN");
  // The BCC recipient is never written into the stored message.
  EXPECT_EQ(mms_tshark::Find(packets[0], "mmse.bcc"), nullptr);
  // The body is the submitted one, octet for octet.
  ASSERT_GE(stored.size(), kBody.size());
  EXPECT_EQ(Bytes(stored.end() - static_cast<std::ptrdiff_t>(kBody.size()), stored.end()), kBody);

  // Ten counted recipients: neither To nor Cc at all.
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  std::vector<std::string> ten;
  // Builds +447710 through +447719, all plain PLMN numbers.
  for (int i = 0; i < 10; ++i) ten.push_back("+44771" + std::to_string(i) + "/TYPE=PLMN");
  // No application id is given, so the message stays at version 1.0, as checked below.
  ASSERT_EQ(Deliver(ten, SendReq("Hello", false)), 1);
  const mms::MmsMessage m = mms::Decode(ReadBytes(Stored())).message;
  EXPECT_EQ(m.Find(kMMSTo), nullptr);
  EXPECT_EQ(m.Find(kMMSCc), nullptr);
  EXPECT_EQ(m.Find(kMMSVersion)->value, mms::Value::Short(mms::kVersion10));
}

TEST(CentreNotification, FieldsOfEachVersionAsTsharkReadsThem) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  const Bytes submitted = SendReq();
  const std::string link = "http://mms.example:8080/20091231/23/0A1B2C3D.MMS?id=%2b447";
  std::vector<Bytes> pdus;
  // Builds one notification for each of versions 1.0 to 1.3, all from the same submitted request.
  for (uint8_t v = 0; v < 4; ++v) {
    CentreNotificationInput in;
    in.submitted = submitted;
    in.version = static_cast<uint8_t>(mms::kVersion10 + v);
    in.transactionId = "0A1B2C3D";
    in.from = "+4930111/TYPE=PLMN";
    in.announcedSize = 1234;
    // WithLink is given the size of the push header the notification will travel with, so the
    // header plus the notification stay within kMaxNotificationPDU.
    pdus.push_back(BuildCentreNotification(in).WithLink(link, MMSNotificationPushHeaderSize(true)));
    ASSERT_FALSE(pdus.back().empty());
    // Expiry by default: relative, 7 days.
    EXPECT_NE(mms_tshark::Hex(pdus.back()).find("88058103093a80"), std::string::npos);
  }
  test_support::TempFolder folder("notification-tshark");
  // All four notifications are decoded in one run; the packets come back in the order of pdus.
  const auto packets = mms_tshark::Decode(pdus, folder.path());
  ASSERT_EQ(packets.size(), 4u);
  const char* versions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (size_t v = 0; v < 4; ++v) {
    SCOPED_TRACE(versions[v]);
    const mms_tshark::Packet& p = packets[v];
    EXPECT_EQ(mms_tshark::Find(p, "mmse.message_type")->show, "0x82");
    EXPECT_EQ(mms_tshark::Find(p, "mmse.mms_version")->show, versions[v]);
    EXPECT_EQ(mms_tshark::Find(p, "mmse.content_location")->show, link);
    EXPECT_EQ(mms_tshark::Find(p, "mmse.subject")->show, "Hello");
    // The delivery report field appears from version 1.1 on, the priority from 1.2 on, and the
    // application id only in 1.3.
    EXPECT_EQ(mms_tshark::Find(p, "mmse.delivery_report") != nullptr, v >= 1);
    EXPECT_EQ(mms_tshark::Find(p, "mmse.priority") != nullptr, v >= 2);
    const bool applic = mms_tshark::Hex(pdus[v]).find("b76170702e696400") != std::string::npos;
    EXPECT_EQ(applic, v == 3);
  }

  // A subject that would not fit goes; the link stays whole.
  CentreNotificationInput big;
  // A 3000-character subject cannot fit into one notification with the link.
  const Bytes longSubject = SendReq(std::string(3000, 's'));
  big.submitted = longSubject;
  big.version = mms::kVersion10 + 3;
  big.transactionId = "1";
  const Bytes fitted = BuildCentreNotification(big).WithLink(link, MMSNotificationPushHeaderSize(true));
  ASSERT_FALSE(fitted.empty());
  // The limit covers the notification and its push header together.
  EXPECT_LE(fitted.size() + MMSNotificationPushHeaderSize(true), kMaxNotificationPDU);
  const mms::MmsMessage m = mms::Decode(fitted).message;
  EXPECT_EQ(m.Find(kMMSSubject), nullptr);
  EXPECT_EQ(m.TextOf(kMMSContentLocation), link);
  // A link that alone passes the limit gives no notification at all, never a cut one.
  EXPECT_TRUE(BuildCentreNotification(big).WithLink(std::string(2100, 'l'), 6).empty());
}

TEST(CentreNotification, PushHeaderWithAndWithoutTheTextContentType) {
  const Bytes pdu{0x8C, 0x82};
  // Without the type as text the header is 41 06 03 BE AF 84, six octets, matching
  // MMSNotificationPushHeaderSize(false).
  EXPECT_EQ(MMSNotificationPushText(0x41, pdu, false), "410603BEAF848C82");
  // With the type as text: 41 06 22, then the 31 characters with their NUL (32 octets), then AF
  // 84. That is 3 + 32 + 2 = 37 octets, as the size function gives below.
  EXPECT_EQ(MMSNotificationPushText(0x41, pdu, true),
            "410622" + UpperHex(std::span<const uint8_t>(Text("application/vnd.wap.mms-message"))) + "AF848C82");
  EXPECT_EQ(MMSNotificationPushHeaderSize(true), 37u);
  EXPECT_EQ(MMSNotificationPushHeaderSize(false), 6u);
}

TEST_F(EngineTest, LinksPlainAndCompact) {
  // The compact form is used for the 2009 path. The 1999 path below falls back to the plain form
  // even though compact is asked for.
  EXPECT_EQ(NotificationLinkPath(kPath, "+447", true), "09CVN0A1B2C3D?I447");
  // The plain form percent-encodes "+", the space and "/" of the recipient in its id parameter.
  EXPECT_EQ(NotificationLinkPath(kPath, "+44 7/x", false), std::string(kPath) + ".MMS?id=%2b44%207%2fx");
  EXPECT_EQ(NotificationLinkPath("19991231/23/0A1B2C3D", "+447", true), "19991231/23/0A1B2C3D.MMS?id=%2b447");
  // MessageLinkBase reads CentreStartSettings directly, so setting the ports here needs no
  // Reload(). Port 80 is left out of the link.
  CentreStartSettings().webPort = 80;
  EXPECT_EQ(MessageLinkBase("h"), "http://h");
  CentreStartSettings().webPort = 8081;
  EXPECT_EQ(MessageLinkBase("h"), "http://h:8081");
  CentreStartSettings().webPort = 0;
  CentreStartSettings().sslPort = 8443;
  EXPECT_EQ(MessageLinkBase("h"), "https://h:8443");
  // With webPort 0 and sslPort 8443 still set, WebPortDynamic in PAVO.INI gives plain http on its
  // own port. It is read without a Reload().
  data_.PavoIni("PAVO", "WebPortDynamic", "9100");
  EXPECT_EQ(MessageLinkBase("h"), "http://h:9100");
}

TEST_F(EngineTest, PhoneNotificationAsBinaryMessagesThroughTheGateway) {
  data_.PavoIni("PAVO", "WebPort", "8080");
  data_.PavoIni("PAVO", "HostName", "h");
  // With the content type as text the push passes one segment, so it is split.
  data_.PavoIni("PAVO", "Nokia3510Compatible", "Yes");
  Reload();
  // Of these extra items, only ServiceType reaches the request files. The MMWAP and Bad keys never
  // appear, and neither does the carriage return in Bad's value.
  const std::vector<std::string> extra = {"MMWAPURLOnly=No", "ServiceType=MMS", "Bad=a\rb"};
  ASSERT_EQ(Deliver({"TO: +4477001/TYPE=PLMN"}, SendReq("Hello", false), nullptr, "VASP:acc", extra), 1);
  // The push with its content type as text passes 266 characters: two segments.
  const std::vector<std::string> files = Requests();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].find("/MMSQ__/SAR-+4477001-"), std::string::npos);  // SeparateUserQueues is off in the centre
  std::string joined;
  for (size_t k = 0; k < files.size(); ++k) {
    SMSMessageRecord r{};
    const int fd = ::open(files[k].c_str(), O_RDONLY);
    // LoadSMSMessage must read each file as a message, just as the gateway does.
    ASSERT_EQ(LoadSMSMessage(fd, r), LoadOutcome::Message);
    ::close(fd);
    EXPECT_STREQ(r.PhoneNumber, "+4477001");
    // Both segments share the first 18 hex digits of their UDH. Only the last four differ: "0201"
    // for the first segment and "0202" for the second.
    EXPECT_EQ(std::string(r.UDH).substr(0, 18), "0B05040B8423F00003");
    EXPECT_EQ(std::string(r.UDH).substr(20), k == 0 ? "0201" : "0202");
    EXPECT_EQ(r.DCS, 0xF5);
    EXPECT_STREQ(r.SubmitUser, "localsystem-pavo");
    EXPECT_STREQ(r.SubmittedBy, "MMS user +4930111 (Ann)");
    EXPECT_STREQ(r.ServiceType, "MMS");
    const std::string text = ReadFileText(files[k]);
    EXPECT_EQ(text.find("MMWAP"), std::string::npos);
    EXPECT_EQ(text.find("Bad="), std::string::npos);
    // Data holds hex text, so appending the segments in order rebuilds the whole push.
    joined += r.Data;
  }
  EXPECT_EQ(std::string(files[0]).find(".req"), files[0].size() - 4);
  // The push: its header with the type as text, then the notification with its link.
  EXPECT_EQ(joined.substr(2, 4), "0622");
  const std::string link = "http://h:8080/" + std::string(kPath) + ".MMS?id=%2b4477001";
  // The link is looked up as the hex of Text(link), so it must be whole, with its NUL, somewhere
  // in the rebuilt push.
  EXPECT_NE(mms_tshark::Hex(OctetsFromHex(joined)).find(mms_tshark::Hex(Text(link))), std::string::npos) << joined;
  const std::string status = Status();
  // The status file keeps the state of each recipient. It also keeps the whole notification and
  // its submitter for a later resend.
  EXPECT_NE(status.find("[Recipient Status]\n+4477001=Pending"), std::string::npos) << status;
  EXPECT_NE(status.find("[Recipient MMS Version]\n+4477001=1.0"), std::string::npos) << status;
  EXPECT_NE(status.find("[NotifyPDU]\n+4477001=" + joined), std::string::npos) << status;
  EXPECT_NE(status.find("[NotifySubmitUser]\n+4477001=VASP:acc"), std::string::npos) << status;
}

// A call's phones fill the gateway queue's buckets by their place in the
// list: the folder a call names once must change where a bucket ends.
TEST_F(EngineTest, PhonesOfOneCallGoToTheQueueBucketOfTheirPlace) {
  // MaxQDirEntries is a TARSK setting. Forgetting the start settings makes the next call read the
  // value 2.
  data_.Ini("TARSK", "MaxQDirEntries", "2");
  ForgetTarskStartSettings();
  // The destructor runs even when an ASSERT returns early, so later tests never inherit the value
  // 2.
  struct Forget {
    ~Forget() { ForgetTarskStartSettings(); }
  } forget;
  std::vector<std::string> list;
  for (int i = 0; i < 5; ++i) list.push_back("TO: +447700" + std::to_string(i) + "/TYPE=PLMN");
  ASSERT_EQ(Deliver(list, SendReq()), 1);
  std::map<std::string, std::string> folderOf;
  for (const std::string& file : Requests()) {
    SMSMessageRecord r{};
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_EQ(LoadSMSMessage(fd, r), LoadOutcome::Message) << file;
    ::close(fd);
    folderOf[r.PhoneNumber] = fs::path(file).parent_path().filename().string();
  }
  // With 2 entries per bucket, the phones at places 0 and 1 go into MMSQ__, those at 2 and 3 into
  // MMSQ__###1, and the one at 4 into MMSQ__###2.
  EXPECT_EQ(folderOf, (std::map<std::string, std::string>{{"+4477000", "MMSQ__"},
                                                          {"+4477001", "MMSQ__"},
                                                          {"+4477002", "MMSQ__###1"},
                                                          {"+4477003", "MMSQ__###1"},
                                                          {"+4477004", "MMSQ__###2"}}));
}

// Every phone notified counts once in the submitter's kind and in
// MMSOUT-PAVO, however the call adds them; a display-only entry counts not.
TEST_F(EngineTest, EachNotifiedPhoneIsCountedOnce) {
  // One submitter is a phone and one is a provider account. The other kind's counter must stay at
  // 0.
  struct Case {
    std::string submitter, kind, other;
  } cases[] = {{"+4930111", "MMSIN-USER", "MMSIN-VASP"}, {"VASP:acc", "MMSIN-VASP", "MMSIN-USER"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.submitter);
    // Counters are opened before the call and closed after it, so that the day's values are
    // written before they are read.
    InitCounters();
    const std::vector<std::string> list = {"TO: +4477001/TYPE=PLMN", "CC: +4477002/TYPE=PLMN",
                                           "TO: +4477003/TYPE=PLMN", "D-TO: +4477004/TYPE=PLMN"};
    ASSERT_EQ(Deliver(list, SendReq(), nullptr, c.submitter), 1);
    CloseCounters();
    const time_t now = WallClockSeconds();
    // Four entries are given, but D-TO is display-only, so 3 phones are counted in each column.
    for (const auto& [kind, want] : {std::pair{c.kind, 3u}, std::pair{std::string("MMSOUT-PAVO"), 3u},
                                     std::pair{c.other, 0u}}) {
      uint32_t today = 0, last7 = 0, last30 = 0;
      ReadStatisticsCounterAt(now, kind, today, last7, last30);
      EXPECT_EQ(today, want) << kind;
    }
    // Both cases use the same kPath and the same statistics folder, so everything is removed
    // before the next case.
    fs::remove_all(GetPrivateDataDirectory() + "STATS/");
    std::filesystem::remove(Stored());
    std::filesystem::remove(GetPavoDataDirectory() + kPath + ".INI");
  }
}

TEST_F(EngineTest, IPNotifyRouteAndAPhoneThatHasOne) {
  // Only +4477002 has an IP notification address. +4477001 still goes to the gateway as a request.
  data_.PavoIni("IPNotify", "+4477002", "10.0.0.2");
  Reload();
  ASSERT_EQ(Deliver({"+4477001/TYPE=PLMN", "+4477002/TYPE=PLMN"}, SendReq()), 1);
  EXPECT_EQ(Requests().size(), 1u);
  const std::vector<std::string> ipn = FilesUnder(GetIPNotifyDirectory(), ".ipn");
  ASSERT_EQ(ipn.size(), 1u);
  const std::optional<IPNotifyEntry> e = ParseIPNotifyFile(ReadFileText(ipn[0]));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->phoneNumber, "+4477002");
  EXPECT_EQ(e->originalRecipient, "+4477002");
  EXPECT_EQ(e->messageId, kPath);
  // "0603" is the header without the type as text, because the fixture's constructor turned that
  // option off.
  EXPECT_EQ(e->pushData.substr(2, 4), "0603");
  // The IP notification is not kept for a resend by text message.
  EXPECT_EQ(Status().find("[NotifyPDU]\n+4477002"), std::string::npos);
}

// In a process of its own: the push proxy's URL is read once per process.
TEST_F(EngineTest, PushProxyRouteTakesEveryPhone) {
  // The test runs itself again as a child with TARSK_ENGINE_PPG set, and expects that child to
  // exit with 0. Only the child delivers, so the proxy's URL is read fresh in that process.
  if (std::getenv("TARSK_ENGINE_PPG") == nullptr) {
    EXPECT_EQ(test_support::RunThisTestProgram("EngineTest.PushProxyRouteTakesEveryPhone",
                                               {{"TARSK_ENGINE_PPG", "1"}}),
              0);
    return;
  }
  data_.PavoIni("WAPPPG", "URL", "http://ppg.example/pap");
  data_.PavoIni("IPNotify", "+4477002", "10.0.0.2");
  Reload();
  ASSERT_EQ(Deliver({"+4477001/TYPE=PLMN", "+4477002/TYPE=PLMN", "+4477003/TYPE=WAPP"}, SendReq()), 1);
  // The push proxy takes all three phones: there is no gateway request, and there is no .ipn file
  // even for the phone with an IP notification address.
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(FilesUnder(GetIPNotifyDirectory(), ".ipn").empty());
  const std::vector<std::string> ppg = FilesUnder(GetPPGQueueDirectory(), ".req");
  ASSERT_EQ(ppg.size(), 3u);
  for (const std::string& file : ppg) {
    const std::optional<PPGQueueEntry> e = ParsePPGQueueEntry(ReadFileText(file));
    ASSERT_TRUE(e.has_value());
    SCOPED_TRACE(e->phoneNumber);
    if (e->phoneNumber == "+4477003") {  // the service indication, without a header or application id
      EXPECT_EQ(e->contentType, "application/vnd.wap.sic");
      EXPECT_EQ(e->xWapApplicationId, "");
      EXPECT_EQ(e->data.substr(0, 12), "02056A0045C6");
      EXPECT_EQ(ReadFileText(file).find("XWapApplicationId"), std::string::npos);
    } else {
      EXPECT_EQ(e->contentType, "application/vnd.wap.mms-message");
      EXPECT_EQ(e->xWapApplicationId, "x-wap-application:mms.ua");
      EXPECT_EQ(e->data.substr(0, 4), "8C82");  // no push header
    }
  }
}

// A request file of the gateway's queue, loaded as the gateway loads it.
SMSMessageRecord LoadRequest(const std::string& path) {
  // EXPECT is used rather than ASSERT because a failing ASSERT cannot return from a function that
  // returns a value. On failure the record stays zeroed.
  SMSMessageRecord r{};
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(LoadSMSMessage(fd, r), LoadOutcome::Message) << path;
  ::close(fd);
  return r;
}

// Keeps every value of the field, in the packet's order, so that repeated fields and their order
// can be compared.
std::vector<std::string> Shown(const mms_tshark::Packet& packet, const std::string& name) {
  std::vector<std::string> out;
  for (const mms_tshark::Field& f : packet)
    if (f.name == name) out.push_back(f.show);
  return out;
}

TEST_F(EngineTest, WAPPushRecipientGetsAServiceIndicationWithThePageLink) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS, peers::kWbxml2xml);
  data_.PavoIni("PAVO", "WebPort", "8080");
  data_.PavoIni("PAVO", "HostName", "h");
  // The initiator URI passes 127 octets of headers: the length takes two octets.
  const std::string initiator = "http://initiator.example/" + std::string(175, 'i');
  data_.Ini("TARSK", "WAPPushInitiatorURI", initiator.c_str());
  data_.Ini("TARSK", "WAPPushFlag", "1");
  data_.Ini("TARSK", "WAPPushIncludeDate", "Yes");  // the gateway's pushes only
  Reload();
  // The "<&>" in the subject must come out escaped in the document's XML.
  ASSERT_EQ(Deliver({"TO: +4477001/TYPE=WAPP"}, SendReq("Hello <&>")), 1);
  const std::vector<std::string> files = Requests();
  ASSERT_FALSE(files.empty());
  std::string push;
  for (const std::string& f : files) {
    const SMSMessageRecord r = LoadRequest(f);
    EXPECT_STREQ(r.PhoneNumber, "+4477001");
    push += r.Data;
  }
  const std::string text = ReadFileText(files[0]);
  EXPECT_EQ(text.find("Sender="), std::string::npos);  // no sender given: none written
  // Length 205 as 0x81 0x4D: AE, B1 and the URI with its NUL, B4 and the flag, no Date.
  EXPECT_EQ(push.substr(2, 8), "06814DAE") << push;
  test_support::TempFolder folder("engine-si");
  // The push is decoded as a WSP datagram, so both the WSP headers and the WBXML body are shown.
  const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(push)}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const std::string link = "h:8080/" + std::string(kPath) + ".WML?id=%2b4477001";
  EXPECT_EQ(Shown(packets[0], "wsp.header.initiator_uri"), std::vector<std::string>{initiator});
  // The indication's text is the sender's name, " - ", and then the subject.
  EXPECT_EQ(Shown(packets[0], "wbxml.str_i"), (std::vector<std::string>{link, "Ann - Hello <&>"}));
  EXPECT_EQ(Shown(packets[0], "wbxml.known_tag"), (std::vector<std::string>{"si", "indication"}));

  // The document alone, as libwbxml reads it.
  const std::string document = push.substr(push.find("02056A00"));
  const std::vector<uint8_t> octets = OctetsFromHex(document);
  WriteFileText(folder.path() + "si.wbxml", std::string(octets.begin(), octets.end()));
  // If the conversion fails, cat finds no file and xml stays empty, so both finds below fail.
  const std::string xml = RunCommand("wbxml2xml -o " + folder.path() + "si.xml " + folder.path() +
                                     "si.wbxml >/dev/null 2>&1 && cat " + folder.path() + "si.xml");
  EXPECT_NE(xml.find("href=\"http://" + link + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find(">Ann - Hello &lt;&amp;&gt;<"), std::string::npos) << xml;

  const std::string status = Status();
  EXPECT_NE(status.find("[Recipient Status]\n+4477001=Pending"), std::string::npos) << status;
  EXPECT_NE(status.find("[Recipient MMS Version]\n+4477001=1.0"), std::string::npos) << status;
  // No notification is kept for a WAP push recipient, unlike a phone reached by binary messages.
  EXPECT_EQ(status.find("[NotifyPDU]"), std::string::npos) << status;
}

TEST_F(EngineTest, SMSPushTextIsOneMessageOrSegmentsByItsAlphabet) {
  data_.PavoIni("PAVO", "WebPort", "8080");
  data_.PavoIni("PAVO", "HostName", "h");
  Reload();
  // Each case removes both the stored message and the queue, so that the same kPath can be used
  // again and Requests() sees only that case's files.
  auto clear = [&] {
    fs::remove_all(GetPavoDataDirectory() + "20091231");
    fs::remove_all(data_.path() + "Q");
  };
  // The link as sent (shortened when Dunmer keeps short links): "Ann - " + subject + " " + link.
  ASSERT_EQ(Deliver({"+4477001/TYPE=SMSP"}, SendReq("x")), 1);
  ASSERT_EQ(Requests().size(), 1u);
  const std::string first = LoadRequest(Requests()[0]).Data;
  ASSERT_EQ(first.substr(0, 8), "Ann - x ");
  const std::string link = first.substr(8);
  EXPECT_EQ(link.substr(0, 14), "http://h:8080/");
  if (link.find("/MZ/") == std::string::npos) {
    EXPECT_EQ(link, "http://h:8080/" + std::string(kPath) + ".WML?id=%2b4477001");
  }
  // "Ann - " is 6 characters and the space before the link is 1, so the subject's length plus
  // fixed is the length of the text.
  const size_t fixed = 7 + link.size();
  struct Case {
    std::string subject;
    size_t files;
    std::string dcs;
    char binary;
  } cases[] = {
      {std::string(160 - fixed, 's'), 1, "0", '0'},
      {std::string(161 - fixed, 's'), 2, "0", '1'},
      {std::string(69 - fixed, 's') + "\xD0\xB6", 1, "08", '1'},  // 70 UCS-2 characters
      {std::string(70 - fixed, 's') + "\xD0\xB6", 2, "08", '1'},  // 71
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    clear();
    ASSERT_EQ(Deliver({"+4477001/TYPE=SMSP"}, SendReq(c.subject), nullptr, "+4930111", {"Sender=x"}), 1);
    const std::vector<std::string> files = Requests();
    ASSERT_EQ(files.size(), c.files);
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string text = ReadFileText(files[k]);
      EXPECT_NE(text.find("\r\ndcs=" + c.dcs + "\r\nBinary=" + std::string(1, c.binary) + "\r\n"), std::string::npos)
          << text;
      EXPECT_EQ(text.find("UDH=") != std::string::npos, c.files > 1) << text;
      if (c.files > 1) {
        EXPECT_NE(text.find("UDH=050003"), std::string::npos) << text;
      }
      EXPECT_EQ(text.find("Sender="), std::string::npos) << text;  // an extra item names no key of the request
    }
    // A short link gets a new code for each message. That is why only the length and the part
    // before the link are compared, never the link itself.
    if (c.files == 1 && c.binary == '0') {
      // A short link's code is new for each message.
      const std::string data = LoadRequest(files[0]).Data;
      EXPECT_EQ(data.size(), fixed + c.subject.size());
      EXPECT_EQ(data.substr(0, 7 + c.subject.size()), "Ann - " + c.subject + " ");
    }
  }
}

TEST(SMSPushText, ALongIndicationIsShortenedNeverTheLink) {
  const std::string link = "http://h/" + std::string(80, 'L');
  for (const std::string& unit : {std::string("a"), std::string("\xD0\xB6"), std::string("{")}) {
    SCOPED_TRACE(unit);
    std::string indication;
    // Each indication is 5000 units long, far above what one text can hold.
    for (int i = 0; i < 5000; ++i) indication += unit;
    const std::string text = SMSPushText(indication, link);
    ASSERT_GT(text.size(), link.size());
    // The link stays whole at the end, preceded by a single space.
    EXPECT_EQ(text.substr(text.size() - link.size() - 1), " " + link);
    EXPECT_LT(text.size(), indication.size() + link.size() + 1);
    // The indication keeps whole characters.
    const std::string kept = text.substr(0, text.size() - link.size() - 1);
    // For the two-octet unit, an odd kept length would mean that a character was cut in half.
    EXPECT_EQ(kept.size() % unit.size(), 0u);
  }
  EXPECT_EQ(SMSPushText("short", "http://h/x"), "short http://h/x");
}

TEST_F(EngineTest, PushRecipientsAreReservedAndURLOnlyLeavesThePageAlone) {
  // Three units a day for the submitter.
  data_.PavoIni("PAVO", "DefaultMsgLimitPerDay", "3");
  Reload();
  std::string error;
  const std::vector<std::string> four = {"+4477001/TYPE=PLMN", "+4477002/TYPE=WAPP", "+4477003/TYPE=SMSP:page.wml",
                                         "+4477004/TYPE=WAPP"};
  // Four recipients, all counted against the quota of 3, including those pushed by WAP and by
  // text. The call is refused before anything is stored or queued.
  EXPECT_EQ(Deliver(four, SendReq(), &error), 0);
  EXPECT_NE(error.find("message quota exceeded"), std::string::npos) << error;
  EXPECT_TRUE(Requests().empty());
  EXPECT_FALSE(fs::exists(Stored()));

  // With MMWAPURLOnly=Yes, the WAP and text push recipients get no push at all, but the message is
  // still stored for its page. Their 2 units fit within the 3.
  ASSERT_EQ(Deliver({"+4477002/TYPE=WAPP", "+4477003/TYPE=SMSP"}, SendReq(), nullptr, "+4930111",
                    {"MMWAPURLOnly=Yes"}),
            1);
  EXPECT_TRUE(fs::exists(Stored()));  // the page's message is stored
  EXPECT_TRUE(Requests().empty());
}

TEST_F(EngineTest, ClassificationRefusesWithTheTextAndWritesNothing) {
  // The e-mail route for *@sms.example uses the SMS protocol. A CC entry to it is refused below as
  // unsupported.
  data_.PavoIni("Outbound MMS Routing", "smsroute", "*@sms.example");
  WriteFileText(data_.path() + "VASPOUT/smsroute/VASP.INI", "[VASP]\r\nProtocol=SMS\r\n");
  Reload();
  struct Case {
    std::vector<std::string> recipients;
    std::string error;
  } cases[] = {
      {{"+4477001/TYPE=PLMN", "12345"}, "Invalid Recipient: 12345"},
      {{"TO: +4477001/TYPE=DENY"}, "Unsupported Recipient: TO: +4477001"},
      {{"D-TO: +4477001/TYPE=PLMN"}, ""},
      {{"+4477001/TYPE=ODD"}, "Invalid Recipient: +4477001/TYPE=ODD"},
      {{"+44=1/TYPE=PLMN"}, "Invalid Recipient: +44=1/TYPE=PLMN"},
      {{"[x]/TYPE=PLMN"}, "Invalid Recipient: [x]/TYPE=PLMN"},
      {{"+4477001/TYPE=WAPP", "1"}, "Invalid Recipient: 1"},
      {{"CC: a@sms.example"}, "Unsupported Recipient: CC: a@sms.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients.back());
    // The error starts as "stale", so each case must overwrite it, with an empty text when the
    // list holds only a display-only entry.
    std::string error = "stale";
    EXPECT_EQ(Deliver(c.recipients, SendReq(), &error), 0);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(fs::exists(Stored()));
    EXPECT_TRUE(Requests().empty());
  }
  std::string error;
  // These calls fail on the PDU itself, before any recipient is looked at.
  EXPECT_EQ(Deliver({"+4477001/TYPE=PLMN"}, Bytes{0x8D, 0x92}, &error), 0);  // no message type
  EXPECT_EQ(Deliver({"+4477001/TYPE=PLMN"}, Bytes{0x8C, 0x82}, &error), 0);  // a notification is no message
}

// The mails of the outbound spool with their envelope recipients, as Python's email module reads them.
std::vector<std::string> SpooledRecipients(const std::string& folder) {
  // Gives one string per mail, in sorted file order. Each string ends with print's newline and is
  // an empty line when the header is missing.
  std::vector<std::string> out;
  for (const std::string& mail : FilesUnder(folder, ".RFC"))
    out.push_back(RunCommand("python3 -c 'import email,sys; m=email.message_from_binary_file(open(sys.argv[1],\"rb\")); "
                             "print(\",\".join(m.get_all(\"X-PAVOSMTP-RCPT-TO\") or []))' '" + mail + "'"));
  return out;
}

TEST_F(EngineTest, EMailRecipientsGetOneMailBesideThePhones) {
  // A Direct protocol route does not take its address out of the mail. Both addresses share one
  // mail below.
  data_.PavoIni("Outbound MMS Routing", "directroute", "*@direct.example");
  WriteFileText(data_.path() + "VASPOUT/directroute/VASP.INI", "[VASP]\r\nProtocol=Direct\r\n");
  Reload();
  const std::string spool = data_.path() + "PAVOOUT";
  ASSERT_EQ(Deliver({"TO: +4477001/TYPE=PLMN", "CC: a@example.com", "BCC: b@direct.example"}, SendReq()), 1);
  EXPECT_EQ(SpooledRecipients(spool), std::vector<std::string>{"a@example.com,b@direct.example\n"});
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(fs::exists(Stored()));

  // Mail alone: nothing is stored for phones.
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  fs::remove_all(spool);
  // With mail alone, nothing is stored for phones, yet the call still answers 1.
  ASSERT_EQ(Deliver({"c@example.com"}, SendReq()), 1);
  EXPECT_EQ(SpooledRecipients(spool), std::vector<std::string>{"c@example.com\n"});
  EXPECT_FALSE(fs::exists(Stored()));
}

TEST_F(EngineTest, AMailThatIsNotSpooledOrNotDurableFailsTheCallAndNothingIsPublished) {
  const std::string spool = data_.path() + "PAVOOUT";
  {
    // While the seam is in scope, the call's sync fails with EIO, so neither the mail nor the
    // phone's request may remain.
    test_support::FlushSeam seam(0, EIO);
    EXPECT_EQ(Deliver({"+4477001/TYPE=PLMN", "a@example.com"}, SendReq()), 0);
  }
  EXPECT_TRUE(FilesUnder(spool, ".RFC").empty());
  EXPECT_TRUE(Requests().empty());

  fs::remove_all(GetPavoDataDirectory() + "20091231");
  fs::remove_all(spool);
  // The spool is now a file, so the mail cannot be written and the phone's request is not
  // published either.
  WriteFileText(spool, "not a folder");
  EXPECT_EQ(Deliver({"+4477001/TYPE=PLMN", "a@example.com"}, SendReq()), 0);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(EngineTest, MailRecipientsAreReservedUnlessMailIsFree) {
  data_.PavoIni("PAVO", "DefaultMsgLimitPerDay", "3");
  Reload();
  const std::vector<std::string> four = {"+4477001/TYPE=PLMN", "+4477002/TYPE=PLMN", "a@example.com", "b@example.com"};
  std::string error;
  // Two phones and two mails count as 4 units against 3, so the call is refused and no mail is
  // spooled.
  EXPECT_EQ(Deliver(four, SendReq(), &error), 0);
  EXPECT_NE(error.find("message quota exceeded"), std::string::npos) << error;
  EXPECT_TRUE(FilesUnder(data_.path() + "PAVOOUT", ".RFC").empty());
  // With mail free, only the two phones are charged.
  data_.PavoIni("PAVO", "NoChargeMMSToEMail", "Yes");
  Reload();
  EXPECT_EQ(Deliver(four, SendReq(), &error), 1) << error;
  // Two units were spent: one more phone passes, a second does not.
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  // Three units minus the two spent leaves 1: this phone passes and the next one is refused.
  EXPECT_EQ(Deliver({four[0]}, SendReq()), 1);
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  EXPECT_EQ(Deliver({four[0]}, SendReq()), 0);
}

TEST_F(EngineTest, AServiceProvidersFixedRouteRewritesEveryEntry) {
  // The account's fixed route turns every entry into a PLMN one, including the text push with its
  // page, the bare number and the display-only entry.
  WriteFileText(data_.path() + "VASPIN/acc/VASP.INI", "[VASP]\r\nMMSRouting=Direct\r\n");
  Reload();
  std::vector<std::string> recipients = {"TO: +4477001/TYPE=SMSP:page.wml", "+4477002", "D-CC: +4477003"};
  const Bytes pdu = SendReq();
  // Called directly, because Deliver() takes the list by value and the rewritten entries would not
  // be seen.
  ASSERT_EQ(DeliverMMSMessage(recipients, 3, "VASP:acc", "", "", "127.0.0.1", "VASP user acc", kNumber, kPath, "id",
                              0, 0, pdu.data(), pdu.size(), {}, nullptr, "", ""),
            1);
  EXPECT_EQ(recipients[0], "TO: +4477001/TYPE=PLMN");
  EXPECT_EQ(recipients[1], "+4477002/TYPE=PLMN");
  EXPECT_EQ(recipients[2], "D-CC: +4477003/TYPE=PLMN");
  EXPECT_EQ(Requests().size(), 2u);  // the display-only entry is never notified
}

// Recipients of outbound routes, named directly, by a short code or by an
// e-mail route, go to the route workers' queue beside the phones: split by
// MaxRecipsPerMMS, each entry read whole as a worker's configparser reads it,
// every recipient reserved with the call and charged once durable.
TEST_F(EngineTest, ServiceProviderRecipientsAreHandedOffBesideThePhones) {
  // A route worker's entry holds at most two recipients.
  data_.PavoIni("PAVO", "MaxRecipsPerMMS", "2");
  data_.PavoIni("PAVO", "HostName", "mms.example");
  // The short code 5555 leads to +4477999 on route1.
  data_.PavoIni("ShortCode", "5555", "+4477999/TYPE=VASP:route1");
  data_.PavoIni("Outbound MMS Routing", "provroute", "*@prov.example");
  WriteFileText(data_.path() + "VASPOUT/provroute/VASP.INI", "[VASP]\r\nProtocol=MM7\r\n");
  data_.PavoIni("PAVO", "DefaultMsgLimitPerDay", "4");
  Reload();
  const std::vector<std::string> five = {"TO: +4477001/TYPE=PLMN", "TO: 5555/TYPE=PLMN", "CC: Ann <a@prov.example>",
                                         "+4477003/TYPE=VASP:route1", "D-TO: +4477004/TYPE=VASP:route1",
                                         "+4477005/TYPE=VASP:route2"};
  std::string error;
  // The display-only D-TO entry is not charged. The phone plus four route recipients make 5 units
  // against the limit of 4.
  EXPECT_EQ(Deliver(five, SendReq(), &error), 0);  // one phone and four for the routes: 5 units of 4
  EXPECT_NE(error.find("message quota exceeded"), std::string::npos) << error;
  const std::string root = GetVASPQRootDirectory();
  EXPECT_TRUE(FilesUnder(root, ".MMS").empty());
  std::vector<std::string> four(five.begin(), five.end() - 1);
  ASSERT_EQ(Deliver(four, SendReq(), &error), 1) << error;
  EXPECT_EQ(Requests().size(), 1u);
  const std::vector<std::string> entries = FilesUnder(root, ".MMS");
  ASSERT_EQ(entries.size(), 2u);
  std::string recips;
  for (const std::string& mms : entries) {
    // Every entry carries the same message.
    EXPECT_EQ(ReadFileText(mms), ReadFileText(entries[0]));
    // ConfigParser prints "Section.Key=value" lines. The routing section comes first, with the
    // message id and then the sender.
    const std::string ini = ConfigParser(mms.substr(0, mms.size() - 4) + ".INI");
    EXPECT_EQ(ini.find("Routing.MessageID=" + std::string(kPath) + "@mms.example\nRouting.SenderAddress=+4930111/TYPE=PLMN\n"), 0u) << ini;
    recips += ini.substr(ini.find("Recipients."));
  }
  // Each entry numbers its recipients from 1; the entries' order is their random names'.
  for (const char* line : {"Recip1=+4477999/TYPE=VASP:route1\n", "Recip2=a@prov.example/TYPE=VASP:provroute\n",
                           "Recip1=+4477003/TYPE=VASP:route1\n"})
    EXPECT_NE(recips.find(line), std::string::npos) << recips;
  // The display-only route recipient is never handed off.
  EXPECT_EQ(recips.find("+4477004"), std::string::npos);
  // The four units were spent.
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  // All four units are spent, so even a single phone is refused.
  EXPECT_EQ(Deliver({five[0]}, SendReq()), 0);
}

// Units of the routes' recipients come from the submitter's quota; a hand-off
// that cannot write its entry, or whose files are not durable, fails the call,
// leaves no entry and gives the units back.
TEST_F(EngineTest, AFailedHandOffFailsTheCallAndGivesTheUnitsBack) {
  data_.PavoIni("PAVO", "DefaultMsgLimitPerDay", "2");
  Reload();
  const std::string root = GetVASPQRootDirectory();
  // The root's trailing slash is removed, and the folder is replaced by a file, so that no entry
  // can be written.
  const std::string folder = root.substr(0, root.size() - 1);
  fs::remove_all(folder);
  WriteFileText(folder, "not a folder");
  const std::vector<std::string> two = {"+4477001/TYPE=PLMN", "+4477003/TYPE=VASP:route1"};
  EXPECT_EQ(Deliver(two, SendReq()), 0);
  EXPECT_TRUE(Requests().empty());
  fs::remove(folder);
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  {
    test_support::FlushSeam seam(0, EIO);
    // The entry is written but its sync fails, so it must be removed again.
    EXPECT_EQ(Deliver({two[1]}, SendReq()), 0);
  }
  EXPECT_TRUE(FilesUnder(GetVASPQRootDirectory(), ".MMS").empty());
  EXPECT_TRUE(FilesUnder(GetVASPQRootDirectory(), ".INI").empty());
  // Both units are still there: two recipients pass, a third is refused.
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  std::string error;
  // Both units came back, so the phone and the route recipient pass and use them up. The third
  // recipient is refused.
  EXPECT_EQ(Deliver(two, SendReq(), &error), 1) << error;
  EXPECT_EQ(FilesUnder(GetVASPQRootDirectory(), ".MMS").size(), 1u);
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  EXPECT_EQ(Deliver({two[1]}, SendReq(), &error), 0);
  EXPECT_NE(error.find("message quota exceeded"), std::string::npos) << error;
}

TEST_F(EngineTest, QuotaIsReservedBeforeAnythingIsStored) {
  data_.PavoIni("PAVO", "DefaultMsgLimitPerDay", "3");
  Reload();
  std::vector<std::string> five;
  for (int i = 1; i <= 5; ++i) five.push_back("+447700" + std::to_string(i) + "/TYPE=PLMN");
  std::string error;
  // Five phones against 3 units: refused before the message is stored.
  EXPECT_EQ(Deliver(five, SendReq(), &error), 0);
  EXPECT_NE(error.find("message quota exceeded"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(Stored()));
  EXPECT_TRUE(Requests().empty());
  // Nothing was counted: three still pass, then the fourth is refused.
  std::vector<std::string> three(five.begin(), five.begin() + 3);
  // The refused call charged nothing, so three phones still pass. The fourth finds no units left.
  EXPECT_EQ(Deliver(three, SendReq()), 1);
  fs::remove_all(GetPavoDataDirectory() + "20091231");
  EXPECT_EQ(Deliver({five[3]}, SendReq(), &error), 0);
}

TEST_F(EngineTest, AStoredMessageIsNeverReplaced) {
  ASSERT_EQ(Deliver({"+4477001/TYPE=PLMN"}, SendReq()), 1);
  const std::string before = ReadFileText(Stored());
  // The second call uses the same kPath: it is refused, and the first message and its single
  // request stay as they were.
  EXPECT_EQ(Deliver({"+4477002/TYPE=PLMN"}, SendReq("Other")), 0);
  EXPECT_EQ(ReadFileText(Stored()), before);
  EXPECT_EQ(Requests().size(), 1u) << ::testing::PrintToString(Requests());
}

TEST_F(EngineTest, AFailingSyncFailsTheCallAndLeavesNoNotification) {
  test_support::FlushSeam seam(0, EIO);
  EXPECT_EQ(Deliver({"+4477001/TYPE=PLMN"}, SendReq()), 0);
  EXPECT_TRUE(Requests().empty());
}

// A call reads each settings file once for itself, and lets that copy go when
// it returns, answered or refused: another program's later change to PAVO.INI
// is read at once by the same thread.
TEST_F(EngineTest, ACallKeepsNoCopyOfTheSettingsOnceItReturns) {
  const std::string pavoIni = data_.path() + "PAVO.INI";
  const struct {
    const char* name;
    std::vector<std::string> recipients;
    int answer;
  } cases[] = {
      {"answered", {"TO: +4477001/TYPE=PLMN"}, 1},
      {"refused", {"TO: nobody/TYPE=BOGUS"}, 0},
  };
  for (const auto& c : cases) {
    // Each case starts from the "before" host name, loaded with Reload().
    WriteFileText(pavoIni, "[PAVO]\r\nNokia3510Compatible=No\r\nHostName=before.example\r\n");
    Reload();
    EXPECT_EQ(Deliver(c.recipients, SendReq()), c.answer) << c.name;
    EXPECT_EQ(GetHostName(), "before.example") << c.name;
    WriteFileText(pavoIni, "[PAVO]\r\nNokia3510Compatible=No\r\nHostName=after.example.org\r\n");
    // The new host name is read without a Reload(), so the call left no copy of the settings
    // behind.
    EXPECT_EQ(GetHostName(), "after.example.org") << c.name;
  }
}

TEST_F(EngineTest, InboundRouteWritesTheHeaderFileReportsAndRunsTheCallback) {
  const std::string account = "acc";
  const std::string vaspIni = data_.path() + "VASPIN/" + account + "/VASP.INI";
  WriteFileText(vaspIni, "[VASP]\r\nMMSRouting=~MMSIN\r\n");
  const std::string out = data_.path() + "callback.out";
  // The script writes its argument count and its first argument. This shows that @@Filename@@
  // becomes one argument holding the header file's name alone.
  WriteFileText(data_.path() + "cb.sh", "printf '%s\\n' \"$#\" \"$1\" > " + out + "\n");
  data_.Ini("TARSK", "ReceiveMMSCallback", ("sh " + data_.path() + "cb.sh @@Filename@@").c_str());
  Reload();
  std::vector<std::string> recipients = {"TO: +4477001", "D-TO: +4477002", "CC: b@example.com"};
  const Bytes pdu = SendReq();
  // A sender with a CRLF and a header line: the reports read below must not carry an "X-Injected"
  // header.
  ASSERT_EQ(DeliverMMSMessage(recipients, 3, "VASP:acc", "+4930111\r\nX-Injected: 1", "", "127.0.0.1", "VASP user acc",
                              kNumber, kPath, "orig-1", 0, 0, pdu.data(), pdu.size(), {}, nullptr, "", ""),
            1);
  const std::vector<std::string> headers = FilesUnder(GetMMSInDirectory(), ".hdr");
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(ReadFileText(out), "1\n" + fs::path(headers[0]).filename().string() + "\n");
  EXPECT_FALSE(fs::exists(Stored()));  // not stored for phones
  // One report per entry that is not display-only, in PAVOIN (a phone sender).
  const std::vector<std::string> reports = FilesUnder(data_.path() + "PAVOIN", ".RFC");
  // TO and CC get a report; the D-TO entry does not.
  ASSERT_EQ(reports.size(), 2u);
  for (const std::string& r : reports) {
    const std::string parsed = RunCommand(
        "python3 -c 'import email,sys; m=email.message_from_binary_file(open(sys.argv[1],\"rb\")); "
        "print(m[\"Subject\"]); print(m[\"X-Mms-Message-ID\"]); print(len(m.keys())); "
        "print(\"X-Injected\" in m)' '" + r + "'");
    EXPECT_EQ(parsed.substr(0, parsed.find('\n')), "Message Delivered") << parsed;
    EXPECT_NE(parsed.find("\"orig-1\""), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("False"), std::string::npos) << parsed;
  }

  // An unwritable inbound folder: 0.
  fs::remove_all(GetMMSInDirectory());
  // MMS-IN is replaced by a file, so the header file cannot be written and the call answers 0.
  WriteFileText(data_.path() + "MMS-IN", "not a folder");
  EXPECT_EQ(DeliverMMSMessage(recipients, 3, "VASP:acc", "+4930111", "", "127.0.0.1", "VASP user acc", kNumber, kPath,
                              "orig-1", 0, 0, pdu.data(), pdu.size(), {}, nullptr, "", ""),
            0);
}

TEST_F(EngineTest, InboundCallbackAsAURLAndAsAProgramThatNeverEnds) {
  WriteFileText(data_.path() + "VASPIN/acc/VASP.INI", "[VASP]\r\nMMSRouting=~MMSIN\r\n");
  http_test::Peer server(http_test::kPrintPathsServer);
  // The server's first line is its port, and each later line is a path it was asked for.
  const std::string port = server.ReadLine();
  ASSERT_FALSE(port.empty());
  data_.Ini("TARSK", "ReceiveMMSCallback", ("http://127.0.0.1:" + port + "/in?f=@@Filename@@&x=1").c_str());
  Reload();
  const Bytes pdu = SendReq();
  auto deliver = [&] {
    std::vector<std::string> recipients = {"TO: +4477001"};
    return DeliverMMSMessage(recipients, 1, "VASP:acc", "+4930111", "", "127.0.0.1", "VASP user acc", kNumber, kPath,
                             "orig-1", 0, 0, pdu.data(), pdu.size(), {}, nullptr, "", "");
  };
  ASSERT_EQ(deliver(), 1);
  const std::vector<std::string> headers = FilesUnder(GetMMSInDirectory(), ".hdr");
  ASSERT_EQ(headers.size(), 1u);
  // The placeholder is replaced by the header file's name, and the rest of the query is kept.
  EXPECT_EQ(server.ReadLine(), "/in?f=" + fs::path(headers[0]).filename().string() + "&x=1");

  // A program that never ends is killed at the end of the wait (shortened here), and the call answers.
  const std::string pidFile = data_.path() + "sleeper.pid";
  WriteFileText(data_.path() + "sleeper.sh", "echo $$ > " + pidFile + "\nexec sleep 1000\n");
  data_.Ini("TARSK", "ReceiveMMSCallback", ("sh " + data_.path() + "sleeper.sh @@Filename@@").c_str());
  // The wait is set short just for this call and set back to 300 before the checks, so a failing
  // check does not leave the short wait in place.
  SetInboundCallbackWaitForTests(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(deliver(), 1);
  SetInboundCallbackWaitForTests(300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const std::string pid = ReadFileText(pidFile);
  ASSERT_FALSE(pid.empty());
  // kill with signal 0 fails once the process is gone and reaped, so a non-zero result shows that
  // the sleeper was ended.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);  // gone, and reaped
}

// The user store's version of a phone counts only behind its marker octet,
// and only for lists below 100 entries with direct delivery on.
TEST_F(EngineTest, APhonesVersionFromTheUserStore) {
  auto add = [](const char* name, uint8_t marker, uint8_t version) {
    MMSUserRecord r{};
    std::strncpy(r.userName, name, sizeof r.userName - 1);
    r.versionMarker = marker;
    r.mmsVersion = version;
    ASSERT_NE(PavoAddUser(&r), 0);
  };
  add("+4477001", kMMSVersionMarker, 0x92);
  add("+4477002", 0x00, 0x93);  // no marker: the version octet means nothing
  add("+4477003", kMMSVersionMarker, 0x97);  // no version this centre writes
  auto versions = [&](std::vector<std::string> extra) {
    fs::remove_all(GetPavoDataDirectory() + "20091231");
    Reload();
    // Reload() rebuilds the settings, so the user count must be set after it on each run.
    CentreStartSettings().userCount = 3;
    std::vector<std::string> list = {"+4477001/TYPE=PLMN", "+4477002/TYPE=PLMN", "+4477003/TYPE=PLMN"};
    list.insert(list.end(), extra.begin(), extra.end());
    EXPECT_EQ(Deliver(list, SendReq()), 1);
    const std::string status = Status();
    // The section's lines up to the next empty line or section.
    std::istringstream in(status.substr(std::min(status.size(), status.find("[Recipient MMS Version]\n"))));
    std::string out, line;
    while (std::getline(in, line) && !line.empty() && (out.empty() || line[0] != '[')) out += line + "\n";
    return out;
  };
  // Only +4477001 has both the marker and a version the centre writes, and its 0x92 is read as
  // 1.2. The others fall back to 1.0.
  EXPECT_EQ(versions({}), "[Recipient MMS Version]\n+4477001=1.2\n+4477002=1.0\n+4477003=1.0\n");
  // 100 entries (the display-only ones count here): not asked.
  EXPECT_EQ(versions(std::vector<std::string>(97, "D-TO: +4477009/TYPE=PLMN")),
            "[Recipient MMS Version]\n+4477001=1.0\n+4477002=1.0\n+4477003=1.0\n");
  data_.PavoIni("PAVO", "DisableMMSDirectDelivery", "Yes");
  EXPECT_EQ(versions({}), "[Recipient MMS Version]\n+4477001=1.0\n+4477002=1.0\n+4477003=1.0\n");
}

// A delivery report goes back the way its message came: Dunmer remembers the
// provider account a message id arrived from, whose MM4AckRoute then takes
// every entry: an m-delivery-ind for that route's worker.
TEST_F(EngineTest, AReceiptTakesTheAckRouteOfTheAccountItsMessageCameFrom) {
  // Without Dunmer no message id is remembered, so there is nothing to test.
  if (DunmerEntryPoints() == nullptr) GTEST_SKIP() << "Dunmer is not on this run's program path";
  WriteFileText(data_.path() + "VASPIN/acc/VASP.INI", "[VASP]\r\nMM4AckRoute=ackroute\r\n");
  WriteFileText(data_.path() + "VASPOUT/ackroute/VASP.INI", "[VASP]\r\nProtocol=MM4\r\n");
  Reload();
  const Bytes message = SendReq();
  std::vector<std::string> to = {"+4477001/TYPE=PLMN"};
  ASSERT_EQ(DeliverMMSMessage(to, 1, "VASP:acc", "+4930111", "", "127.0.0.1", "VASP user acc", kNumber, kPath,
                              "receipt-id-1", 0, 0, message.data(), message.size(), {}, nullptr, "", ""),
            1);
  // A report whose message id is the one given to the first delivery.
  const Bytes report = Bytes{0x8C, 0x86, 0x8D, 0x92, 0x8B} + Text("receipt-id-1") + Bytes{0x95, 0x81};
  auto deliverReport = [&](const std::string& id, std::vector<std::string>& recipients, std::string& error) {
    // A new transaction number and path, so the report does not collide with the message already
    // stored at kPath.
    return DeliverMMSMessage(recipients, 1, "+4477001", "+4477001", "", "127.0.0.1", "MMS user +4477001",
                             kNumber + 1, "20091231/23/0A1B2C3E", id, 0, 0, report.data(), report.size(), {}, &error,
                             "", "");
  };
  std::string error;
  std::vector<std::string> back = {"+4930111/TYPE=PLMN"};
  EXPECT_EQ(deliverReport("receipt-id-1", back, error), 1) << error;
  // The entry is rewritten in place to the account's MM4AckRoute.
  EXPECT_EQ(back[0], "+4930111/TYPE=VASP:ackroute");
  const std::vector<std::string> entries = FilesUnder(GetVASPQRootDirectory(), ".MMS");
  ASSERT_EQ(entries.size(), 1u);
  const Bytes entry = ReadBytes(entries[0]);
  ASSERT_GE(entry.size(), 2u);
  EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 2), (Bytes{0x8C, 0x86}));  // m-delivery-ind
  EXPECT_NE(ConfigParser(entries[0].substr(0, entries[0].size() - 4) + ".INI")
                .find("Recipients.Recip1=+4930111/TYPE=VASP:ackroute\n"),
            std::string::npos);
  fs::remove_all(GetVASPQRootDirectory());

  // An id Dunmer never saw, and the switch off: the entry stays as it came, and its phone gets the report.
  back = {"+4930111/TYPE=PLMN"};
  // An id Dunmer never saw leaves the entry as it came.
  EXPECT_EQ(deliverReport("unknown-id", back, error), 1);
  EXPECT_EQ(back[0], "+4930111/TYPE=PLMN");
  // AutoRouteReceipts is read by the next call without a Reload(). With it off, even the known id
  // keeps its PLMN entry.
  data_.PavoIni("PAVO", "AutoRouteReceipts", "No");
  EXPECT_EQ(deliverReport("receipt-id-1", back, error), 1);
  EXPECT_EQ(back[0], "+4930111/TYPE=PLMN");
}

}  // namespace
