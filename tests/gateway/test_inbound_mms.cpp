// Inbound MMS unpacking: the header block assembled from both PDUs, the part
// files and their lines (checked against tshark's decoding of the same PDU),
// the naming rules and their fall-backs, hostile PDUs, the receive callback
// over HTTP (Python's http.server) and as a program, and a bounded fuzz run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../shared/http_peers/peer_process.h"
#include "../shared/queue_test_util.h"
#include "gateway/wap/inbound_mms.h"
#include "shared/mms/receive_callback.h"
#include "shared/mms/mms_header_file.h"
#include "gateway/wap/mms_header_text.h"
#include "shared/frame/trace_log.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace mms_bytes;

struct Part {
  Bytes headers;  // content type first
  Bytes data;
};

// m-retrieve-conf: the fields, Content-Type multipart/related, the parts.
Bytes RetrieveConf(const Bytes& fields, const std::vector<Part>& parts) {
  Bytes b = fields + Bytes{0x84, 0xB3} + Uintvar(parts.size());
  for (const Part& p : parts) b = b + Uintvar(p.headers.size()) + Uintvar(p.data.size()) + p.headers + p.data;
  return b;
}

const Bytes kFields = Bytes{0x8C, 0x84, 0x98} + Text("t1") + Bytes{0x8D, 0x92};
const Bytes kJpeg = {0x9E}, kGif = {0x9D}, kTextPlain = {0x83};
Bytes Location(const std::string& name) { return Bytes{0x8E} + Text(name); }
Bytes ContentId(const std::string& id) { return Bytes{0xC0, 0x22} + Text(id); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

class InboundMMS : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(data_.path().empty()); }
  void TearDown() override {
    g_Trace.debug = false;
    SetDebugLogName("SMSDEBUG");
  }

  // Unpacks and returns the header file's text; dir_ and name_ name its part directory.
  std::string Unpack(const Bytes& retrieved, const std::string& recipient = "", const Bytes& notification = {}) {
    std::string path;
    EXPECT_TRUE(ParseInboundMMS(recipient, notification, std::span<const uint8_t>(retrieved), &path));
    partDir_ = path.substr(0, path.size() - 4) + "/";
    dirName_ = fs::path(path).stem().string();
    return ReadFileText(path);
  }
  std::map<std::string, std::string> PartFiles() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(partDir_, ec)) files[e.path().filename().string()] = ReadFileText(e.path());
    return files;
  }
  std::string MMSIn() const { return data_.path() + "MMS-IN/"; }

  QueueDataFolder data_;
  std::string partDir_, dirName_;
};

TEST_F(InboundMMS, HeaderBlockTakesFieldsFromBothPDUsInTheFileOrder) {
  const Bytes notification = Bytes{0x8C, 0x82, 0x98} + Text("nt") + Bytes{0x8D, 0x92, 0x89, 0x05, 0x80} +
                             Text("+11") + Bytes{0x8A, 0x80, 0x8E, 0x02, 0x10, 0x00, 0x88, 0x05, 0x81, 0x03, 0x01,
                                                 0x51, 0x80, 0x83} +
                             Text("http://mmsc/x") + Bytes{0x97} + Text("+1") + Bytes{0x96} + Text("notified");
  const Bytes retrieved = RetrieveConf(Bytes{0x98} + Text("rt") + Bytes{0x8D, 0x93, 0x85, 0x04, 0x5A, 0, 0, 0, 0x97} +
                                           Text("+2") + Bytes{0x97} + Text("+3") + Bytes{0x96} + Text("real") +
                                           Bytes{0x83} + Text("http://mmsc/y"),
                                       {});
  const std::string common =
      "Date: Mon, 06 Nov 2017 06:24:00 GMT\r\n"
      "Expiry: 86400\r\n"
      "Message-class: Personal\r\n"
      "Message-size: 4096\r\n";
  // The notification's type fills in; the recipient is the one To line; no Content-location.
  EXPECT_EQ(Unpack(retrieved, "+4799", notification),
            "Message-type: m-notification-ind\r\nTransaction-id: rt\r\nMMS-version: 1.3\r\nTo: +4799\r\n"
            "From: +11\r\n" + common + "Subject: real\r\nContent-type: application/vnd.wap.multipart.related\r\n");
  // Without a recipient the first To of the retrieved PDU stays.
  EXPECT_EQ(Unpack(retrieved, "", notification),
            "Message-type: m-notification-ind\r\nTransaction-id: rt\r\nMMS-version: 1.3\r\nFrom: +11\r\n" + common +
                "Subject: real\r\nTo: +2\r\nContent-type: application/vnd.wap.multipart.related\r\n");
  // Neither PDU has a type: m-retrieve-conf. No retrieved PDU: no part directory.
  std::string path;
  ASSERT_TRUE(ParseInboundMMS("", Bytes{0x98} + Text("x"), std::nullopt, &path));
  EXPECT_EQ(ReadFileText(path), "Message-type: m-retrieve-conf\r\nTransaction-id: x\r\n");
  EXPECT_FALSE(fs::exists(path.substr(0, path.size() - 4)));
  EXPECT_EQ(fs::path(path).parent_path().string() + "/", MMSIn());
  EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex("[0-9A-F]{8}\\.hdr")));
}

TEST_F(InboundMMS, HeaderAreaKeepsWholeFieldsWithin2048Bytes) {
  const std::string big(1500, 's');
  const Bytes retrieved = RetrieveConf(Bytes{0x96} + Text(big) + Bytes{0x9E} + Text(std::string(600, 'r')) +
                                           Bytes{0xB7} + Text("app"),
                                       {});
  const std::string text = Unpack(retrieved);
  EXPECT_NE(text.find("Subject: " + big + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find("X-Mms-Reply-Charging-ID"), std::string::npos);  // did not fit: left out whole
  EXPECT_NE(text.find("X-Mms-Applic-ID: app\r\n"), std::string::npos);
}

TEST_F(InboundMMS, PartsAreNamedAndDescribedAsTheHeaderFileSays) {
  struct Expected {
    std::string file;
    std::string data;
    std::string lines;  // after the directory name and "\"
  };
  const Bytes smil = Octets("<smil/>");
  const std::vector<Part> parts = {
      {kTextPlain, Octets("first")},
      {kJpeg + Location("image.jpg"), Octets("jpeg one")},
      {kJpeg + Location("image.jpg"), Octets("jpeg two")},
      {kGif + Location("../x/y:pic?.gif"), Octets("GIF89a")},
      {kJpeg + ContentId("<abc>"), Octets("by id")},
      {kJpeg + ContentId("<cid:abc>"), Octets("by cid")},
      {Bytes{0x19} + Text("application/smil") + Bytes{0x85} + Text("s.smil"), smil},
      {Bytes{0x03, 0x83, 0x81, 0xEA} + Location("t.txt") + Text("X-Foo") + Text("bar") + Text("x-low") + Text("v"),
       Octets("caf\xC3\xA9")},
      {Bytes{0x81}, Bytes{}},  // text/* without a name, empty
  };
  const std::vector<Expected> expected = {
      {"unk1.txt", "first", "unk1.txt;text/plain\r\n"},
      {"image.jpg", "jpeg one", "image.jpg;image/jpeg\r\n"},
      {"image1.jpg", "jpeg two", "image1.jpg;image/jpeg\r\n"},
      {"pic-.gif", "GIF89a", "pic-.gif;image/gif\r\n"},
      {"abc", "by id", "abc;image/jpeg\r\n"},
      {"abc.jpg", "by cid", "abc.jpg;image/jpeg\r\nX-QivMMS-Content-ID: cid:abc\r\n"},
      {"s.smil", "<smil/>", "s.smil;application/smil\r\n"},
      {"t.txt", "caf\xC3\xA9",
       "t.txt;text/plain;charset=utf-8\r\nX-QivMMS-Content-Header: X-Foo: bar\r\nX-QivMMS-Content-Header: x-low: v\r\n"},
      {"unk9", "", "unk9;text/*\r\n"},
  };
  const Bytes pdu = RetrieveConf(kFields, parts);
  const std::string text = Unpack(pdu);
  std::string partLines;
  std::map<std::string, std::string> files;
  for (const Expected& e : expected) {
    partLines += "X-QivMMS-Content-Location: " + dirName_ + "\\" + e.lines;
    files[e.file] = e.data;
  }
  EXPECT_EQ(text, "Message-type: m-retrieve-conf\r\nTransaction-id: t1\r\nMMS-version: 1.2\r\n"
                  "Content-type: application/vnd.wap.multipart.related\r\n" + partLines);
  EXPECT_EQ(PartFiles(), files);
  // Readable and writable by the gateway's group, never by everyone.
  struct stat st {};
  ASSERT_EQ(::stat(partDir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  ASSERT_EQ(::stat((partDir_ + "image.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);

  // tshark reads the same octets for every part.
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  test_support::TempFolder folder("mms-tshark");
  const auto packets = mms_tshark::Decode({pdu}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  for (size_t i = 0; i < parts.size(); ++i) {
    const mms_tshark::Field* part = mms_tshark::Find(packets[0], "wsp.multipart", i);
    ASSERT_NE(part, nullptr) << "part " << i + 1;
    const std::string data = mms_tshark::Hex(Octets(files[expected[i].file]));
    EXPECT_EQ(part->value, mms_tshark::Hex(Uintvar(parts[i].headers.size()) + Uintvar(parts[i].data.size()) +
                                            parts[i].headers + parts[i].data))
        << "part " << i + 1;
    EXPECT_EQ(part->value.substr(part->value.size() - data.size()), data) << "part " << i + 1;
  }
}

TEST_F(InboundMMS, HostilePDUsStayInTheirFilesAndLines) {
  // CR LF in a subject cannot forge a part line.
  const std::string forged = "X-QivMMS-Content-Location: ../../etc/passwd";
  std::string text = Unpack(RetrieveConf(kFields + Bytes{0x96} + Text("hi\r\n" + forged), {}));
  std::vector<std::string> lines = Lines(text);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Subject:"); }),
            1);
  for (const std::string& l : lines) {
    EXPECT_FALSE(l.starts_with("X-QivMMS")) << l;
    EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
  }

  // Nor can a part name, a Content-ID or an application header.
  text = Unpack(RetrieveConf(kFields, {{kJpeg + Location("a\r\n" + forged) + ContentId("i\r\n" + forged) +
                                            Text("X-H") + Text("v\r\n" + forged),
                                        Octets("x")}}));
  lines = Lines(text);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("X-QivMMS-Content-Location:"); }),
            1);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("X-QivMMS-Content-Header:"); }),
            1);
  for (const std::string& l : lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
  ASSERT_EQ(PartFiles().size(), 1u);
  EXPECT_EQ(PartFiles().begin()->first, "passwd");  // what follows the last "/"

  // Parts of one name: a.jpg, a1.jpg ... a100.jpg, then numbered fall-backs,
  // none replacing another (an unk name taken by an earlier part included).
  std::vector<Part> same = {{kJpeg + Location("unk103.jpg"), Octets("named unk")}};
  for (int i = 0; i < 103; ++i) same.push_back({kJpeg + Location("a.jpg"), Octets("part " + std::to_string(i))});
  text = Unpack(RetrieveConf(kFields, same));
  auto files = PartFiles();
  EXPECT_EQ(files.size(), 104u);
  std::set<std::string> contents;
  for (const auto& [name, data] : files) contents.insert(data);
  EXPECT_EQ(contents.size(), 104u);
  EXPECT_EQ(files["a.jpg"], "part 0");
  EXPECT_EQ(files["a100.jpg"], "part 100");
  EXPECT_EQ(files["unk103.jpg"], "named unk");
  EXPECT_EQ(files["unk1031.jpg"], "part 101");  // part 103: unk103.jpg taken, made unique
  EXPECT_EQ(files["unk104.jpg"], "part 102");
  EXPECT_NE(text.find("\\unk104.jpg;image/jpeg\r\n"), std::string::npos);

  // Names that cannot be file names take the next choice, keeping the extension.
  struct NameCase {
    const char* name;
    Bytes headers;
    std::string file;
  };
  const std::vector<NameCase> names = {
      {"..", kJpeg + Location(".."), "unk1.jpg"},
      {".", kGif + Location("x/."), "unk1.gif"},
      {"empty after cleaning", kJpeg + Location("dir/"), "unk1.jpg"},
      {"300 characters", kJpeg + Location(std::string(300, 'n') + ".jpg"), "unk1.jpg"},
      {"300 characters with a Content-ID", kJpeg + Location(std::string(300, 'n')) + ContentId("<id7>"), "id7.jpg"},
      {"Content-ID of ..", kJpeg + ContentId(".."), "unk1.jpg"},
  };
  for (const NameCase& c : names) {
    Unpack(RetrieveConf(kFields, {{c.headers, Octets("d")}}));
    files = PartFiles();
    ASSERT_EQ(files.size(), 1u) << c.name;
    EXPECT_EQ(files.begin()->first, c.file) << c.name;
  }
}

TEST_F(InboundMMS, LengthsBeyondThePDUEndTheWalkWithThePartsSoFar) {
  const Part first = {kTextPlain + Location("one.txt"), Octets("1")};
  const Bytes good = RetrieveConf(kFields, {first});
  struct Case {
    const char* name;
    Bytes tail;  // behind the first part
  };
  const std::vector<Case> cases = {
      {"data beyond the end", Uintvar(1) + Uintvar(50) + kTextPlain + Octets("short")},
      {"headers beyond the end", Uintvar(40) + Uintvar(0) + kTextPlain},
      // 2^32 + 3 in 32 bits would be 3, and the three octets behind it would make a part.
      {"data length above 32 bits", Uintvar(1) + Bytes{0x90, 0x80, 0x80, 0x80, 0x03} + kTextPlain + Octets("abc")},
      {"headers length above 32 bits", Bytes{0x90, 0x80, 0x80, 0x80, 0x01} + Uintvar(3) + kTextPlain + Octets("abc")},
      {"uintvar of six octets", Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x01} + Uintvar(0) + kTextPlain},
      {"uintvar cut", Bytes{0x81}},
      {"sum of both above 2^35", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F} + kTextPlain},
  };
  for (const Case& c : cases) {
    Bytes pdu = good + c.tail;
    pdu[kFields.size() + 2] = 2;  // the entry count says two
    const std::string text = Unpack(pdu);
    EXPECT_EQ(PartFiles(), (std::map<std::string, std::string>{{"one.txt", "1"}})) << c.name;
    EXPECT_NE(text.find("\\one.txt;text/plain\r\n"), std::string::npos) << c.name;
  }
}

TEST_F(InboundMMS, XHeadersAreKeptWithinTheirLimits) {
  const std::string value1000(1000, 'a');
  Bytes headers = kTextPlain + Location("x.txt");
  headers = headers + Text("X-Long") + Text(std::string(1020, 'l'));  // 1028 characters with its name: dropped
  headers = headers + Text("X-1") + Text(value1000) + Text("X-2") + Text(value1000);  // 2 x 1005 + LF = 2011
  headers = headers + Text("X-3") + Text(std::string(40, 'c'));  // would pass 2048: dropped
  headers = headers + Text("X-4") + Text("dd");  // 2011 + 1 + 6 = 2018: kept
  headers = headers + Text("Other") + Text("o");
  const std::string text = Unpack(RetrieveConf(kFields, {{headers, Octets("x")}}));
  const std::string prefix = "X-QivMMS-Content-Header: ";
  EXPECT_NE(text.find(prefix + "X-1: " + value1000 + "\r\n" + prefix + "X-2: " + value1000 + "\r\n" + prefix +
                      "X-4: dd\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find("X-Long"), std::string::npos);
  EXPECT_EQ(text.find("X-3"), std::string::npos);
  EXPECT_EQ(text.find("Other"), std::string::npos);
}

TEST_F(InboundMMS, ChoosingNames) {
  struct Case {
    PartNaming part;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{"\"pic.jpg\"", "", ".jpg", 1}, "pic.jpg"},
      {{"C:\\dir\\pic.jpg", "", ".jpg", 1}, "pic.jpg"},
      {{"", "abc", ".jpg", 2}, "abc"},
      {{"", "cid:abc", ".jpg", 2}, "abc.jpg"},
      {{"", "cid:a.b", ".jpg", 2}, "a.b"},
      {{"", "", ".txt", 3}, "unk3.txt"},
      {{"", "", "", 4}, "unk4"},
      {{"a|b*c", "", "", 1}, "a-b-c"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChoosePartFileName(c.part), c.name) << c.part.location << "/" << c.part.contentId;
}

TEST_F(InboundMMS, CallbackOverHttpCarriesTheEscapedName) {
  http_test::Peer server(http_test::kPrintPathsServer);
  const std::string port = server.ReadLine();
  ASSERT_FALSE(port.empty());
  data_.Ini("TARSK", "ReceiveMMSCallback", ("http://127.0.0.1:" + port + "/mms?file=@@Filename@@&x=1").c_str());
  std::string path;
  ASSERT_TRUE(ParseInboundMMS("", Bytes{0x8C, 0x84}, std::nullopt, &path));
  EXPECT_EQ(server.ReadLine(), "/mms?file=" + fs::path(path).filename().string() + "&x=1");
  // A name that needs escaping is escaped.
  ExecReceiveMMSCallback("/x/a b&c.hdr");
  EXPECT_EQ(server.ReadLine(), "/mms?file=a%20b%26c.hdr&x=1");
}

TEST_F(InboundMMS, CallbackProgramGetsTheNameAsOneArgument) {
  const std::string script = data_.path() + "callback.sh";
  const std::string out = data_.path() + "callback.out";
  WriteFileText(script, "printf '%s\\n' \"$#\" \"$1\" > " + out + ".tmp && mv " + out + ".tmp " + out + "\n");
  data_.Ini("TARSK", "ReceiveMMSCallback", ("sh " + script + " @@Filename@@").c_str());
  std::string path;
  ASSERT_TRUE(ParseInboundMMS("", Bytes{0x8C, 0x84}, std::nullopt, &path));
  for (int i = 0; i < 400 && !fs::exists(out); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadFileText(out), "1\n" + fs::path(path).filename().string() + "\n");
}

TEST_F(InboundMMS, EmptyCallbackRunsNothingAndTracesNothing) {
  g_Trace.debug = true;
  SetDebugLogName("MMSTEST", data_.path());
  std::string path;
  ASSERT_TRUE(ParseInboundMMS("", Bytes{0x8C, 0x84}, std::nullopt, &path));
  WriteDebugLog("test", "after the callback");  // the log exists and is flushed up to here
  const std::string log = ReadFileText(data_.path() + "MMSTEST.LOG");
  EXPECT_NE(log.find("after the callback"), std::string::npos);
  EXPECT_EQ(log.find("ExecReceiveMMSCallback"), std::string::npos) << log;
}

// Random and cut PDUs: no crash or bad access (the sanitizers watch), and
// nothing written outside the inbound directory.
TEST_F(InboundMMS, FuzzedPDUsStayInTheInboundDirectory) {
  std::mt19937 random(2948);
  const Bytes sample = RetrieveConf(kFields + Bytes{0x96, 0x05, 0xEA} + Text("abc") + Bytes{0x89, 0x01, 0x81},
                                    {{kJpeg + Location("../../x.jpg") + ContentId("<a>"), Octets("data")},
                                     {Bytes{0x03, 0x83, 0x81, 0xEA} + Text("X-A") + Text("b"), Octets("t")}});
  auto mutate = [&](Bytes b) {
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < edits && !b.empty(); ++i) b[random() % b.size()] = static_cast<uint8_t>(random());
    if (random() % 3 == 0) b.resize(random() % (b.size() + 1));
    return b;
  };
  for (int i = 0; i < 20000; ++i) {
    Bytes b(random() % 64);
    for (auto& octet : b) octet = static_cast<uint8_t>(random());
    (void)MMSHeaderText(i % 2 ? b : mutate(sample));
  }
  for (int i = 0; i < 150; ++i) (void)ParseInboundMMS("", mutate(sample), std::span<const uint8_t>(mutate(sample)));
  for (const auto& e : fs::recursive_directory_iterator(data_.path())) {
    const std::string p = e.path().string();
    if (e.is_symlink()) ADD_FAILURE() << "link " << p;
    if (!p.starts_with(MMSIn()) || !e.is_regular_file()) continue;
    const std::string inside = p.substr(MMSIn().size());
    EXPECT_LE(std::count(inside.begin(), inside.end(), '/'), 1) << p;
  }
  for (const auto& e : fs::directory_iterator(data_.path())) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "MMS-IN" || name == "Logs" || name == "Private") << e.path();
  }
}

}  // namespace
