// The MMS header dump: every field code 0x81-0xBF with each of its value
// forms, the content type with every parameter, unknown and text-named
// fields, and the walk's end. The fixtures are decoded by tshark as well, and
// each line is compared with the value it prints for the same field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "gateway/wap/mms_header_text.h"
#include "tests/gateway/mms_pdu_bytes.h"
#include "tests/gateway/mms_tshark.h"
#include "tests/test_support/temp_folder.h"

namespace {

using namespace mms_bytes;

// How a line's value is compared with tshark's "show" of the same field.
enum class Cmp {
  None,    // tshark does not decode this form
  Same,    // the same text
  Number,  // the same number ("0x90", "144", "86400.000000000")
  Date,    // the same instant
  Code,    // tshark shows the token octet; the line names it
};

struct FieldCase {
  const char* name;
  Bytes field;        // code and value
  const char* line;   // the line written, nullptr for none
  const char* tshark = nullptr;
  Cmp cmp = Cmp::None;
  unsigned code = 0;
};

const Bytes kDate = {0x04, 0x5A, 0x00, 0x00, 0x00};  // 1509949440
const char* const kDateText = "Mon, 06 Nov 2017 06:24:00 GMT";

std::vector<FieldCase> FieldCases() {
  const std::string date = std::string(kDateText);
  static std::vector<std::string> keep;  // backing store for the composed lines
  auto L = [&](const std::string& s) { return keep.emplace_back(s).c_str(); };
  keep.reserve(64);
  return {
      {"Bcc text", Bytes{0x81} + Text("a@b"), "Bcc: a@b", "mmse.bcc", Cmp::Same},
      {"Bcc charset-tagged", {0x81, 0x05, 0xEA, 'a', 'b', 'c', 0x00}, nullptr},
      {"Cc text", Bytes{0x82} + Text("+123/TYPE=PLMN"), "Cc: +123/TYPE=PLMN", "mmse.cc", Cmp::Same},
      {"Content-location", Bytes{0x83} + Text("http://x/y"), "Content-location: http://x/y", "mmse.content_location",
       Cmp::Same},
      {"Date", Bytes{0x85} + kDate, L("Date: " + date), "mmse.date", Cmp::Date},
      {"Date short value", {0x85, 0x81}, nullptr},
      {"Date beyond a calendar", {0x85, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
      {"Delivery-report yes", {0x86, 0x80}, "Delivery-report: Yes", "mmse.delivery_report", Cmp::Code, 0x80},
      {"Delivery-report no", {0x86, 0x81}, "Delivery-report: No", "mmse.delivery_report", Cmp::Code, 0x81},
      {"Delivery-report other", {0x86, 0x82}, nullptr},
      {"Delivery-time absolute", Bytes{0x87, 0x06, 0x80} + kDate, L("Delivery-time: " + date),
       "mmse.delivery_time.abs", Cmp::Date},
      {"Delivery-time relative", {0x87, 0x04, 0x81, 0x02, 0x0E, 0x10}, "Delivery-time: 3600", "mmse.delivery_time.rel",
       Cmp::Number},
      {"Delivery-time other token", {0x87, 0x02, 0x82, 0x80}, nullptr},
      {"Expiry relative", {0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80}, "Expiry: 86400", "mmse.expiry.rel", Cmp::Number},
      {"Expiry absolute", Bytes{0x88, 0x06, 0x80} + kDate, L("Expiry: " + date), "mmse.expiry.abs", Cmp::Date},
      {"From insert-address", {0x89, 0x01, 0x81}, "From: Insert-address-token"},
      {"From address", Bytes{0x89, 0x0A, 0x80} + Text("+4512345"), "From: +4512345", "mmse.from", Cmp::Same},
      {"From charset-tagged", {0x89, 0x07, 0x80, 0x05, 0xEA, 'a', 'b', 'c', 0x00}, "From: ?utf-8?abc", "mmse.from"},
      {"From other token", {0x89, 0x01, 0x82}, nullptr},
      {"Message-class personal", {0x8A, 0x80}, "Message-class: Personal", "mmse.message_class.id", Cmp::Code, 0x80},
      {"Message-class auto", {0x8A, 0x83}, "Message-class: Auto", "mmse.message_class.id", Cmp::Code, 0x83},
      {"Message-class text", Bytes{0x8A} + Text("x"), nullptr},
      {"Message-id", Bytes{0x8B} + Text("id1"), "Message-id: id1", "mmse.message_id", Cmp::Same},
      {"MMS-version 1.2", {0x8D, 0x92}, "MMS-version: 1.2", "mmse.mms_version", Cmp::Same},
      {"MMS-version minor 15", {0x8D, 0x9F}, "MMS-version: 1"},
      {"MMS-version 1.0", {0x8D, 0x90}, "MMS-version: 1.0", "mmse.mms_version", Cmp::Same},
      {"Message-size", {0x8E, 0x02, 0x01, 0x00}, "Message-size: 256", "mmse.message_size", Cmp::Number},
      {"Priority low", {0x8F, 0x80}, "Priority: low", "mmse.priority", Cmp::Code, 0x80},
      {"Priority high", {0x8F, 0x82}, "Priority: high", "mmse.priority", Cmp::Code, 0x82},
      {"Read-reply", {0x90, 0x80}, "Read-reply: Yes", "mmse.read_reply", Cmp::Code, 0x80},
      {"Report-allowed", {0x91, 0x81}, "Report-allowed: No", "mmse.report_allowed", Cmp::Code, 0x81},
      {"Response-status ok", {0x92, 0x80}, "Response-status: Ok", "mmse.response_status", Cmp::Code, 0x80},
      {"Response-status permanent", {0x92, 0xE4}, "Response-status: Error-permanent-message-not-found",
       "mmse.response_status", Cmp::Code, 0xE4},
      {"Response-status unlisted", {0x92, 0x89}, "Response-status: 137", "mmse.response_status", Cmp::Number},
      {"Response-text", Bytes{0x93} + Text("fine"), "Response-text: fine", "mmse.response_text", Cmp::Same},
      {"Response-text charset-tagged", {0x93, 0x05, 0xEA, 'a', 'b', 'c', 0x00}, nullptr},
      {"Sender-visibility", {0x94, 0x80}, "Sender-visibility: Hide", "mmse.sender_visibility", Cmp::Code, 0x80},
      {"Status retrieved", {0x95, 0x81}, "Status: Retrieved", "mmse.status", Cmp::Code, 0x81},
      {"Status 0x90", {0x95, 0x90}, "Status: 144", "mmse.status", Cmp::Number},
      {"Subject text", Bytes{0x96} + Text("Hi there"), "Subject: Hi there", "mmse.subject", Cmp::Same},
      {"Subject utf-8", Bytes{0x96, 0x08, 0xEA} + Text("h\xC3\xA9llo"), "Subject: h\xC3\xA9llo", "mmse.subject"},
      {"Subject iso-8859-1", Bytes{0x96, 0x06, 0x84} + Text("caf\xE9"), "Subject: =?iso-8859-1?Q?caf=E9?=",
       "mmse.subject"},
      {"Subject short value", {0x96, 0x80}, nullptr},
      {"To", Bytes{0x97} + Text("+45"), "To: +45", "mmse.to", Cmp::Same},
      {"Transaction-id", Bytes{0x98} + Text("t1"), "Transaction-id: t1", "mmse.transaction_id", Cmp::Same},
      {"Retrieve-status ok", {0x99, 0x80}, "X-Mms-Retrieve-Status: Ok", "mmse.retrieve_status", Cmp::Code, 0x80},
      {"Retrieve-status permanent", {0x99, 0xE3}, "X-Mms-Retrieve-Status: Error-permanent-content-unsupported",
       "mmse.retrieve_status", Cmp::Code, 0xE3},
      {"Retrieve-status unlisted", {0x99, 0x85}, "X-Mms-Retrieve-Status: 133", "mmse.retrieve_status", Cmp::Number},
      {"Retrieve-text", Bytes{0x9A} + Text("gone"), "X-Mms-Retrieve-Text: gone", "mmse.retrieve_text", Cmp::Same},
      {"Retrieve-text utf-8 as an encoded word", Bytes{0x9A, 0x05, 0xEA} + Text("h\xC3\xA9"),
       "X-Mms-Retrieve-Text: =?utf-8?Q?h=C3=A9?=", "mmse.retrieve_text"},
      {"Read-status", {0x9B, 0x81}, "X-Mms-Read-Status: Deleted", "mmse.read_status", Cmp::Code, 0x81},
      {"Reply-charging", {0x9C, 0x81}, "X-Mms-Reply-Charging: Requested-text", "mmse.reply_charging", Cmp::Code, 0x81},
      {"Reply-charging-deadline relative", {0x9D, 0x04, 0x81, 0x02, 0x0E, 0x10}, "X-Mms-Reply-Charging-Deadline: 3600",
       "mmse.reply_charging_deadline.rel", Cmp::Number},
      {"Reply-charging-deadline absolute", Bytes{0x9D, 0x06, 0x80} + kDate,
       L("X-Mms-Reply-Charging-Deadline: " + date), "mmse.reply_charging_deadline.abs", Cmp::Date},
      {"Reply-charging-id", Bytes{0x9E} + Text("rc"), "X-Mms-Reply-Charging-ID: rc", "mmse.reply_charging_id",
       Cmp::Same},
      {"Reply-charging-size", {0x9F, 0x02, 0x03, 0xE8}, "X-Mms-Reply-Charging-Size: 1000", "mmse.reply_charging_size",
       Cmp::Number},
      {"Previously-sent-by", Bytes{0xA0, 0x06, 0x81} + Text("+123"), "X-Mms-Previously-Sent-By: 1,+123",
       "mmse.previously_sent_by"},
      {"Previously-sent-by charset-tagged", {0xA0, 0x07, 0x82, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-Previously-Sent-By: 2,=?utf-8?Q?abc?=", "mmse.previously_sent_by"},
      {"Previously-sent-date", Bytes{0xA0 + 1, 0x06, 0x81} + kDate, L("X-Mms-Previously-Sent-Date: 1," + date),
       "mmse.previously_sent_date"},
      {"Store", {0xA2, 0x80}, "X-Mms-Store: Yes", "mmse.header.uint", Cmp::Code, 0x80},
      {"MM-state", {0xA3, 0x82}, "X-Mms-MM-State: New", "mmse.header.uint", Cmp::Code, 0x82},
      {"MM-flags", Bytes{0xA4, 0x06, 0x80} + Text("seen"), "X-Mms-MM-Flags: Add-token,seen", "mmse.header.bytes"},
      {"MM-flags charset-tagged", {0xA4, 0x07, 0x81, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-MM-Flags: Remove-token,=?utf-8?Q?abc?=", "mmse.header.bytes"},
      {"MM-flags other token", {0xA4, 0x03, 0x83, 'a', 0x00}, nullptr},
      {"Store-status", {0xA5, 0xE4}, "X-Mms-Store-Status: Error-permanent-mmbox-full", "mmse.header.uint", Cmp::Code,
       0xE4},
      {"Store-status unlisted", {0xA5, 0x90}, "X-Mms-Store-Status: 144", "mmse.header.uint", Cmp::Number},
      {"Store-status-text", Bytes{0xA6} + Text("st"), "X-Mms-Store-Status-Text: st", "mmse.header.string", Cmp::Same},
      {"Store-status-text charset-tagged", {0xA6, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-Store-Status-Text: =?utf-8?Q?abc?="},
      {"Stored", {0xA7, 0x81}, "X-Mms-Stored: No", "mmse.header.uint", Cmp::Code, 0x81},
      {"0xA8 is not written", {0xA8, 0x80}, nullptr},
      {"Totals", {0xA9, 0x80}, "X-Mms-Totals: Yes", "mmse.header.uint", Cmp::Code, 0x80},
      {"Mbox-totals", {0xAA, 0x02, 0x80, 0x85}, "X-Mms-Mbox-Totals: Message-total-token,5", "mmse.header.bytes"},
      {"Mbox-totals size", {0xAA, 0x04, 0x81, 0x02, 0x10, 0x00}, "X-Mms-Mbox-Totals: Size-total-token,4096",
       "mmse.header.bytes"},
      {"Mbox-totals other token", {0xAA, 0x02, 0x82, 0x85}, nullptr},
      {"Quotas", {0xAB, 0x81}, "X-Mms-Quotas: No", "mmse.header.uint", Cmp::Code, 0x81},
      {"Mbox-quotas", {0xAC, 0x02, 0x81, 0x8A}, "X-Mms-Mbox-Quotas: Size-quota-token,10", "mmse.header.bytes"},
      {"Message-count short", {0xAD, 0x85}, "X-Mms-Message-Count: 5", "mmse.header.uint", Cmp::Code, 0x85},
      {"Message-count long", {0xAD, 0x02, 0x01, 0x00}, "X-Mms-Message-Count: 256"},
      {"0xAE is not written", Bytes{0xAE} + Text("x"), nullptr},
      {"Start", {0xAF, 0x80}, "X-Mms-Start: 0", "mmse.header.uint", Cmp::Code, 0x80},
      {"0xB0 is not written", {0xB0, 0x80}, nullptr},
      {"Distribution-indicator", {0xB1, 0x80}, "X-Mms-Distribution-Indicator: Yes", "mmse.header.uint", Cmp::Code,
       0x80},
      {"0xB2 is not written", {0xB2, 0x02, 0x01, 0x02}, nullptr},
      {"Limit", {0xB3, 0x8A}, "X-Mms-Limit: 10", "mmse.header.uint", Cmp::Code, 0x8A},
      {"Recommended-retrieval-mode", {0xB4, 0x80}, "X-Mms-Recommended-Retrieval-Mode: Manual", "mmse.header.uint",
       Cmp::Code, 0x80},
      {"Recommended-retrieval-mode other", {0xB4, 0x81}, nullptr},
      {"Recommended-retrieval-mode text, same label", Bytes{0xB5} + Text("wait"),
       "X-Mms-Recommended-Retrieval-Mode: wait", "mmse.header.string", Cmp::Same},
      {"Recommended-retrieval-mode text charset-tagged", {0xB5, 0x05, 0xEA, 'a', 'b', 'c', 0x00},
       "X-Mms-Recommended-Retrieval-Mode: =?utf-8?Q?abc?="},
      {"Status-text", Bytes{0xB6} + Text("stt"), "X-Mms-Status-Text: stt", "mmse.header.string", Cmp::Same},
      {"Applic-id", Bytes{0xB7} + Text("app"), "X-Mms-Applic-ID: app", "mmse.header.string", Cmp::Same},
      {"Reply-applic-id", Bytes{0xB8} + Text("rapp"), "X-Mms-Reply-Applic-ID: rapp", "mmse.header.string", Cmp::Same},
      {"Aux-applic-info", Bytes{0xB9} + Text("aux"), "X-Mms-Aux-Applic-Info: aux", "mmse.header.string", Cmp::Same},
      {"Content-class", {0xBA, 0x87}, "X-Mms-Content-Class: content-rich", "mmse.header.uint", Cmp::Code, 0x87},
      {"Content-class unlisted", {0xBA, 0x88}, "X-Mms-Content-Class: 136", "mmse.header.uint", Cmp::Number},
      {"DRM-content", {0xBB, 0x80}, "X-Mms-DRM-Content: Yes", "mmse.header.uint", Cmp::Code, 0x80},
      {"Adaptation-allowed", {0xBC, 0x81}, "X-Mms-Adaptation-Allowed: No", "mmse.header.uint", Cmp::Code, 0x81},
      {"Replace-id", Bytes{0xBD} + Text("rep"), "X-Mms-Replace-ID: rep", "mmse.header.string", Cmp::Same},
      {"Cancel-id", Bytes{0xBE} + Text("can"), "X-Mms-Cancel-ID: can", "mmse.header.string", Cmp::Same},
      {"Cancel-status", {0xBF, 0x80}, "X-Mms-Cancel-Status: Cancel Request Successfully received", "mmse.header.uint",
       Cmp::Code, 0x80},
      {"Cancel-status corrupted", {0xBF, 0x81}, "X-Mms-Cancel-Status: Cancel Request corrupted", "mmse.header.uint",
       Cmp::Code, 0x81},
      {"code 0x80 is not written", {0x80, 0x81}, nullptr},
      {"code above 0xBF is not written", Bytes{0xC5} + Text("abc"), nullptr},
      {"length in the name position", {0x03, 0x01, 0x02, 0x03, 0x81}, nullptr},
      {"application header", Text("X-Custom") + Text("v"), "X-Custom: v", "mmse.ffheader", Cmp::Same},
      {"application header without a text value", Text("X-Num") + Bytes{0x81}, "X-Num: "},
      // One field, one line: CR and LF in a text cannot add a line to the header file.
      {"Subject with CR LF", Bytes{0x96} + Text("a\r\nX-QivMMS-Content-Location: ../../etc/passwd"),
       "Subject: a  X-QivMMS-Content-Location: ../../etc/passwd"},
      {"Message-id with LF", Bytes{0x8B} + Text("id\nTo: x"), "Message-id: id To: x"},
      {"application header with CR LF", Text("X-A\r\nB") + Text("v\r\n"), "X-A  B: v  "},
  };
}

const Bytes kMessageTypeField = {0x8C, 0x84};
const Bytes kContentTypeField = {0x84, 0xA3};
const std::string kFirstLine = "Message-type: m-retrieve-conf\r\n";
const std::string kLastLine = "Content-type: application/vnd.wap.multipart.mixed\r\n";

Bytes Wrapped(const Bytes& field) { return kMessageTypeField + field + kContentTypeField; }

time_t ParseTime(const std::string& text, const char* format) {
  tm t{};
  if (strptime(text.c_str(), format, &t) == nullptr) return -1;
  return timegm(&t);
}

double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

TEST(MMSHeaderText, EveryFieldFormWritesItsLine) {
  for (const FieldCase& c : FieldCases()) {
    const std::string expected = kFirstLine + (c.line ? std::string(c.line) + "\r\n" : "") + kLastLine;
    EXPECT_EQ(MMSHeaderText(Wrapped(c.field)), expected) << c.name;
  }
}

TEST(MMSHeaderText, LinesAgreeWithTshark) {
  if (!mms_tshark::Available()) GTEST_SKIP() << "tshark and text2pcap are not installed (scripts/setup.sh test)";
  test_support::TempFolder folder("mms-tshark");
  const auto cases = FieldCases();
  std::vector<Bytes> pdus;
  for (const FieldCase& c : cases) pdus.push_back(Wrapped(c.field));
  const auto packets = mms_tshark::Decode(pdus, folder.path());
  ASSERT_EQ(packets.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const FieldCase& c = cases[i];
    if (c.tshark == nullptr || c.line == nullptr) continue;
    const mms_tshark::Field* f = mms_tshark::Find(packets[i], c.tshark);
    ASSERT_NE(f, nullptr) << c.name << ": tshark shows no " << c.tshark;
    // Both decoders take the same octets for the field...
    if (std::string(c.tshark) != "mmse.ffheader") {
      EXPECT_EQ(f->value, mms_tshark::Hex(c.field)) << c.name;
    }
    // ...and the same value from them.
    const std::string line = c.line;
    const std::string value = line.substr(line.find(": ") + 2);
    switch (c.cmp) {
      case Cmp::Same:
        // tshark shows an application header's name, and name and value in its showname.
        EXPECT_EQ(std::string(c.tshark) == "mmse.ffheader" ? line : value,
                  std::string(c.tshark) == "mmse.ffheader" ? f->showname : f->show)
            << c.name;
        break;
      case Cmp::Number:
        EXPECT_EQ(Number(value), std::strtoull(f->show.c_str(), nullptr, 0) != 0 && f->show.find('.') == std::string::npos
                                     ? static_cast<double>(std::strtoull(f->show.c_str(), nullptr, 0))
                                     : Number(f->show))
            << c.name << ": " << f->show;
        break;
      case Cmp::Date:
        EXPECT_EQ(ParseTime(value, "%a, %d %b %Y %H:%M:%S GMT"), ParseTime(f->show, "%b %d, %Y %H:%M:%S")) << c.name;
        break;
      case Cmp::Code:
        EXPECT_EQ(std::strtoul(f->show.c_str(), nullptr, 0), c.code) << c.name << ": " << f->showname;
        break;
      case Cmp::None:
        break;
    }
  }
}

struct BlockCase {
  const char* name;
  Bytes block;
  std::string text;
};

Bytes GeneralContentType(const Bytes& value) {
  Bytes b = {0x84};
  if (value.size() <= 30) {
    b.push_back(static_cast<uint8_t>(value.size()));
  } else {
    b.push_back(0x1F);
    b.push_back(static_cast<uint8_t>(value.size()));  // the fixtures stay below 128
  }
  return b + value;
}

std::vector<BlockCase> BlockCases() {
  const std::string related = "Content-type: application/vnd.wap.multipart.related";
  return {
      {"retrieve-conf with a related body", {0x8C, 0x84, 0x98, 0x61, 0x62, 0x00, 0x8D, 0x92, 0x84, 0xB3},
       "Message-type: m-retrieve-conf\r\nTransaction-id: ab\r\nMMS-version: 1.2\r\n" + related + "\r\n"},
      {"type and start", GeneralContentType(Bytes{0xB3, 0x89} + Text("application/smil") + Bytes{0x8A} + Text("<0000>")),
       related + "; type=application/smil; start=<0000>\r\n"},
      {"text content type", Bytes{0x84} + Text("text/plain"), "Content-type: text/plain\r\n"},
      {"Q, charset, level, integer type, name",
       GeneralContentType(Bytes{0x83, 0x80, 0x33, 0x80, 0x83, 0x31, 0x81, 0xEA, 0x82, 0x92, 0x82, 0x9F, 0x83, 0x85,
                                0x85} +
                          Text("a.txt") + Bytes{0x97} + Text("b.txt")),
       "Content-type: text/plain; Q=0.50; Q=0.333; charset=utf-8; version=1.2; version=1; type=5; name=a.txt; "
       "name=b.txt\r\n"},
      {"filename, padding, start-info, comment, domain, max-age, path",
       GeneralContentType(Bytes{0xA3, 0x86} + Text("f1") + Bytes{0x98} + Text("f2") + Bytes{0x87} + Text("d") +
                          Bytes{0x88, 0x83, 0x8B} + Text("si") + Bytes{0x9A} + Text("si2") + Bytes{0x8C} + Text("c") +
                          Bytes{0x8D} + Text("dom") + Bytes{0x8E, 0x02, 0x0E, 0x10, 0x8F} + Text("/p")),
       "Content-type: application/vnd.wap.multipart.mixed; filename=f1; filename=f2; padding=3; start-info=si; "
       "start-info=si2; comment=c; domain=dom; max-age=3600; path=/p\r\n"},
      {"secure, SEC, MAC, dates, size, text-named",
       GeneralContentType(Bytes{0xA3, 0x90, 0x00, 0x91, 0x81, 0x92} + Text("m") + Bytes{0x93} + kDate +
                          Bytes{0x96, 0x02, 0x10, 0x00} + Text("foo") + Text("bar")),
       "Content-type: application/vnd.wap.multipart.mixed; secure; SEC=1; MAC=m; creation-date=" +
           std::string(kDateText) + "; size=4096; foo=bar\r\n"},
      {"second names of start, comment, domain, path; dates",
       GeneralContentType(Bytes{0xA3, 0x99} + Text("s") + Bytes{0x9B} + Text("c") + Bytes{0x9C} + Text("d") +
                          Bytes{0x9D} + Text("p") + Bytes{0x94} + kDate + Bytes{0x95} + kDate),
       "Content-type: application/vnd.wap.multipart.mixed; start=s; comment=c; domain=d; path=p; "
       "modification-date=" + std::string(kDateText) + "; read-date=" + std::string(kDateText) + "\r\n"},
      {"unknown parameter code with a short value is skipped",
       GeneralContentType(Bytes{0xA3, 0x9E, 0x80, 0x81, 0xEA}),
       "Content-type: application/vnd.wap.multipart.mixed; charset=utf-8\r\n"},
      {"unknown parameter code with a length ends the parameters",
       GeneralContentType(Bytes{0xA3, 0x9E, 0x02, 0x01, 0x02, 0x81, 0xEA}),
       "Content-type: application/vnd.wap.multipart.mixed\r\n"},
      {"a length in the name position ends the parameters", GeneralContentType(Bytes{0xA3, 0x01, 0x02, 0x81, 0xEA}),
       "Content-type: application/vnd.wap.multipart.mixed\r\n"},
      {"fields behind Content-Type are never written", Bytes{0x8C, 0x84, 0x84, 0xB3, 0x96} + Text("x"),
       "Message-type: m-retrieve-conf\r\n" + related + "\r\n"},
      {"a uintvar length above 32 bits ends the walk",
       Bytes{0x8C, 0x84, 0x96, 0x1F, 0x90, 0x80, 0x80, 0x80, 0x02, 0x41, 0x41, 0x84, 0xB3},
       "Message-type: m-retrieve-conf\r\n"},
      {"a length beyond the block ends the walk", {0x8C, 0x84, 0x96, 0x05, 0xEA, 0x61},
       "Message-type: m-retrieve-conf\r\n"},
      {"a text without its NUL ends the walk", {0x8C, 0x84, 0x98, 0x61, 0x62}, "Message-type: m-retrieve-conf\r\n"},
      {"every message type", Bytes{0x8C, 0x80, 0x8C, 0x93, 0x8C, 0x94},
       "Message-type: m-send-req\r\nMessage-type: m-mbox-descr\r\n"},
      {"empty block", {}, ""},
  };
}

TEST(MMSHeaderText, ContentTypeParametersAndTheWalk) {
  for (const BlockCase& c : BlockCases()) EXPECT_EQ(MMSHeaderText(c.block), c.text) << c.name;
}

TEST(MMSHeaderText, ContentTypeAgreesWithTshark) {
  if (!mms_tshark::Available()) GTEST_SKIP() << "tshark and text2pcap are not installed (scripts/setup.sh test)";
  test_support::TempFolder folder("mms-tshark");
  struct Param {
    const char* tshark;
    const char* ours;
  };
  const Bytes block = Bytes{0x8C, 0x84} + GeneralContentType(Bytes{0xB3, 0x89} + Text("application/smil") +
                                                             Bytes{0x8A} + Text("<0000>") +
                                                             Bytes{0x80, 0x33, 0x81, 0xEA, 0x82, 0x92, 0x85} +
                                                             Text("a.txt"));
  const auto packets = mms_tshark::Decode({block}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const std::string line = MMSHeaderText(block);
  const mms_tshark::Field* type = mms_tshark::Find(packets[0], "wsp.header.content_type", 1);  // the first is the push's own
  ASSERT_NE(type, nullptr);
  EXPECT_NE(line.find("Content-type: " + type->show.substr(0, type->show.find(';')) + ";"), std::string::npos)
      << line << " / " << type->show;
  for (const Param& p : {Param{"wsp.parameter.upart.type", "; type="}, Param{"wsp.parameter.start", "; start="},
                         Param{"wsp.parameter.q", "; Q="}, Param{"wsp.parameter.level", "; version="},
                         Param{"wsp.parameter.name", "; name="}}) {
    const mms_tshark::Field* f = mms_tshark::Find(packets[0], p.tshark);
    ASSERT_NE(f, nullptr) << p.tshark;
    EXPECT_NE(line.find(p.ours + f->show), std::string::npos) << line << " / " << p.tshark << "=" << f->show;
  }
  const mms_tshark::Field* charset = mms_tshark::Find(packets[0], "wsp.parameter.charset");
  ASSERT_NE(charset, nullptr);
  std::string lower = charset->show;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(line.find("; charset=" + lower), std::string::npos) << line;
}

}  // namespace
