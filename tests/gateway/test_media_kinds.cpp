// The ring-tone, picture and EMS text kinds from request to queue files:
// uploads taken only from the request's own
// folder, conversion through Tarskr and the image tools (a converter that
// never ends is killed), the refusal pages, and a picture's bitmap, taken
// from the messages and turned back into an image by ImageMagick, equal to
// the source in black and white.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support/answer_text.h"
#include "codec/hex.h"
#include "gateway/web/convert_ring_tone.h"
#include "gateway/web/media_kinds.h"
#include "gateway/web/media_submission.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/run_program.h"
#include "shared/http/http_server_request.h"
#include "shared/image/image_tools.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/temp_folder.h"

namespace {

// A queue file's lines by key, and "" for the section line.
using Lines = std::map<std::string, std::string>;

// TARSK_BIN names the folder of built programs; without it, "bin" is taken relative to the working
// directory.
std::string Bin() {
  const char* bin = std::getenv("TARSK_BIN");
  return bin ? bin : "bin";
}

// Returns the file's bytes unchanged, or an empty string when the file cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Any path that stat can reach counts, whether it is a file or a folder.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Start settings are forgotten and then pinned to a fragment limit of 6 and binaryDCS F5;
// expectations such as dcs "F5" rely on this. The converter and image tools point at the built
// programs.
class MediaKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
    ForgetTarskStartSettings();
    TarskStartSettingsForTests().maxRingToneFragmentCount = 6;
    TarskStartSettingsForTests().binaryDCS = 0xF5;
    uploads_ = data_.path() + "uploads/";
    // mkdir must succeed, which holds only because the uploads folder is new for each test.
    ASSERT_EQ(::mkdir(uploads_.c_str(), 0700), 0);
    SetRingToneConverterForTests(Bin() + "/Tarskr", 0);
    SetImageToolsForTests(Bin() + "/ImageBin/", 0);
  }
  void TearDown() override {
    // Empty paths stop later tests from reaching these tools or the scripts written by a test.
    SetRingToneConverterForTests("", 0);
    SetImageToolsForTests("", 0);
    ForgetTarskStartSettings();
  }

  // Runs a kind on "GET /?<query>"; the answer's status line, or "" when the kind queued.
  std::string Run(void (*kind)(WebRequestContext&, SubmitParameters&), const std::string& query,
                  const std::string& caption = "", const std::string& account = "") {
    HttpServerRequest request;
    EXPECT_TRUE(request.Parse("GET /?" + query + " HTTP/1.0\r\n\r\n"));
    WebRequestContext context;
    context.request = &request;
    // Kinds resolve RingToneDataFile and PictureMessageDataFile names against this folder.
    context.uploadDirectory = uploads_;
    context.account = account;
    SubmitParameters parameters;
    // One recipient, so each message of a kind yields exactly one queue file.
    parameters.recipients = {"+447700900123"};
    parameters.body = caption;
    kind(context, parameters);
    // Kept even when the kind refuses, so tests can count queued messages.
    submitInfo_ = context.submitInfo;
    HttpAnswer answer;
    // No answer was set means the kind queued its messages instead of refusing.
    if (!context.TakeAnswer(answer)) return "";
    body_ = answer.body;
    head_ = test_support::HeaderLinesOf(answer);
    return test_support::StatusLineOf(answer);
  }

  // The queue files written since the last call, in name order; taken away.
  std::vector<Lines> TakeFiles() {
    // Walks the whole data folder, so queue files in any subfolder are found. Sorting puts segment
    // files in name order, which LongToneInSegmentsWithinTheLimits relies on for 0201 before 0202.
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_.path()))
      if (e.is_regular_file() && e.path().extension() == ".req") paths.push_back(e.path().string());
    std::sort(paths.begin(), paths.end());
    std::vector<Lines> files;
    for (const std::string& path : paths) {
      Lines lines;
      const std::string text = ReadAll(path);
      // Lines end at CR LF, and the last one may lack it; end + 2 then passes text.size() and ends
      // the loop. A line without '=' is stored under "", and the last such line wins.
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) lines[""] = line;
        else lines[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 2;
      }
      files.push_back(std::move(lines));
      // Each file is removed after reading, so the next call sees only new files.
      std::filesystem::remove(path);
    }
    return files;
  }

  void Upload(const std::string& name, const std::string& data) {
    std::ofstream(uploads_ + name, std::ios::binary) << data;
  }

  std::string Tool(const char* name) { return Bin() + "/ImageBin/" + name; }

  test_support::TempFolder data_{"media-kinds"};
  std::string uploads_, body_;
  std::vector<std::string> submitInfo_;
  std::vector<std::string> head_;
};

const char kTune[] = "Tune:d=4,o=5,b=100:8c6,8p,4.e,a4,16g#5,2f.";

// Nokia output gives binary data with a UDH and the fixture's dcs F5. NokiaSCKL gives text with a
// prefix and dcs 00. EMS puts the melody in the UDH and writes no Data.
TEST_F(MediaKinds, RingToneFromAnUploadThroughTheConverter) {
  Upload("tone.txt", kTune);
  EXPECT_EQ(Run(SubmitRingTone, "RingToneDataFile=tone.txt&RingToneOut=Nokia"), "");
  // The upload is consumed: it is gone once the message is queued.
  EXPECT_FALSE(Exists(uploads_ + "tone.txt"));  // read whole, then deleted
  std::vector<Lines> files = TakeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0][""], "[SMS]");
  EXPECT_EQ(files[0]["PhoneNumber"], "+447700900123");
  EXPECT_EQ(files[0]["UDH"], "06050415811581");
  EXPECT_TRUE(files[0]["Data"].starts_with("024A3A")) << files[0]["Data"];
  EXPECT_EQ(files[0]["pid"], "00");
  EXPECT_EQ(files[0]["dcs"], "F5");
  EXPECT_EQ(files[0]["Binary"], "1");
  EXPECT_EQ(submitInfo_.size(), 1u);

  EXPECT_EQ(Run(SubmitRingTone, std::string("RingToneDataText=") + kTune + "&RingToneOut=NokiaSCKL"), "");
  files = TakeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0]["Data"].starts_with("//SCKL1581 024A3A"));
  EXPECT_EQ(files[0].count("UDH"), 0u);
  EXPECT_EQ(files[0].count("Binary"), 0u);
  EXPECT_EQ(files[0]["dcs"], "00");

  EXPECT_EQ(Run(SubmitRingTone, std::string("RingToneDataText=") + kTune + "&RingToneOut=EMS"), "");
  files = TakeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["UDH"].substr(2, 2), "0C");
  // The melody is searched for as upper-case hex inside the UDH.
  EXPECT_NE(files[0]["UDH"].find(UpperHex(std::string_view("MELODY:*5c3r3e2.*3a2#g4f1.\r\n"))), std::string::npos);
  EXPECT_EQ(files[0].count("Data"), 0u);
}

// A tone of more than 133 octets: two segment files, refused above the
// fragment limit and by the account's quota for recipients times messages.
TEST_F(MediaKinds, LongToneInSegmentsWithinTheLimits) {
  // 120 notes at 12 bits each are 1440 bits, or 180 octets. That is more than one segment's 133,
  // so the tone needs two files. pop_back drops the final comma.
  std::string tone = "Long:d=8,o=5,b=125:";
  for (int i = 0; i < 120; ++i) tone += i % 2 ? "c," : "16d#.,";  // 12 bits a note
  tone.pop_back();
  EXPECT_EQ(Run(SubmitRingTone, "RingToneDataText=" + tone + "&RingToneOut=Nokia"), "");
  std::vector<Lines> files = TakeFiles();
  ASSERT_EQ(files.size(), 2u);
  // The first 18 hex digits are fixed. The next two vary between requests and are skipped, and the
  // last octet numbers the file: 01, then 02.
  EXPECT_EQ(files[0]["UDH"].substr(0, 18), "0B0504158115810003");
  EXPECT_EQ(files[0]["UDH"].substr(20), "0201");
  EXPECT_EQ(files[1]["UDH"].substr(20), "0202");
  // 256 hex digits are the first segment's 128 octets of data.
  EXPECT_EQ(files[0]["Data"].size(), 256u);
  EXPECT_EQ(submitInfo_.size(), 2u);

  // With a limit of 1, the two-fragment tone is refused. The limit is restored so the quota check
  // below reaches its own refusal.
  TarskStartSettingsForTests().maxRingToneFragmentCount = 1;
  EXPECT_EQ(Run(SubmitRingTone, "RingToneDataText=" + tone + "&RingToneOut=Nokia"), "HTTP/1.0 400 Bad Request");
  EXPECT_NE(body_.find("<H1>\r\nRingtone is too large for selected output format\r\n</H1>"), std::string::npos);
  TarskStartSettingsForTests().maxRingToneFragmentCount = 6;

  // One message a day for account "acct" cannot cover two segments to one recipient, so nothing is
  // queued. Resetting to 0 returns to the default.
  TarskStartSettingsForTests().defaultMsgLimitPerDay = 1;
  TarskStartSettingsForTests().defaultMsgLimitPerMonth = 100;
  EXPECT_EQ(Run(SubmitRingTone, "RingToneDataText=" + tone + "&RingToneOut=Nokia", "", "acct"),
            "HTTP/1.0 403 Forbidden");
  EXPECT_NE(body_.find("Message Quota Exceeded"), std::string::npos);
  EXPECT_TRUE(TakeFiles().empty());
  TarskStartSettingsForTests().defaultMsgLimitPerDay = 0;
}

// Two requests at once with tones of the same name each send their own tone.
TEST_F(MediaKinds, ParallelTonesOfOneNameStayApart) {
  // Each tone is first sent alone to record its expected Data. Then both run at once, and each
  // file's recipient, "0" or "1", tells which tone it must carry.
  const std::string tones[2] = {"Tune:d=4,o=5,b=100:c,d,e", "Tune:d=4,o=5,b=100:g,a,b"};
  std::string alone[2];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Run(SubmitRingTone, "RingToneDataText=" + tones[i] + "&RingToneOut=Nokia"), "");
    alone[i] = TakeFiles().at(0)["Data"];
  }
  ASSERT_NE(alone[0], alone[1]);
  auto submit = [this, &tones](int i) {
    HttpServerRequest request;
    ASSERT_TRUE(request.Parse("GET /?RingToneDataText=" + tones[i] + "&RingToneOut=Nokia HTTP/1.0\r\n\r\n"));
    WebRequestContext context;
    context.request = &request;
    SubmitParameters parameters;
    parameters.recipients = {std::to_string(i)};
    SubmitRingTone(context, parameters);
    // No answer means the kind queued its message.
    EXPECT_FALSE(context.answered());
  };
  std::thread first(submit, 0), second(submit, 1);
  first.join();
  second.join();
  for (Lines& file : TakeFiles()) EXPECT_EQ(file["Data"], alone[std::stoi(file["PhoneNumber"])]);
}

// Traversal, a bare "..", an encoded absolute path and backslash separators all get the same page
// as unreadable data. The file outside stays unchanged and nothing is queued.
TEST_F(MediaKinds, AFileNameOutsideTheUploadsReadsAndDeletesNothing) {
  const std::string outside = data_.path() + "x";
  std::ofstream(outside) << kTune;
  for (const char* name : {"../x", "..", "%2Fetc%2Fpasswd", "a\\..\\x"}) {
    EXPECT_EQ(Run(SubmitRingTone, std::string("RingToneDataFile=") + name + "&RingToneOut=EMS"),
              "HTTP/1.0 400 Bad Request")
        << name;
    EXPECT_EQ(body_, "<HTML><HEAD><TITLE>\r\nInvalid Ring Tone Data\r\n</TITLE></HEAD><BODY><H1>\r\nError:  Unable "
                     "to determine format of ring tone data\r\n</H1>\r\n</BODY></HTML>\r\n");
  }
  EXPECT_EQ(ReadAll(outside), kTune);
  EXPECT_TRUE(TakeFiles().empty());
  // head_ holds the headers of the last refusal, sent with every refusal page.
  EXPECT_EQ(head_, (std::vector<std::string>{"Content-type: text/html", "Expires: Tue, 01 Jan 1980 1:00:00 GMT",
                                             "Cache-Control: no-cache"}));
}

TEST_F(MediaKinds, AConverterThatNeverEndsIsKilled) {
  const std::string stuck = data_.path() + "stuck.sh";
  // exec replaces the shell with sleep, so the process killed on time-out is the one still
  // running.
  std::ofstream(stuck) << "#!/bin/sh\nexec sleep 60\n";
  ::chmod(stuck.c_str(), 0700);
  SetRingToneConverterForTests(stuck, 1);
  EXPECT_EQ(Run(SubmitRingTone, std::string("RingToneDataText=") + kTune + "&RingToneOut=Nokia"),
            "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(body_, "<HTML><HEAD><TITLE>\r\nRingtone conversion failed\r\n</TITLE></HEAD><BODY><H1>\r\nRingtone "
                   "conversion failed\r\n</H1>\r\nRingtone conversion failed\r\n</BODY></HTML>\r\n");
  EXPECT_TRUE(TakeFiles().empty());
  // A converter that ends with an empty output counts as converted.
  const std::string silent = data_.path() + "silent.sh";
  std::ofstream(silent) << "#!/bin/sh\nexit 0\n";
  ::chmod(silent.c_str(), 0700);
  // An empty output with exit status 0 is queued as a message with an empty Data line.
  SetRingToneConverterForTests(silent, 1);
  EXPECT_EQ(Run(SubmitRingTone, std::string("RingToneDataText=") + kTune + "&RingToneOut=Nokia"), "");
  const std::vector<Lines> files = TakeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].at("Data"), "");
}

// Without an output key, a ring tone or picture goes to the multimedia kind, which answers 500
// because no centre runs. Data that no picture format matches gets 400.
TEST_F(MediaKinds, MultimediaOutputsGoToTheMultimediaKind) {
  // No centre runs beside the tests: the multimedia kind answers.
  EXPECT_EQ(Run(SubmitRingTone, std::string("RingToneDataText=") + kTune), "HTTP/1.0 500 Internal Error");
  EXPECT_NE(body_.find("PAVO Service Not Active"), std::string::npos) << body_;
  EXPECT_EQ(Run(SubmitPictureMessage, "PictureMessageDataText=474946383961"), "HTTP/1.0 500 Internal Error");
  EXPECT_NE(body_.find("PAVO Service Not Active"), std::string::npos) << body_;
  EXPECT_EQ(Run(SubmitPictureMessage, "PictureMessageDataText=00112233&PictureMessageOut=EMS"),
            "HTTP/1.0 400 Bad Request");
  EXPECT_NE(body_.find("Error:  Unable to determine format of image data"), std::string::npos);
}

// A picture made by ImageMagick, sent as EMS with a caption that cuts it into
// strips; the strips put together again and written as an OTA bitmap come
// back through ImageMagick as the source in black and white.
TEST_F(MediaKinds, EMSPictureRoundTripsThroughImageMagick) {
  const std::string source = uploads_ + "photo.final.png";
  // A 72 × 14 white image with a black rectangle and two black corner points. The points test the
  // first and last pixels.
  ASSERT_TRUE(RunProgram({Tool("convert"), "-size", "72x14", "xc:white", "-fill", "black", "-draw",
                          "rectangle 3,2 40,9", "-draw", "point 71,13", "-draw", "point 0,0", "png:" + source})
                  .finished);
  // The monochrome PBM of the source is what the round trip must reproduce.
  const RunResult expected = RunProgram({Tool("convert"), "png:" + source, "-monochrome", "pbm:-"});
  ASSERT_TRUE(expected.finished);

  EXPECT_EQ(Run(SubmitPictureMessage, "PictureMessageDataFile=photo.final.png&PictureMessageOut=EMS",
                "Twenty characters!!!"),
            "");
  std::vector<Lines> files = TakeFiles();
  ASSERT_EQ(files.size(), 2u);
  // 72 columns / 8 = 9 octets a row, times 14 rows.
  std::vector<uint8_t> picture(9 * 14);
  unsigned from = 0;
  for (Lines& m : files) {
    EXPECT_EQ(m["dcs"], "00");
    EXPECT_EQ(m["Binary"], "1");
    EXPECT_EQ(m["Data"].empty(), from != 0);  // the caption goes with the first strip
    const std::vector<uint8_t> udh = OctetsFromHex(m["UDH"]);
    const size_t at = from == 0 ? 9 : 6;  // after concatenation (and the count)
    ASSERT_EQ(udh.at(at), 0x12);
    // The column count sits 3 octets after the element, the row count 4 after, and pixel octets
    // start 5 after, row by row.
    const unsigned cols = udh.at(at + 3), rows = udh.at(at + 4);
    for (unsigned row = 0; row < rows; ++row)
      for (unsigned c = 0; c < cols; ++c) picture.at(row * 9 + from + c) = udh.at(at + 5 + row * cols + c);
    from += cols;
  }
  // The strips together must cover all 9 octets of the width.
  ASSERT_EQ(from, 9u);
  // A four-octet header goes in front of the 126 picture octets before ImageMagick reads them as
  // OTB.
  std::string otb = std::string("\x00\x48\x0E\x01", 4) + std::string(picture.begin(), picture.end());
  const std::string otbPath = data_.path() + "back.otb";
  std::ofstream(otbPath, std::ios::binary) << otb;
  const RunResult back = RunProgram({Tool("convert"), "otb:" + otbPath, "pbm:-"});
  ASSERT_TRUE(back.finished);
  EXPECT_EQ(back.output, expected.output);
}

// A width of 100 is not a multiple of 8, so the picture is refused for Nokia output.
TEST_F(MediaKinds, PictureSizeRefusals) {
  const std::string wide = uploads_ + "wide.png";
  ASSERT_TRUE(RunProgram({Tool("convert"), "-size", "100x8", "xc:black", "png:" + wide}).finished);
  EXPECT_EQ(Run(SubmitPictureMessage, "PictureMessageDataFile=wide.png&PictureMessageOut=Nokia"),
            "HTTP/1.0 400 Bad Request");
  EXPECT_NE(body_.find("<H1>\r\nPicture images must have a width size that is a multiple of 8 (example: 8, 16, 24, "
                       "32, 40, etc.)\r\n</H1>"),
            std::string::npos)
      << body_;

  // A PNG whose header claims 8,000 x 8,000 pixels: refused before convert
  // runs (convert here only leaves a mark).
  const std::string tools = data_.path() + "tools/";
  ASSERT_EQ(::mkdir(tools.c_str(), 0700), 0);
  // The real identify is linked so the size check can read the header. The fake convert only
  // creates a mark file.
  ASSERT_EQ(::symlink(Tool("identify").c_str(), (tools + "identify").c_str()), 0);
  std::ofstream(tools + "convert") << "#!/bin/sh\ntouch " << data_.path() << "convert-ran\n";
  ::chmod((tools + "convert").c_str(), 0700);
  SetImageToolsForTests(tools, 0);
  const std::vector<uint8_t> claim = OctetsFromHex(
      "89504E470D0A1A0A0000000D4948445200001F4000001F4001000000002E8A90590000001149444154789C63601805A3"
      "60140C7B000003E9000175C4D3050000000049454E44AE426082");
  Upload("claim.png", std::string(claim.begin(), claim.end()));
  EXPECT_EQ(Run(SubmitPictureMessage, "PictureMessageDataFile=claim.png&PictureMessageOut=EMS"),
            "HTTP/1.0 400 Bad Request");
  EXPECT_NE(body_.find("<H1>\r\nPicture is too large for selected output format\r\n</H1>"), std::string::npos) << body_;
  // The missing mark shows the refusal came before convert ran.
  EXPECT_FALSE(Exists(data_.path() + "convert-ran"));
}

// Markup is sent as binary with a UDH, and plain text stays text with Binary 0 and no UDH. The two
// percent-encoded characters come out as 8 hex digits, four per character, with dcs 08.
TEST_F(MediaKinds, EMSTextHandsItsMessagesOver) {
  EXPECT_EQ(Run(SubmitEMSText, "EMSText=%3Cb%3EHello%3C%2Fb%3E"), "");
  std::vector<Lines> files = TakeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["UDH"], "050A03000510");
  EXPECT_EQ(files[0]["Binary"], "1");
  EXPECT_EQ(Run(SubmitEMSText, "EMSText=Hello"), "");
  files = TakeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["Data"], "Hello");
  EXPECT_EQ(files[0]["Binary"], "0");
  EXPECT_EQ(files[0].count("UDH"), 0u);
  EXPECT_EQ(Run(SubmitEMSText, "EMSText=%CE%B1%CE%B2"), "");
  files = TakeFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["dcs"], "08");
  EXPECT_EQ(files[0]["Data"], "03B103B2");
}

}  // namespace
