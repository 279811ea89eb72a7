// Delivery and read reports the delivery engine pushes to phones, each push
// taken from the gateway's queue as a binary message and dissected by
// tshark as the WSP datagram it is: the m-delivery-ind in the phone's
// version, the m-read-orig-ind of a 1.2 phone with the report's read
// status, the substitute message and notification of a 1.0 phone, and the
// local-number form of the addresses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "outside/pavodll/pavodll.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/pavo_settings.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using mms_bytes::Bytes;
using mms_bytes::Text;
using mms_bytes::operator+;

// The store path of the reported message. The second test writes the message's status file at the
// data directory plus this path plus ".INI".
constexpr const char* kRead = "20091231/23/0A1B2C3D";
// kRead with "@h" added. h is the HostName the fixture sets, and the substitute's own id is
// expected to carry the same suffix.
constexpr const char* kReadId = "20091231/23/0A1B2C3D@h";

// Each test starts from a fresh QueueDataFolder holding the PAVO settings below and two users
// registered with version 0x92. Tests that change settings call Reload again before they deliver.
class ReportPushTest : public ::testing::Test {
 protected:
  ReportPushTest() {
    data_.PavoIni("PAVO", "Nokia3510Compatible", "No");
    data_.PavoIni("PAVO", "HostName", "h");
    data_.PavoIni("PAVO", "WebPort", "8080");
    // Only +4477001 and +4430001 are registered. The tests expect the unregistered +4477002 to be
    // served as a 1.0 phone, while +4477001, registered with 0x92, is shown as 1.2.
    AddUser("+4477001", 0x92);
    AddUser("+4430001", 0x92);
    Reload();
  }
  static void AddUser(const char* name, uint8_t version) {
    MMSUserRecord r{};
    // r is value-initialised, so copying at most sizeof minus one characters leaves the name
    // terminated even when it is cut short.
    std::strncpy(r.userName, name, sizeof r.userName - 1);
    r.versionMarker = kMMSVersionMarker;
    r.mmsVersion = version;
    ASSERT_NE(PavoAddUser(&r), 0);
  }
  void Reload() {
    // Dorvane is reset and the start settings are reloaded so that PavoIni changes made since the
    // last load take effect.
    DorvaneResetForTests();
    CentreSettings& s = CentreStartSettings();
    LoadCentreSettings(s);
    // The ports are taken from the PAVO web ports just loaded. userCount is set to the two users
    // the constructor adds.
    const CentrePorts ports = ChooseCentrePorts(pavo::WebPort(), pavo::WebPortSSL(), false);
    s.webPort = ports.web;
    s.sslPort = ports.ssl;
    s.userCount = 2;
  }
  // The report as the centre's handler passes it: from the phone whose
  // message or retrieval is reported, about the message kRead.
  int Deliver(std::vector<std::string> recipients, const Bytes& pdu, const std::string& from = "+4930222") {
    std::string error;
    // The recipient count is cast to the int32_t the call takes. The sender fills both sender
    // places, kReadId fills both id places, and the PDU goes in as a pointer and a length. Tests
    // compare the result with 1.
    const int result =
        DeliverMMSMessage(recipients, static_cast<int32_t>(recipients.size()), from, from, "", "127.0.0.1",
                          "MMS user " + from, 0x0A1B2C3E, kReadId, kReadId, 0, 0, pdu.data(), pdu.size(), {}, &error,
                          "", "");
    // Any error text fails the test, even when the result is the one the caller expects.
    EXPECT_EQ(error, "");
    return result;
  }
  // Each queued push by phone number: the request's data as one datagram.
  std::vector<std::pair<std::string, std::string>> Pushes() {
    std::vector<std::pair<std::string, std::string>> out;
    // Every ".req" file in the queue folder Q is one push. Tests that deliver more than once
    // remove Q first, so only the current delivery's pushes are counted.
    for (const std::string& file : FilesUnder(data_.path() + "Q", ".req")) {
      SMSMessageRecord r{};
      const int fd = ::open(file.c_str(), O_RDONLY);
      // The file must load as a message and give no other outcome. The descriptor is closed
      // whatever the load returns.
      EXPECT_EQ(LoadSMSMessage(fd, r), LoadOutcome::Message);
      ::close(fd);
      // Every push must carry this same UDH, whatever the phone or version.
      EXPECT_STREQ(r.UDH, "0605040B8423F0");
      out.emplace_back(r.PhoneNumber, r.Data);
    }
    // Sorting by phone number fixes the order the tests index. "+4477001" sorts before "+4477002",
    // so pushes[0] is the 1.2 phone.
    std::sort(out.begin(), out.end());
    return out;
  }
  mms_tshark::Packet Dissect(const std::string& pushHex) {
    // The push's hex data is turned back into octets and dissected as a single datagram in the
    // test's own temp folder.
    const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(pushHex)}, folder_.path());
    EXPECT_EQ(packets.size(), 1u);
    // When tshark gives nothing, an empty Packet is returned, so later Show calls yield "(none)"
    // instead of reading an empty vector.
    return packets.empty() ? mms_tshark::Packet() : packets[0];
  }
  static std::string Show(const mms_tshark::Packet& p, const char* name) {
    const mms_tshark::Field* f = mms_tshark::Find(p, name);
    // "(none)" marks an absent field, so a test can assert that a field is present by comparing
    // against it.
    return f == nullptr ? "(none)" : f->show;
  }
  QueueDataFolder data_;
  test_support::TempFolder folder_{"report-push"};
};

TEST_F(ReportPushTest, ADeliveryReportReachesPhonesOnlyInTheirVersion) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  // The incoming report is a fixed byte prefix, then the text of kReadId, a marker byte, the
  // reporting phone's address and a trailing byte run.
  const Bytes report = Bytes{0x8C, 0x86, 0x8D, 0x90, 0x8B} + Text(kReadId) + Bytes{0x97} +
                       Text("+4477001/TYPE=PLMN") + Bytes{0x85, 0x04, 0x5F, 0x00, 0x00, 0x00, 0x95, 0x81};
  // Five recipients of five kinds. Only the two PLMN "TO" entries receive a push.
  ASSERT_EQ(Deliver({"TO: +4477001/TYPE=PLMN", "TO: +4477002/TYPE=PLMN", "CC: +4477003/TYPE=WAPP",
                     "CC: ann@example.com", "D-TO: +4477004/TYPE=PLMN"},
                    report),
            1);
  const auto pushes = Pushes();
  ASSERT_EQ(pushes.size(), 2u);  // no push to the push recipient, the mail or the display-only entry
  // The version each phone should see: the user registered with 0x92 gets 1.2, the unregistered
  // number gets 1.0.
  struct Expected {
    const char* phone;
    const char* version;
  } expected[] = {{"+4477001", "1.2"}, {"+4477002", "1.0"}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].phone);
    EXPECT_EQ(pushes[i].first, expected[i].phone);
    // Hex characters 2 to 11, the five octets after the first, must be the same for both phones.
    EXPECT_EQ(pushes[i].second.substr(2, 10), "0603BEAF84");
    const mms_tshark::Packet p = Dissect(pushes[i].second);
    EXPECT_EQ(Show(p, "mmse.message_type"), "0x86");
    EXPECT_EQ(Show(p, "mmse.mms_version"), expected[i].version);
    EXPECT_EQ(Show(p, "mmse.message_id"), kReadId);
    // The pushed report is addressed to the report's sender, +4930222 with "/TYPE=PLMN" added, not
    // to the recipient the incoming report named.
    EXPECT_EQ(Show(p, "mmse.to"), "+4930222/TYPE=PLMN");
    // Only its presence is checked, because its value depends on when delivery ran.
    EXPECT_NE(Show(p, "mmse.date"), "(none)");
    EXPECT_EQ(Show(p, "mmse.status"), "0x81");
  }
  // Nothing is stored for a report.
  EXPECT_TRUE(FilesUnder(GetPavoDataDirectory(), ".MMS").empty());
}

TEST_F(ReportPushTest, ReadReportsByThePhonesVersion) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  // The status file must exist before delivery, because its Subject is what "Read: Lunch?" is
  // built from. Without it the subject is "Read: " alone, as the next test shows.
  fs::create_directories(GetPavoDataDirectory() + "20091231/23");
  std::ofstream(GetPavoDataDirectory() + kRead + ".INI", std::ios::binary)
      << "[Message]\r\nSender=+4477001\r\nSubject=Lunch?\r\n";
  struct Case {
    const char* what;
    Bytes readStatus;
    const char* shown;
  } cases[] = {{"deleted", Bytes{0x9B, 0x81}, "0x81"}, {"no read status", Bytes{}, "0x80"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's pushes. Substitutes stored in the data directory remain, and each
    // case finds its own one through the link.
    fs::remove_all(data_.path() + "Q");
    const Bytes report = Bytes{0x8C, 0x88, 0x8D, 0x92, 0x8B} + Text(kReadId) + Bytes{0x97} +
                         Text("+4477001/TYPE=PLMN") + Bytes{0x89, 0x01, 0x81, 0x85, 0x04, 0x5F, 0x00, 0x00, 0x00} +
                         c.readStatus;
    ASSERT_EQ(Deliver({"+4477001/TYPE=PLMN", "+4477002/TYPE=PLMN"}, report), 1);
    const auto pushes = Pushes();
    ASSERT_EQ(pushes.size(), 2u);

    // The 1.2 phone: the read report itself.
    EXPECT_EQ(pushes[0].second.substr(2, 10), "0603BEAF84");
    const mms_tshark::Packet read = Dissect(pushes[0].second);
    EXPECT_EQ(Show(read, "mmse.message_type"), "0x88");
    EXPECT_EQ(Show(read, "mmse.mms_version"), "1.2");
    EXPECT_EQ(Show(read, "mmse.message_id"), kReadId);
    EXPECT_EQ(Show(read, "mmse.to"), "+4477001/TYPE=PLMN");
    EXPECT_EQ(Show(read, "mmse.from"), "+4930222/TYPE=PLMN");
    EXPECT_EQ(Show(read, "mmse.read_status"), c.shown);

    // The 1.0 phone: a notification of the substitute, 500 octets, class Auto.
    const mms_tshark::Packet note = Dissect(pushes[1].second);
    EXPECT_EQ(Show(note, "mmse.message_type"), "0x82");
    EXPECT_EQ(Show(note, "mmse.message_size"), "500");
    EXPECT_EQ(Show(note, "mmse.message_class.id"), "0x83");
    const std::string link = Show(note, "mmse.content_location");
    ASSERT_EQ(link.rfind("http://h:8080/", 0), 0u) << link;
    const std::string substitute = link.substr(14, 20);
    const std::string stored = GetPavoDataDirectory() + substitute + ".MMS";
    ASSERT_TRUE(fs::exists(stored)) << link;
    EXPECT_EQ(link.substr(34), ".MMS?id=%2b4477002");
    std::ifstream in(stored, std::ios::binary);
    const Bytes pdu((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stored file is decoded as a PDU on its own, not as a pushed datagram.
    const auto packets = mms_tshark::Decode({pdu}, folder_.path());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Show(packets[0], "mmse.message_type"), "0x84");
    EXPECT_EQ(Show(packets[0], "mmse.subject"), "Read: Lunch?");
    EXPECT_EQ(Show(packets[0], "mmse.message_class.id"), "0x83");
    EXPECT_EQ(Show(packets[0], "mmse.message_id"), substitute + "@h");
    // The two spaces after "read:" are part of the expected text. The search runs over the hex of
    // the whole PDU.
    const std::string text = "Message read:  Lunch?\r\n";
    EXPECT_NE(mms_tshark::Hex(pdu).find(mms_tshark::Hex(Bytes(text.begin(), text.end()))), std::string::npos);
    // The substitute gets its own status file, listing +4477002 as pending at version 1.0, with
    // the substitute's subject.
    const std::string status = GetPavoDataDirectory() + substitute + ".INI";
    EXPECT_EQ(IniGetString(status.c_str(), "Recipient Status", "+4477002", ""), "Pending");
    EXPECT_EQ(IniGetString(status.c_str(), "Recipient MMS Version", "+4477002", ""), "1.0");
    EXPECT_EQ(IniGetString(status.c_str(), "Message", "Subject", ""), "Read: Lunch?");
  }
}

// A reported id that is no store path names no status file: the substitute's subject is "Read: " alone.
TEST_F(ReportPushTest, AReportedIdOutsideTheStoreReadsNothing) {
  // A status file one level above the data directory. If its subject were read, the result would
  // show "Read: secret".
  fs::create_directories(GetPavoDataDirectory() + "../x");
  std::ofstream(GetPavoDataDirectory() + "../x/0A1B2C3D.INI", std::ios::binary) << "[Message]\r\nSubject=secret\r\n";
  // One id leaves the store immediately; the other leaves after a store-like prefix. Neither
  // report carries anything after the id.
  for (const char* id : {"../x/0A1B2C3D@h", "20091231/23/../../../x/0A1B2C3D"}) {
    SCOPED_TRACE(id);
    const Bytes report = Bytes{0x8C, 0x88, 0x8D, 0x92, 0x8B} + Text(id);
    ASSERT_EQ(Deliver({"+4477002/TYPE=PLMN"}, report), 1);
  }
  // The file at "../x" is not under the data directory, so these two files are the substitutes'
  // status files, one per report.
  const std::vector<std::string> stored = FilesUnder(GetPavoDataDirectory(), ".INI");
  ASSERT_EQ(stored.size(), 2u);
  for (const std::string& status : stored)
    EXPECT_EQ(IniGetString(status.c_str(), "Message", "Subject", ""), "Read: ") << status;
}

TEST_F(ReportPushTest, LocalNumbersOnlyWhenEveryPhoneHasTheCountryCode) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  // With conversion on and country code 44, "+4430001" is expected as "030001": the "+44" is
  // replaced by "0".
  data_.PavoIni("PAVO", "MSISDNHeaderConvertToLocalNumber", "Yes");
  data_.PavoIni("PAVO", "MSISDNHeaderDefaultCountryCode", "44");
  Reload();
  const Bytes report = Bytes{0x8C, 0x88, 0x8D, 0x92, 0x8B} + Text(kReadId) + Bytes{0x9B, 0x80};
  struct Case {
    std::vector<std::string> recipients;
    const char* to;
    const char* from;
  } cases[] = {
      {{"+4430001/TYPE=PLMN"}, "030001/TYPE=PLMN", "030222/TYPE=PLMN"},
      {{"+4430001/TYPE=PLMN", "+4977001/TYPE=PLMN"}, "+4430001/TYPE=PLMN", "+4430222/TYPE=PLMN"},
  };
  // In the first case every recipient starts with +44, so both addresses become local. The second
  // case adds +4977001, so both stay international, the sender included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipients.size());
    fs::remove_all(data_.path() + "Q");
    ASSERT_EQ(Deliver(c.recipients, report, "+4430222"), 1);
    const auto pushes = Pushes();
    ASSERT_FALSE(pushes.empty());
    // After sorting, "+4430001" comes before "+4977001", so pushes[0] is the registered phone in
    // both cases.
    EXPECT_EQ(pushes[0].first, "+4430001");
    const mms_tshark::Packet p = Dissect(pushes[0].second);
    EXPECT_EQ(Show(p, "mmse.to"), c.to);
    EXPECT_EQ(Show(p, "mmse.from"), c.from);
  }
}

}  // namespace
