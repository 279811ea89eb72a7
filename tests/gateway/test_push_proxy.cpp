// The push proxy driven as the web frame runs it: every refusal of a
// push-message as a well-formed badmessage-response, the content's WSP
// headers and compiled body (decoded by tshark), the queue file's lines, the
// segments, phones over IP, the account's reservation, and the answer held
// until the files are durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support/answer_text.h"
#include "codec/hex.h"
#include "gateway/web/push_proxy.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_request.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/send_pacing.h"
#include "shared/http/http_server_request.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/shared/accounting_peer.h"
#include "tests/test_support/flush_seam.h"
#include "tests/test_support/run_command.h"
#include "shared/frame/trace_log.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

namespace {

using wap_push_test::Files;
using wap_push_test::PushReceiver;
using wap_push_test::QueuedFile;

const std::string kSI =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"http://www.wapforum.org/DTD/si.dtd\">\r\n"
    "<si><indication href=\"http://www.example.com/news\" si-id=\"n1\">Fresh news</indication></si>";

std::string Control(const std::vector<std::string>& addresses, const std::string& pushId = "push-1") {
  std::string text =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" \"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n"
      "<pap>\r\n<push-message" +
      (pushId.empty() ? std::string() : " push-id=\"" + pushId + "\"") + ">\r\n";
  for (const std::string& a : addresses) text += "<address address-value=\"" + a + "\"/>\r\n";
  return text + "<quality-of-service delivery-method=\"unconfirmed\"/>\r\n</push-message>\r\n</pap>";
}

struct PapRequest {
  std::string requestLine = "POST /PAP HTTP/1.0";
  std::string typeHeader = "Content-Type: multipart/related; boundary=b0Und; type=\"application/xml\"";
  std::string control = Control({"WAPPUSH=+4470001/TYPE=PLMN@ppg.example"});
  std::string contentHeaders = "Content-Type: text/vnd.wap.si";
  std::string content = kSI;
  std::string body;  // when set, the whole body

  std::string Raw() const {
    const std::string b = !body.empty() ? body
                                        : "--b0Und\r\nContent-Type: application/xml\r\n\r\n" + control +
                                              "\r\n--b0Und\r\n" + contentHeaders + "\r\n\r\n" + content +
                                              "\r\n--b0Und--\r\n";
    return requestLine + "\r\nHost: gw\r\n" + (typeHeader.empty() ? "" : typeHeader + "\r\n") +
           "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
  }
};

struct PapAnswer {
  std::string status;
  std::vector<std::string> head;
  std::string body;
};

PapAnswer Post(const PapRequest& r, const std::string& account = "acct") {
  HttpServerRequest request;
  EXPECT_TRUE(request.Parse(r.Raw(), "10.0.0.1"));
  WebRequestContext context;
  context.request = &request;
  context.clientAddress = "10.0.0.1";
  context.account = account;
  // As the frame does: kept for the message numbers, the hold released at once.
  context.pacing = account.empty() ? nullptr : AcquireAccountThrottle(account);
  if (context.pacing != nullptr) ReleaseAccountThrottle(context.pacing);
  ProcessPushProxyRequest(context);
  HttpAnswer answer;
  PapAnswer a;
  if (context.TakeAnswer(answer)) {
    a.status = test_support::StatusLineOf(answer);
    a.head = test_support::HeaderLinesOf(answer);
    a.body = answer.body;
  }
  return a;
}

// What xmllint finds at the path of the answer's document; "not XML" when
// it does not parse.
std::string XPath(const std::string& xml, const std::string& path) {
  test_support::TempFolder folder("pap-answer");
  std::ofstream(folder / "answer.xml", std::ios::binary) << xml;
  int status = 0;
  const std::string out =
      RunCommand("xmllint --nonet --xpath '" + path + "' " + folder / "answer.xml" + " 2>/dev/null", &status);
  if (status != 0) return "not XML";
  return !out.empty() && out.back() == '\n' ? out.substr(0, out.size() - 1) : out;
}

std::string Desc(const PapAnswer& a) {
  EXPECT_EQ(a.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(XPath(a.body, "string(/pap/badmessage-response/@code)"), "2000");
  return XPath(a.body, "string(/pap/badmessage-response/@desc)");
}

bool Accepted(const PapAnswer& a, const std::string& pushId = "push-1") {
  return a.status == "HTTP/1.0 202 Accepted" &&
         XPath(a.body, "string(/pap/push-response/@push-id)") == pushId &&
         XPath(a.body, "string(/pap/push-response/response-result/@code)") == "1001";
}

void SetCredit(const std::string& account, int32_t balance) {
  CreateUserCredit(account);
  WriteFileText(CreditFileName(account), std::string(reinterpret_cast<const char*>(&balance), 4));
}

int32_t Credit(const std::string& account) {
  const std::string bytes = ReadFileText(CreditFileName(account));
  int32_t value = 0;
  if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
  return value;
}

std::vector<std::string> Shown(const mms_tshark::Packet& packet, const std::string& name) {
  std::vector<std::string> out;
  for (const mms_tshark::Field& f : packet) {
    if (f.name == name) out.push_back(f.show);
  }
  return out;
}

mms_tshark::Packet Dissect(const std::string& pduHex) {
  test_support::TempFolder folder("pap-tshark");
  const auto packets = mms_tshark::DecodeDatagrams({OctetsFromHex(pduHex)}, folder.path());
  EXPECT_EQ(packets.size(), 1u);
  return packets.empty() ? mms_tshark::Packet{} : packets[0];
}

class PushProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    TarskSettings& s = TarskStartSettingsForTests();
    s.maxQDirEntries = 10000;
  }
  static std::vector<QueuedFile> Outbound() { return Files(GetQDirectory("", 0, nullptr), ".req"); }

  QueueDataFolder data_;
};

TEST_F(PushProxy, EveryRefusalIsABadmessageResponse) {
  struct Case {
    const char* what;
    PapRequest request;
    const char* desc;
  };
  auto with = [](auto change) {
    PapRequest r;
    change(r);
    return r;
  };
  const std::string noRecipient = Control({"WAPPUSH=@ppg.example", "/TYPE=PLMN"});
  const Case cases[] = {
      {"GET", with([](PapRequest& r) { r.requestLine = "GET /PAP HTTP/1.0"; }),
       "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"no Content-Type", with([](PapRequest& r) { r.typeHeader.clear(); }),
       "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"not multipart", with([](PapRequest& r) { r.typeHeader = "Content-Type: application/xml"; }),
       "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {"no boundary", with([](PapRequest& r) { r.typeHeader = "Content-Type: multipart/related; type=x"; }),
       "Multipart MIME boundary invalid or missing"},
      {"empty boundary", with([](PapRequest& r) { r.typeHeader = "Content-Type: multipart/related; boundary=\"\""; }),
       "Multipart MIME boundary invalid or missing"},
      {"boundary absent", with([](PapRequest& r) { r.body = "--other\r\n\r\n<pap/>\r\n"; }), "Invalid MIME boundary"},
      {"one boundary", with([](PapRequest& r) { r.body = "--b0Und\r\n\r\n<pap/>\r\n"; }),
       "Closing MIME boundary not found"},
      {"nothing after the second", with([](PapRequest& r) { r.body = "--b0Und\r\n\r\n<pap/>\r\n--B0UND\r\n"; }),
       "Push MIME content part not found"},
      // The third boundary is searched with its case.
      {"no third boundary",
       with([](PapRequest& r) { r.body = "--B0UND\r\n\r\n" + Control({"+1"}) + "\r\n--b0und\r\nContent-Type: a/b\r\n\r\nx\r\n--B0UND--"; }),
       "Closing MIME boundary for push content part not found"},
      {"no address", with([&](PapRequest& r) { r.control = noRecipient; }), "No valid push recipients"},
      {"no content type", with([](PapRequest& r) { r.contentHeaders = "X-Wap-Application-ID: 0x04"; }),
       "Invalid push content"},
      {"zero length", with([](PapRequest& r) { r.contentHeaders += "\r\nContent-Length: 0"; }),
       "Invalid push content"},
      {"too large for the PDU text",
       with([](PapRequest& r) {
         r.contentHeaders = "Content-Type: application/vnd.wap.sic";
         r.content = std::string(32767, 'x');
       }),
       "Push content too large: the push would take 65542 hexadecimal characters, at most 65535"},
      {"more than 255 segments",
       with([](PapRequest& r) {
         r.contentHeaders = "Content-Type: application/vnd.wap.sic";
         r.content = std::string(32637, 'x');  // 65,282 characters: 256 segments
       }),
       "Push data would need 256 messages (at most 255)"},
  };
  for (const Case& c : cases) {
    const PapAnswer a = Post(c.request);
    EXPECT_EQ(Desc(a), c.desc) << c.what << "\n" << a.body;
    EXPECT_EQ(a.head, (std::vector<std::string>{"Content-type: application/xml", "Connection: close",
                                                "Content-length: " + std::to_string(a.body.size())}))
        << c.what;
  }
  EXPECT_TRUE(Outbound().empty());
}

TEST_F(PushProxy, ALargePushIsTracedByItsFirstBytesAndItsLength) {
  test_support::TempFolder logs("pap-trace");
  g_Trace.debug = true;
  g_Trace.console = false;
  SetDebugLogName("SMSDEBUG", logs.path() + "/");
  PapRequest r;
  r.content = "<si>" + std::string(2 << 20, 'x') + "</si>";
  (void)Post(r);
  CloseDebugLog();
  g_Trace.debug = false;
  g_Trace.console = true;
  const std::string trace = ReadFileText(logs.path() + "/SMSDEBUG.LOG");
  EXPECT_NE(trace.find("Request of " + std::to_string(PapRequest(r).Raw().size()) + " bytes, its first 4096 traced"),
            std::string::npos);
  EXPECT_LT(trace.size(), 64u * 1024) << "the whole body was dumped";
}

TEST_F(PushProxy, AnswersAreWellFormedWhateverTheyCarry) {
  PapRequest r;
  r.control = Control({"+4470001"}, "a&quot;&lt;b'");
  // The scanner gives the attribute as written: the answer escapes it again.
  PapAnswer a = Post(r);
  EXPECT_TRUE(Accepted(a, "a&quot;&lt;b'")) << a.body;
  r.control = Control({"+4470001"}, "");
  EXPECT_TRUE(Accepted(Post(r), "unknown"));
  r.control = Control({"+4470001"}, "ID");
  r.control.replace(r.control.find("\"ID\""), 4, "'x\"<y'");
  EXPECT_TRUE(Accepted(Post(r), "x\"<y"));

  AccountingPeer accounting;
  accounting.Start(data_.path() + "/accounting.log");
  accounting.Use("/denymsg");
  a = Post(r);
  EXPECT_EQ(Desc(a), "Not enough money") << a.body;
}

TEST_F(PushProxy, ContentHeadersBecomeWSPHeaders) {
  struct Case {
    std::string headers;
    std::string content;
    std::string pduAfterTid;  // the PDU's start after the transaction id
  } cases[] = {
      {"Content-Type: text/vnd.wap.si", kSI, "06" "01AE" "02056A00"},
      {"Content-Type: \"text/vnd.wap.si\"; charset=utf-8", kSI, "06" "04" "03AE81EA" "02056A00"},
      {"Content-Type: text/vnd.wap.si\r\nX-Wap-Application-ID: x-wap-application:mms.ua", kSI, "06" "03" "AE" "AF84"},
      {"Content-Type: text/vnd.wap.si\r\nX-Wap-Application-ID: 0x9000", kSI, "06" "05" "AE" "AF029000"},
      {"Content-Type: text/vnd.wap.si\r\nX-Wap-Application-ID: x-app:own\r\nPush-flag: 2", kSI,
       "06" "0E" "AE" "AF" + UpperHex(std::string_view("x-app:own")) + "00" "B482"},
      {"Content-type: application/vnd.wap.connectivity-wbxml; SEC=userpin; MAC=41", "\x03\x0B\x6A",
       "06" "08" "07B6" "9181" "92" "343100" "030B6A"},
      {"Content-type: application/vnd.wap.connectivity-wbxml; SEC=BOGUS", "\x03\x0B\x6A", "06" "01B6" "030B6A"},
      {"Content-type: application/vnd.wap.mms-message", "\x8C\x82",
       "06" "20" + UpperHex(std::string_view("application/vnd.wap.mms-message")) + "00" "8C82"},
      {"Content-type: application/vnd.wap.emn+xml",
       "<emn timestamp=\"2026-12-13T10:00:00Z\" mailbox=\"mailat:user@example.com\"/>",
       "06" "1E" + UpperHex(std::string_view("application/vnd.wap.emn+wbxml")) + "00" "030D6A"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(GetQDirectory("", 0, nullptr));
    PapRequest r;
    r.contentHeaders = c.headers;
    r.content = c.content;
    const PapAnswer a = Post(r);
    ASSERT_TRUE(Accepted(a)) << c.headers << "\n" << a.body;
    const auto files = Outbound();
    ASSERT_EQ(files.size(), 1u) << c.headers;
    const std::string data = files[0].record.Data;
    EXPECT_EQ(data.substr(2, c.pduAfterTid.size()), c.pduAfterTid) << c.headers;
  }
}

TEST_F(PushProxy, ACompiledServiceIndicationDecodes) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  PapRequest r;
  r.contentHeaders = "Content-Type: text/vnd.wap.si\r\nX-Wap-Initiator-URI: http://initiator.example/" +
                     std::string(175, 'i');
  ASSERT_TRUE(Accepted(Post(r)));
  // Two segments; the PDU is their data in order.
  auto files = Outbound();
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end(), [](const QueuedFile& a, const QueuedFile& b) {
    return std::string(a.record.UDH) < std::string(b.record.UDH);
  });
  const std::string pdu = std::string(files[0].record.Data) + files[1].record.Data;
  // A header block above 127 octets: its length takes two octets.
  EXPECT_EQ(pdu.substr(2, 6), "06" "81" "4B");
  const mms_tshark::Packet p = Dissect(pdu);
  EXPECT_EQ(Shown(p, "wsp.header.initiator_uri"),
            std::vector<std::string>{"http://initiator.example/" + std::string(175, 'i')});
  EXPECT_EQ(Shown(p, "wbxml.known_tag"), (std::vector<std::string>{"si", "indication"}));
  EXPECT_EQ(Shown(p, "wbxml.str_i"), (std::vector<std::string>{"example.com/news", "n1", "Fresh news"}));
}

TEST_F(PushProxy, QueueFilesHoldThePushInitiatorsLines) {
  PapRequest r;
  r.requestLine = "POST /PAP/x?SMSCRoute=Far%20Route HTTP/1.0";
  r.control = Control({"WAPPUSH=+4470001/TYPE=PLMN@ppg.example", "+4470002", "wappush=+4470003/type=plmn"});
  ASSERT_TRUE(Accepted(Post(r)));
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> phones;
  for (const QueuedFile& f : files) {
    const std::string data = f.record.Data;
    phones.push_back(f.record.PhoneNumber);
    EXPECT_EQ(f.text, "[SMS]\r\nSubmitUser=acct\r\nSMSCRoute=Far Route\r\nSubmittedBy=10.0.0.1\r\nPhoneNumber=" +
                          phones.back() + "\r\nData=" + data + "\r\nUDH=0605040B8423F0\r\ndcs=F5\r\nBinary=1\r\n");
  }
  std::sort(phones.begin(), phones.end());
  EXPECT_EQ(phones, (std::vector<std::string>{"+4470001", "+4470002", "+4470003"}));

  // Without an account no SubmitUser line, no route parameter no SMSCRoute line.
  std::filesystem::remove_all(GetQDirectory("", 0, nullptr));
  r.requestLine = "POST /ppg HTTP/1.0";
  r.control = Control({"+4470004"});
  ASSERT_TRUE(Accepted(Post(r, "")));
  ASSERT_EQ(Outbound().size(), 1u);
  const std::string head = "[SMS]\r\nSubmittedBy=10.0.0.1\r\nPhoneNumber=+4470004\r\nData=";
  EXPECT_EQ(Outbound()[0].text.substr(0, head.size()), head);
}

TEST_F(PushProxy, LongPushesAreSegmentedPerRecipient) {
  // "01AE" headers: the PDU is 4 octets and the content.
  struct Case {
    size_t contentOctets;
    size_t segments;
  } cases[] = {{129, 1}, {130, 2}, {600, 5}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(GetQDirectory("", 0, nullptr));
    PapRequest r;
    r.control = Control({"+4470001", "+4470002"});
    r.contentHeaders = "Content-Type: application/vnd.wap.sic";
    r.content = std::string(c.contentOctets, 'q');
    ASSERT_TRUE(Accepted(Post(r)));
    const auto files = Outbound();
    ASSERT_EQ(files.size(), 2 * c.segments) << c.contentOctets;
    std::map<std::string, std::vector<const QueuedFile*>> byPhone;
    for (const QueuedFile& f : files) byPhone[f.record.PhoneNumber].push_back(&f);
    std::set<std::string> references;
    for (auto& [phone, parts] : byPhone) {
      ASSERT_EQ(parts.size(), c.segments);
      std::sort(parts.begin(), parts.end(), [](const QueuedFile* a, const QueuedFile* b) {
        return std::string(a->record.UDH).substr(std::min<size_t>(20, std::strlen(a->record.UDH))) <
               std::string(b->record.UDH).substr(std::min<size_t>(20, std::strlen(b->record.UDH)));
      });
      std::string pdu;
      for (size_t k = 0; k < parts.size(); ++k) {
        const std::string udh = parts[k]->record.UDH;
        if (c.segments == 1) {
          EXPECT_EQ(udh, "0605040B8423F0");
        } else {
          ASSERT_EQ(udh.size(), 24u);
          EXPECT_EQ(udh.substr(0, 18), "0B05040B8423F00003");
          references.insert(udh.substr(18, 2));
          char tail[16];
          std::snprintf(tail, sizeof tail, "%02X%02X", static_cast<unsigned>(c.segments), static_cast<unsigned>(k + 1));
          EXPECT_EQ(udh.substr(20), tail);
          EXPECT_EQ(std::string(parts[k]->record.Data).size(), k + 1 < c.segments ? 256u : 2 * (c.contentOctets + 4) - 256 * k);
        }
        pdu += parts[k]->record.Data;
      }
      EXPECT_EQ(pdu.substr(2), "0601AE" + UpperHex(std::string_view(r.content)));
    }
    // Each recipient's concatenation has its own reference.
    if (c.segments > 1) {
      EXPECT_EQ(references.size(), 2u);
    }
  }
}

TEST_F(PushProxy, PhonesOverIPGetOneDatagram) {
  PushReceiver receiver;
  ASSERT_TRUE(receiver.ok());
  PapRequest r;
  r.control = Control({"WAPPUSH=127.0.0.1/TYPE=IPv4@ppg.example", "+4470009"});
  ASSERT_TRUE(Accepted(Post(r)));
  uint16_t port = 0;
  const std::vector<uint8_t> pdu = receiver.Next(&port);
  ASSERT_FALSE(pdu.empty());
  EXPECT_EQ(port, 9200);
  const auto files = Outbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::string(files[0].record.PhoneNumber), "+4470009");
  EXPECT_EQ(UpperHex(pdu), std::string(files[0].record.Data));
  if (peers::Use({TARSK_TSHARK_PEERS})) {
    EXPECT_EQ(Shown(Dissect(UpperHex(pdu)), "wbxml.known_tag"), (std::vector<std::string>{"si", "indication"}));
  }
}

TEST_F(PushProxy, ARefusedAccountQueuesAndChargesNothing) {
  SetCredit("acct", 1);
  PapRequest r;
  r.control = Control({"+4470001", "+4470002"});
  EXPECT_EQ(Desc(Post(r)), "User account over quota:  acct");
  EXPECT_TRUE(Outbound().empty());
  EXPECT_EQ(Credit("acct"), 1);
  r.control = Control({"+4470001"});
  EXPECT_TRUE(Accepted(Post(r)));
  EXPECT_EQ(Credit("acct"), 0);
}

// A push that reached no recipient is no success, and costs nothing.
TEST_F(PushProxy, APushThatReachedNoOneIsRefused) {
  SetCredit("acct", 5);
  WriteFileText(data_.path() + "/blocked", "");
  data_.Ini("TARSK", "QDir", (data_.path() + "/blocked/").c_str());
  EXPECT_EQ(Desc(Post(PapRequest{})), "The push could not be sent to any recipient");
  EXPECT_EQ(Credit("acct"), 5);
}

// Both requests are checked while the first is still waiting for its sync:
// only one fits the quota, because the first already holds its message.
TEST_F(PushProxy, TwoPushesOfOneAccountCannotBothPassItsQuota) {
  TarskSettings& s = TarskStartSettingsForTests();
  s.defaultMsgLimitPerDay = 3;
  s.defaultMsgLimitPerMonth = 100;
  PapRequest r;
  r.control = Control({"+4470001", "+4470002"});
  ASSERT_TRUE(Accepted(Post(r)));  // two of three used
  r.control = Control({"+4470003"});
  test_support::FlushSeam seam(1);
  PapAnswer first;
  std::thread t([&] { first = Post(r); });
  ASSERT_TRUE(seam.WaitEntered(1));
  const PapAnswer second = Post(r);
  seam.Release();
  t.join();
  EXPECT_TRUE(Accepted(first)) << first.body;
  EXPECT_EQ(Desc(second), "User account over quota:  acct") << second.body;
  EXPECT_EQ(Outbound().size(), 3u);
}

TEST_F(PushProxy, ThePushResponseWaitsUntilTheFilesAreDurable) {
  {
    test_support::FlushSeam seam(1);
    std::atomic<bool> answered{false};
    PapAnswer a;
    std::thread t([&] {
      a = Post(PapRequest{});
      answered = true;
    });
    ASSERT_TRUE(seam.WaitEntered(1));
    EXPECT_FALSE(answered.load());
    seam.Release();
    t.join();
    EXPECT_TRUE(Accepted(a));
  }
  std::filesystem::remove_all(GetQDirectory("", 0, nullptr));
  SetCredit("acct", 5);
  test_support::FlushSeam failing(0, EIO);
  const PapAnswer a = Post(PapRequest{});
  EXPECT_EQ(Desc(a), "The push could not be stored; nothing was sent");
  EXPECT_TRUE(Outbound().empty());
  EXPECT_EQ(Credit("acct"), 5);
}

// A recipient table never grows past its bound, however many addresses come.
TEST_F(PushProxy, RecipientsStopAtTheirBound) {
  std::string addresses;
  for (size_t i = 0; i < kPushProxyMostRecipients + 5; ++i) addresses += "<address address-value=\"+1\"/>";
  PapRequest r;
  r.control = "<pap><push-message push-id=\"many\">" + addresses + "</push-message></pap>";
  HttpServerRequest request;
  ASSERT_TRUE(request.Parse(r.Raw(), "10.0.0.1"));
  PushMessage message;
  EXPECT_EQ(ReadPushMessage(request, message), "");
  EXPECT_EQ(message.recipients.size(), kPushProxyMostRecipients);
  EXPECT_EQ(message.pushId, "many");
}

}  // namespace
