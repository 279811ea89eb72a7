// Tests of the code-page conversions and character-set names
// (the code_pages module), checked against Python's codecs.
#include "shared/encoding/code_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/text/text_util.h"
#include "tests/test_support/python_peer_util.h"

namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

const std::vector<std::string> kSamples = {
    "plain ASCII 0123 ~[]{}",
    "caf\xC3\xA9 \xC3\xA0 la cr\xC3\xA8me 5 \xE2\x80\x9Cquoted\xE2\x80\x9D",
    "\xC5\xA0koda \xC5\x81\xC3\xB3" "d\xC5\xBA \xC5\x90",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
    "\xCE\x94\xCE\xB5\xCE\xBB\xCF\x84\xCE\xB1 \xCE\xA9",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
    "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
    "\xC4\x9E\xC3\xBC\xC5\x9F \xC4\xB1",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
    "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95",
    "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB8\xAC\xE8\xA9\xA6",
    "emoji \xF0\x9F\x98\x80 end",
};
const std::vector<unsigned> kCodePages = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 932, 936, 950};
// Where the tables of iconv and Python differ the sample is left out of the
// comparison: iconv's 950 lacks the Cyrillic and kana rows that Python's has.
bool Compared(unsigned codePage, const std::string& sample) {
  return !(codePage == 950 && (sample.rfind("\xD0\x9F", 0) == 0 || sample.rfind("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3", 0) == 0));
}

// The script gets the code pages joined by "," and then every sample in
// hexadecimal; it answers one line per code page and sample, in that order.
std::vector<std::string> RunPythonOverSamples(const std::string& script) {
  std::string pages;
  for (unsigned cp : kCodePages) pages += (pages.empty() ? "" : ",") + std::to_string(cp);
  std::vector<std::string> args = {pages};
  for (const auto& s : kSamples) args.push_back(ToHex(s));
  return RunPython(script, args);
}

TEST(CodePages, EncodingAgreesWithPython) {
  // Python with each character it cannot encode written as "-".
  const std::string script =
      "import sys, codecs\n"
      "codecs.register_error(\"dash\", lambda e: (\"-\" * (e.end - e.start), e.end))\n"
      "texts = [bytes.fromhex(a).decode(\"utf-8\") for a in sys.argv[2:]]\n"
      "for cp in sys.argv[1].split(\",\"):\n"
      "  for t in texts: print(t.encode(\"cp\" + cp, \"dash\").hex())";
  const auto expected = RunPythonOverSamples(script);
  ASSERT_EQ(expected.size(), kCodePages.size() * kSamples.size()) << "python3 did not answer";
  size_t line = 0;
  for (unsigned cp : kCodePages)
    for (const auto& sample : kSamples) {
      const auto local = UTF8ToLocalString(sample, cp);
      ASSERT_TRUE(local.has_value()) << cp;
      if (Compared(cp, sample)) {
        EXPECT_EQ(ToHex(*local), expected[line]) << "code page " << cp << ": " << sample;
      }
      ++line;
    }
}

TEST(CodePages, DecodingAgreesWithPython) {
  const std::string script =
      "import sys\n"
      "for cp in sys.argv[1].split(\",\"):\n"
      "  for a in sys.argv[2:]:\n"
      "    t = bytes.fromhex(a).decode(\"utf-8\")\n"
      "    b = t.encode(\"cp\" + cp, \"ignore\")\n"
      "    print(b.hex() + \" \" + b.decode(\"cp\" + cp).encode(\"utf-8\").hex())";
  const auto expected = RunPythonOverSamples(script);
  ASSERT_EQ(expected.size(), kCodePages.size() * kSamples.size()) << "python3 did not answer";
  size_t line = 0;
  for (unsigned cp : kCodePages)
    for (size_t i = 0; i < kSamples.size(); ++i, ++line) {
      if (!Compared(cp, kSamples[i])) continue;
      const auto blank = expected[line].find(' ');
      ASSERT_NE(blank, std::string::npos);
      const std::string local = FromHex(expected[line].substr(0, blank));
      EXPECT_EQ(ToHex(ConvertToUTF8(local, cp)), expected[line].substr(blank + 1)) << "code page " << cp;
      std::vector<char> area(local.size() * 4 + 16);
      local.copy(area.data(), local.size());
      const size_t length = ConvertToUTF8(area.data(), area.size(), cp);
      EXPECT_EQ(ToHex(std::string(area.data(), length)), expected[line].substr(blank + 1)) << "code page " << cp;
    }
}

TEST(CodePages, EuroSign) {
  struct Case {
    unsigned codePage;
    std::string bytes;
  };
  // 932 has no euro sign; 936 has it at 0x80 as Windows does.
  const std::vector<Case> cases = {{1250, "\x80"}, {1251, "\x88"}, {1252, "\x80"}, {1253, "\x80"}, {1254, "\x80"},
                                   {1255, "\x80"}, {1256, "\x80"}, {1257, "\x80"}, {932, "-"}, {936, "\x80"},
                                   {950, "\xA3\xE1"}, {65001, "\xE2\x82\xAC"}};
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8ToLocalString("\xE2\x82\xAC", c.codePage).value_or("?"), c.bytes) << c.codePage;
    if (c.bytes != "-") {
      EXPECT_EQ(ConvertToUTF8(c.bytes, c.codePage), "\xE2\x82\xAC") << c.codePage;
    }
  }
}

TEST(CodePages, Windows1252BothWays) {
  EXPECT_EQ(UTF8ToWindows1252("\xE2\x82\xAC \xC3\xA9 \xC4\x80 \xF0\x9F\x98\x80"), "\x80 \xE9 - -");
  EXPECT_EQ(Windows1252ToUTF8("\x80\xE9\x92"), "\xE2\x82\xAC\xC3\xA9\xE2\x80\x99");
  EXPECT_EQ(Windows1252ToUTF8("a\x81" "b"), "a-b");  // unassigned byte

  char text[32] = "caf\xC3\xA9 \xE2\x82\xAC";
  EXPECT_EQ(UTF8ToWindows1252(text, sizeof text), 7u);  // bytes written with the NUL
  EXPECT_STREQ(text, "caf\xE9 \x80");
  EXPECT_EQ(Windows1252ToUTF8(text, sizeof text), 9u);
  EXPECT_STREQ(text, "caf\xC3\xA9 \xE2\x82\xAC");

  // In place, the UTF-8 form stops while 8 bytes of room are left.
  char small[8] = "\xE9\xE9\xE9";
  EXPECT_EQ(Windows1252ToUTF8(small, sizeof small), 2u);
  EXPECT_STREQ(small, "\xC3\xA9");
  EXPECT_EQ(UTF8ToWindows1252(nullptr, 0), 0u);

  // A caption that survives the round trip unchanged.
  const std::string caption = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
  EXPECT_EQ(Windows1252ToUTF8(UTF8ToWindows1252(caption)), caption);
}

TEST(CodePages, LocalStringSpecialsAndFailures) {
  const auto arabic = UTF8ToLocalString("\xD9\xA3\xD9\xA4 \xD8\xB3", 1256);  // three, four, seen
  ASSERT_TRUE(arabic.has_value());
  EXPECT_EQ(*arabic, "34 \xD3");

  char text[16] = "caf\xC3\xA9";
  EXPECT_FALSE(UTF8ToLocalString(text, sizeof text, 12345));  // no such code page
  EXPECT_STREQ(text, "caf\xC3\xA9");
  EXPECT_FALSE(UTF8ToLocalString("x", 12345).has_value());

  // ISO-2022-JP needs escape sequences and outgrows the area: left as it was.
  char japanese[8] = "\xE6\x97\xA5";
  EXPECT_FALSE(UTF8ToLocalString(japanese, sizeof japanese, 50220));
  EXPECT_STREQ(japanese, "\xE6\x97\xA5");
  const auto jis = UTF8ToLocalString("\xE6\x97\xA5" "a", 50220);
  ASSERT_TRUE(jis.has_value());
  EXPECT_EQ(*jis, "\x1B$BF|\x1B(Ba");  // back in ASCII before the "a" and at the end

  char sjis[16] = "\xE6\x97\xA5\xE6\x9C\xAC";
  EXPECT_TRUE(UTF8ToLocalString(sjis, sizeof sjis, 932));
  EXPECT_STREQ(sjis, "\x93\xFA\x96\x7B");

  // Unknown code page: ConvertToUTF8 leaves the text alone.
  char latin[16] = "caf\xE9";
  EXPECT_EQ(ConvertToUTF8(latin, sizeof latin, 12345), 4u);
  EXPECT_STREQ(latin, "caf\xE9");
  EXPECT_EQ(ConvertToUTF8(std::string(20000, 'a'), 1251).size(), kWideWorkValues);
  EXPECT_EQ(Windows1252ToUTF8(std::string(9000, 'a')).size(), 8192u);
}

TEST(CharsetToCodePage, BuiltInTableThenDatabase) {
  struct Case {
    std::string name;
    unsigned codePage;
  };
  const std::vector<Case> cases = {
      {"ISO-8859-1", 1252}, {"us-ascii", 1252}, {"Shift_JIS", 932}, {"shift-jis", 932}, {"big-5", 950},
      {"BIG5", 950},        {"gbk", 936},       {"GB2312-80", 936}, {"iso-8859-2", 1250}, {"iso-8859-4", 1257},
      {"iso-8859-5", 1251}, {"iso-8859-6", 1256}, {"iso-8859-7", 1253}, {"iso-8859-8", 1255},
      {"iso-8859-9", 1254},
      {"ascii", 1252},          // ends a table name
      {"8859-7", 1253},         // likewise
      {"utf-8", 65001},         // from the database
      {"UTF8", 65001},          // an alias there
      {"latin1", 1252},         // alias of iso-8859-1
      {"windows-1251", 1251},
      {"koi8-r", 20866},
      {"x-unknown", 0},
      {"", 0},
      {std::string(600, 'a'), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetToCodePage(c.name), c.codePage) << c.name;
  // Every code page the names give is one iconv can convert.
  for (const char* name : {"utf-8", "koi8-r", "koi8-u", "euc-jp", "iso-2022-jp", "gb18030", "euc-kr",
                           "iso-8859-15", "iso-8859-3", "windows-874", "ibm866", "utf-7"}) {
    const unsigned cp = CharsetToCodePage(name);
    ASSERT_NE(cp, 0u) << name;
    EXPECT_TRUE(UTF8ToLocalString("abc", cp).has_value()) << name;
  }
  EXPECT_EQ(CodePageIconvName(1252), "CP1252");
  EXPECT_EQ(CodePageIconvName(65001), "UTF-8");
}

TEST(CharsetNames, EveryNameOnceAndEachKnown) {
  const std::vector<std::string> names = CharsetNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "iso-8859-1");  // the built-in table comes first
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_NE(CharsetToCodePage(names[i]), 0u) << names[i];
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_FALSE(TextEqualsNoCase(names[i], names[j])) << names[i];
  }
  for (const char* name : {"utf-8", "us-ascii", "koi8-r", "shift_jis"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

}  // namespace
