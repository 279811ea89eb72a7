// The pages phones without MMS are served, through DeliverMMSMessage: the
// "SMS::" recipients' site under an access code with its text message and
// pending record, and the push recipients' pages beside the stored message.
// Every page is checked by xmllint and read back by Python's xml.etree (its
// text and links), previews by ImageMagick's identify; hostile numbers, part
// names and template names stay inside their trees.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/centre_settings.h"
#include "centre/core/delivery_engine.h"
#include "centre/core/image_preview.h"
#include "centre/core/message_pages.h"
#include "centre/core/mmssms_pages.h"
#include "centre/core/outbound_routing.h"
#include "centre/core/push_pages.h"
#include "codec/hex.h"
#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "shared/image/image_tools.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_file.h"
#include "shared/settings/pavo_settings.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/flush_seam.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/mms_pdu_bytes.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

namespace {

namespace fs = std::filesystem;
using mms_bytes::Bytes;
using mms_bytes::Octets;
using mms_bytes::Text;
using mms_bytes::operator+;

constexpr const char* kPath = "20091231/23/0A1B2C3D";

std::string Bin() {
  const char* bin = std::getenv("TARSK_BIN");
  return bin ? bin : "bin";
}

Bytes Uintvar(size_t v) {
  Bytes out{static_cast<uint8_t>(v & 0x7F)};
  for (v >>= 7; v != 0; v >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
  return out;
}

struct Part {
  Bytes contentType;
  std::string name;  // Content-Location, none when empty
  std::string data;
};

// An m-send-req asking for a delivery report, multipart/mixed with the parts.
Bytes SendReq(const std::string& subject, const std::vector<Part>& parts) {
  Bytes b = Bytes{0x8C, 0x80, 0x98} + Text("T1") + Bytes{0x8D, 0x92, 0x89, 0x01, 0x81};
  if (!subject.empty()) b = b + Bytes{0x96} + Text(subject);
  b = b + Bytes{0x86, 0x80, 0x84, 0xA3} + Uintvar(parts.size());
  for (const Part& p : parts) {
    Bytes headers = p.contentType;
    if (!p.name.empty()) headers = headers + Bytes{0x8E} + Text(p.name);
    b = b + Uintvar(headers.size()) + Uintvar(p.data.size()) + headers + Octets(p.data);
  }
  return b;
}

const Bytes kDeliveryReportYes{0x86, 0x80};
const Bytes kUtf8Text{0x03, 0x83, 0x81, 0xEA};
const Bytes kLatin1Text{0x03, 0x83, 0x81, 0x84};
const Bytes kUCS2Text{0x05, 0x83, 0x81, 0x02, 0x03, 0xE8};
const Bytes kJpeg{0x9E};
const Bytes kGif{0x9D};

// A DRM message as the gateway's packager writes it, rights first when given.
std::string DrmMessage(const std::string& type, const std::string& media, bool rights,
                       const std::string& location = {}) {
  const std::string boundary = "--drm-boundary-0000ABCD\r\n";
  std::string out = boundary;
  if (rights)
    out += "Content-type: application/vnd.oma.drm.rights+xml\r\nContent-Transfer-Encoding: binary\r\n\r\n"
           "<o-ex:rights/>\r\n" + boundary;
  out += "Content-type: " + type + "\r\nContent-Transfer-Encoding: binary\r\n";
  if (!location.empty()) out += "Content-location: " + location + "\r\n";
  return out + "\r\n" + media + "\r\n--drm-boundary-0000ABCD--\r\n";
}

struct PageRead {
  std::string text;
  std::vector<std::string> links;
};
PageRead ReadPage(const std::string& path) {
  PageRead out;
  int status = 0;
  const std::string reader = http_test::SourcePath("tests/centre/page_reader.py");
  const std::string lines = RunCommand("/usr/bin/python3 " + reader + " '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << lines;
  size_t at = 0;
  while (at < lines.size()) {
    const size_t lf = lines.find('\n', at);
    const std::string line = lines.substr(at, lf - at);
    at = lf == std::string::npos ? lines.size() : lf + 1;
    if (line.rfind("TEXT:", 0) == 0) {
      const std::vector<uint8_t> octets = OctetsFromHex(line.substr(5));
      out.text.assign(octets.begin(), octets.end());
    } else if (line.rfind("LINK:", 0) == 0) {
      out.links.push_back(line.substr(5));
    }
  }
  return out;
}

bool WellFormed(const std::string& path, std::string& complaint) {
  int status = 0;
  complaint = RunCommand("xmllint --noout --nonet '" + path + "' 2>&1", &status);
  return status == 0;
}

std::vector<std::string> FilesUnder(const std::string& folder, const std::string& ending) {
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string p = e.path().string();
    if (e.is_regular_file() && p.size() >= ending.size() && p.compare(p.size() - ending.size(), ending.size(), ending) == 0)
      out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class PagesTest : public ::testing::Test {
 protected:
  PagesTest() {
    data_.PavoIni("PAVO", "Nokia3510Compatible", "No");
    // No gateway answers here: the code text waits in the notification queue.
    data_.Ini("TARSK", "WebPort", "1");
    SetImageToolsForTests(Bin() + "/ImageBin/", 0);
    Route("r", "");
    Reload();
  }
  ~PagesTest() override { SetImageToolsForTests("", 0); }
  void Reload() {
    DorvaneResetForTests();
    ResetOutboundRoutingForTests();
    LoadCentreSettings(CentreStartSettings());
  }
  void Route(const std::string& name, const std::string& mmssms) {
    WriteFileText(data_.path() + "VASPOUT/" + name + "/VASP.INI", "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\n" + mmssms);
  }
  int Deliver(std::vector<std::string> recipients, const Bytes& pdu, const std::string& sender = "+4930111",
              const std::string& display = "Ann", const std::string& submitter = "+4930111",
              std::vector<std::string> extra = {}) {
    std::string error;
    const int result = DeliverMMSMessage(recipients, static_cast<int32_t>(recipients.size()), submitter, sender,
                                         display, "127.0.0.1", "", 0x0A1B2C3D, kPath, "orig-1", 0, 0, pdu.data(),
                                         pdu.size(), extra, &error, "", "");
    EXPECT_EQ(result, 1) << error;
    return result;
  }
  std::string MmsSms() { return GetMmsSmsDataDirectory(); }
  std::string Store() { return GetPavoDataDirectory(); }
  // The code texts queued for the gateway, in name order.
  std::vector<SMSMessageRecord> Texts() {
    std::vector<SMSMessageRecord> out;
    for (const std::string& file : FilesUnder(data_.path() + "Q", ".req")) {
      SMSMessageRecord r{};
      const int fd = ::open(file.c_str(), O_RDONLY);
      EXPECT_EQ(LoadSMSMessage(fd, r), LoadOutcome::Message);
      ::close(fd);
      out.push_back(r);
    }
    return out;
  }
  std::string Image(const std::string& geometry, const std::string& name) {
    const std::string path = data_.path() + name;
    EXPECT_TRUE(RunProgram({Bin() + "/ImageBin/convert", "-size", geometry, "gradient:red-blue", path}).finished);
    return ReadFileText(path);
  }
  // Every page well formed, its text holding each source text, its links at
  // files of linkRoot (those not skipped).
  void CheckPage(const std::string& page, const std::vector<std::string>& texts, const std::string& linkRoot,
                 const std::vector<std::string>& skipped = {}) {
    SCOPED_TRACE(page);
    std::string complaint;
    ASSERT_TRUE(WellFormed(page, complaint)) << complaint << ReadFileText(page);
    const PageRead read = ReadPage(page);
    for (const std::string& t : texts) EXPECT_NE(read.text.find(t), std::string::npos) << t << "\n" << read.text;
    for (const std::string& link : read.links) {
      if (std::find(skipped.begin(), skipped.end(), link) != skipped.end()) continue;
      EXPECT_TRUE(fs::exists(linkRoot + link)) << linkRoot + link;
    }
  }
  QueueDataFolder data_;
};

TEST_F(PagesTest, PreviewSizeFromSettings) {
  const struct {
    const char* value;
    unsigned expected;
  } cases[] = {{"", 80}, {"0", 80}, {"wide", 80}, {"120", 120}};
  for (const auto& c : cases) {
    data_.PavoIni("PAVO", "ImagePreviewWidth", c.value);
    data_.PavoIni("PAVO", "ImagePreviewHeight", c.value);
    EXPECT_EQ(GetImagePreviewWidth(), c.expected) << c.value;
    EXPECT_EQ(GetImagePreviewHeight(), c.expected) << c.value;
  }
}

TEST(PageTemplate, SectionsTrailingTextsAndMissingMarkers) {
  const PageTemplate t = SplitPageTemplate("H@@BEGINTEXT@@\r\n T@@ENDTEXT@@ a@@begincontent@@C@@ENDCONTENT@@ b", "X");
  ASSERT_TRUE(t.loaded);
  EXPECT_EQ(t.head, "H");
  EXPECT_EQ(t.textSection, "T");
  EXPECT_EQ(t.contentSection, "C");
  EXPECT_EQ(t.trailing, "ab");
  // Content first: trailing texts still in template order.
  EXPECT_EQ(SplitPageTemplate("@@BEGINCONTENT@@C@@ENDCONTENT@@1@@BEGINTEXT@@T@@ENDTEXT@@2", "X").trailing, "12");
  // An end marker missing: its section runs to the next marker, and no trailing text.
  const PageTemplate open = SplitPageTemplate("@@BEGINTEXT@@T x@@BEGINCONTENT@@C@@ENDCONTENT@@z", "X");
  EXPECT_EQ(open.textSection, "T x");
  EXPECT_EQ(open.trailing, "");
  EXPECT_FALSE(SplitPageTemplate("@@BEGINTEXT@@ only", "X").loaded);
  EXPECT_FALSE(SplitPageTemplate("@@BEGINCONTENT@@ only", "X").loaded);
}

// Templates are kept while their file is unchanged: every change is still
// seen by the next page, a link or anything but a regular file gives the
// built-in template, and a template kept under one size limit is not handed
// out under another.
TEST(PageTemplate, KeptTemplatesFollowTheirFiles) {
  test_support::TempFolder folder("page-template");
  const std::string path = folder.path() + "msgtemplate.wml";
  const auto read = [&](size_t limit = 1000) { return ReadPageTemplate(path, "BUILT-IN", limit); };
  EXPECT_EQ(read(), "BUILT-IN");  // none there
  WriteFileText(path, "first template");
  EXPECT_EQ(read(), "first template");
  WriteFileText(path, "other template");  // the same size, at once
  EXPECT_EQ(read(), "other template");
  EXPECT_EQ(read(5), "other");
  EXPECT_EQ(read(), "other template");
  WriteFileText(folder.path() + "new", "renamed in");
  fs::rename(folder.path() + "new", path);
  EXPECT_EQ(read(), "renamed in");
  WriteFileText(path, "");
  EXPECT_EQ(read(), "BUILT-IN");
  fs::remove(path);
  EXPECT_EQ(read(), "BUILT-IN");
  WriteFileText(folder.path() + "target", "through a link");
  fs::create_symlink(folder.path() + "target", path);
  EXPECT_EQ(read(), "BUILT-IN");
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // no writer: a read would hang
  EXPECT_EQ(read(), "BUILT-IN");
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(read(), "BUILT-IN");
  // A file long unchanged is kept; each limit still gets its own cut.
  const std::string old = http_test::SourcePath("tests/centre/page_reader.py");
  const std::string whole = ReadFileText(old);
  ASSERT_GT(whole.size(), 40u);
  for (size_t limit : {size_t{40}, whole.size() + 1, size_t{40}, whole.size() + 1})
    EXPECT_EQ(ReadPageTemplate(old, "BUILT-IN", limit), whole.substr(0, limit)) << limit;
}

TEST_F(PagesTest, SmsRecipientsGetPagesCodesTextsAndRecords) {
  TARSK_NEED_PEERS(::peers::kXmllint, ::peers::kPython3);
  Route("r", "ServerURL=http://mms.example/\r\n");
  const std::string drmInner = Image("30x20", "inner.jpg");
  const std::vector<Part> parts = {
      {kUtf8Text, "a&b<c>\"q\".txt", "Gr\xC3\xBC\xC3\x9F" "e & <tags> \"quoted\""},
      {kLatin1Text, "latin.txt", "caf\xE9"},
      {kUCS2Text, "wide.txt", std::string("\x00\x41\x04\x36", 4)},
      {Text("application/smil"), "p.smil", "<smil/>"},
      {kJpeg, "photo & co.jpg", Image("200x100", "a.jpg")},
      {kGif, "tall.gif", Image("40x300", "b.gif")},
      {Text("audio/amr"), "s&<\"x\">.amr", "#!AMR\n...."},
      {Text("video/3gpp"), "clip.3gp", "not a real video"},
      {Text("application/vnd.oma.drm.message"), "locked", DrmMessage("image/jpeg", drmInner, true)},
      {Text("application/vnd.oma.drm.message"), "song.dm", DrmMessage("audio/amr", "#!AMR\n", false)},
  };
  ASSERT_EQ(Deliver({"TO: +4477001234/TYPE=SMS::r", "CC: 123456/TYPE=SMS::r"}, SendReq("Hi \xE2\x82\xAC", parts)), 1);

  const std::vector<std::string> pages = FilesUnder(MmsSms(), ".WML");
  ASSERT_EQ(pages.size(), 2u);  // two page sets
  std::vector<std::string> bases;
  for (const std::string& wml : pages) {
    const std::string stem = wml.substr(0, wml.size() - 4);
    bases.push_back(stem.substr(stem.rfind('/') + 1));
    const std::string folder = stem + "/";
    const std::vector<std::string> texts = {"Gr\xC3\xBC\xC3\x9F" "e & <tags> \"quoted\"", "caf\xC3\xA9",
                                            "A\xD0\xB6", "Hi \xE2\x82\xAC", "Ann (+4930111)", "photo & co.jpg"};
    CheckPage(wml, texts, folder);
    CheckPage(stem + ".HTM", texts, folder, {"/", "close.gif"});
    const std::string htm = ReadFileText(stem + ".HTM");
    EXPECT_EQ(htm.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(htm.find("<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.0//EN\""), std::string::npos);
    // SMIL gives nothing; the text parts one text section each, the rest one content section each.
    EXPECT_EQ(CountOf(htm, "<p>"), 3u + 6u);
    EXPECT_EQ(htm.find("p.smil"), std::string::npos);
    // The protected parts: a ".dm" name, the inner kind's label, the rights skipped, the inner image previewed.
    EXPECT_TRUE(fs::exists(folder + "locked.dm"));
    EXPECT_NE(htm.find("Download image:  <a href=\"locked.dm?"), std::string::npos);
    EXPECT_NE(htm.find("Download audio:  <a href=\"song.dm?"), std::string::npos);
    EXPECT_NE(htm.find("Download video:  <a href=\"clip.3gp?"), std::string::npos);
    EXPECT_EQ(FilesUnder(folder, "").size() - FilesUnder(folder, "-small.jpg").size(), 10u);  // no temp file left
    // Previews: three, within 80 x 80, in colour.
    const std::vector<std::string> previews = FilesUnder(folder, "-small.jpg");
    ASSERT_EQ(previews.size(), 3u);
    for (const std::string& preview : previews) {
      int status = 0;
      const std::string size =
          RunCommand(Bin() + "/ImageBin/identify -format '%w %h %k' '" + preview + "'", &status);
      unsigned w = 0, h = 0, colours = 0;
      ASSERT_EQ(std::sscanf(size.c_str(), "%u %u %u", &w, &h, &colours), 3) << size;
      EXPECT_LE(w, 80u);
      EXPECT_LE(h, 80u);
      EXPECT_GT(colours, 2u) << preview;
    }
    // The link query carries the number as given, the code and the reference.
    EXPECT_NE(htm.find("?PhoneNumber="), std::string::npos);
  }
  std::sort(bases.begin(), bases.end());
  EXPECT_EQ(bases, (std::vector<std::string>{"001234", "123456"}));  // a number of six characters names its pages whole

  // The code texts, byte for byte, each naming its code; no sender with UseMMSSender off.
  const std::vector<SMSMessageRecord> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_STRNE(texts[0].Data, texts[1].Data);  // two codes
  for (const SMSMessageRecord& r : texts) {
    const std::string data = r.Data;
    const std::string code = data.substr(data.size() - 5, 4);
    EXPECT_EQ(data, "Multimedia message from +4930111.  To view, go to http://mms.example/ and enter code number " +
                        code + ".");
    EXPECT_STREQ(r.Sender, "");
    const std::vector<std::string> records = FilesUnder(MmsSms() + code.substr(0, 2) + "/" + code.substr(2, 2) + "/", ".INI");
    ASSERT_EQ(records.size(), 1u) << code;
    const std::string record = records[0];
    const std::string ini = ReadFileText(record);
    EXPECT_NE(ini.find("Status=Pending"), std::string::npos) << record;
    EXPECT_NE(ini.find("Sender=+4930111"), std::string::npos);
    EXPECT_NE(ini.find("DeliveryNotification=Yes"), std::string::npos);
    EXPECT_NE(ini.find("OriginalMessageID=orig-1"), std::string::npos);
  }

  // UseMMSSender on: the sender's number sends the text. No delivery report
  // asked for this time: the record says so.
  Route("s", "UseMMSSender=Yes\r\n");
  fs::remove_all(data_.path() + "Q");
  Bytes noReport = SendReq("x", {{kUtf8Text, "t.txt", "t"}});
  const auto report = std::search(noReport.begin(), noReport.end(), kDeliveryReportYes.begin(), kDeliveryReportYes.end());
  ASSERT_NE(report, noReport.end());
  report[1] = 0x81;
  ASSERT_EQ(Deliver({"+4477009/TYPE=SMS::s"}, noReport), 1);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_STREQ(Texts()[0].Sender, "+4930111");
  const std::string data = Texts()[0].Data;
  const std::string code = data.substr(data.size() - 5, 4);
  const std::string ini = ReadFileText(MmsSms() + code.substr(0, 2) + "/" + code.substr(2, 2) + "/477009.INI");
  EXPECT_NE(ini.find("DeliveryNotification=No"), std::string::npos) << ini;
}

TEST_F(PagesTest, EachDeliveryToOneNumberClaimsACodeOfItsOwn) {
  const std::vector<std::string> recipients(20, "TO: +4477001234/TYPE=SMS::r");
  ASSERT_EQ(Deliver(recipients, SendReq("x", {{kUtf8Text, "t.txt", "t"}})), 1);
  EXPECT_EQ(FilesUnder(MmsSms(), "001234.HDR").size(), 20u);
  EXPECT_EQ(FilesUnder(MmsSms(), "001234.INI").size(), 20u);
  std::set<std::string> codes;
  for (const SMSMessageRecord& r : Texts()) codes.insert(std::string(r.Data).substr(std::string(r.Data).size() - 5));
  EXPECT_EQ(codes.size(), 20u);
}

TEST_F(PagesTest, NoCodeTextWithoutDurablePagesAndRecord) {
  const Bytes pdu = SendReq("x", {{kUtf8Text, "t.txt", "t"}});
  // A sync that fails: the pages may not survive, so no code goes out.
  {
    test_support::FlushSeam seam(0, EIO);
    std::vector<std::string> recipients = {"+4477001/TYPE=SMS::r"};
    (void)DeliverMMSMessage(recipients, 1, "+4930111", "+4930111", "", "127.0.0.1", "", 1, kPath, "id", 0, 0,
                            pdu.data(), pdu.size(), {}, nullptr, "", "");
  }
  EXPECT_TRUE(Texts().empty());
  EXPECT_TRUE(FilesUnder(data_.path() + "Q", ".held").empty());  // the text written ahead is gone too
  // No code can be claimed (the folder cannot be made): no record, no text.
  WriteFileText(data_.path() + "blocked", "a file");
  data_.PavoIni("PAVO", "MmsSmsDataDir", (data_.path() + "blocked/MMSSMS/").c_str());
  ASSERT_EQ(Deliver({"+4477002/TYPE=SMS::r"}, pdu), 1);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(PagesTest, CodeTextReachesTheQueueOnlyAfterItsPagesFlush) {
  // One text, and one long enough for three segments.
  Route("long", "SMSText=" + std::string(400, 'x') + " @@Code@@\r\n");
  Reload();
  const Bytes pdu = SendReq("x", {{kUtf8Text, "t.txt", "t"}});
  for (const auto& [route, files] : {std::pair{"r", 1u}, std::pair{"long", 3u}}) {
    SCOPED_TRACE(route);
    fs::remove_all(data_.path() + "Q");
    fs::remove_all(MmsSms());
    {
      test_support::FlushSeam seam(1);
      std::thread deliver([&] { Deliver({std::string("+4477001/TYPE=SMS::") + route}, pdu); });
      ASSERT_TRUE(seam.WaitEntered(1));
      // While the pages' sync runs, the text is written but no queue reader can take it.
      EXPECT_TRUE(FilesUnder(data_.path() + "Q", ".req").empty());
      EXPECT_EQ(FilesUnder(data_.path() + "Q", ".held").size(), files);
      EXPECT_EQ(FilesUnder(MmsSms(), ".INI").size(), 1u);
      seam.Release();
      deliver.join();
    }
    EXPECT_TRUE(FilesUnder(data_.path() + "Q", ".held").empty());
    const std::vector<std::string> queued = FilesUnder(data_.path() + "Q", ".req");
    ASSERT_EQ(queued.size(), files);
    for (const std::string& f : queued) EXPECT_EQ(f.substr(f.rfind('/') + 1, 4) == "SAR-", files > 1) << f;
    const std::vector<std::string> records = FilesUnder(MmsSms(), ".INI");
    ASSERT_EQ(records.size(), 1u);
    const std::string code = records[0].substr(records[0].size() - 16, 2) + records[0].substr(records[0].size() - 13, 2);
    if (files == 1) {
      EXPECT_NE(std::string(Texts()[0].Data).find("code number " + code + "."), std::string::npos);
    }
  }
}

TEST_F(PagesTest, TextsHeldByAStoppedRunAreQueuedOnlyForASurvivingRecord) {
  const Bytes pdu = SendReq("x", {{kUtf8Text, "t.txt", "t"}});
  ASSERT_EQ(Deliver({"+4477001234/TYPE=SMS::r"}, pdu), 1);
  const std::vector<std::string> records = FilesUnder(MmsSms(), "001234.INI");
  ASSERT_EQ(records.size(), 1u);
  const std::string code = records[0].substr(records[0].size() - 16, 2) + records[0].substr(records[0].size() - 13, 2);
  fs::remove_all(data_.path() + "Q");
  const std::string queue = GetQSubDirectory("MMSQ__");
  const std::string request = "[SMS]\r\nPhoneNumber=+4477001234\r\nData=code\r\n";
  struct Case {
    std::string name;     // as the stopped run left it
    std::string placed;   // what the queue holds for it afterwards ("" for nothing)
  };
  const std::vector<Case> cases = {
      {"0000AB01.req." + code + "001234.held", "0000AB01.req"},                  // its record survived
      {"SAR-447700-5-2-1.req." + code + "001234.held", "SAR-447700-5-2-1.req"},  // a segment likewise
      {"0000AB02.req." + code + "009999.held", ""},                              // no record: its pages may be lost
      {"0000AB03.req.12.held", ""},                                             // no code in the tag
      {"0000AB04.req." + code + "-----x.held", ""},
  };
  for (const Case& c : cases) WriteFileText(queue + c.name, request);
  // A name taken meanwhile is not replaced: the text takes a fresh one.
  WriteFileText(queue + "0000AB05.req", "another text");
  WriteFileText(queue + "0000AB05.req." + code + "001234.held", request);

  EXPECT_EQ(ReleaseHeldCodeTexts(), 3u);
  EXPECT_TRUE(FilesUnder(queue, ".held").empty());
  for (const Case& c : cases) {
    if (c.placed.empty()) continue;
    EXPECT_EQ(ReadFileText(queue + c.placed), request) << c.name;
  }
  EXPECT_EQ(ReadFileText(queue + "0000AB05.req"), "another text");
  size_t copies = 0;
  for (const std::string& f : FilesUnder(queue, ".req")) copies += ReadFileText(f) == request ? 1 : 0;
  EXPECT_EQ(copies, 3u);
  EXPECT_EQ(FilesUnder(queue, ".req").size(), 4u);
}

TEST_F(PagesTest, FromLineBySenderKind) {
  TARSK_NEED_PEERS(::peers::kXmllint, ::peers::kPython3);
  const struct {
    const char* sender;
    const char* display;
    const char* submitter;
    const char* shown;  // "" for no From line
  } cases[] = {
      {"", "", "", ""},
      {"+4930111", "", "", "+4930111"},
      {"", "", "VASP:shop", "VASP:shop"},
      {"+4930111", "Ann & Bob", "+4930111", "Ann & Bob (+4930111)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    fs::remove_all(MmsSms());
    ASSERT_EQ(Deliver({"+4477001/TYPE=SMS::r"}, SendReq("", {{kUtf8Text, "t.txt", "body"}}), c.sender, c.display,
                      c.submitter),
              1);
    const std::vector<std::string> pages = FilesUnder(MmsSms(), ".WML");
    ASSERT_EQ(pages.size(), 1u);
    const std::string stem = pages[0].substr(0, pages[0].size() - 4);
    for (const char* ext : {".WML", ".HTM"}) {
      CheckPage(stem + ext, {"body", "Multimedia Message"}, stem + "/", {"/", "close.gif"});
      const std::string page = ReadFileText(stem + ext);
      EXPECT_EQ(page.find("From:") != std::string::npos, *c.shown != '\0') << page;
      if (*c.shown != '\0') {
        EXPECT_NE(ReadPage(stem + ext).text.find(c.shown), std::string::npos);
      }
    }
  }
}

TEST_F(PagesTest, HostileInputStaysInItsTree) {
  TARSK_NEED_PEERS(::peers::kXmllint, ::peers::kPython3);
  const std::string inner = Image("30x20", "inner.jpg");
  const Bytes pdu = SendReq("x", {{kUtf8Text, "t.txt", "t"},
                                  {Text("application/vnd.oma.drm.message"), "../../evil.dm",
                                   DrmMessage("image/jpeg", inner, false, "../../x.jpg")}});
  // A number that is a path: its base name keeps to letters, digits, "+" and "-".
  ASSERT_EQ(Deliver({"../../x/TYPE=SMS::r"}, pdu), 1);
  for (const std::string& f : FilesUnder(data_.path(), "")) {
    for (const char* made : {"-----x", "x-1-small", "evil", "x.jpg", "x.WML"}) {
      if (fs::path(f).filename().string().find(made) != std::string::npos) {
        EXPECT_EQ(f.rfind(MmsSms(), 0), 0u) << f;
      }
    }
  }
  const fs::path above = fs::path(MmsSms()).parent_path().parent_path();
  for (const char* name : {"x", "x.jpg", "x.WML", "evil.dm"}) EXPECT_FALSE(fs::exists(above / name)) << name;
  const std::vector<std::string> pages = FilesUnder(MmsSms(), ".WML");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(fs::path(pages[0]).filename(), "-----x.WML");
  EXPECT_EQ(FilesUnder(MmsSms(), "x-1-small.jpg").size(), 1u);  // the inner name reduced to a file name
  const std::vector<SMSMessageRecord> texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  const std::string code = std::string(texts[0].Data).substr(std::string(texts[0].Data).size() - 5, 4);
  EXPECT_TRUE(fs::exists(MmsSms() + code.substr(0, 2) + "/" + code.substr(2, 2) + "/-----x.INI"));

  // Custom templates named by a path or by one of the message's own extensions: the standard pages serve.
  WriteFileText(Store() + "x.INI", "@@BEGINTEXT@@SECRET@@ENDTEXT@@@@BEGINCONTENT@@@@ENDCONTENT@@");
  WriteFileText(data_.path() + "secret.wml", "@@BEGINTEXT@@SECRET@@ENDTEXT@@@@BEGINCONTENT@@@@ENDCONTENT@@");
  for (const std::string name : {"../secret.wml", "x.INI"}) {
    SCOPED_TRACE(name);
    fs::remove_all(Store() + "20091231");
    EXPECT_FALSE(UsableWebTemplateName(name));
    ASSERT_EQ(Deliver({"+4477001/TYPE=WAPP:" + name}, pdu), 1);
    // The status file is the engine's own, not a page.
    const std::string status = ReadFileText(Store() + kPath + ".INI");
    EXPECT_NE(status.find("[Message]"), std::string::npos);
    EXPECT_EQ(status.find('<'), std::string::npos);
    EXPECT_TRUE(fs::exists(Store() + kPath + ".WML"));
    EXPECT_EQ(ReadFileText(Store() + kPath + ".WML").find("SECRET"), std::string::npos);
    EXPECT_EQ(ReadFileText(Store() + kPath + ".HTM").find("SECRET"), std::string::npos);
  }
}

TEST_F(PagesTest, PushPagesSharedWithTokensCustomTemplatesAndTheDirectWriter) {
  TARSK_NEED_PEERS(::peers::kXmllint, ::peers::kPython3);
  const Bytes pdu = SendReq("Hello", {{Text("application/smil"), "p.smil", "<smil/>"},
                                      {kJpeg, "pic.jpg", Image("120x90", "a.jpg")},
                                      {Text("video/3gpp"), "clip.3gp", "not a real video"},
                                      {kUtf8Text, "t.txt", "text & more"}});
  const std::string messageStem = Store() + kPath;
  const std::string linkRoot = Store();  // links are "/" + the store name + "/" + file

  // Two WAP push and one SMS push recipient: one pair of pages, the standard templates.
  ASSERT_EQ(Deliver({"+4477001/TYPE=WAPP", "+4477002/TYPE=WAPP", "+4477003/TYPE=SMSP"}, pdu, "", "", "VASP:shop"),
            1);
  CheckPage(messageStem + ".WML", {"text & more", "VASP:shop", "Hello"}, linkRoot);
  CheckPage(messageStem + ".HTM", {"text & more", "VASP:shop"}, linkRoot, {"/css/qivsms.css"});
  const std::string htm = ReadFileText(messageStem + ".HTM");
  EXPECT_NE(htm.find("<a href=\"/20091231/23/0A1B2C3D/pic.jpg\"><img src=\"/20091231/23/0A1B2C3D/pic-1-small.jpg\""),
            std::string::npos);
  EXPECT_NE(htm.find(">Download video clip.3gp</a>"), std::string::npos);
  EXPECT_NE(htm.find("width=320, user-scalable=yes"), std::string::npos);

  // A phone user's message without a sender: no From block in a template page.
  // Pages left under the same name (a message removed but not its pages) are replaced.
  fs::remove_all(Store() + "20091231");
  WriteFileText(messageStem + ".WML", "stale");
  WriteFileText(messageStem + ".HTM", "stale");
  ASSERT_EQ(Deliver({"+4477001/TYPE=WAPP"}, pdu, "", "", "+4930999"), 1);
  EXPECT_EQ(ReadFileText(messageStem + ".HTM").find("From:"), std::string::npos);
  EXPECT_NE(ReadFileText(messageStem + ".HTM").find("text &amp; more"), std::string::npos);
  EXPECT_NE(ReadFileText(messageStem + ".WML"), "stale");

  // A custom template of the store with a submission's token: N.xhtml and N.HTM from it.
  const std::string custom =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<page><h>@@SUBJECT@@</h>@@BEGINTEXT@@<t>@@TEXT@@</t>@@ENDTEXT@@"
      "@@BEGINCONTENT@@<c>@@CONTENTURL@@ @@CONTENTFILENAME@@</c>@@ENDCONTENT@@<f>@@Footer@@</f></page>\r\n";
  WriteFileText(Store() + "page.xhtml", custom);
  fs::remove_all(Store() + "20091231");
  ASSERT_EQ(Deliver({"+4477001/TYPE=WAPP:page.xhtml", "+4477002/TYPE=SMSP"}, pdu, "", "", "VASP:shop",
                    {"MMWAPTemplate-Footer=<i>foot</i>"}),
            1);
  for (const char* ext : {".xhtml", ".HTM"}) {
    const std::string page = ReadFileText(messageStem + ext);
    EXPECT_NE(page.find("<f><i>foot</i></f>"), std::string::npos) << ext;
    EXPECT_NE(page.find("<c>/20091231/23/0A1B2C3D/pic.jpg pic.jpg</c>"), std::string::npos) << page;
    CheckPage(messageStem + ext, {"text & more", "foot"}, linkRoot);
  }
  EXPECT_FALSE(fs::exists(messageStem + ".WML"));

  // Templates without markers: the direct WML writer (showing the submitter), an empty XHTML page.
  WriteFileText(Store() + "mmwap-template.wml", "<wml/>");
  WriteFileText(Store() + "mmwap-template.htm", "<html/>");
  fs::remove_all(Store() + "20091231");
  ASSERT_EQ(Deliver({"+4477001/TYPE=WAPP"}, pdu, "", "", "+4930999"), 1);
  CheckPage(messageStem + ".WML", {"text & more", "From: (+4930999)", "Subject: Hello", "Download image pic.jpg"},
            linkRoot);
  EXPECT_EQ(ReadFileText(messageStem + ".HTM"), "");
}

}  // namespace
