// The centre's header file of a binary MMS: every field's line, whole
// messages of each kind byte for byte (each fixture first read by tshark,
// each header file compiled back by Wextome and read again), the caller's
// lines, hostile PDUs and part names, a taken header name, and header files
// that stay whole when the writer is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/mms_header_text.h"
#include "codec/mms_values.h"
#include "codec/wsp_numbers.h"
#include "platform/run_program.h"
#include "shared/mms/mms_header_file.h"
#include "shared/mms/mms_to_file.h"
#include "tests/test_support/mms_field_cases.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using namespace mms_bytes;

// Reads a whole file as raw bytes; a file that cannot be opened yields an empty string, so a
// missing part shows up as a content mismatch rather than an exception.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Prefixes the inner bytes with their count in a single byte, the short length form used for every
// value this file builds, all of which are short.
Bytes Value(const Bytes& inner) { return Bytes{static_cast<uint8_t>(inner.size())} + inner; }
// One multipart entry: the headers length counts the content type together with the part's
// headers, and the data length counts only the data. Both are uintvars and come before those
// bytes.
Bytes Part(const Bytes& contentType, const Bytes& headers, const std::string& data) {
  const Bytes h = contentType + headers;
  return Uintvar(h.size()) + Uintvar(data.size()) + h + Octets(data);
}
// A multipart body is the part count as a uintvar followed by the parts, one after another.
Bytes Body(const std::vector<Bytes>& parts) {
  Bytes b = Uintvar(parts.size());
  for (const Bytes& p : parts) b = b + p;
  return b;
}
// The Content-ID text begins with a double quote, so "<s>" goes into the PDU as "\"<s>".
Bytes ContentId(const std::string& id) { return Bytes{0xC0} + Text("\"" + id); }
Bytes Location(const std::string& name) { return Bytes{0x8E} + Text(name); }
Bytes NameParameter(const std::string& name) { return Bytes{0x85} + Text(name); }

const Bytes kDate = mms_field_cases::kDate;
const std::string kDateText = mms_field_cases::kDateText;
// JPEG start and end markers around plain text, so each part file can be compared byte for byte
// with what went in.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg data" + std::string("\xFF\xD9", 2);
const std::string kGif = "GIF89a gif data";
const std::string kAmr = "#!AMR\n amr data";
// References by Content-ID, one in upper case ("CID:snd"). After writing, "cid:img1" and "CID:snd"
// name their files, while "cid:t.txt" stays as it is; that part's id is written without angle
// brackets, and its header text has no Content-ID line.
const std::string kSmil =
    "<smil><body><par><img src=\"cid:img1\"/><audio src=\"CID:snd\"/><text src=\"cid:t.txt\"/></par></body></smil>";

// A retrieve-conf whose parts test each naming rule. Content-Location wins over the Name parameter
// (photo.jpg, not pic.jpg). With only an id, the name comes from the id plus the type's extension
// (snd.amr). With nothing, the name is "unk" plus the part's position from one (unk2.gif,
// unk6.txt). A second image.jpg becomes image1.jpg.
Bytes RetrieveConf() {
  const Bytes header = Bytes{0x8C, 0x84, 0x98} + Text("T1") + Bytes{0x8D, 0x92, 0x85} + kDate + Bytes{0x89} +
                       Value(Bytes{0x80} + Text("+4512345/TYPE=PLMN")) + Bytes{0x97} + Text("+4599/TYPE=PLMN") +
                       Bytes{0x96} + Value(Bytes{0xEA} + Text("Gr\xC3\xBC\xC3\x9F" "e")) +
                       // multipart/related with type and start
                       Bytes{0x84} + Value(Bytes{0xB3, 0x89} + Text("application/smil") + Bytes{0x8A} + Text("<s>"));
  return header + Body({
                      Part(Text("application/smil"), ContentId("<s>") + Location("s.smil"), kSmil),
                      Part({0x9D}, {}, kGif),  // no name, no id, second: unk2.gif
                      Part(Value(Bytes{0x9E} + NameParameter("pic.jpg")), ContentId("<img1>") + Location("photo.jpg"),
                           kJpeg),
                      Part(Text("audio/amr"), ContentId("<snd>") + Text("X-Note") + Text("hello"), kAmr),
                      Part(Value(Bytes{0x83, 0x81, 0xEA} + NameParameter("t.txt")), ContentId("t.txt"),
                           "gr\xC3\xBC\xC3\x9F" "e"),
                      Part(Value(Bytes{0x83, 0x81, 0x84}), {}, "gr\xFC\xDF" "e"),
                      Part(Value(Bytes{0x9E} + NameParameter("image.jpg")), {}, kJpeg),
                      Part(Value(Bytes{0x9E} + NameParameter("image.jpg")), {}, kJpeg + "2"),
                  });
}

// The expected header file for RetrieveConf, with each part line giving the folder, a backslash
// and the file name, and each line ending in CR LF. The UTF-8 subject is written as its raw bytes,
// and each text part keeps its charset.
std::string RetrieveConfText(const std::string& dir) {
  const std::string d = "X-QivMMS-Content-Location: " + dir + "\\";
  return "Message-type: m-retrieve-conf\r\nTransaction-id: T1\r\nMMS-version: 1.2\r\nDate: " + kDateText +
         "\r\nFrom: +4512345/TYPE=PLMN\r\nTo: +4599/TYPE=PLMN\r\nSubject: Gr\xC3\xBC\xC3\x9F" "e\r\n"
         "Content-Type: application/vnd.wap.multipart.related\r\n" +
         d + "s.smil;application/smil\r\nX-QivMMS-Content-ID: s\r\n" + d + "unk2.gif;image/gif\r\n" + d +
         "photo.jpg;image/jpeg\r\nX-QivMMS-Content-ID: img1\r\n" + d +
         "snd.amr;audio/amr\r\nX-QivMMS-Content-ID: snd\r\nX-QivMMS-Content-Header: X-Note: hello\r\n" + d +
         "t.txt;text/plain;charset=utf-8\r\n" + d + "unk6.txt;text/plain;charset=iso-8859-1\r\n" + d +
         "image.jpg;image/jpeg\r\n" + d + "image1.jpg;image/jpeg\r\n";
}

// A send-req covering the remaining field forms. The relative Expiry value 0x0E10 gives 3600. The
// From insert-address token, an iso-8859-1 subject (written as a Q-encoded word, "?" as =3F), two
// To lines, a Cc and a Bcc are expected in that order, with one part that has no name.
Bytes SendReq() {
  return Bytes{0x8C, 0x80, 0x98} + Text("T2") + Bytes{0x8D, 0x90, 0x89, 0x01, 0x81, 0x97} + Text("+4511/TYPE=PLMN") +
         Bytes{0x97} + Text("a@b.example") + Bytes{0x82} + Text("+4522/TYPE=PLMN") + Bytes{0x81} +
         Text("+4533/TYPE=PLMN") + Bytes{0x96} + Value(Bytes{0x84} + Text("Why? \xFC")) +
         Bytes{0x86, 0x80, 0x90, 0x81, 0x8A, 0x80, 0x8F, 0x82, 0x88, 0x04, 0x81, 0x02, 0x0E, 0x10, 0x84, 0xA3} +
         Body({Part({0x83}, {}, "hello")});
}

// One message kind: its PDU and the header file text expected from it.
struct MessageCase {
  const char* name;
  Bytes pdu;
  // The test case name doubles as the header file's and part folder's name, so WithFolder swaps it
  // in.
  std::string text;  // "@D@" stands for the part folder's name
};

// Six message kinds. Message-size 0x1000 gives 4096, Expiry 0x015180 gives 86400, and
// Response-status 0xC5 is written as the number 197. The version byte 0x9F is written as "1"
// because its minor field 0xF means no minor version.
std::vector<MessageCase> MessageCases() {
  return {
      {"m-retrieve-conf", RetrieveConf(), RetrieveConfText("@D@")},
      {"m-send-req", SendReq(),
       "Message-type: m-send-req\r\nTransaction-id: T2\r\nMMS-version: 1.0\r\nFrom: Insert-address-token\r\n"
       "To: +4511/TYPE=PLMN\r\nTo: a@b.example\r\nCc: +4522/TYPE=PLMN\r\nBcc: +4533/TYPE=PLMN\r\n"
       "Subject: =?iso-8859-1?Q?Why=3F =FC?=\r\nDelivery-report: Yes\r\nRead-reply: No\r\n"
       "Message-class: Personal\r\nPriority: high\r\nExpiry: 3600\r\n"
       "Content-Type: application/vnd.wap.multipart.mixed\r\nX-QivMMS-Content-Location: @D@\\unk1.txt;text/plain\r\n"},
      {"m-delivery-ind",
       Bytes{0x8C, 0x86, 0x8D, 0x92, 0x8B} + Text("mid1") + Bytes{0x97} + Text("+4511/TYPE=PLMN") + Bytes{0x85} +
           kDate + Bytes{0x95, 0x81},
       "Message-type: m-delivery-ind\r\nMMS-version: 1.2\r\nMessage-id: mid1\r\nTo: +4511/TYPE=PLMN\r\nDate: " +
           kDateText + "\r\nStatus: Retrieved\r\n"},
      {"m-read-orig-ind",
       Bytes{0x8C, 0x88, 0x8D, 0x92, 0x8B} + Text("mid1") + Bytes{0x97} + Text("+4511/TYPE=PLMN") + Bytes{0x89} +
           Value(Bytes{0x80} + Text("+4522/TYPE=PLMN")) + Bytes{0x85} + kDate + Bytes{0x9B, 0x80},
       "Message-type: m-read-orig-ind\r\nMMS-version: 1.2\r\nMessage-id: mid1\r\nTo: +4511/TYPE=PLMN\r\n"
       "From: +4522/TYPE=PLMN\r\nDate: " + kDateText + "\r\nX-Mms-Read-Status: Read\r\n"},
      {"m-notification-ind",
       Bytes{0x8C, 0x82, 0x98} + Text("T3") + Bytes{0x8D, 0x93, 0x89} + Value(Bytes{0x80} + Text("+4522/TYPE=PLMN")) +
           Bytes{0x8A, 0x80, 0x8E, 0x02, 0x10, 0x00, 0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x83} +
           Text("http://mmsc/x"),
       "Message-type: m-notification-ind\r\nTransaction-id: T3\r\nMMS-version: 1.3\r\nFrom: +4522/TYPE=PLMN\r\n"
       "Message-class: Personal\r\nMessage-size: 4096\r\nExpiry: 86400\r\nContent-Location: http://mmsc/x\r\n"},
      {"m-send-conf", Bytes{0x8C, 0x81, 0x98} + Text("T4") + Bytes{0x8D, 0x9F, 0x92, 0xC5, 0x8B} + Text("m2"),
       "Message-type: m-send-conf\r\nTransaction-id: T4\r\nMMS-version: 1\r\nResponse-status: 197\r\n"
       "Message-id: m2\r\n"},
  };
}

// Replaces every "@D@" with the folder name; the search resumes where the name was placed.
std::string WithFolder(std::string text, const std::string& dir) {
  for (size_t at = text.find("@D@"); at != std::string::npos; at = text.find("@D@", at)) text.replace(at, 3, dir);
  return text;
}

// The fields tshark shows of a message, sorted: what a compiled header file must give again.
std::vector<std::string> Shown(const mms_tshark::Packet& packet) {
  // Only fields that survive a round trip through the header file are compared. The MMS
  // content-type fields are left out, and the content type and charset are taken from tshark's WSP
  // fields instead.
  std::vector<std::string> shown;
  for (const auto& f : packet)
    if ((f.name.starts_with("mmse.") && f.name != "mmse.content_type" && !f.name.starts_with("mmse.content_type.")) ||
        f.name == "wsp.header.content_type" || f.name == "wsp.parameter.charset")
      shown.push_back(f.name + "=" + (f.name == "mmse.subject" ? f.value : f.show));
  // Sorted so that a compiled message listing the same fields in another order still matches.
  std::sort(shown.begin(), shown.end());
  return shown;
}

// Each test gets its own temporary folder; header files and part folders are created directly
// inside it.
class MMSToFile : public ::testing::Test {
 protected:
  // Writes the PDU to "<folder>/<name>.hdr" and checks that the published copy matches the disk.
  // The text must equal the file, and every stored part's bytes must equal its file in the part
  // directory. A stored part with no published data is compared as "(none)". Returns the header
  // file's path.
  std::string Parse(const Bytes& pdu, const std::string& name, const MMSFileSources& sources = {}) {
    const std::string path = folder_.path() + name + ".hdr";
    PublishedHeaderFile published;
    EXPECT_TRUE(ParseMMSMessageToFile(pdu, sources, path, nullptr, &published)) << name;
    // What the writer hands back for the pages is what it wrote: the header
    // text, and each part's bytes (never a SMIL part written with new references).
    EXPECT_EQ(published.text, ReadAll(path)) << name;
    for (const auto& [file, index] : published.storedParts) {
      const std::vector<uint8_t>* data = published.PartData(file);
      EXPECT_EQ(data == nullptr ? "(none)" : std::string(data->begin(), data->end()),
                ReadAll(PartDirectoryOf(path) + "/" + file))
          << name << ": " << file;
    }
    return path;
  }
  test_support::TempFolder folder_{"mms-to-file"};
};

// Every field form of the table in the centre's words: the labels, but
// "Content-Location", and a From with a character set as its text.
TEST_F(MMSToFile, EveryFieldFormWritesItsLine) {
  // The two cases where the centre's line differs from the shared table's expected line, keyed by
  // case name.
  const std::map<std::string, std::string> centre = {
      {"Content-location", "Content-Location: http://x/y"},
      {"From charset-tagged", "From: abc"},
  };
  for (const auto& c : mms_field_cases::FieldCases()) {
    // A case with no line expects no output at all; an override, when present, replaces the
    // table's line.
    std::string expected = c.line == nullptr ? "" : std::string(c.line) + "\r\n";
    if (const auto it = centre.find(c.name); it != centre.end()) expected = it->second + "\r\n";
    EXPECT_EQ(MMSFileHeaderText(c.field, {}), expected) << c.name;
  }
}

TEST_F(MMSToFile, MessagesGiveTheirHeaderFilesAndPartsAndCompileBack) {
  // Needs tshark; the PDUs are decoded once before parsing, and the compiled messages once after.
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  const auto cases = MessageCases();
  std::vector<Bytes> pdus;
  for (const auto& c : cases) pdus.push_back(c.pdu);
  const auto fixtures = mms_tshark::Decode(pdus, folder_.path());
  ASSERT_EQ(fixtures.size(), cases.size());

  std::vector<Bytes> compiled;
  for (size_t i = 0; i < cases.size(); ++i) {
    const MessageCase& c = cases[i];
    // Each fixture must be recognised as MMS and show no malformed marker, so the expected text
    // rests on a PDU that tshark reads cleanly.
    ASSERT_NE(mms_tshark::Find(fixtures[i], "mmse.message_type"), nullptr) << c.name;
    EXPECT_EQ(mms_tshark::Find(fixtures[i], "_ws.malformed"), nullptr) << c.name;
    const std::string path = Parse(c.pdu, c.name);
    EXPECT_EQ(ReadAll(path), WithFolder(c.text, c.name)) << c.name;
    // Wextome compiles the header file back into "<name>.MMS" beside it, in the temporary folder.
    const RunResult r = RunProgram({std::string(std::getenv("TARSK_BIN")) + "/Wextome", path});
    ASSERT_TRUE(r.finished && r.exitCode == 0) << c.name << r.output;
    const std::string out = ReadAll(folder_.path() + c.name + ".MMS");
    compiled.push_back(Bytes(out.begin(), out.end()));
  }
  const auto again = mms_tshark::Decode(compiled, folder_.path());
  ASSERT_EQ(again.size(), cases.size());
  // The fields tshark shows must be the same before and after the round trip through the header
  // file.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Shown(again[i]), Shown(fixtures[i])) << cases[i].name;

  // The parts as the PDU held them; the SMIL part's references to the parts
  // by Content-ID now name their files ("cid:snd" not taken for "cid:s").
  const std::string parts = folder_.path() + "m-retrieve-conf/";
  EXPECT_EQ(ReadAll(parts + "s.smil"),
            "<smil><body><par><img src=\"photo.jpg\"/><audio src=\"snd.amr\"/><text src=\"cid:t.txt\"/></par></body>"
            "</smil>");
  EXPECT_EQ(ReadAll(parts + "unk2.gif"), kGif);
  EXPECT_EQ(ReadAll(parts + "photo.jpg"), kJpeg);
  EXPECT_EQ(ReadAll(parts + "snd.amr"), kAmr);
  EXPECT_EQ(ReadAll(parts + "unk6.txt"), "gr\xFC\xDF" "e");
  EXPECT_EQ(ReadAll(parts + "image.jpg"), kJpeg);
  EXPECT_EQ(ReadAll(parts + "image1.jpg"), kJpeg + "2");
  // Eight files: the SMIL, the GIF, both JPEG names, the AMR and the two text parts. Nothing else,
  // such as a stray temporary file, may remain in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(parts), fs::directory_iterator()), 8);
}

TEST_F(MMSToFile, CallerLinesTakeThePlaceOfThePDUsAddresses) {
  // A plain address gets a "To: " label. Entries that already carry a label (cc:, D-TO:, Bcc:) are
  // written as given. CR and LF inside an entry each become a space, so "+46\r\nX: y" cannot forge
  // a line.
  const std::vector<std::string> recipients = {"+4577/TYPE=PLMN", "cc:+4588", "D-TO:+4599", "Bcc:x@y", "+46\r\nX: y"};
  MMSFileSources sources;
  sources.vasp = "acct1";
  sources.sender = "+4566";
  sources.recipients = recipients;
  // The caller's lines come first: the VASP line, then From (a bare number gets /TYPE=PLMN
  // appended), then the recipients. The PDU's own From, To, Cc and Bcc are dropped.
  EXPECT_EQ(MMSFileHeaderText(SendReq(), sources),
            "X-QivMMS-Received-From-VASP: acct1\r\nFrom: +4566/TYPE=PLMN\r\nTo: +4577/TYPE=PLMN\r\ncc:+4588\r\n"
            "D-TO:+4599\r\nBcc:x@y\r\nTo: +46  X: y\r\nMessage-type: m-send-req\r\nTransaction-id: T2\r\n"
            "MMS-version: 1.0\r\nSubject: =?iso-8859-1?Q?Why=3F =FC?=\r\nDelivery-report: Yes\r\nRead-reply: No\r\n"
            "Message-class: Personal\r\nPriority: high\r\nExpiry: 3600\r\n"
            "Content-Type: application/vnd.wap.multipart.mixed\r\n");
  // A sender with "@" or a kind is written as it is; an empty list still replaces the PDU's.
  for (const char* sender : {"a@b.example", "+4566/TYPE=WAPP"}) {
    MMSFileSources s;
    s.sender = sender;
    // An empty recipient list set explicitly still drops the PDU's To, so only the From line
    // remains.
    s.recipients = std::span<const std::string>();
    EXPECT_EQ(MMSFileHeaderText(Bytes{0x89, 0x01, 0x81, 0x97} + Text("+1"), s), "From: " + std::string(sender) + "\r\n");
  }
}

// Lines forged by CR LF, part names that would leave the part folder or be
// lost, the hundred-and-first "image.jpg", more than 127 parts.
TEST_F(MMSToFile, HostilePDUsStayInsideThePartFolder) {
  // A part header name with CR LF, Name parameters ".." and ".", a Location with "../", and a
  // 300-character name.
  std::vector<Bytes> parts = {
      Part({0x83}, Text("X-A\r\nX-QivMMS-Content-Location: ..\\..\\TARSK.INI;text/plain") + Text("v"), "a"),
      Part(Value(Bytes{0x83} + NameParameter("..")), {}, "dots"),
      Part(Value(Bytes{0x83} + NameParameter(".")), {}, "dot"),
      Part({0x83}, Location("../../x"), "x"),
      Part({0x83}, Location(std::string(300, 'n')), "long"),
  };
  // 101 parts all named image.jpg, plus 24 fillers, bring the count to 130 with 5 + 101 + 24.
  for (int i = 0; i < 101; ++i) parts.push_back(Part({0x9E}, Location("image.jpg"), "jpeg " + std::to_string(i)));
  for (int i = 0; i < 24; ++i) parts.push_back(Part({0x83}, {}, "filler " + std::to_string(i)));
  ASSERT_EQ(parts.size(), 130u);
  const Bytes pdu = Bytes{0x8C, 0x84, 0x96} + Text("Hi\r\nX-QivMMS-Content-Location: ..\\..\\TARSK.INI;text/plain") +
                    Bytes{0x84, 0xA3} + Body(parts);
  const std::string path = Parse(pdu, "hostile");
  const std::string text = ReadAll(path);

  const auto file = mms::ParseHeaderFile(text);
  // Three message lines (Message-type, Subject, Content-Type), one line per part, and the one
  // Content-Header line. A forged CR LF that survived would add to this count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 130 + 1) << text.substr(0, 600);
  EXPECT_NE(text.find("Subject: Hi  X-QivMMS-Content-Location: ..\\..\\TARSK.INI;text/plain\r\n"), std::string::npos);
  ASSERT_EQ(file.parts.size(), 130u);
  std::set<std::string> names;
  for (const auto& p : file.parts) {
    // The prefix "hostile\\" is 8 characters, so substr(8) is the bare file name.
    ASSERT_TRUE(p.location.starts_with("hostile\\")) << p.location;
    const std::string name = p.location.substr(8);
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
    EXPECT_NE(name, "..");
    EXPECT_NE(name, ".");
    names.insert(name);
  }
  // Every one of the 130 names is distinct, so no part overwrote another.
  EXPECT_EQ(names.size(), 130u);
  // Every part's own octets, each in a file of its own inside the folder.
  size_t files = 0;
  std::set<std::string> contents;
  for (const auto& e : fs::directory_iterator(folder_.path() + "hostile")) {
    ++files;
    contents.insert(ReadAll(e.path().string()));
  }
  EXPECT_EQ(files, 130u);
  // Each part holds different data, so 130 distinct contents means each file kept its own part's
  // bytes.
  EXPECT_EQ(contents.size(), 130u);
  // Nothing was written outside the part folder, for example via "..\\..\\TARSK.INI".
  for (const auto& e : fs::directory_iterator(folder_.path()))
    EXPECT_TRUE(e.path().filename() == "hostile" || e.path().filename() == "hostile.hdr") << e.path();
  EXPECT_NE(text.find("X-QivMMS-Content-Header: X-A  X-QivMMS-Content-Location: ..\\..\\TARSK.INI;text/plain: v\r\n"),
            std::string::npos);

  // A taken name fails the call and leaves the other writer's files alone.
  const std::string before = ReadAll(path);
  // Writing to an existing header file must fail with EEXIST, leaving the first writer's header
  // file and its 130 parts as they were.
  EXPECT_FALSE(ParseMMSMessageToFile(RetrieveConf(), {}, path));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path() + "hostile"), fs::directory_iterator()), 130);
  // A target path with no extension is also refused.
  EXPECT_FALSE(ParseMMSMessageToFile(RetrieveConf(), {}, folder_.path() + "noextension"));
}

// A writer killed at any moment leaves no header file that is not whole or
// whose parts are not whole: the parts are written before the header file
// appears, and it appears whole.
TEST_F(MMSToFile, KilledWriterLeavesOnlyWholeHeaderFiles) {
  std::vector<Bytes> parts;
  std::vector<std::string> data;
  // Five parts of 60000 bytes each, so writing a message takes long enough for the kill to land
  // partway through.
  for (int i = 0; i < 5; ++i) {
    data.push_back(std::string(60000, static_cast<char>('a' + i)));
    parts.push_back(Part({0x83}, Location("p" + std::to_string(i) + ".txt"), data.back()));
  }
  const Bytes pdu = Bytes{0x8C, 0x84, 0x98} + Text("T") + Bytes{0x84, 0xA3} + Body(parts);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child writes m0.hdr, m1.hdr and so on without end; it never returns into the test
  // framework and stops only when killed.
  if (child == 0) {
    for (unsigned n = 0;; ++n) (void)ParseMMSMessageToFile(pdu, {}, folder_.path() + "m" + std::to_string(n) + ".hdr");
  }
  // Killed once a few files are out, in the middle of the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until a sixth header file exists, bounded at 60 seconds, then kills the child while it
  // is writing the next one.
  while (!fs::exists(folder_.path() + "m5.hdr") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  unsigned headers = 0;
  // Every header file present must list all five parts, each with its full data. A header file
  // must never appear before its parts are complete.
  for (const auto& e : fs::directory_iterator(folder_.path())) {
    if (e.path().extension() != ".hdr") continue;
    ++headers;
    const std::string text = ReadAll(e.path().string());
    const auto file = mms::ParseHeaderFile(text);
    ASSERT_EQ(file.parts.size(), 5u) << e.path();
    for (size_t i = 0; i < 5; ++i) {
      std::string relative = file.parts[i].location;
      // Part locations use backslashes; they are turned into slashes to open the file here.
      std::replace(relative.begin(), relative.end(), '\\', '/');
      EXPECT_EQ(ReadAll(folder_.path() + relative), data[i]) << relative;
    }
  }
  // m0 through m5 existed before the kill, so at least six header files remain.
  EXPECT_GE(headers, 6u);
}

// Q-words as the header files and the mail headers write them read back in
// Python's email package as the text they came from, "?" and "_" included.
TEST(EncodedWords, ReadBackByPythonsEmailPackage) {
  TARSK_NEED_PEERS(::peers::kPython3);
  // Texts with "?", "_", "=?" and a tab, all characters that the Q encoding must escape to read
  // back unchanged. The explicit length 8 includes the tab.
  const std::string texts[] = {"Why? \xFC", "a_b", "x=?y ?= z", std::string("tab\there", 8)};
  for (const std::string& text : texts) {
    // Each text is checked with spaces kept and with spaces written as underscores.
    for (QBlank blank : {QBlank::Kept, QBlank::Underscore}) {
      const std::string word = EncodedWord("iso-8859-1", text, blank);
      const std::string decoded = RunCommand(
          "python3 -c 'import sys, email.header as h; [(b, c)] = h.decode_header(sys.argv[1]); "
          "print(b.hex(), c)' '" + word + "'");
      // Python must give back the original bytes, in hex, and the charset name.
      EXPECT_EQ(decoded, mms_tshark::Hex(Octets(text)) + " iso-8859-1\n") << word;
    }
  }
  // In the underscore form, a space becomes "_", while a literal "_" and "?" become =5F and =3F.
  EXPECT_EQ(EncodedWord("utf-8", "a b_c?", QBlank::Underscore), "=?utf-8?Q?a_b=5Fc=3F?=");
  // Charset number 4 yields the iso-8859-1 prefix. The encoded text is held to 99 characters, so
  // 21 of the 120 are dropped before "?=".
  EXPECT_EQ(EncodedWord(4, std::string(120, 'x')).size(), std::string("=?iso-8859-1?Q?").size() + 99 + 2);
}

// Random and cut PDUs (a fixed seed): no crash or read past the input under
// the sanitizers, every file inside its part folder, every part line naming
// a file of that folder, and the field copy bounded by its output.
TEST_F(MMSToFile, FuzzedPDUsStayBoundedAndInsideTheirFolders) {
  // A fixed seed makes every run mutate the PDUs in the same way.
  std::mt19937 random(20261214);
  const std::vector<Bytes> seeds = {RetrieveConf(), SendReq()};
  for (int round = 0; round < 300; ++round) {
    Bytes pdu = seeds[round % seeds.size()];
    // Four mutations: truncate to a random length, overwrite eight random bytes, insert five
    // bytes, or replace the PDU with up to 63 random bytes.
    switch (random() % 4) {
      case 0:
        pdu.resize(random() % (pdu.size() + 1));
        break;
      case 1:
        for (int n = 0; n < 8; ++n) pdu[random() % pdu.size()] = static_cast<uint8_t>(random());
        break;
      case 2:
        // 0x1F followed by the uintvar FF FF 7F announces a length of 2097151, far past the end of
        // the input.
        pdu.insert(pdu.begin() + random() % pdu.size(), {static_cast<uint8_t>(random()), 0x1F, 0xFF, 0xFF, 0x7F});
        break;
      default:
        pdu.resize(random() % 64);
        for (auto& b : pdu) b = static_cast<uint8_t>(random());
        break;
    }
    const std::string name = "f" + std::to_string(round);
    const std::string path = folder_.path() + name + ".hdr";
    // A PDU that is rejected writes nothing to check; only accepted ones must keep their parts
    // inside their folder.
    if (!ParseMMSMessageToFile(pdu, {}, path)) continue;
    for (const auto& part : mms::ParseHeaderFile(ReadAll(path)).parts) {
      ASSERT_TRUE(part.location.starts_with(name + "\\")) << part.location;
      const std::string file = part.location.substr(name.size() + 1);
      ASSERT_EQ(file.find_first_of("/\\"), std::string::npos) << file;
      EXPECT_TRUE(fs::is_regular_file(folder_.path() + name + "/" + file)) << file;
    }
    // Output buffers of 0, 3 and 64 bytes; the reported length must never exceed the buffer, even
    // when a field is found.
    for (size_t size : {size_t{0}, size_t{3}, size_t{64}}) {
      std::vector<uint8_t> out(size);
      size_t length = 0;
      // The high bit is set so that the random byte is always a field code.
      if (GetMMSHeaderField(pdu, static_cast<uint8_t>(0x80 | random()), out, length)) {
        EXPECT_LE(length, size);
      }
    }
  }
  // After all rounds, every folder must sit directly in the temporary folder beside a header file
  // of the same name. Every file must be a regular file, not a symlink.
  for (const auto& e : fs::recursive_directory_iterator(folder_.path())) {
    const fs::path relative = fs::relative(e.path(), folder_.path());
    if (e.is_directory()) {
      EXPECT_EQ(std::distance(relative.begin(), relative.end()), 1) << relative;
      EXPECT_TRUE(fs::exists(folder_.path() + relative.string() + ".hdr")) << relative;
    } else {
      EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << relative;
    }
  }
}

}  // namespace
