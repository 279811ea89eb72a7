// Retrieval marks, their MM4 delivery reports and text replies, each mail
// read by Python's email module: the header lines in order for phone, mail
// and provider-routed senders, values that try to add header lines, one
// report for two retrievals at once (events counted by
// tests/shared/accounting_server.py), a refused pre-authorisation, pending
// records, and paths that are not the store's own forms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/accounting_callbacks.h"
#include "centre/core/centre_settings.h"
#include "centre/core/delivery_report_mail.h"
#include "centre/core/message_status.h"
#include "centre/core/retrieval_marks.h"
#include "centre/core/routing_callback.h"
#include "centre/core/text_reply.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/queue_directory.h"
#include "tests/shared/accounting_peer.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/python_peer_util.h"

namespace {

namespace fs = std::filesystem;

// The message's store path. WriteStatus puts its status file and its 1234-byte body beside this
// path.
constexpr const char* kPath = "20091231/23/0A1B2C3D";

// Python's email reads a spooled mail: its headers in order ("Date" without
// its value), then "body <text>".
std::vector<std::string> ReadMail(const std::string& path) {
  // The path travels as hex in argv and is decoded inside Python, so any character in it survives
  // the command line. raw_items keeps the headers' order and any duplicates. A body with line ends
  // gives several result lines.
  return RunPython(
      "import email, email.policy, sys\n"
      "raw = open(bytes.fromhex(sys.argv[1]).decode(), \"rb\").read()\n"
      "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
      "for k, v in m.raw_items(): print(k if k == \"Date\" else k + \": \" + v)\n"
      "print(\"body \" + m.get_payload())\n",
      {ToHex(path)});
}

// Full paths of the folder's entries, in directory order. The result is empty when the folder does
// not exist.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().string());
  return out;
}

// DomainName gives the "@mmsc.example" part of the To and Sender lines the tests expect.
class RetrievalTest : public ::testing::Test {
 protected:
  RetrievalTest() {
    data_.PavoIni("PAVO", "DomainName", "mmsc.example");
    Reload();
  }
  // The routed-sender test puts a routing URL into the shared start settings, so it is cleared
  // here for later fixtures.
  ~RetrievalTest() override { CentreStartSettings().mmsRoutingURL.clear(); }
  void Reload() {
    DorvaneResetForTests();
    LoadCentreSettings(CentreStartSettings());
  }
  std::string StatusPath(const char* path = kPath) { return GetPavoDataDirectory() + path + ".INI"; }
  // Status before each retrieval: +4477001 is Pending and +4477002 is already Delivered. The path
  // argument places the INI, while the 1234-byte body is written at kPath.
  void WriteStatus(const std::string& sender, const char* delivery = "Yes", const char* path = kPath) {
    fs::create_directories(fs::path(StatusPath(path)).parent_path());
    std::ofstream(StatusPath(path), std::ios::binary)
        << "[Message]\r\nSender=" << sender << "\r\nSubject=Hi there\r\nDeliveryNotification=" << delivery
        << "\r\nOriginalMessageID=orig-1\r\nSenderApplicID=app.s\r\nRecipApplicID=app.r\r\n"
        << "[Recipient Status]\r\n+4477001=Pending\r\n+4477002=Delivered\r\n";
    std::ofstream(GetPavoDataDirectory() + kPath + ".MMS", std::ios::binary) << std::string(1234, 'm');
  }
  // "" when the recipient has no key, which is how the tests see that nothing was added.
  std::string State(const char* recipient) {
    return IniGetString(StatusPath().c_str(), "Recipient Status", recipient, "");
  }
  // Mails spooled into PAVOIN by default. Names returns the entries unsorted, so tests only
  // compare sizes or use a single file.
  std::vector<std::string> Reports(const char* folder = "PAVOIN") { return Names(data_.path() + folder); }
  QueueDataFolder data_;
};

// The retrieval report's lines after the addressee's, for a recipient +4477001.
std::vector<std::string> RetrievalLines(bool replyApplicId) {
  // Values taken from WriteStatus: orig-1 and app.s. "From" is the recipient who retrieved the
  // message, and the subject is "Delivered: " plus the original subject.
  std::vector<std::string> lines = {"X-Mms-Message-ID: \"orig-1\"", "X-Mms-MM-Status-Code: retrieved",
                                    "X-Mms-Status: retrieved",      "X-PAVO-Auth-User: localsystem",
                                    "X-Mms-Applic-ID: app.s"};
  // A pending record's report has no reply applic id, even after RecipApplicID is written into it.
  if (replyApplicId) lines.push_back("X-Mms-Reply-Applic-ID: app.r");
  for (const char* l : {"Date", "Sender: system-user@mmsc.example", "From: +4477001", "Subject: Delivered: Hi there"})
    lines.emplace_back(l);
  return lines;
}

TEST_F(RetrievalTest, ReportsOfPhoneAndMailSendersAsPythonReadsThem) {
  TARSK_NEED_PEERS(peers::kPython3);
  struct Case {
    std::string sender, folder;
    std::vector<std::string> addressee;
  } cases[] = {
      {"+4930111", "PAVOIN", {"X-PAVO-RCPT-TO: +4930111", "To: +4930111@mmsc.example"}},
      {"ann@example.com", "PAVOOUT", {"To: ann@example.com"}},
  };
  // A phone sender's report is expected in PAVOIN with an RCPT-TO line and a domain address. A
  // mail sender's report goes to PAVOOUT with only its "To".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    fs::remove_all(data_.path() + c.folder);
    WriteStatus(c.sender);
    // "stale" shows that MarkMessageRetrieved overwrites the sender output.
    std::string sender = "stale";
    // The path is given with ".MMS" here and without it at the second call, and both reach the
    // same record.
    MarkMessageRetrieved(std::string(kPath) + ".MMS", "+4477001", &sender, {});
    EXPECT_EQ(sender, c.sender);
    EXPECT_EQ(State("+4477001"), "Delivered");
    const std::vector<std::string> files = Names(data_.path() + c.folder);
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> expected = {"X-Mms-3GPP-MMS-Version: 5.3.0", "X-Mms-Message-Type: MM4_delivery_report.REQ"};
    expected.insert(expected.end(), c.addressee.begin(), c.addressee.end());
    for (const std::string& l : RetrievalLines(true)) expected.push_back(l);
    const std::vector<std::string> mail = ReadMail(files[0]);
    ASSERT_FALSE(mail.empty());
    // Every line except the last is compared. The body follows, and only its opening is fixed,
    // because it ends with the delivery time.
    EXPECT_EQ(std::vector<std::string>(mail.begin(), mail.end() - 1), expected);
    EXPECT_EQ(mail.back().rfind("body The MMS message that you sent to \"+4477001\" with subject \"Hi there\" was "
                                "delivered to the recipient's mobile phone on ",
                                0),
              0u)
        << mail.back();
    // Retrieved again: nothing more.
    MarkMessageRetrieved(kPath, "+4477001", &sender, {});
    // The second retrieval finds +4477001 already Delivered and writes no second report.
    EXPECT_EQ(Names(data_.path() + c.folder).size(), 1u);
  }
}

TEST_F(RetrievalTest, NoReportWithoutTheSendersRequestTheSwitchOrAListedRecipient) {
  struct Case {
    const char* what;
    const char* delivery;
    bool switchOn;
    const char* recipient;
    const char* path;
    const char* firstAfter;  // the state of +4477001 afterwards
  } cases[] = {
      {"report not asked", "No", true, "+4477001", kPath, "Delivered"},
      {"EnableDeliveryNotification off", "Yes", false, "+4477001", kPath, "Delivered"},
      {"already delivered", "Yes", true, "+4477002", kPath, "Pending"},
      {"not listed", "Yes", true, "+4477009", kPath, "Pending"},
      {"a recipient holding a line end", "Yes", true, "+4477001\r\nX: y", kPath, "Pending"},
      {"a path out of the store", "Yes", true, "+4477001", "../../20091231/23/0A1B2C3D", "Pending"},
      {"a wildcard", "Yes", true, "+4477001", "20091231/23/0A1B2C3*", "Pending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The switch changes per case, so settings are reloaded and the status file is rewritten to
    // Pending before each call.
    data_.PavoIni("PAVO", "EnableDeliveryNotification", c.switchOn ? "Yes" : "No");
    Reload();
    WriteStatus("+4930111", c.delivery);
    std::string sender = "stale";
    MarkMessageRetrieved(c.path, c.recipient, &sender, {});
    EXPECT_TRUE(Reports().empty());
    // Without a request or with the switch off, the state still turns Delivered. Every refused
    // recipient or path leaves +4477001 Pending.
    EXPECT_EQ(State("+4477001"), c.firstAfter);
    // An unlisted or malformed recipient never gains a key.
    EXPECT_EQ(State("+4477009"), "");
  }
  // The body stays at 1234 bytes through all cases. A wildcard name gives size 0 instead of
  // matching the body.
  EXPECT_EQ(GetFileSizeByName(GetPavoDataDirectory() + kPath + ".MMS"), 1234u);
  EXPECT_EQ(GetFileSizeByName(GetPavoDataDirectory() + "20091231/23/*.MMS"), 0u);
  // Only a regular file has a size: not a link to one, a folder, or a FIFO (which must not hold the call).
  fs::create_symlink(GetPavoDataDirectory() + kPath + ".MMS", GetPavoDataDirectory() + "link.MMS");
  ASSERT_EQ(::mkfifo((GetPavoDataDirectory() + "fifo.MMS").c_str(), 0644), 0);
  // A directory, a symlink to the body and a FIFO all give 0.
  for (const char* name : {"link.MMS", "fifo.MMS", "20091231/"})
    EXPECT_EQ(GetFileSizeByName(GetPavoDataDirectory() + name), 0u) << name;
}

TEST_F(RetrievalTest, APendingRecordIsMarkedOnceAndItsReportHasNoReplyApplicId) {
  TARSK_NEED_PEERS(peers::kPython3);
  MmsSmsPending record;
  record.sender = "+4930111";
  record.recipient = "+4477001";
  record.subject = "Hi there";
  record.originalMessageID = "orig-1";
  record.deliveryNotification = true;
  // A pending record filed under "12/34/477001", with a delivery report requested.
  ASSERT_TRUE(WriteMmsSmsPending("12/34/477001", record, nullptr));
  // The record has no application ids; give it one to see that only the sender's goes out.
  const std::string file = *MmsSmsPendingPath("12/34/477001");
  ASSERT_NE(IniWriteProfileString(file.c_str(), "Message", "SenderApplicID", "app.s"), 0);
  ASSERT_NE(IniWriteProfileString(file.c_str(), "Message", "RecipApplicID", "app.r"), 0);
  std::string recipient, sender;
  // Marking returns the record's recipient and sender and sets its Status to Delivered.
  MarkMmsSmsMessageRetrieved("12/34/477001", &recipient, &sender);
  EXPECT_EQ(recipient, "+4477001");
  EXPECT_EQ(sender, "+4930111");
  EXPECT_EQ(IniGetString(file.c_str(), "Message", "Status", ""), "Delivered");
  std::vector<std::string> files = Reports();
  ASSERT_EQ(files.size(), 1u);
  // The sender is a phone, so the report goes to PAVOIN with an RCPT-TO line, followed by the
  // common lines without Reply-Applic-ID.
  std::vector<std::string> expected = {"X-Mms-3GPP-MMS-Version: 5.3.0", "X-Mms-Message-Type: MM4_delivery_report.REQ",
                                       "X-PAVO-RCPT-TO: +4930111", "To: +4930111@mmsc.example"};
  for (const std::string& l : RetrievalLines(false)) expected.push_back(l);
  const std::vector<std::string> mail = ReadMail(files[0]);
  ASSERT_FALSE(mail.empty());
  EXPECT_EQ(std::vector<std::string>(mail.begin(), mail.end() - 1), expected);

  // A second mark of the same record adds no report.
  MarkMmsSmsMessageRetrieved("12/34/477001", &recipient, &sender);
  EXPECT_EQ(Reports().size(), 1u);
  // Names that climb out of the store or hold a wildcard clear both outputs from "stale" to "" and
  // write nothing.
  for (const char* name : {"../../../x", "12/34/../../x", "12/34/4770*1"}) {
    recipient = sender = "stale";
    MarkMmsSmsMessageRetrieved(name, &recipient, &sender);
    EXPECT_EQ(recipient, "") << name;
    EXPECT_EQ(sender, "") << name;
  }
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(RetrievalTest, TextReplyGoesToTheSenderAndOnlyFromAListedRecipient) {
  TARSK_NEED_PEERS(peers::kPython3);
  WriteStatus("+4930111");
  // A listed recipient's reply returns 1 and is addressed to the status file's sender. The path
  // here carries a ".WML" suffix.
  EXPECT_EQ(SendTextReply(std::string(kPath) + ".WML", "+4477001", "Thanks!\r\nSee you"), 1);
  std::vector<std::string> files = Reports();
  ASSERT_EQ(files.size(), 1u);
  // The body "Thanks!\r\nSee you" reads back as "body Thanks!\r" and "See you".
  EXPECT_EQ(ReadMail(files[0]),
            (std::vector<std::string>{"X-PAVO-RCPT-TO: +4930111", "To: +4930111@mmsc.example",
                                      "From: +4477001/TYPE=PLMN", "Subject: RE: Hi there",
                                      "body Thanks!\r", "See you"}));  // one result a line
  fs::remove(files[0]);
  EXPECT_EQ(SendTextReply(kPath, "+4477009", "x"), 0);            // not listed
  EXPECT_EQ(SendTextReply(kPath, "+4477001\r\nX: y", "x"), 0);    // no key
  EXPECT_EQ(SendTextReply("../../x/0A1B2C3D", "+4477001", "x"), 0);  // not a store path
  // An empty Sender in the status file is refused, just like the unlisted recipient, the malformed
  // key and the outside path above.
  WriteStatus("");
  EXPECT_EQ(SendTextReply(kPath, "+4477001", "x"), 0);  // no sender
  EXPECT_TRUE(Reports().empty());
}

// Every value of a report or reply that came from outside tries to add a
// header line: each stays on its own line.
TEST_F(RetrievalTest, ValuesHoldingLineEndsAddNoHeaderLine) {
  TARSK_NEED_PEERS(peers::kPython3);
  // Each value gets a line end followed by two header lines that, if taken as headers, would
  // change the auth user and add a recipient.
  const std::string forged = "x\r\nX-PAVO-Auth-User: VASP:x\r\nX-PAVO-RCPT-TO: evil";
  DeliveryReportMail report;
  report.retrieval = true;
  std::vector<std::pair<std::string, std::string>> mails;
  for (int field = 0; field < 5; ++field) {
    DeliveryReportMail r = report;
    r.addressee = "+4930111";
    // The id holds a quote of its own. The check at 507 allows only two quotes in the Message-ID
    // line, so this quote may not appear there as a bare quote.
    r.messageId = "id\"1";
    r.recipient = "+4477001";
    r.subject = "Hi";
    r.senderApplicId = "app";
    // Each of the five mails carries the forged text in exactly one field.
    switch (field) {
      case 0: r.addressee += forged; break;
      case 1: r.messageId += forged; break;
      case 2: r.recipient += forged; break;
      case 3: r.subject += forged; break;
      default: r.senderApplicId += forged; break;
    }
    mails.emplace_back("report " + std::to_string(field), FormatDeliveryReportMail(r));
  }
  mails.emplace_back("reply sender", FormatTextReplyMail("+4930111" + forged, "+4477001", "Hi", "body"));
  mails.emplace_back("reply recipient", FormatTextReplyMail("+4930111", "+4477001" + forged, "Hi", "body"));
  mails.emplace_back("reply subject", FormatTextReplyMail("+4930111", "+4477001", "Hi" + forged, "body"));
  for (const auto& [what, text] : mails) {
    SCOPED_TRACE(what);
    // All mails are written in turn to the same file, each one replacing the last.
    const std::string path = data_.path() + "mail.RFC";
    std::ofstream(path, std::ios::binary) << text;
    const std::vector<std::string> mail = ReadMail(path);
    int auth = 0, rcpt = 0;
    for (const std::string& line : mail) {
      if (line.rfind("X-PAVO-Auth-User:", 0) == 0) {
        ++auth;
        EXPECT_EQ(line, "X-PAVO-Auth-User: localsystem");
      }
      if (line.rfind("X-PAVO-RCPT-TO:", 0) == 0) {
        ++rcpt;
        EXPECT_EQ(line.rfind("X-PAVO-RCPT-TO: +4930111", 0), 0u) << line;
      }
      if (line.rfind("X-Mms-Message-ID:", 0) == 0) {
        EXPECT_EQ(std::count(line.begin(), line.end(), '"'), 2) << line;
      }
    }
    // A report carries exactly one Auth-User line, localsystem, and a reply carries none. Each
    // mail has exactly one RCPT-TO line, starting with the true addressee.
    EXPECT_EQ(auth, what.rfind("report", 0) == 0 ? 1 : 0);
    EXPECT_EQ(rcpt, 1);
  }
}

class RetrievalAccounting : public RetrievalTest {
 protected:
  // The accounting peer logs each request it receives. The accounting URL points at "/ok" until a
  // test switches it with Use.
  void SetUp() override {
    TARSK_NEED_PEERS(peers::kPython3);
    http_test::UseProgramFolder();
    log_ = data_.path() + "requests.log";
    peer_.Start(log_);
    Use("/ok");
  }
  void TearDown() override {
    // Removes the accounting URL from the shared start settings and restores a timeout of 20.
    CentreStartSettings().pavo.mmsAccountingURL.clear();
    SetMMSAccountingTimeoutForTests(20);
  }
  void Use(const std::string& path) {
    CentreStartSettings().pavo.mmsAccountingURL = "http://127.0.0.1:" + std::to_string(peer_.port()) + path;
  }
  std::vector<std::string> Targets(const std::string& containing) const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      // The request target is taken as the last space-separated word of a log line, then filtered
      // by substring.
      const std::string target = line.substr(line.rfind(' ') + 1);
      if (target.find(containing) != std::string::npos) out.push_back(target);
    }
    return out;
  }
  AccountingPeer peer_;
  std::string log_;
};

TEST_F(RetrievalAccounting, TwoRetrievalsAtOnceGiveOneReportAndOneEventWithTheSender) {
  constexpr int kMessages = 20;
  std::vector<std::string> paths;
  // The paths run from "20091231/22/00000001" to "20091231/22/00000014", since %08X writes i + 1
  // in hex: 20 becomes 14.
  for (int i = 0; i < kMessages; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "20091231/22/%08X", i + 1);
    paths.emplace_back(path);
    WriteStatus("+4930111", "Yes", path);
  }
  for (const std::string& path : paths) {
    // Both threads retrieve the same message for the same recipient, one with ".MMS" and one
    // without. Exactly one of them must produce the report and the events.
    std::thread a([&] { MarkMessageRetrieved(path, "+4477001", nullptr, {}); });
    std::thread b([&] { MarkMessageRetrieved(path + ".MMS", "+4477001", nullptr, {}); });
    a.join();
    b.join();
  }
  EXPECT_EQ(Reports().size(), static_cast<size_t>(kMessages));
  EXPECT_EQ(Targets("Type=MMSRetrieve&From=%2B4930111").size(), static_cast<size_t>(kMessages));
  // The second of each pair found "Delivered": no event at all.
  EXPECT_EQ(Targets("Type=MMSRetrieve").size(), static_cast<size_t>(kMessages));
  // Each message gives exactly one pre-authorised delivery report request.
  EXPECT_EQ(Targets("PreAuth=Yes&Type=MMSDeliveryReport").size(), static_cast<size_t>(kMessages));
  // An unlisted recipient: the event without a sender.
  MarkMessageRetrieved(paths[0], "+4477009", nullptr, {});
  const std::vector<std::string> unlisted = Targets("Type=MMSRetrieve&To=%2B4477009");
  ASSERT_EQ(unlisted.size(), 1u);
  // The unlisted recipient's event still names the message by its path.
  EXPECT_NE(unlisted[0].find("MessageID=20091231/22/00000001"), std::string::npos) << unlisted[0];
}

TEST_F(RetrievalAccounting, ARefusedPreAuthorisationKeepsDeliveredAndWritesNoReport) {
  WriteStatus("+4930111");
  Use("/deny");
  // "/deny" refuses the pre-authorisation. The fourth argument carries a request text.
  MarkMessageRetrieved(kPath, "+4477001", nullptr, "GET /x HTTP/1.1\r\n\r\n");
  EXPECT_EQ(State("+4477001"), "Delivered");
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Targets("Type=MMSRetrieve&From=%2B4930111").size(), 1u);
  // "?Type=" only matches a query that starts with Type. The pre-authorisation query,
  // "PreAuth=Yes&Type=...", is therefore not counted here, so this only rules out the report event
  // itself.
  EXPECT_TRUE(Targets("?Type=MMSDeliveryReport").empty());
}

TEST_F(RetrievalAccounting, ARoutedSenderKeepsItsRouteInToAndTheEventNamesIt) {
  WriteStatus("+4930111");
  // The routing URL also points at the accounting peer. The tests expect it to give the sender the
  // route R1.
  CentreStartSettings().mmsRoutingURL = "http://127.0.0.1:" + std::to_string(peer_.port()) + "/route/R1";
  MarkMessageRetrieved(kPath, "+4477001", nullptr, {});
  const std::vector<std::string> files = Reports();
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> mail = ReadMail(files[0]);
  ASSERT_GE(mail.size(), 4u);
  // mail[0] and mail[1] are the version and message-type lines, so these are the addressee's two
  // lines, each keeping "/TYPE=VASP:R1".
  EXPECT_EQ(mail[2], "X-PAVO-RCPT-TO: +4930111/TYPE=VASP:R1");
  EXPECT_EQ(mail[3], "To: +4930111/TYPE=VASP:R1");
  const std::vector<std::string> events = Targets("?Type=MMSDeliveryReport");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("VASP=R1"), std::string::npos) << events[0];
  // The event names the route as "VASP=R1" and gives the sender without the route suffix: the "&"
  // right after the number shows nothing follows it.
  EXPECT_NE(events[0].find("To=%2B4930111&"), std::string::npos) << events[0];
}

}  // namespace
