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
#include "tests/test_support/mms_field_cases.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

namespace {

using namespace mms_bytes;
using namespace mms_field_cases;

// Wrapped puts every field case between these two fields. EveryFieldFormWritesItsLine expects
// kFirstLine and kLastLine around the case's own line, so each field here must stay paired with
// the line two rows below it.
const Bytes kMessageTypeField = {0x8C, 0x84};
const Bytes kContentTypeField = {0x84, 0xA3};
const std::string kFirstLine = "Message-type: m-retrieve-conf\r\n";
const std::string kLastLine = "Content-type: application/vnd.wap.multipart.mixed\r\n";

// The case's field goes before Content-Type, not after it. The block case "fields behind
// Content-Type are never written" shows the dump stops there, so a field placed after it would
// give no line.
Bytes Wrapped(const Bytes& field) { return kMessageTypeField + field + kContentTypeField; }

// Converts a date to seconds since the epoch with timegm, so it is read as UTC and the two
// decoders' formats compare as one number. Returns -1 when the text does not fit the format.
// strptime stops after the seconds, so anything tshark prints after them does not count.
time_t ParseTime(const std::string& text, const char* format) {
  tm t{};
  if (strptime(text.c_str(), format, &t) == nullptr) return -1;
  return timegm(&t);
}

// strtod with no end check: a text with no leading number reads as 0, and trailing text is
// dropped.
double Number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The expected text is kFirstLine, then the case's line plus CRLF, then kLastLine. A case whose
// line is null expects the field to write nothing, leaving only the two bracketing lines.
TEST(MMSHeaderText, EveryFieldFormWritesItsLine) {
  for (const FieldCase& c : FieldCases()) {
    const std::string expected = kFirstLine + (c.line ? std::string(c.line) + "\r\n" : "") + kLastLine;
    EXPECT_EQ(MMSHeaderText(Wrapped(c.field)), expected) << c.name;
  }
}

// All cases go to tshark in one run, and packet i belongs to case i. The size assert keeps that
// pairing true. Cases with no tshark field name or no line are not compared.
TEST(MMSHeaderText, LinesAgreeWithTshark) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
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
      // tshark's value holds the field's octets as hex, and it must match all of c.field.
      // Application headers, named by text, are left out of this check.
      EXPECT_EQ(f->value, mms_tshark::Hex(c.field)) << c.name;
    }
    // ...and the same value from them.
    const std::string line = c.line;
    // value is the part after the first ": ". For example, "Message-type: m-retrieve-conf" gives
    // "m-retrieve-conf".
    const std::string value = line.substr(line.find(": ") + 2);
    // c.cmp picks how our text is compared with tshark's show, because the two print numbers,
    // dates and codes differently.
    switch (c.cmp) {
      case Cmp::Same:
        // tshark shows an application header's name, and name and value in its showname.
        EXPECT_EQ(std::string(c.tshark) == "mmse.ffheader" ? line : value,
                  std::string(c.tshark) == "mmse.ffheader" ? f->showname : f->show)
            << c.name;
        break;
      case Cmp::Number:
        // If tshark's show reads as a nonzero unsigned integer (strtoull with base 0, so a 0x
        // prefix reads as hex) and has no '.', the compare uses that integer as a double.
        // Otherwise it uses strtod of the show. For example, "3600" gives 3600.0, while "0.5"
        // reads as 0 by strtoull and so goes to strtod.
        EXPECT_EQ(Number(value), std::strtoull(f->show.c_str(), nullptr, 0) != 0 && f->show.find('.') == std::string::npos
                                     ? static_cast<double>(std::strtoull(f->show.c_str(), nullptr, 0))
                                     : Number(f->show))
            << c.name << ": " << f->show;
        break;
      case Cmp::Date:
        // Our line uses the "Mon, 06 Nov 2017 06:24:00 GMT" form, and tshark's show uses "Nov 06,
        // 2017 06:24:00". Both become epoch seconds before the compare.
        EXPECT_EQ(ParseTime(value, "%a, %d %b %Y %H:%M:%S GMT"), ParseTime(f->show, "%b %d, %Y %H:%M:%S")) << c.name;
        break;
      case Cmp::Code:
        // tshark's show is read with base 0, so a shown "0x80" compares as 128 against the case's
        // code.
        EXPECT_EQ(std::strtoul(f->show.c_str(), nullptr, 0), c.code) << c.name << ": " << f->showname;
        break;
      // Only the octet check above applies to these cases.
      case Cmp::None:
        break;
    }
  }
}

// A whole header block and the exact dump text expected for it, CRLFs included.
struct BlockCase {
  const char* name;
  Bytes block;
  std::string text;
};

// Builds a Content-Type field (0x84) with a value-length in front of value. A length up to 30 is
// one octet. A longer one is 0x1F followed by the length as a single octet, which matches a
// uintvar only below 128. For example, a 40-octet value gives 84 1F 28 and then the value.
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
  // The prefix used by the cases whose content type is multipart.related.
  const std::string related = "Content-type: application/vnd.wap.multipart.related";
  // These are parameter cases first, then walk cases. A repeated parameter writes one entry for
  // each occurrence. An unknown code with a short value is skipped and the walk goes on (charset
  // still shows). An unknown code with a length, or a length where a name should be, ends the
  // parameters. A bad uintvar, a length past the end, or a text without NUL ends the whole dump
  // after the lines already written. The empty block gives "".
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

// Each block's dump must equal its text exactly, so a missing or extra "; " or CRLF fails.
TEST(MMSHeaderText, ContentTypeParametersAndTheWalk) {
  for (const BlockCase& c : BlockCases()) EXPECT_EQ(MMSHeaderText(c.block), c.text) << c.name;
}

// A single block carries type, start, Q, charset, level and name parameters. Each value tshark
// shows must follow our matching parameter name in the dump's line.
TEST(MMSHeaderText, ContentTypeAgreesWithTshark) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  test_support::TempFolder folder("mms-tshark");
  struct Param {
    const char* tshark;
    const char* ours;
  };
  // The message-type field comes first so the block reads as an MMS header. The content type's
  // parameters use the same codes as the "type and start" and "Q, charset, level" block cases.
  const Bytes block = Bytes{0x8C, 0x84} + GeneralContentType(Bytes{0xB3, 0x89} + Text("application/smil") +
                                                             Bytes{0x8A} + Text("<0000>") +
                                                             Bytes{0x80, 0x33, 0x81, 0xEA, 0x82, 0x92, 0x85} +
                                                             Text("a.txt"));
  const auto packets = mms_tshark::Decode({block}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  const std::string line = MMSHeaderText(block);
  const mms_tshark::Field* type = mms_tshark::Find(packets[0], "wsp.header.content_type", 1);  // the first is the push's own
  ASSERT_NE(type, nullptr);
  // The media type before tshark's first ';' must be followed in our line by ';'. That checks both
  // the type and that parameters come right after it.
  EXPECT_NE(line.find("Content-type: " + type->show.substr(0, type->show.find(';')) + ";"), std::string::npos)
      << line << " / " << type->show;
  // tshark's field names map to our parameter prefixes. Note that our dump writes tshark's "level"
  // as "version=".
  for (const Param& p : {Param{"wsp.parameter.upart.type", "; type="}, Param{"wsp.parameter.start", "; start="},
                         Param{"wsp.parameter.q", "; Q="}, Param{"wsp.parameter.level", "; version="},
                         Param{"wsp.parameter.name", "; name="}}) {
    const mms_tshark::Field* f = mms_tshark::Find(packets[0], p.tshark);
    ASSERT_NE(f, nullptr) << p.tshark;
    EXPECT_NE(line.find(p.ours + f->show), std::string::npos) << line << " / " << p.tshark << "=" << f->show;
  }
  const mms_tshark::Field* charset = mms_tshark::Find(packets[0], "wsp.parameter.charset");
  ASSERT_NE(charset, nullptr);
  // The charset is compared in lower case, because our dump writes it that way (for example
  // "utf-8") and tshark's capitals may differ.
  std::string lower = charset->show;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(line.find("; charset=" + lower), std::string::npos) << line;
}

}  // namespace
