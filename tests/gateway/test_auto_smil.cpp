// The automatic SMIL presentation: slides by the parts' kinds and order,
// durations, the old format, a head of the operator's, DRM-packaged names,
// names that need escaping (checked by xmllint), and the file beside the
// header file with its part line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gateway/web/auto_smil.h"
#include "shared/settings/pavo_settings.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"
#include "tests/test_support/peers.h"

namespace {

// One content-location header line. A ";type" suffix after the name sets the part's kind; without
// one the kind comes from the extension.
std::string Location(const std::string& value) { return "X-QivMMS-Content-Location: " + value + "\r\n"; }

// The default head: an Image region that fits by "meet" and a scrolling Text region.
const std::string kHead =
    "<smil>\r\n<head>\r\n<layout>\r\n"
    "<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
    "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n"
    "</layout>\r\n</head>\r\n<body>\r\n";
const std::string kTail = "</body>\r\n</smil>\r\n";

TEST(AutoSmil, SlidesFollowThePartsKindsAndOrder) {
  // The defaults give text slides 3s, image and audio-only slides 5s, and video slides 11s.
  const PavoSettings settings;  // the defaults: 3s, 5s, 11s
  struct Case {
    const char* name;
    std::string header;
    std::string body;
  };
  // An audio part joins the slide before it if that slide has no audio yet. A "DL\" prefix is
  // dropped from the src. Header names match regardless of case and surrounding spaces, and the
  // same text inside a Subject is ignored. SMIL parts are skipped. A ".DM" name takes its kind
  // from the extension before it, and an unknown kind becomes a ref in the Image region.
  const Case cases[] = {
      {"text, image, audio: the text alone, then the image with the audio",
       "X-MMS-Message-type: m-send-req\r\n" + Location("0001.txt;text/plain;charset=utf-8") +
           Location("DL\\photo.jpg") + Location("DL\\tune.amr;audio/amr"),
       "<par dur=\"3s\">\r\n<text src=\"0001.txt\" region=\"Text\"/>\r\n</par>\r\n"
       "<par dur=\"5s\">\r\n<img src=\"photo.jpg\" region=\"Image\"/>\r\n<audio src=\"tune.amr\"/>\r\n</par>\r\n"},
      {"image, text, audio, audio: the second audio alone in a slide of the image duration",
       Location("a.gif") + Location("b.txt") + Location("c.amr;audio/amr") + Location("d.amr;audio/amr"),
       "<par dur=\"5s\">\r\n<img src=\"a.gif\" region=\"Image\"/>\r\n</par>\r\n"
       "<par dur=\"3s\">\r\n<text src=\"b.txt\" region=\"Text\"/>\r\n<audio src=\"c.amr\"/>\r\n</par>\r\n"
       "<par dur=\"5s\">\r\n<audio src=\"d.amr\"/>\r\n</par>\r\n"},
      {"video and other parts; a DRM package typed by the extension before .dm; SMIL lines skipped",
       Location("v.3gp;video/3gpp") + Location("x.JPG.DM") + Location("s.smil;application/smil") +
           "x-qivmms-content-location:   r.bin\r\nSubject: X-QivMMS-Content-Location: no.gif\r\n",
       "<par dur=\"11s\">\r\n<video src=\"v.3gp\" region=\"Image\"/>\r\n</par>\r\n"
       "<par dur=\"5s\">\r\n<img src=\"x.JPG.DM\" region=\"Image\"/>\r\n</par>\r\n"
       "<par dur=\"5s\">\r\n<ref src=\"r.bin\" region=\"Image\"/>\r\n</par>\r\n"},
      {"no parts: an empty body", "Subject: none\r\n", ""},
  };
  // Each expected presentation is the default head, the case's slides, then the tail.
  for (const Case& c : cases) EXPECT_EQ(AutoSmilText(c.header, settings), kHead + c.body + kTail) << c.name;
}

// The duration settings replace the whole opening par tag for their kind.
TEST(AutoSmil, SettingsShapeThePresentation) {
  const std::string parts = Location("t.txt") + Location("i.gif") + Location("v.mp4;video/mp4");
  PavoSettings durations;
  durations.eMailAutoSmilParDurText = "<par dur=\"4s\">";
  durations.eMailAutoSmilParDurImage = "<par dur=\"4s\">";
  durations.eMailAutoSmilParDurVideo = "<par dur=\"10s\">";
  EXPECT_EQ(AutoSmilText(parts, durations),
            kHead +
                "<par dur=\"4s\">\r\n<text src=\"t.txt\" region=\"Text\"/>\r\n</par>\r\n"
                "<par dur=\"4s\">\r\n<img src=\"i.gif\" region=\"Image\"/>\r\n</par>\r\n"
                "<par dur=\"10s\">\r\n<video src=\"v.mp4\" region=\"Image\"/>\r\n</par>\r\n" +
                kTail);
  // The old format drops the head, even a configured one, and the region attributes, but keeps the
  // default durations.
  PavoSettings old;
  old.eMailAutoSmilOldFormat = true;
  old.eMailAutoSmilHeader = "<head>ignored</head>\r\n";
  EXPECT_EQ(AutoSmilText(parts, old),
            "<smil>\r\n<body>\r\n"
            "<par dur=\"3s\">\r\n<text src=\"t.txt\"/>\r\n</par>\r\n"
            "<par dur=\"5s\">\r\n<img src=\"i.gif\"/>\r\n</par>\r\n"
            "<par dur=\"11s\">\r\n<video src=\"v.mp4\"/>\r\n</par>\r\n" +
                kTail);
  PavoSettings own;
  own.eMailAutoSmilHeader = "<head><layout/></head>\r\n";
  // A configured header replaces the default head between <smil> and <body>.
  EXPECT_TRUE(AutoSmilText(Location("i.gif"), own).starts_with("<smil>\r\n<head><layout/></head>\r\n<body>\r\n"));
}

// AddAutoSmil writes NAME.smil beside NAME.hdr and appends a content-location line for it, typed
// application/smil with charset utf-8, to the header.
TEST(AutoSmil, FileBesideTheHeaderIsWellFormedWhateverThePartNames) {
  test_support::TempFolder folder("auto-smil");
  const std::string header = folder.path() + "0000ABCD.hdr";
  // The names carry quotes, an ampersand, angle brackets and an apostrophe, all of which must be
  // escaped in XML attributes.
  const std::string text = "X-MMS-Message-type: m-send-req\r\n" + Location("say \"hi\" & <bye>.txt;text/plain") +
                           Location("DL\\it's.gif");
  std::ofstream(header, std::ios::binary) << text;
  ASSERT_TRUE(AddAutoSmil(header, PavoSettings{}));
  std::ifstream in(header, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            text + "X-QivMMS-Content-Location: 0000ABCD.smil;application/smil;charset=utf-8\r\n");
  const std::string smil = folder.path() + "0000ABCD.smil";
  std::ifstream s(smil, std::ios::binary);
  const std::string presentation(std::istreambuf_iterator<char>(s), {});
  EXPECT_NE(presentation.find("<text src=\"say &quot;hi&quot; &amp; &lt;bye&gt;.txt\""), std::string::npos);
  // Runs only where xmllint is available. Parsing proves the file is well formed, and the count
  // must be 2, one par for each part.
  if (peers::Use({peers::kXmllint})) {
    int status = -1;
    std::string out = RunCommand("xmllint --xpath 'count(//par)' " + smil + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(out, "2");
  }
  // Without a header file nothing is made.
  EXPECT_FALSE(AddAutoSmil(folder.path() + "none.hdr", PavoSettings{}));
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "none.smil"));
}

}  // namespace
