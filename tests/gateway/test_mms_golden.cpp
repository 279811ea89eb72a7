// The octets and files the gateway's MMS and WSP writers make for a fixed
// table of inputs, recorded before those writers moved onto the message model
// and the codec's tables: header dumps, the compiler's PDUs, notifications
// and their pushes, the three push PDUs, WSP header lines, m-notifyresp-ind,
// the e-mail m-send-req, the header repair and the inbound unpacking's files.
// The routing PDUs and the push content types have cases of their own, hostile
// ones among them (mms_golden_routing.txt, mms_golden_push.txt).
// The recordings are tests/gateway/mms_golden*.txt; TARSK_RECORD_GOLDEN=1
// writes them anew (only ever before a change that is meant to keep every byte).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/wap/inbound_mms.h"
#include "gateway/wap/inbound_wap_push.h"
#include "gateway/wap/mms_header_repair.h"
#include "gateway/wap/mms_header_text.h"
#include "shared/mms/mms_notification.h"
#include "gateway/wap/mms_retrieval.h"
#include "gateway/wap/wap_push_pdu.h"
#include "gateway/wap/wsp_headers.h"
#include "gateway/web/push_proxy.h"
#include "inbound_thread_fixture.h"
#include "outside/wextome/mms_compiler.h"
#include "shared/mms/wap_push_headers.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/mms_field_cases.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_test_pdus.h"
#include "tests/test_support/temp_folder.h"

namespace inbound_test {
namespace {

using namespace mms_bytes;

// Every octet sequence is recorded through the test support's hex form, and that text then goes
// through Escaped like any other value.
std::string HexOf(const std::vector<uint8_t>& b) { return mms_test::Hex(b); }

// Control characters and the backslash escaped, so that a value is one line.
std::string Escaped(std::string_view text) {
  // Each byte that is a backslash, below 0x20 or at or above 0x7F becomes the four characters \xHH
  // with capital hex digits, so "h\xC3\xA9" is stored as h\xC3\xA9 and a tab as \x09; no value can
  // then hold the tab or newline that split the recording file. Escaping the backslash as well
  // keeps a literal "\x41" in the input apart from an escaped byte.
  std::string out;
  // "\x%02X" writes four characters and the terminating null, which fits in eight.
  char buf[8];
  // Reading each char as unsigned char makes bytes from 0x80 up compare as at least 0x7F instead
  // of as negative values.
  for (unsigned char c : text) {
    if (c == '\\' || c < 0x20 || c >= 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Collects named values in the order they are added, then Check either writes them all as the
// recording or compares them with it; within one instance each name may be added once.
class Golden {
 public:
  // The recording lives under tests/gateway of the directory named by TARSK_SOURCE.
  explicit Golden(std::string file) : path_(std::string(std::getenv("TARSK_SOURCE")) + "/tests/gateway/" + file) {}
  void Add(const std::string& name, const std::string& value) {
    // ASSERT_EQ only returns from Add, so a repeated name fails the test and its second value is
    // never stored over the first.
    ASSERT_EQ(values_.count(name), 0u) << name;
    // names_ keeps the order of Add, which is the line order written on recording; the map alone
    // would come out sorted.
    names_.push_back(name);
    values_[name] = Escaped(value);
  }
  void AddHex(const std::string& name, const std::vector<uint8_t>& octets) { Add(name, HexOf(octets)); }

  void Check() {
    // Recording happens only when the variable is exactly "1"; any other value, or none, compares.
    if (const char* record = std::getenv("TARSK_RECORD_GOLDEN"); record != nullptr && std::string(record) == "1") {
      // The file is truncated and written anew, in binary so no newline translation happens.
      std::ofstream out(path_, std::ios::binary);
      // One line per name: the name, a tab, and the escaped value.
      for (const std::string& n : names_) out << n << "\t" << values_[n] << "\n";
      // A recording run returns before any comparison, so it always passes Check.
      return;
    }
    std::ifstream in(path_, std::ios::binary);
    // A missing recording fails the test at once.
    ASSERT_TRUE(in) << path_;
    std::map<std::string, std::string> recorded;
    std::string line;
    while (std::getline(in, line)) {
      const size_t tab = line.find('\t');
      // Lines without a tab are ignored; the key is everything before the first tab, and a key
      // that appears twice keeps its last value.
      if (tab != std::string::npos) recorded[line.substr(0, tab)] = line.substr(tab + 1);
    }
    // Comparing the counts catches a recorded line that no Add produced any more, even when every
    // added value matches.
    EXPECT_EQ(recorded.size(), names_.size());
    for (const std::string& n : names_) {
      const auto found = recorded.find(n);
      // A name added now but absent from the recording fails on its own and is not compared.
      if (found == recorded.end()) {
        ADD_FAILURE() << "not recorded: " << n;
        continue;
      }
      EXPECT_EQ(values_[n], found->second) << n;
    }
  }

 private:
  // The recording file's full path.
  std::string path_;
  // Names in the order added.
  std::vector<std::string> names_;
  // Escaped value per name.
  std::map<std::string, std::string> values_;
};

// Content types with every well-known parameter form the dump reads.
std::vector<std::pair<std::string, Bytes>> ContentTypeCases() {
  // Every case starts with 0x84, the octet the repair tests also put in front of a Content-Type,
  // followed by one form of the value named by the case; for each form both its dump text and the
  // compiler's PDU from that text are recorded.
  return {
      {"ct short", {0x84, 0xA3}},
      {"ct text", Bytes{0x84} + Text("application/x-own")},
      {"ct related", Bytes{0x84, 0x1B, 0xB3, 0x89} + Text("application/smil") + Bytes{0x8A} + Text("<0000>")},
      {"ct every parameter",
       Bytes{0x84, 0x1F, 0x50, 0xA3, 0x80, 0x05, 0x81, 0xEA, 0x82, 0x93, 0x83, 0x85, 0x85} + Text("n") +
           Bytes{0x97} + Text("n2") + Bytes{0x86} + Text("f") + Bytes{0x98} + Text("f2") + Bytes{0x87, 0x81, 0x88, 0x82,
                                                                                                      0x89, 0x83} +
           Bytes{0x8A} + Text("s") + Bytes{0x8B} + Text("si") + Bytes{0x8C} + Text("c") + Bytes{0x8D} + Text("d") +
           Bytes{0x8E, 0x85, 0x8F} + Text("/p") + Bytes{0x90, 0x00, 0x91, 0x81, 0x92} + Text("MAC") +
           Bytes{0x93, 0x04, 0x5A, 0x00, 0x00, 0x00, 0x96, 0x8A} + Text("x-own") + Text("v")},
      {"ct long-integer media", {0x84, 0x03, 0x01, 0x3E, 0x96}},
      {"ct unknown parameter with length", {0x84, 0x06, 0xA3, 0xC5, 0x02, 0x01, 0x02, 0x81}},
      {"ct text media utf-8", Bytes{0x84, 0x0C} + Text("text/plain") + Bytes{0x81}},
  };
}

std::vector<std::pair<std::string, std::string>> CompilerCases() {
  return {
      {"send-req with parts",
       "X-MMS-Message-type: m-send-req\r\nTo: +4512345/TYPE=PLMN\r\nBcc: a@b.example\r\n"
       "X-MMS-MMS-Version: Auto\r\nX-MMS-Transaction-ID: 0000002A\r\nSubject: =?utf-8?Q?h=C3=A9?=\r\n"
       "From: +4599/TYPE=PLMN\r\nX-MMS-Delivery-Report: Yes\r\nX-MMS-Read-Reply: No\r\nX-MMS-Priority: High\r\n"
       "X-MMS-Message-Class: Informational\r\n\r\n"
       "X-QivMMS-Content-Location: parts\\hello.txt;text/plain;charset=utf-8\r\n"
       "X-QivMMS-Content-Location: parts\\pic.jpg\r\nX-QivMMS-Content-ID: <pic1>\r\n"
       "X-QivMMS-Content-Header: X-Own: one\r\n"},
      {"retrieve-conf with smil",
       "X-MMS-Message-type: m-retrieve-conf\r\nX-MMS-MMS-Version: 1.3\r\nX-MMS-Applic-ID: app\r\n"
       "X-MMS-Reply-Applic-ID: rapp\r\n"
       "X-QivMMS-Content-Location: parts\\show.smil\r\nX-QivMMS-Content-Location: parts\\pic.jpg\r\n"},
      {"notification lines",
       "X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Transaction-ID: 0000002B\r\nX-Mms-MMS-Version: 1.0\r\n"
       "From: +4511\r\nSubject: (no subject)\r\nX-Mms-Message-Class: Personal\r\nX-Mms-Message-Size: 30000\r\n"
       "X-Mms-Expiry: 604800\r\nX-Mms-Content-Location: http://h/m\r\n"},
      {"content type only", "Message-type: m-retrieve-conf\r\nContent-type: application/vnd.wap.multipart.related; "
                            "type=application/smil; start=<0000>; charset=utf-8; name=\"n\"; Q=0.5; x-own=v\r\n"},
      {"aliases and unknowns", "D-TO: +1\r\nD-CC: +2\r\nRead-Report: Yes\r\nX-Own: v\r\nMessage-type: m-nonsense\r\n"
                               "Expiry: Mon, 06 Nov 2017 06:24:00 GMT\r\nX-Mms-Recommended-Retrieval-Mode: Manual\r\n"
                               "X-Mms-Recommended-Retrieval-Mode: later\r\nStatus: 144\r\nMMS-version: 2\r\n"},
  };
}

// Every value of this test goes into one recording, so names must be unique across all its
// sections, and one Check at the end compares them together.
TEST(MMSGolden, EveryWriter) {
  Golden g("mms_golden.txt");
  // ---- The header dump, and the compiler reading each dumped line back.
  for (const auto& c : mms_field_cases::FieldCases()) {
    // Each field case is dumped to text, and that text is then compiled back; the folder
    // "/nowhere/" is one the test never makes, so no part file can be found there.
    g.Add(std::string("dump ") + c.name, MMSHeaderText(c.field));
    const std::string text = MMSHeaderText(c.field);
    g.AddHex(std::string("compile dump ") + c.name, wextome::CompileMMS(wextome::ParseHeaderFile(text), "/nowhere/"));
  }
  for (const auto& [name, field] : ContentTypeCases()) {
    g.Add("dump " + name, MMSHeaderText(field));
    g.AddHex("compile dump " + name,
             wextome::CompileMMS(wextome::ParseHeaderFile(MMSHeaderText(field)), "/nowhere/"));
  }
  // These three PDUs are reused below: the retrieve-conf as a fetched message, as the e-mail's
  // message and for the repair, the delivery report as a fetched message the notification must
  // refuse.
  const Bytes notification = mms_test::Notification("http://mmsc.example/m/1", "T-42");
  const Bytes retrieve = mms_test::RetrieveConf("MSG-1", "+4930111/TYPE=PLMN", "Greetings", 3);
  const Bytes delivery = mms_test::DeliveryInd("MSG-1");
  // Only the dumps of these whole PDUs are recorded, not their recompilation.
  for (const auto& [name, pdu] : {std::pair{"notification", notification}, std::pair{"retrieve", retrieve},
                                  std::pair{"delivery", delivery}}) {
    g.Add(std::string("dump ") + name, MMSHeaderText(pdu));
  }

  // ---- The compiler on header files with part files.
  test_support::TempFolder folder("mms-golden");
  // folder.path() is joined without a separator, so it ends with one; the parts folder must exist
  // before the part files are written into it.
  std::filesystem::create_directories(folder.path() + "parts");
  // Binary mode writes the bytes exactly as given.
  auto write = [&](const std::string& name, const std::string& data) {
    std::ofstream(folder.path() + "parts/" + name, std::ios::binary) << data;
  };
  // The text part holds a two-octet UTF-8 character.
  write("hello.txt", "h\xC3\xA9llo");
  // The length is given so that exactly eight octets are written.
  write("pic.jpg", std::string("\xFF\xD8\xFF\xE0jpeg", 8));
  write("show.smil", "<smil><img src=\"pic.jpg\"/></smil>");
  for (const auto& [name, text] : CompilerCases()) {
    std::string warnings;
    // Warnings come back through the out parameter and are recorded even when empty, so a warning
    // that appears or vanishes changes the recording.
    g.AddHex("compile " + name, wextome::CompileMMS(wextome::ParseHeaderFile(text), folder.path(), &warnings));
    g.Add("compile warnings " + name, warnings);
  }

  // ---- Notifications and their pushes.
  struct NotificationCase {
    // Case name used in the recorded names.
    const char* name;
    MMSNotificationInput in;
    // A null header text means the input gets none.
    const char* headerText;
  };
  // Each later input starts from this one: given adds sender, a UTF-8 subject and a header size of
  // 500; fetched carries the retrieve-conf and asks for image conversion; shortOne is fetched with
  // the short form.
  MMSNotificationInput plain;
  plain.url = "http://h/m/1";
  plain.uniqueId = 0x2A;
  MMSNotificationInput given = plain;
  given.from = "+4511";
  given.subject = "h\xC3\xA9";
  given.headerMaxSize = 500;
  MMSNotificationInput fetched = plain;
  // The span points into retrieve, which outlives every use of these inputs.
  fetched.fetched = std::span<const uint8_t>(retrieve);
  fetched.convertImages = true;
  MMSNotificationInput shortOne = fetched;
  shortOne.shortNotification = true;
  MMSNotificationInput texts = plain;
  const NotificationCase notifications[] = {
      {"plain", plain, nullptr},
      {"given", given, nullptr},
      {"fetched", fetched, nullptr},
      {"short", shortOne, nullptr},
      {"header text", texts, "X-Mms-Message-Type: m-notification-ind\r\nX-Own: v"},
      {"header text of another type", texts, "X-Mms-Message-Type: m-delivery-ind"},
  };
  for (const NotificationCase& c : notifications) {
    // The input is copied per case so that its header-text pointer can be set to a string that
    // lives only for this iteration.
    MMSNotificationInput in = c.in;
    std::string headerText = c.headerText == nullptr ? "" : c.headerText;
    // Cases without a header text leave the input's own value alone and record an empty text.
    if (c.headerText != nullptr) in.headerText = &headerText;
    const MMSNotification n = BuildMMSNotification(in);
    g.AddHex(std::string("notification ") + c.name, n.pdu);
    // The header text is recorded after the build, so anything the builder writes back through the
    // pointer is captured as well.
    g.Add(std::string("notification text ") + c.name, headerText);
    g.Add(std::string("notification push ") + c.name, MMSNotificationPushText(0x17, n.pdu, false));
    // The same PDU is wrapped both with the last flag off and on, giving two recordings per case.
    g.Add(std::string("notification push 3510 ") + c.name, MMSNotificationPushText(0x17, n.pdu, true));
  }
  // A delivery report given as the fetched message; the lambda builds this one-off input from
  // plain.
  const MMSNotification refused = BuildMMSNotification([&] {
    MMSNotificationInput in = plain;
    in.fetched = std::span<const uint8_t>(delivery);
    return in;
  }());
  // Heading and detail joined by "|", or an empty value when the build reports no error.
  g.Add("notification refused", refused.error ? refused.error->heading + "|" + refused.error->detail : "");

  // ---- Push PDUs: the advanced push, the simple kinds' header block, the push proxy.
  struct PushCase {
    const char* name;
    // Content type, content, how the content is given (XML, hex or as is), then four further
    // strings in the order the request declares them.
    WAPPushRequest request;
  };
  const PushCase pushes[] = {
      {"si xml", {"text/vnd.wap.si", "<si><indication href=\"http://x/\">Hi</indication></si>", PushContentKind::XML,
                  "x-wap-application:wml.ua", "", "", ""}},
      {"hex with parameters", {"application/vnd.wap.mms-message; charset=utf-8; type=text/plain; name=n; filename=f; "
                               "start=<s>; x-own='v'; bare",
                               "8C82", PushContentKind::Hex, "4", "X-Own: v\r\nPush-Flag: 3", "", ""}},
      {"as is with security", {"application/x-own", "data", PushContentKind::AsIs, "0x10", "", "1234", "USERPIN"}},
      {"network pin", {"text/plain; charset=iso-8859-1", "abc", PushContentKind::AsIs, "x-own-app", "", "123456789",
                       "NETWPIN"}},
  };
  for (const PushCase& c : pushes) {
    std::string error;
    std::vector<uint8_t> pdu;
    // The result, the error text and the PDU are all kept, because a failed build is recorded too.
    const bool built = CreateWAPPushBinary(c.request, error, pdu, 0);
    // Zeroing keeps each recording independent of how many pushes the process built before; the
    // check avoids writing into an empty PDU.
    if (!pdu.empty()) pdu[0] = 0;  // the transaction id counts on
    g.AddHex(std::string("push ") + c.name, pdu);
    // "ok " or "no " followed by whatever error text came back.
    g.Add(std::string("push result ") + c.name, (built ? "ok " : "no ") + error);
  }
  {
    std::string hex;
    // The header block is appended to a hex string rather than returned as octets.
    AppendWAPPushHeaders(hex, "03AE81EA", "http://initiator.example/", "3");
    g.Add("push headers", hex);
  }
  {
    std::vector<uint8_t> wsp;
    // One block mixes known headers, repeated ones, application ids in three forms, a line that is
    // bare hex and unknown names, encoded with the last argument 3; the line below uses 2 for a
    // Content-Range with "*" as total.
    EncodeWSPHeaders("WWW-Authenticate: Basic realm=\"r\"\r\nDate: Mon, 06 Nov 2017 06:24:00 GMT\r\n"
                     "Cache-Control: Max-Age=300\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
                     "Content-base: http://b/\r\nETag: e\r\nContent-Range: bytes 0-9/100\r\nAccept-ranges: bytes\r\n"
                     "Set-Cookie: a=b\r\nX-WAP-Content-URI: http://c/\r\nX-WAP-Initiator-URI: http://i/\r\n"
                     "X-WAP-Application-ID: x-wap-application:mms.ua\r\nX-WAP-Application-ID: 0x8000\r\n"
                     "X-WAP-Application-ID: own.app\r\nPush-Flag: -1\r\nJ-Own: j\r\nContent-type: text/plain\r\n"
                     "0102AB\r\nOwn: o\r\n",
                     wsp, 3);
    g.AddHex("wsp headers", wsp);
    std::vector<uint8_t> old;
    EncodeWSPHeaders("Content-Range: bytes 0-9/*", old, 2);
    g.AddHex("wsp headers version 2", old);
    std::vector<uint8_t> encoded;
    EncodeStringValue(encoded, "plain");
    // Both strings go into one buffer, the second with octets above 0x7F, so their concatenation
    // is what is recorded.
    EncodeStringValue(encoded, "h\xC3\xA9");
    g.AddHex("wsp encoded strings", encoded);
  }
  struct ProxyCase {
    const char* name;
    PushMessage m;
  };
  // Builds a message with only a content type and content; cases that need more set the other
  // fields afterwards.
  auto proxy = [](std::string type, std::string_view content) {
    PushMessage m;
    m.contentType = std::move(type);
    m.content = content;
    return m;
  };
  // Sets every optional field of the message at once.
  PushMessage withAll = proxy("application/x-own", "data");
  withAll.charset = "utf-8";
  withAll.sec = "USERPIN";
  withAll.mac = "ABCDEF";
  withAll.applicationId = "4";
  withAll.initiatorURI = "http://i/";
  withAll.pushFlag = 2;
  PushMessage textApp = proxy("text/plain", "hello");
  // An application id given as text rather than as a number.
  textApp.applicationId = "own.app";
  const ProxyCase proxies[] = {
      {"si", proxy("text/vnd.wap.si", "<si><indication href=\"http://x/\">Hi</indication></si>")},
      {"mms as text", proxy("application/vnd.wap.mms-message", "\x8C\x82")},
      {"plain", proxy("text/plain", "hello")},
      {"every header", withAll},
      {"text application id", textApp},
      {"emn", proxy("application/vnd.wap.emn+xml", "<emn mailbox=\"mailat:a@b\" timestamp=\"2020-01-01T00:00:00Z\"/>")},
      {"drm rights", proxy("application/vnd.oma.drm.rights+wbxml", "x")},
  };
  for (const ProxyCase& c : proxies) {
    std::string hex;
    // The builder returns its error and fills the hex; both are recorded joined by "|" so either
    // may be empty.
    const std::string error = BuildPushProxyPDU(c.m, 0x2C, hex);
    g.Add(std::string("proxy ") + c.name, hex + "|" + error);
  }

  // ---- Small PDUs of the retrieval path.
  g.AddHex("notifyresp", BuildNotifyRespInd(notification, kMMSStatusRetrieved));
  // A two-octet notification with no transaction or version field, answered with the rejected
  // status.
  g.AddHex("notifyresp bare", BuildNotifyRespInd(Bytes{0x8C, 0x82}, kMMSStatusRejected));
  g.AddHex("email send-req", BuildEMailSendReq("a@b.example", notification, retrieve));
  g.AddHex("replace message id", ReplaceMessageId(retrieve, "NEW-ID-77", 4096));
  {
    // The repair rewrites its PDU in place, so it works on a copy and leaves retrieve const.
    std::vector<uint8_t> pdu = retrieve;
    const std::vector<std::string> recipients = {"+4511", "a@b.example"};
    MMSRecipientRepair repair;
    repair.recipients = &recipients;
    // With the WAP push flag and the suffix "tmpl", the repair tests below show each recipient
    // written as number/TYPE=WAPP:tmpl.
    repair.wapPush = true;
    repair.suffix = "tmpl";
    // 1509949440 is 0x5A000000, the same time the repair tests use, whose Date field they expect
    // as 85 04 5A 00 00 00.
    g.Add("repair changed", FixMMSHeader(pdu, 0x80, repair, 1509949440) ? "yes" : "no");
    g.AddHex("repair", pdu);
  }
  g.Check();
}

// One multipart entry: the header length and data length as uintvars, then headers and data;
// Part({0x83}, "text") gives 01 04 83 74 65 78 74.
Bytes Part(const Bytes& headers, const std::string& data) {
  return Uintvar(headers.size()) + Uintvar(data.size()) + headers + Octets(data);
}

// The retrieval path's PDUs and the repair over edge cases: forms of each
// field they copy, fields after Content-Type, fields cut by the end, fields
// past their bounds, the e-mail header limit.
TEST(MMSGolden, RoutingPDUs) {
  // Each case's value is the octets the function produced, recorded in its own file.
  Golden g("mms_golden_routing.txt");
  const Bytes notification = mms_test::Notification("http://mmsc.example/m/1", "T-42");
  // Forms of the transaction id and version the response copies, fields repeated or placed after
  // Content-Type, fields cut off by the end, an empty PDU and a version length running past its
  // bound.
  const std::pair<const char*, Bytes> notifications[] = {
      {"plain", notification},
      {"encoded transaction", Bytes{0x8C, 0x82, 0x98, 0x04, 0xEA} + Text("t1") + Bytes{0x8D, 0x92}},
      {"quoted transaction", Bytes{0x8C, 0x82, 0x98, 0x7F} + Text("\xE9t") + Bytes{0x8D, 0x93}},
      {"fields twice behind an application header",
       Bytes{0x8C, 0x82} + Text("X-App") + Text("v") + Bytes{0x98} + Text("a") + Bytes{0x98} + Text("b") +
           Bytes{0x8D, 0x91, 0x8D, 0x92}},
      {"no version", Bytes{0x8C, 0x82, 0x98} + Text("t")},
      {"version as text", Bytes{0x8C, 0x82, 0x8D} + Text("1.2")},
      {"transaction cut by the end", Bytes{0x8C, 0x82, 0x8D, 0x92, 0x98, 'a', 'b'}},
      {"transaction after Content-Type", Bytes{0x8C, 0x82, 0x84, 0xA3, 0x98} + Text("late")},
      {"empty", Bytes{}},
      {"version past its bound", Bytes{0x8C, 0x82, 0x98} + Text("t") + Bytes{0x8D, 0x1F, 0x82, 0x00} + Bytes(256, 0x41)},
  };
  for (const auto& [name, n] : notifications) {
    g.AddHex(std::string("notifyresp ") + name, BuildNotifyRespInd(n, kMMSStatusRetrieved));
  }

  const Bytes retrieve = mms_test::RetrieveConf("MSG-1", "+4930111/TYPE=PLMN", "Greetings", 3);
  // A retrieve-conf with many kinds of field before its Content-Type; the Uintvar(2) after the
  // Content-Type is the count of the two parts that follow.
  const Bytes rich = Bytes{0x8C, 0x84, 0x98} + Text("t9") + Bytes{0x8D, 0x92, 0x8B} + Text("id9") +
                     Bytes{0x89, 0x07, 0x80} + Text("+4511") + Bytes{0x97} + Text("+1") + Bytes{0x82} + Text("+2") +
                     Bytes{0x82} + Text("+3") + Bytes{0x81} + Text("b@c") + Bytes{0x85, 0x04, 0x5A, 0, 0, 0} +
                     Bytes{0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x8F, 0x82} + Text("X-App") + Text("v") +
                     Bytes{0x8A, 0x80, 0x96, 0x05, 0xEA} + Text("h\xC3\xA9") + Bytes{0x84, 0xA3} + Uintvar(2) +
                     Part({0x83}, "text") + Part({0x9E}, "jpegdata");
  // Two long text fields, 1500 and 1000 characters, make the header long enough for the
  // over-the-limit case.
  const Bytes bulky = Bytes{0x8C, 0x84, 0x98} + Text("t") + Bytes{0x82} + Text(std::string(1500, 'c')) +
                      Bytes{0x96} + Text(std::string(1000, 's')) + Bytes{0x81} + Text("b@c") + Bytes{0x84, 0x83} +
                      Octets("body");
  struct SendReqCase {
    const char* name;
    Bytes notification;
    Bytes message;
  };
  // Each case gives the notification and the message separately; an empty notification leaves
  // everything to the message.
  const SendReqCase sendReqs[] = {
      {"plain", notification, retrieve},
      {"the notification's content type first", notification + Bytes{0x84, 0x83}, retrieve},
      {"every kind of field", Bytes{0x8C, 0x82}, rich},
      {"type and version from the notification", Bytes{0x8C, 0x84, 0x8D, 0x93},
       Bytes{0x98} + Text("t") + Bytes{0x84, 0x83} + Octets("body")},
      {"not retrieved", notification, mms_test::DeliveryInd("x")},
      {"over the header limit", Bytes{}, bulky},
      {"cut body", Bytes{}, Bytes(rich.begin(), rich.end() - 3)},
      {"field cut before Content-Type", Bytes{}, Bytes{0x8C, 0x84, 0x98} + Text("t") + Bytes{0x96, 'a', 'b'}},
      {"no content type", Bytes{}, Bytes{0x8C, 0x84, 0x98} + Text("t")},
  };
  for (const SendReqCase& c : sendReqs) {
    g.AddHex(std::string("email send-req ") + c.name, BuildEMailSendReq("a@b.example", c.notification, c.message));
  }

  struct ReplaceCase {
    const char* name;
    Bytes pdu;
    std::string id;
    // Upper bound on the size passed to ReplaceMessageId.
    size_t most;
  };
  const ReplaceCase replaces[] = {
      {"delivery report", mms_test::DeliveryInd("remote-1"), "L", 4096},
      {"quoted id", Bytes{0x8C, 0x86, 0x8D, 0x92, 0x8B, 0x7F} + Text("\xE9x") + Bytes{0x95, 0x81}, "L", 4096},
      {"new id with a high first octet", mms_test::DeliveryInd("r"), "\xE9new", 4096},
      {"encoded id", Bytes{0x8C, 0x86, 0x8B, 0x04, 0xEA} + Text("id") + Bytes{0x95, 0x81}, "L", 4096},
      {"short id", Bytes{0x8C, 0x86, 0x8B, 0x85, 0x95, 0x81}, "L", 4096},
      {"no id", Bytes{0x8C, 0x86, 0x95, 0x81}, "L", 4096},
      {"id cut by the end", Bytes{0x8C, 0x86, 0x95, 0x81, 0x8B, 'a', 'b'}, "L", 4096},
      {"id after Content-Type", Bytes{0x8C, 0x84, 0x84, 0x83, 0x8B} + Text("x"), "L", 4096},
      {"message with its body", retrieve, "NEW", 4096},
      {"message with a cut body", Bytes(rich.begin(), rich.end() - 3), "NEW", 4096},
      {"over the size", mms_test::DeliveryInd("r"), std::string(40, 'x'), 40},
  };
  for (const ReplaceCase& c : replaces) {
    g.AddHex(std::string("replace message id ") + c.name, ReplaceMessageId(c.pdu, c.id, c.most));
  }

  // A Content-Type followed by a count of one and a single SMIL part; the repair cases put their
  // own header fields before it.
  const Bytes body = Bytes{0x84, 0x1B, 0xB3, 0x89} + Text("application/smil") + Bytes{0x8A} + Text("<0000>") +
                     Uintvar(1) + Part(Bytes{0x0C} + Text("application/smil"), "<smil/>");
  const std::vector<std::string> one = {"+44"};
  struct RepairCase {
    const char* name;
    Bytes pdu;
    uint8_t type;
    bool recipients;
  };
  // All cases ask for type 0x80; only those with the flag set get the one-recipient list.
  const RepairCase repairs[] = {
      {"type as text", Bytes{0x8C} + Text("m") + Bytes{0x85, 0x04, 0x5A, 0, 0, 0} + body, 0x80, false},
      {"type given twice", Bytes{0x8C, 0x84, 0x8C, 0x81, 0x97} + Text("+1") + body, 0x80, true},
      {"application headers kept in place", Bytes{0x8C, 0x80} + Text("X-App") + Text("v") + Bytes{0x82} + Text("+2") +
                                               Bytes{0x96, 0x05, 0xEA} + Text("h\xC3\xA9") + body,
       0x80, true},
      {"field past its bound", Bytes{0x8C, 0x84, 0x96} + Text(std::string(5000, 's')) + body, 0x80, true},
      {"cut body", Bytes{0x8C, 0x84} + Bytes(body.begin(), body.end() - 2), 0x80, false},
      {"already right", Bytes{0x8C, 0x80, 0x85, 0x04, 0x5A, 0, 0, 0} + body, 0x80, false},
  };
  for (const RepairCase& c : repairs) {
    Bytes pdu = c.pdu;
    MMSRecipientRepair repair;
    // Without the flag the repair stays default-constructed, so the PDU's own recipients are what
    // it works from.
    if (c.recipients) repair.recipients = &one;
    const bool changed = FixMMSHeader(pdu, c.type, repair, 1509949440);
    // The PDU's hex is recorded whether or not it changed, after "changed " or "unchanged ".
    g.Add(std::string("repair ") + c.name, (changed ? "changed " : "unchanged ") + HexOf(pdu));
  }
  g.Check();
}

// The inbound unpacking's header file and part files.
class MMSGoldenFiles : public InboundFixture {};

TEST_F(MMSGoldenFiles, InboundUnpacking) {
  Golden g("mms_golden_files.txt");
  // Same layout as Part: header length, data length, headers, data.
  auto part = [](const Bytes& headers, const std::string& data) {
    return Uintvar(headers.size()) + Uintvar(data.size()) + headers + Octets(data);
  };
  // Header fields of a retrieved message, ending with the application header X-App: v.
  const Bytes fields = Bytes{0x8C, 0x84, 0x98} + Text("t1") + Bytes{0x8D, 0x92, 0x85, 0x04, 0x5A, 0x00, 0x00, 0x00} +
                       Bytes{0x89, 0x07, 0x80} + Text("+4511") + Bytes{0x97} + Text("+4522") + Bytes{0x96, 0x06, 0x84} +
                       Text("caf\xE9") + Text("X-App") + Text("v");
  // The 0x04 after the Content-Type counts four parts: the SMIL start, an image with a file name,
  // a content id and two application headers, a plain text part, and one whose name holds "../",
  // ":" and "?", whose resulting file names are recorded.
  const Bytes body = Bytes{0x84, 0x1B, 0xB3, 0x89} + Text("application/smil") + Bytes{0x8A} + Text("<0000>") +
                     Bytes{0x04} +
                     part(Bytes{0x0C} + Text("application/smil") + Bytes{0xC0, 0x22} + Text("<0000>"),
                          "<smil><img src=\"cid:img1\"/></smil>") +
                     part(Bytes{0x05, 0x9E, 0x85} + Text("p.jpg") + Bytes{0xC0, 0x22} + Text("<img1>") + Text("X-Part") +
                              Text("x") + Text("Y-Other") + Text("y"),
                          "jpegdata") +
                     part(Bytes{0x83, 0x81, 0xEA}, "text") +
                     part(Bytes{0x04, 0x83, 0x81, 0xEA} + Bytes{0x8E} + Text("../x/y:pic?.gif"), "gif");
  const Bytes retrieved = fields + body;
  const Bytes notification = mms_test::Notification("http://mmsc.example/m/1", "T-42");
  struct Case {
    const char* name;
    std::string recipient;
    bool withMessage;
    Bytes message;
  };
  const Case cases[] = {
      {"with recipient", "+4599/TYPE=PLMN", true, retrieved},
      {"without recipient", "", true, retrieved},
      {"notification only", "+4599", false, {}},
      {"cut body", "", true, Bytes(retrieved.begin(), retrieved.end() - 5)},
  };
  for (const Case& c : cases) {
    std::string path;
    std::optional<std::span<const uint8_t>> message;
    // The notification-only case passes no message at all, not an empty one.
    if (c.withMessage) message = std::span<const uint8_t>(c.message);
    ASSERT_TRUE(ParseInboundMMS(c.recipient, notification, message, &path));
    // The part files sit in a folder named as the header file's path without its last four
    // characters.
    const std::string dir = path.substr(0, path.size() - 4);
    std::string header = ReadFileText(path);
    const std::string stem = dir.substr(dir.rfind('/') + 1);
    // Each occurrence of the generated name in the header text becomes NAME, so the recording does
    // not depend on the name chosen for this run.
    for (size_t at; (at = header.find(stem)) != std::string::npos;) header.replace(at, stem.size(), "NAME");
    g.Add(std::string("unpack header ") + c.name, header);
    std::string parts;
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form yields no entries instead of throwing when the folder is absent, which
    // leaves parts empty.
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so names are sorted before the files are joined as
    // name=content;.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) parts += n + "=" + ReadFileText(dir + "/" + n) + ";";
    g.Add(std::string("unpack parts ") + c.name, parts);
  }
  g.Check();
}

// What the WAP push reader makes of the push's content type and header
// length: the trace of each push whose body is an m-send-req (refused once
// it is taken for a multimedia message, so that nothing is written).
TEST_F(MMSGoldenFiles, PushContentTypes) {
  Golden g("mms_golden_push.txt");
  // The same m-send-req body follows every header block.
  const Bytes sendReq = Bytes{0x8C, 0x80, 0x98} + Text("x");
  auto push = [&](const Bytes& headers) {
    // The two leading octets are the same for every case; the header length is a uintvar, so the
    // 182-octet block of the last case takes two octets, 81 36.
    return Bytes{0x2A, 0x06} + Uintvar(headers.size()) + headers + sendReq;
  };
  // Two octets appended after most content types.
  const Bytes appId = {0xAF, 0x84};
  const std::pair<const char*, Bytes> cases[] = {
      {"short mms", push(Bytes{0xBE} + appId)},
      {"short other", push(Bytes{0xAE} + appId)},
      {"text", push(Text("application/vnd.wap.mms-message") + appId)},
      {"text in capitals", push(Text("Application/Vnd.Wap.Mms-Message") + appId)},
      {"text other", push(Text("text/plain") + appId)},
      {"general with a charset", push(Bytes{0x03, 0xBE, 0x81, 0xEA} + appId)},
      {"general with a quoted length", push(Bytes{0x1F, 0x03, 0xBE, 0x81, 0xEA} + appId)},
      {"general with a text media", push(Bytes{0x1F, 0x20} + Text("application/vnd.wap.mms-message") + appId)},
      {"general with a long-integer media", push(Bytes{0x03, 0x02, 0x00, 0x3E} + appId)},
      {"general longer than the headers", push(Bytes{0x1E, 0xBE})},
      {"text without its end", push(Octets("application/x"))},
      {"headers of 128 octets and more",
       push(Bytes{0xBE} + Text("X-Wap-Initiator-URI") + Text("http://" + std::string(150, 'i') + "/") + appId)},
  };
  for (const auto& [name, pdu] : cases) {
    // Only trace lines written after this point belong to this push.
    const size_t before = Trace().size();
    const WAPPushOutcome outcome = ProcessInboundWAPPush(mms_test::PushRecord(mms_test::Hex(pdu)));
    std::string lines;
    std::istringstream trace(Trace().substr(before));
    for (std::string line; std::getline(trace, line);) {
      const size_t tag = line.find("ThreadProcessInboundSMS");
      // Each line is kept from the tag on, so whatever precedes the tag does not enter the
      // recording.
      if (tag != std::string::npos) lines += line.substr(tag) + "|";
    }
    // The outcome's number, then the kept trace lines joined by "|".
    g.Add(std::string("push ") + name, std::to_string(static_cast<int>(outcome)) + " " + lines);
  }
  g.Check();
}

}  // namespace
}  // namespace inbound_test
