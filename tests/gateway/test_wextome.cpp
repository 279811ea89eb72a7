// The MMS compiler Wextome: every line the header dump writes compiles back
// to its field; both name forms and the caller's recipient forms; header
// files of every message kind run through the program and decoded by tshark;
// the round trip with the inbound unpacking both ways; parts that are
// missing or outside the message's folder; and a bounded fuzz run over the
// header-file reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../shared/queue_test_util.h"
#include "codec/wsp_numbers.h"
#include "gateway/wap/inbound_mms.h"
#include "gateway/wap/mms_header_text.h"
#include "shared/mms/mms_notification.h"
#include "outside/wextome/mms_compiler.h"
#include "platform/run_program.h"
#include "tests/test_support/mms_field_cases.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

namespace fs = std::filesystem;

namespace {

using namespace mms_bytes;

// Reads the whole file as octets; a missing file yields an empty string, because the stream fails
// and the iterator range is empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parent folders are made first, so part names such as "D1/a.gif" can be written under a fresh
// temp folder; an existing file is truncated.
void WriteAll(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The default folder does not exist, so header-only tests never pick up part files from disk.
Bytes Compile(const std::string& text, const std::string& folder = "/nonexistent/") {
  return wextome::CompileMMS(wextome::ParseHeaderFile(text), folder);
}

// TARSK_BIN must be set in the environment; the program is looked up in that folder.
std::string ProgramPath() { return std::string(std::getenv("TARSK_BIN")) + "/Wextome"; }

// The octets of the field with code in a compiled PDU (code included).
Bytes FieldOf(const Bytes& pdu, uint8_t code) {
  // The field's octets, code octet included, are copied into Bytes so EXPECT_EQ can compare them
  // to a case's expected octets.
  const auto f = FindMMSHeaderField(pdu, code);
  return Bytes(f.begin(), f.end());
}

// Lines the dump writes in a form that does not read back to the same octets.
bool OneWayLine(const std::string& name) {
  // These case names are skipped by the first test, because compiling their dump line gives
  // different octets than the field it came from.
  return name == "application header without a text value" || name == "Subject with CR LF" ||
         name == "Message-id with LF" || name == "application header with CR LF";
}

// Each field case that has a dump line is compiled after an m-retrieve-conf type line, and the
// field it produces must equal the case's octets exactly, so the dump and the compiler agree on
// every form.
TEST(Wextome, EveryDumpedLineCompilesBackToItsField) {
  for (const auto& c : mms_field_cases::FieldCases()) {
    // Cases with no dump line have nothing to compile.
    if (c.line == nullptr || OneWayLine(c.name)) continue;
    const Bytes pdu = Compile("Message-type: m-retrieve-conf\r\n" + std::string(c.line) + "\r\n");
    // With no transaction line, the PDU opens with type and version, two octets each, so an
    // application header starts at offset 4. Its first octet is text rather than a field code, so
    // FindMMSHeaderField cannot locate it.
    if (c.field[0] < 0x80) {  // an application header: behind the three leading fields
      ASSERT_GE(pdu.size(), 4u) << c.name;
      EXPECT_EQ(Bytes(pdu.begin() + 4, pdu.end()), c.field) << c.name;
    } else {
      EXPECT_EQ(FieldOf(pdu, c.field[0]), c.field) << c.name;
    }
  }
}

// The submission's header names and recipient forms must compile to the same fields as the dump's
// own names.
TEST(Wextome, NameFormsAndValueFormsOfTheSubmission) {
  struct Case {
    const char* line;
    Bytes field;
  };
  // Worked values: Expiry 604800 is 0x09 0x3A 0x80, a three-octet long integer after the relative
  // token 0x81, five octets in all. Message-Size 30000 is 0x75 0x30. Date 1509949440 is
  // 0x5A000000. In the ISO-8859-1 subject, the length 0x0E counts charset 0x84, twelve text octets
  // and the terminating zero. Every To form, including D-TO, compiles to 0x97; every CC form
  // compiles to 0x82.
  const Case cases[] = {
      // The submission's "X-MMS-" names, in any case.
      {"X-MMS-Message-Class: Informational", {0x8A, 0x82}},
      {"x-mms-priority: Normal", {0x8F, 0x81}},
      {"X-MMS-Priority: High", {0x8F, 0x82}},
      {"X-MMS-Delivery-Report: Yes", {0x86, 0x80}},
      {"X-MMS-Read-Reply: No", {0x90, 0x81}},
      {"X-Mms-Read-Report: Yes", {0x90, 0x80}},
      {"X-MMS-Applic-ID: app", Bytes{0xB7} + Text("app")},
      {"X-MMS-Reply-Applic-ID: rapp", Bytes{0xB8} + Text("rapp")},
      {"X-Mms-Expiry: 604800", {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80}},
      {"X-Mms-Message-Size: 30000", {0x8E, 0x02, 0x75, 0x30}},
      {"X-Mms-Content-Location: http://h/a.mms", Bytes{0x83} + Text("http://h/a.mms")},
      // Recipients with their kinds and the caller's forms.
      {"To: +4512/TYPE=WAPP:tmpl", Bytes{0x97} + Text("+4512/TYPE=WAPP:tmpl")},
      {"TO:+4513/TYPE=PLMN", Bytes{0x97} + Text("+4513/TYPE=PLMN")},
      {"CC: a@b.c", Bytes{0x82} + Text("a@b.c")},
      {"BCC:+4514/TYPE=SMSP", Bytes{0x81} + Text("+4514/TYPE=SMSP")},
      {"D-TO:+4515", Bytes{0x97} + Text("+4515")},
      {"D-CC:+4516", Bytes{0x82} + Text("+4516")},
      // Encoded words become charset-tagged values; plain UTF-8 is tagged as UTF-8.
      {"Subject: =?utf-8?Q?caf=C3=A9?=", Bytes{0x96, 0x07, 0xEA} + Text("caf\xC3\xA9")},
      {"Subject: =?iso-8859-1?Q?caf=E9_au_lait?=", Bytes{0x96, 0x0E, 0x84} + Text("caf\xE9 au lait")},
      // A text opening with an octet above 0x7F gets its quote.
      {"Subject: =?utf-8?B?w6k=?= =?utf-8?Q?t=C3=A9?=", Bytes{0x96, 0x08, 0xEA, 0x7F} + Text("\xC3\xA9t\xC3\xA9")},
      {"Subject: plain", Bytes{0x96} + Text("plain")},
      {"Subject: \xC3\xA9t\xC3\xA9", Bytes{0x96, 0x08, 0xEA, 0x7F} + Text("\xC3\xA9t\xC3\xA9")},
      {"From: =?utf-8?Q?J=C3=B6rg?= <+4517>", Bytes{0x89, 0x11, 0x80, 0x0F, 0xEA} + Text("J\xC3\xB6rg <+4517>")},
      {"Date: 1509949440", {0x85, 0x04, 0x5A, 0x00, 0x00, 0x00}},
  };
  // Each case is located in the PDU by its code octet, the first octet of its expected field.
  for (const Case& c : cases) {
    const Bytes pdu = Compile("Message-type: m-send-req\r\n" + std::string(c.line) + "\r\n");
    EXPECT_EQ(FieldOf(pdu, c.field[0]), c.field) << c.line;
  }
  // A value that fits no form is left out, and nothing else with it.
  EXPECT_EQ(Compile("Message-type: m-send-req\r\nX-MMS-Priority: urgent\r\nDate: soon\r\n"),
            (Bytes{0x8C, 0x80, 0x8D, 0x90}));
}

// Each expected value here is the whole PDU, because none of these files names a part.
TEST(Wextome, LeadingFieldsAndTheVersionChosen) {
  struct Case {
    const char* text;
    Bytes start;
  };
  // The version octet is 0x80 plus the major number in the high nibble and the minor in the low
  // nibble: 0x90 is 1.0, 0x91 is 1.1, 0x93 is 1.3. Under Auto, an Applic-ID raises the version to
  // 0x93, a Retrieve-Text raises it to 0x91, and an m-mbox-store-req gets 0x92.
  const Case cases[] = {
      // Type, transaction and version lead whatever the file's order; the first line of each counts.
      {"Subject: s\r\nX-MMS-MMS-Version: 1.1\r\nX-MMS-Transaction-ID: T1\r\nX-MMS-Message-type: m-send-req\r\n"
       "Message-type: m-retrieve-conf\r\n",
       Bytes{0x8C, 0x80, 0x98} + Text("T1") + Bytes{0x8D, 0x91, 0x96} + Text("s")},
      // No type: m-retrieve-conf. "Auto" and no version: the lowest that has every field.
      {"X-MMS-MMS-Version: Auto\r\nTo: +1\r\n", Bytes{0x8C, 0x84, 0x8D, 0x90, 0x97} + Text("+1")},
      {"X-MMS-MMS-Version: Auto\r\nX-MMS-Applic-ID: a\r\n", Bytes{0x8C, 0x84, 0x8D, 0x93, 0xB7} + Text("a")},
      {"X-Mms-Retrieve-Text: r\r\n", Bytes{0x8C, 0x84, 0x8D, 0x91, 0x9A} + Text("r")},
      {"Message-type: m-mbox-store-req\r\n", {0x8C, 0x8B, 0x8D, 0x92}},
      {"MMS-version: 1\r\n", {0x8C, 0x84, 0x8D, 0x9F}},
      // Content-Type without parts: as the line gives it, last.
      {"Content-type: application/vnd.wap.multipart.related; type=application/smil; start=<s>\r\nTo: +1\r\n",
       Bytes{0x8C, 0x84, 0x8D, 0x90, 0x97} + Text("+1") + Bytes{0x84, 0x18, 0xB3, 0x89} + Text("application/smil") +
           Bytes{0x8A} + Text("<s>")},
      // A notification has no body and no Content-Type.
      {"X-Mms-Message-Type: m-notification-ind\r\n", {0x8C, 0x82, 0x8D, 0x90}},
  };
  // The comparison covers the full compiled output, so any extra field or reordering fails the
  // case.
  for (const Case& c : cases) EXPECT_EQ(Compile(c.text), c.start) << c.text;
}

// The header text the notification builder writes must compile back to exactly the PDU it builds.
// This is checked once with a validated fetched message and once without one.
TEST(Wextome, TheNotificationsHeaderTextCompilesToTheNotification) {
  const Bytes fetched = Bytes{0x8C, 0x84, 0x98} + Text("T-9") + Bytes{0x8D, 0x92, 0x89, 0x07, 0x80} + Text("+4511") +
                        Bytes{0x96} + Text("Hello") + Bytes{0x8A, 0x82, 0x84, 0xA3, 0x00};
  for (const bool validated : {false, true}) {
    MMSNotificationInput in;
    in.url = "http://host/m/1.mms";
    in.uniqueId = 7;
    if (validated) in.fetched = fetched;
    std::string text;
    // The builder fills this string with its header text while building the notification.
    in.headerText = &text;
    const MMSNotification n = BuildMMSNotification(in);
    ASSERT_FALSE(n.error);
    // A line end is appended after the builder's text before it is compiled.
    EXPECT_EQ(Compile(text + "\r\n"), n.pdu) << text;
  }
}

// ---- Header files through the program and tshark ----------------------------------------------

struct Shown {
  // A tshark field name and the value compared for it.
  std::string name, show;
  bool operator==(const Shown&) const = default;
  // Orders by name, then by shown value; the round trip sorts with it because the unpacking writes
  // lines in a different order.
  bool operator<(const Shown& o) const { return name != o.name ? name < o.name : show < o.show; }
};
// Lets gtest print Shown values in failure messages.
std::ostream& operator<<(std::ostream& out, const Shown& s) { return out << s.name << "=" << s.show; }

// The fields of a decoded MMS that a header file's lines stand for, in order.
std::vector<Shown> ShownFields(const mms_tshark::Packet& packet) {
  // Only these tshark fields are compared; lengths, counts and every other decoded field are
  // dropped.
  static const std::vector<std::string> kNames = {
      "mmse.message_type", "mmse.transaction_id", "mmse.mms_version", "mmse.to", "mmse.cc", "mmse.bcc",
      "mmse.from", "mmse.subject", "mmse.date", "mmse.priority", "mmse.message_class.id", "mmse.delivery_report",
      "mmse.read_reply", "mmse.read_report", "mmse.header.string", "mmse.expiry.rel", "mmse.message_size", "mmse.content_location",
      "mmse.ffheader", "wsp.header.content_type", "wsp.parameter.start", "wsp.parameter.upart.type",
      "wsp.parameter.charset", "wsp.parameter.name", "wsp.header.content_location", "wsp.header.content_id",
      "wsp.header_text_value", "wsp.multipart"};
  std::vector<Shown> shown;
  // Fields keep their packet order. The subject is compared by its raw hex, including the value
  // length and charset octets, so its encoding is checked octet by octet.
  for (const auto& f : packet)
    if (std::find(kNames.begin(), kNames.end(), f.name) != kNames.end())
      shown.push_back({f.name, f.name == "mmse.subject" ? f.value : f.show});
  return shown;
}

// Each test in this fixture writes header and part files into its own temp folder, runs the
// Wextome program, and reads back the .MMS it writes.
class WextomeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test needs the peers named by TARSK_TSHARK_PEERS, such as tshark.
    TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  }
  // Writes the header file and its part files, runs the program, returns the output.
  Bytes Run(const std::string& name, const std::string& header, const std::map<std::string, std::string>& parts) {
    // Part files are written before the header, so they exist when the program reads the header's
    // part lines.
    for (const auto& [file, data] : parts) WriteAll(folder_.path() + file, data);
    const std::string path = folder_.path() + name + ".hdr";
    WriteAll(path, header);
    const RunResult r = RunProgram({ProgramPath(), "-option", path});
    // A failed run is only reported, not fatal. The missing output then reads as empty octets, and
    // the later comparison fails on that.
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.output;
    // The output sits next to the header, with the same name and the extension .MMS.
    const std::string out = ReadAll(folder_.path() + name + ".MMS");
    return Bytes(out.begin(), out.end());
  }
  test_support::TempFolder folder_{"wextome"};
};

const std::string kText = "Hello";
// These octets above 0x7F must pass through as UTF-8, unchanged and tagged with the UTF-8 charset.
const std::string kUtf8Text = "Gr\xC3\xBC\xC3\x9F" "e";
const std::string kGif = "GIF89a\x01\x00\x01\x00\x00\xFF\x00,";
const std::string kAmr = "#!AMR\n\x3C\x00";
const std::string kSmil = "<smil><body><par><img src=\"a.gif\"/></par></body></smil>";

TEST_F(WextomeProgram, TsharkDecodesEveryKindOfHeaderFile) {
  struct Case {
    const char* name;
    std::string header;
    std::map<std::string, std::string> parts;
    std::vector<Shown> expected;
  };
  // Every expected list starts with this content type.
  const Shown mmsType{"wsp.header.content_type", "application/vnd.wap.mms-message"};
  // A part line without a type gets one from its file name, so "D1\a.gif" becomes image/gif. The
  // backslash is a folder separator, and the part's name and Content-Location are the bare file
  // name. The SMIL part becomes the start of multipart.related. The retrieveconf case asks for
  // related but names no SMIL part, and tshark shows it as mixed. "X-Note" is kept as a free-form
  // header, and the RFC date line becomes a date field.
  const std::vector<Case> cases = {
      {"notification",
       "X-Mms-Message-Type: m-notification-ind\r\nX-Mms-Transaction-ID: 0A1B2C3D\r\nX-Mms-MMS-Version: 1.0\r\n"
       "From: +4511/TYPE=PLMN\r\nSubject: Hi\r\nX-Mms-Message-Class: Personal\r\nX-Mms-Message-Size: 30000\r\n"
       "X-Mms-Expiry: 604800\r\nX-Mms-Content-Location: http://host/a.mms\r\n",
       {},
       {mmsType,
        {"mmse.message_type", "0x82"},
        {"mmse.transaction_id", "0A1B2C3D"},
        {"mmse.mms_version", "1.0"},
        {"mmse.from", "+4511/TYPE=PLMN"},
        {"mmse.subject", mms_tshark::Hex(Bytes{0x96} + Text("Hi"))},
        {"mmse.message_class.id", "0x80"},
        {"mmse.message_size", "30000"},
        {"mmse.expiry.rel", "604800.000000000"},
        {"mmse.content_location", "http://host/a.mms"}}},
      {"sendreq",
       "X-MMS-Message-type: m-send-req\r\nTo: +4512/TYPE=WAPP:tmpl\r\nTo: +4513/TYPE=SMSP\r\nBcc: +4514/TYPE=PLMN\r\n"
       "X-MMS-MMS-Version: 1.3\r\nX-MMS-Transaction-ID: 00000042\r\nSubject: =?iso-8859-1?Q?caf=E9?=\r\n"
       "From: +4599\r\nX-MMS-Delivery-Report: Yes\r\nX-MMS-Read-Reply: No\r\nX-MMS-Priority: High\r\n"
       "X-MMS-Message-Class: Informational\r\nX-MMS-Applic-ID: app\r\nX-MMS-Reply-Applic-ID: rapp\r\n"
       "X-QivMMS-Content-Location: t.txt;text/plain\r\n"
       "X-QivMMS-Content-Location: u.txt;text/plain;charset=utf-8\r\n"
       "X-QivMMS-Content-Location: D1\\a.gif\r\n"
       "X-QivMMS-Content-Location: D1\\s.amr\r\n"
       "X-QivMMS-Content-Location: p.smil;application/smil;charset=utf-8\r\n",
       {{"t.txt", kText}, {"u.txt", kUtf8Text}, {"D1/a.gif", kGif}, {"D1/s.amr", kAmr}, {"p.smil", kSmil}},
       {mmsType,
        {"mmse.message_type", "0x80"},
        {"mmse.transaction_id", "00000042"},
        {"mmse.mms_version", "1.3"},
        {"mmse.to", "+4512/TYPE=WAPP:tmpl"},
        {"mmse.to", "+4513/TYPE=SMSP"},
        {"mmse.bcc", "+4514/TYPE=PLMN"},
        {"mmse.subject", mms_tshark::Hex(Bytes{0x96, 0x06, 0x84} + Text("caf\xE9"))},
        {"mmse.from", "+4599"},
        {"mmse.delivery_report", "0x80"},
        {"mmse.read_report", "0x81"},  // tshark's name of 0x90 in an m-send-req
        {"mmse.priority", "0x82"},
        {"mmse.message_class.id", "0x82"},
        {"mmse.header.string", "app"},
        {"mmse.header.string", "rapp"},
        {"wsp.header.content_type", "application/vnd.wap.multipart.related"},
        {"wsp.parameter.start", "<p.smil>"},
        {"wsp.parameter.upart.type", "application/smil"},
        {"wsp.multipart", "1"},
        {"wsp.header.content_type", "text/plain"},
        {"wsp.parameter.name", "t.txt"},
        {"wsp.header.content_location", "t.txt"},
        {"wsp.multipart", "2"},
        {"wsp.header.content_type", "text/plain"},
        {"wsp.parameter.charset", "UTF-8"},
        {"wsp.parameter.name", "u.txt"},
        {"wsp.header.content_location", "u.txt"},
        {"wsp.multipart", "3"},
        {"wsp.header.content_type", "image/gif"},
        {"wsp.parameter.name", "a.gif"},
        {"wsp.header.content_location", "a.gif"},
        {"wsp.multipart", "4"},
        {"wsp.header.content_type", "audio/amr"},
        {"wsp.parameter.name", "s.amr"},
        {"wsp.header.content_location", "s.amr"},
        {"wsp.multipart", "5"},
        {"wsp.header.content_type", "application/smil"},
        {"wsp.parameter.charset", "UTF-8"},
        {"wsp.parameter.name", "p.smil"},
        {"wsp.header.content_location", "p.smil"},
        {"wsp.header.content_id", "\"<p.smil>\""}}},
      {"retrieveconf",
       "Message-type: m-retrieve-conf\r\nTransaction-id: r1\r\nMMS-version: 1.2\r\nFrom: +4520\r\n"
       "Date: Mon, 06 Nov 2017 06:24:00 GMT\r\nSubject: Gr\xC3\xBC\xC3\x9F" "e\r\nX-Note: kept\r\n"
       "Content-type: application/vnd.wap.multipart.related\r\n"
       "X-QivMMS-Content-Location: R\\a.gif;image/gif\r\nX-QivMMS-Content-ID: img1\r\n"
       "X-QivMMS-Content-Header: X-Extra: yes\r\n",
       {{"R/a.gif", kGif}},
       {mmsType,
        {"mmse.message_type", "0x84"},
        {"mmse.transaction_id", "r1"},
        {"mmse.mms_version", "1.2"},
        {"mmse.from", "+4520"},
        {"mmse.date", "Nov  6, 2017 06:24:00.000000000 UTC"},
        {"mmse.subject", mms_tshark::Hex(Bytes{0x96, 0x09, 0xEA} + Text("Gr\xC3\xBC\xC3\x9F" "e"))},
        {"mmse.ffheader", "X-Note"},
        {"wsp.header.content_type", "application/vnd.wap.multipart.mixed"},
        {"wsp.multipart", "1"},
        {"wsp.header.content_type", "image/gif"},
        {"wsp.parameter.name", "a.gif"},
        {"wsp.header.content_location", "a.gif"},
        {"wsp.header.content_id", "\"<img1>\""},
        {"wsp.header_text_value", "yes"}}},
  };
  std::vector<Bytes> pdus;
  // The PDUs are collected first, so tshark decodes all three in a single run.
  for (const Case& c : cases) pdus.push_back(Run(c.name, c.header, c.parts));
  const auto packets = mms_tshark::Decode(pdus, folder_.path());
  // One packet per case; a missing packet would shift every comparison that follows.
  ASSERT_EQ(packets.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ShownFields(packets[i]), cases[i].expected) << cases[i].name;
  // The part data as the files hold it.
  const auto* gif = mms_tshark::Find(packets[1], "media.type");
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(gif->value, mms_tshark::Hex(Octets(kGif)));
}

TEST_F(WextomeProgram, RoundTripWithTheInboundUnpacking) {
  QueueDataFolder data;
  const std::string header =
      "X-MMS-Message-type: m-retrieve-conf\r\nX-MMS-Transaction-ID: 0000ABCD\r\nX-MMS-MMS-Version: 1.2\r\n"
      "From: +4599/TYPE=PLMN\r\nTo: +4512/TYPE=PLMN\r\nSubject: Holiday\r\nX-MMS-Priority: High\r\n"
      "X-QivMMS-Content-Location: T\\note.txt;text/plain;charset=utf-8\r\n"
      "X-QivMMS-Content-Location: T\\a.gif\r\nX-QivMMS-Content-ID: pic\r\n"
      "X-QivMMS-Content-Location: T\\s.smil;application/smil\r\n";
  const Bytes pdu = Run("first", header, {{"T/note.txt", kUtf8Text}, {"T/a.gif", kGif}, {"T/s.smil", kSmil}});

  // The unpacking gives the same lines in its own names, and the same part files.
  std::string unpacked;
  // The unpacking writes a header file and a folder of part files, and returns the header file's
  // path.
  ASSERT_TRUE(ParseInboundMMS("", {}, std::span<const uint8_t>(pdu), &unpacked));
  // Part lines in the unpacked header name their folder by the header file's stem.
  const std::string dir = fs::path(unpacked).stem().string();
  // The unpacking uses its own names ("Transaction-id", "Priority: high") and its own field order.
  // It also adds the start and type parameters to the related Content-type, and writes the GIF's
  // inferred type into its part line.
  EXPECT_EQ(ReadAll(unpacked),
            "Message-type: m-retrieve-conf\r\nTransaction-id: 0000ABCD\r\nMMS-version: 1.2\r\n"
            "From: +4599/TYPE=PLMN\r\nPriority: high\r\nSubject: Holiday\r\nTo: +4512/TYPE=PLMN\r\n"
            "Content-type: application/vnd.wap.multipart.related; start=<s.smil>; type=application/smil\r\n"
            "X-QivMMS-Content-Location: " + dir + "\\note.txt;text/plain;charset=utf-8\r\n"
            "X-QivMMS-Content-Location: " + dir + "\\a.gif;image/gif\r\nX-QivMMS-Content-ID: pic\r\n"
            "X-QivMMS-Content-Location: " + dir + "\\s.smil;application/smil\r\n");
  // The part folder is the header path with its last four characters, the extension, removed.
  const std::string partDir = unpacked.substr(0, unpacked.size() - 4) + "/";
  EXPECT_EQ(ReadAll(partDir + "note.txt"), kUtf8Text);
  EXPECT_EQ(ReadAll(partDir + "a.gif"), kGif);
  EXPECT_EQ(ReadAll(partDir + "s.smil"), kSmil);

  // The unpacked header file compiles back to a PDU that tshark reads as the first.
  const RunResult r = RunProgram({ProgramPath(), unpacked});
  ASSERT_TRUE(r.finished && r.exitCode == 0);
  const std::string again = ReadAll(wextome::OutputPathFor(unpacked));
  const auto packets = mms_tshark::Decode({pdu, Bytes(again.begin(), again.end())}, folder_.path());
  ASSERT_EQ(packets.size(), 2u);
  auto first = ShownFields(packets[0]), second = ShownFields(packets[1]);
  // This guards against two empty lists comparing equal.
  EXPECT_GT(first.size(), 20u);
  // Both lists are sorted because the unpacked file orders its header lines differently from the
  // first file.
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, second);
}

// ---- Parts that cannot be taken, and the output file ------------------------------------------

TEST(Wextome, PartsOutsideTheFolderOrMissingAreLeftOut) {
  // The compile folder is in/, so secret.txt lies one level above it.
  test_support::TempFolder folder("wextome-parts");
  WriteAll(folder.path() + "in/ok.txt", "ok");
  WriteAll(folder.path() + "secret.txt", "secret");
  std::string warnings;
  // The four lines are a climb out of the folder, an absolute name, a missing file, and a name
  // that resolves to in/in/ok.txt.
  const Bytes pdu = wextome::CompileMMS(
      wextome::ParseHeaderFile("X-QivMMS-Content-Location: in\\..\\secret.txt\r\n"
                               "X-QivMMS-Content-Location: /etc/passwd;text/plain\r\n"
                               "X-QivMMS-Content-Location: in\\missing.txt\r\n"
                               "X-QivMMS-Content-Location: in\\ok.txt\r\n"),
      folder.path() + "in/", &warnings);
  // A way out, an absolute name, a missing file, and "in\ok.txt" below in/ (no in/in/): all four left out.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 4) << warnings;
  // Neither the secret file's text nor the passwd file's text may appear anywhere in the output.
  const std::string text(pdu.begin(), pdu.end());
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("root:"), std::string::npos);

  // With the parent folder as the base, "in\ok.txt" resolves to a real file.
  const Bytes one = wextome::CompileMMS(wextome::ParseHeaderFile("X-QivMMS-Content-Location: in\\ok.txt\r\n"),
                                        folder.path(), &warnings);
  // m-retrieve-conf 1.0, mixed, one part: text/plain named ok.txt holding "ok".
  const Bytes expected = Bytes{0x8C, 0x84, 0x8D, 0x90, 0x84, 0xA3, 0x01, 0x12, 0x02, 0x09, 0x83, 0x85} +
                         Text("ok.txt") + Bytes{0x8E} + Text("ok.txt") + Octets("ok");
  // Worked octets: 0xA3 is multipart/mixed, then 0x01 part, 0x12 header octets and 0x02 data
  // octets. The headers are 0x09 (content type length), 0x83 text/plain, 0x85 with "ok.txt" plus
  // its zero (9 octets), and 0x8E with "ok.txt" plus its zero (8 octets), giving 1 + 9 + 8 = 18.
  EXPECT_EQ(one, expected);
}

TEST(Wextome, ProgramWritesTheOutputWholeOrNotAtAll) {
  test_support::TempFolder folder("wextome-out");
  const std::string header = folder.path() + "0000ABCD.hdr";
  WriteAll(header, "X-Mms-Message-Type: m-notification-ind\r\n");
  // The output name is the header name with .hdr replaced by .MMS, in the same folder.
  EXPECT_EQ(wextome::OutputPathFor(header), folder.path() + "0000ABCD.MMS");
  // A stale output of the same name is replaced.
  WriteAll(folder.path() + "0000ABCD.MMS", "stale");
  RunResult r = RunProgram({ProgramPath(), header});
  EXPECT_EQ(r.exitCode, 0);
  // A notification-only header compiles to just the type and version fields, four octets.
  EXPECT_EQ(ReadAll(folder.path() + "0000ABCD.MMS"), std::string("\x8C\x82\x8D\x90", 4));
  // No header file: exit 1 and nothing written; no path: exit 2.
  r = RunProgram({ProgramPath(), folder.path() + "none.hdr"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(fs::exists(folder.path() + "none.MMS"));
  EXPECT_EQ(RunProgram({ProgramPath()}).exitCode, 2);
  // Nothing but the header and its output in the folder: no draft left behind.
  size_t entries = 0;
  // Exactly two entries, the header and its output, show that neither none.MMS nor any draft file
  // was left.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

// ---- Fuzz --------------------------------------------------------------------------------------

TEST(Wextome, RandomAndTruncatedHeaderFilesNeverBreakTheReader) {
  // The part file gives part lines that name p\a.txt something real to read.
  test_support::TempFolder folder("wextome-fuzz");
  WriteAll(folder.path() + "p/a.txt", "abc");
  std::vector<std::string> lines;
  // The dump's own lines are the seeds, alongside the hand-written malformed lines added below.
  for (const auto& c : mms_field_cases::FieldCases())
    if (c.line != nullptr) lines.emplace_back(c.line);
  for (const char* l : {"X-QivMMS-Content-Location: p\\a.txt;text/plain;charset=utf-8", "X-QivMMS-Content-ID: <x>",
                        "X-QivMMS-Content-Header: X-A: b", "X-QivMMS-Content-Location: ;", "Subject: =?utf-8?Q?=",
                        "Subject: =?x?B?\?=", "From: ?", "MMS-version: 99.99", "Content-type: ;;=;charset=",
                        "X-Mms-MM-Flags: ,", ":", "To"})
    lines.emplace_back(l);
  // A fixed seed makes every round reproducible when a failure is reported.
  std::mt19937 random(20261213);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Each file gets between 0 and 11 lines, so empty files are tried too.
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      std::string line = lines[random() % lines.size()];
      // Case 0 truncates the line, case 1 overwrites up to four random octets, and cases 2 and 3
      // leave half of the lines unchanged.
      switch (random() % 4) {
        case 0:
          // The cut length runs from 0 up to the full length inclusive, so both the empty line and
          // the whole line occur.
          line = line.substr(0, random() % (line.size() + 1));
          break;
        case 1:
          for (int j = 0; j < 4 && !line.empty(); ++j) line[random() % line.size()] = static_cast<char>(random());
          break;
        default:
          break;
      }
      // One line in five ends with a bare LF instead of CR LF.
      text += line + (random() % 5 == 0 ? "\n" : "\r\n");
    }
    const Bytes pdu = Compile(text, folder.path());
    // Whatever came in, the output is a header block the dump can walk.
    ASSERT_GE(pdu.size(), 4u);
    // The dump must be able to walk the compiled header block and produce some text.
    EXPECT_FALSE(MMSHeaderText(pdu).empty());
  }
}

}  // namespace
