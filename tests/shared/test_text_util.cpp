// Tests of the small text routines: yes/no settings, blanks, hex digits, the
// case-insensitive search with its "@@" marker rule, bounded appends, lists,
// comparisons, host/URL/file-name texts, dotted addresses, quote stripping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/text_util.h"

TEST(IsYes, Table) {
  // yes: the services' reading; config: the configuration program's, where "On" is not yes.
  struct Case { const char* text; int yes; int config; } cases[] = {
      {"yes", 1, 1}, {"Y", 1, 1}, {"y", 1, 1}, {"1", 1, 1}, {"10", 1, 1}, {"true", 1, 1}, {"TRUE", 1, 1},
      {"ON", 1, 0}, {"on", 1, 0}, {"Yellow", 1, 1}, {"no", 0, 0}, {"0", 0, 0}, {"", 0, 0}, {"t", 0, 0},
      {"true ", 0, 0}, {"off", 0, 0}, {"false", 0, 0}, {" yes", 0, 0}, {"Onward", 0, 0}, {"TrUe", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsYes(c.text), c.yes) << '"' << c.text << '"';
    EXPECT_EQ(IsYes(std::string_view(c.text)), c.yes) << c.text;
    EXPECT_EQ(config::IsYes(c.text), c.config) << c.text;
  }
  EXPECT_EQ(IsYes(static_cast<const char*>(nullptr)), 0);
}

TEST(FindStringNoCase, ConfigurationProgramsForm) {
  // No template rule, and an empty pattern never matches.
  struct Case { const char* text; const char* pattern; size_t at; } cases[] = {
      {"Tarsk -InstallSMSService", "-INSTALLSMSSERVICE", 6},
      {"abc", "", std::string_view::npos},
      {"", "a", std::string_view::npos},
      {"x @@Name@@ @@name@@", "@@NAME@@", 2},
      {"@@A@@B@@", "@@B@@", 3},
      {"/q", "/QUIET", std::string_view::npos},
      {"\xC4\xD6 x", "\xC4\xD6 X", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    EXPECT_EQ(config::FindStringNoCase(c.text, c.pattern), c.at);
    const size_t end = config::FindStringNoCaseEnd(c.text, c.pattern);
    EXPECT_EQ(end, c.at == std::string_view::npos ? c.at : c.at + std::strlen(c.pattern));
  }
  // The services' form finds "@@" patterns only at markers.
  EXPECT_EQ(FindStringNoCase(std::string_view("@@A@@B@@"), "@@B@@"), std::string_view::npos);
}

TEST(Utf8, LengthsReplacementAndCharacterCuts) {
  struct Case { std::string_view text; std::string replaced; size_t bytesOf3; } cases[] = {
      {"abcd", "abcd", 3},
      {"\xC3\xA4\xC3\xB6\xC3\xBCx", "\xC3\xA4\xC3\xB6\xC3\xBCx", 6},
      {"a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", 3},      // a stray byte counts as one character
      {"\xC0\x80z", "\xEF\xBF\xBD\xEF\xBF\xBDz", 3},           // an overlong NUL is no UTF-8
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},  // a surrogate neither
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Utf8Replaced(c.text), c.replaced);
    EXPECT_EQ(Utf8CharacterBytes(c.text, 3), std::min(c.bytesOf3, c.text.size()));
  }
  EXPECT_EQ(Utf8Length("\xE2\x82\xAC", 0), 3u);
  EXPECT_EQ(Utf8Length("\xE2\x82", 0), 0u);
  EXPECT_EQ(Utf8Length("a", 1), 0u);
}

TEST(Blanks, SkipTrimCut) {
  EXPECT_STREQ(SkipBlanks("  \tx"), "\tx");  // blank only, not tab
  EXPECT_STREQ(SkipWhiteSpace("  \t\r\nx "), "x ");
  EXPECT_EQ(SkipBlanks(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(SkipWhiteSpace(static_cast<const char*>(nullptr)), nullptr);
  char t[] = "value \t\r\n";
  TrimTrailingBlanks(t);
  EXPECT_STREQ(t, "value");
  char all[] = " \t ";
  TrimTrailingBlanks(all);
  EXPECT_STREQ(all, "");
  char line[] = "+4471 Alice Smith";
  char* cut = CutAtBlank(line);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut - line, 5);
  EXPECT_STREQ(line, "+4471");
  char word[] = "word";
  EXPECT_EQ(CutAtBlank(word), nullptr);
}

TEST(CharCase, AsciiOnly) {
  EXPECT_EQ(CharToUpper('a'), 'A');
  EXPECT_EQ(CharToLower('Q'), 'q');
  EXPECT_EQ(CharToUpper('\xE9'), '\xE9');
}

TEST(FindStringNoCase, PlainAndTemplateRule) {
  struct Case { const char* text; const char* pattern; long at; } cases[] = {
      {"Hello World", "WORLD", 6},
      {"Hello World", "xyz", -1},
      {"", "a", -1},
      {"http://h/@@TO@@/@@TEXT@@", "@@text@@", 16},
      {"x@@@TO@@", "@@TO@@", 2},                 // last two "@" of a run open the variable
      {"TEXT and @@TEXT@@", "@@TEXT@@", 9},      // plain text holding the name is not a variable
      {"@@A@@@@B@@", "@@B@@", 5},
      {"a@@b @@TEXT@@", "@@TEXT@@", -1},         // stray marker: markers pair up differently
      {"@@TO@@", "@@TEXT@@", -1},
      {"@@", "@@TEXT@@", -1},
      {"@@TEXT", "@@TEXT@@", -1},
      {"wowWorLD", "WORLD", 3},                  // a first letter that leads nowhere, then the match at the end
      {"a=b=C", "=c", 3},                        // a first character without case
      {"-xa-C", "A-c", 2},                       // one inside: its places before the match count no further
      {"xxPassWORD=", "password=", 2},
      {"ab:", "b:x", -1},
      {"\xC4x\xE4X", "\xE4x", 2},                // bytes above 0x7F have no case
      {"ab", "abc", -1},
  };
  for (const Case& c : cases) {
    const char* r = FindStringNoCase(c.text, c.pattern);
    EXPECT_EQ(r ? r - c.text : -1, c.at) << c.text << " / " << c.pattern;
    size_t s = FindStringNoCase(std::string_view(c.text), std::string_view(c.pattern));
    EXPECT_EQ(s == std::string_view::npos ? -1 : static_cast<long>(s), c.at);
  }
  const char* text = "Content-Length: 12";
  EXPECT_EQ(FindStringNoCaseEnd(text, "content-length:"), text + 15);
  EXPECT_EQ(FindStringNoCaseEnd(text, "host:"), nullptr);
  EXPECT_EQ(FindStringNoCase(static_cast<const char*>(nullptr), "x"), nullptr);
}

TEST(AppendBounded, NeverPastSize) {
  char buf[8] = "abc";
  AppendBounded(buf, "defghijk", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  AppendBounded(buf, "x", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  char one[1] = {'\0'};
  AppendBounded(one, "x", 1);
  EXPECT_STREQ(one, "");
  char out[4];
  CopyBounded(out, "abcdef", sizeof out);
  EXPECT_STREQ(out, "abc");
}

TEST(InCommaList, Items) {
  EXPECT_EQ(InCommaList("b", "a, b,c"), 1);
  EXPECT_EQ(InCommaList("C", "a, b,c"), 1);
  EXPECT_EQ(InCommaList("b ", "a,b ,c"), 1);   // blanks before a comma belong to the item
  EXPECT_EQ(InCommaList("b", "a,b ,c"), 0);
  EXPECT_EQ(InCommaList("a", " a,b"), 0);      // only blanks after a comma are skipped
  EXPECT_EQ(InCommaList("", "a,,b"), 1);
  EXPECT_EQ(InCommaList("x", ""), 0);
}

TEST(Compare, NoCaseAndAfterFirstWord) {
  EXPECT_EQ(CompareTextNoCase("abc", "ABC"), 0);
  EXPECT_EQ(CompareTextNoCase("abc", "abd"), -1);
  EXPECT_EQ(CompareTextNoCase("b", "A"), 1);
  EXPECT_EQ(CompareTextNoCase("ab", "abc"), -1);
  std::vector<const char*> v = {"bravo", "Alpha", "charlie"};
  std::qsort(v.data(), v.size(), sizeof(const char*), CompareStringPtrNoCase);
  EXPECT_STREQ(v[0], "Alpha");
  EXPECT_STREQ(v[2], "charlie");
  std::vector<const char*> w = {"3 - zulu", "1   yankee", "noblank", "2 -  Xray"};
  std::qsort(w.data(), w.size(), sizeof(const char*), CompareStringPtrAfterFirstWord);
  EXPECT_STREQ(w[0], "noblank");  // compares as empty
  EXPECT_STREQ(w[1], "2 -  Xray");
  EXPECT_STREQ(w[2], "1   yankee");
  EXPECT_STREQ(w[3], "3 - zulu");
}

// The one case-insensitive equality and prefix test every module uses: ASCII
// letters only (bytes of UTF-8 sequences are never folded), whole lengths
// compared (a NUL inside is a character like any other).
TEST(Compare, EqualsAndStartsWithNoCase) {
  struct Case {
    std::string_view text, other;
    bool equal, startsWith;
  } cases[] = {
      {"SMPP - a", "smpp - A", true, true},
      {"SMPP - abc", "smpp - ", false, true},
      {"smpp", "SMPP - ", false, false},
      {"", "", true, true},
      {"x", "", false, true},
      {"\xC3\xA9", "\xC3\x89", false, false},  // é and É differ
      {"Id:1", "ID:", false, true},
      {"id;1", "id:", false, false},
      {std::string_view("a\0b", 3), std::string_view("A\0c", 3), false, false},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextEqualsNoCase(c.text, c.other), c.equal) << c.text << " / " << c.other;
    EXPECT_EQ(TextStartsWithNoCase(c.text, c.other), c.startsWith) << c.text << " / " << c.other;
  }
}

TEST(HostsAndNames, SplitHostPortURLHostFileName) {
  char host[16];
  int port = 77;
  SplitHostPort("host", host, sizeof host, &port);
  EXPECT_STREQ(host, "host");
  EXPECT_EQ(port, 77);  // no colon: port left as it was
  SplitHostPort("10.0.0.1:2775", host, sizeof host, &port);
  EXPECT_STREQ(host, "10.0.0.1");
  EXPECT_EQ(port, 2775);
  SplitHostPort("averyveryverylonghostname:1", host, sizeof host, &port);
  EXPECT_STREQ(host, "averyveryverylo");  // cut to the buffer
  EXPECT_EQ(port, 1);

  struct Case { const char* url; const char* host; } cases[] = {
      {"http://example.com/path", "example.com"},
      {"HTTPS://Example.com:8443/x?y", "Example.com:8443"},
      {"example.com\\share/x", "example.com"},
      {"ftp://x/y", "ftp:"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetURLHost(c.url), c.host) << c.url;
  char small[5];
  GetURLHost("http://example.com/", small, sizeof small);
  EXPECT_STREQ(small, "exam");

  EXPECT_EQ(GetFileNamePart("a/b/c.txt"), "c.txt");
  EXPECT_EQ(GetFileNamePart("MMS-IN\\0000ABCD\\pic.jpg"), "pic.jpg");
  EXPECT_EQ(GetFileNamePart("plain"), "plain");
  EXPECT_EQ(GetFileNamePart("dir/"), "");
}

TEST(IsDottedIPAddress, Table) {
  struct Case { const char* text; int ok; } cases[] = {
      {"10.0.0.1", 1}, {"  192.168.1.255", 1}, {"10.0.0.1 \r\n", 1}, {"1..2.3", 1}, {"1.2.3.", 1},
      {"0.1.2.3", 0}, {".1.2.3", 0}, {"1.2.3", 0}, {"1.2.3.4.5", 0}, {"1.2.3.256", 0}, {"a.b.c.d", 0},
      {"1.2.3.4x", 0}, {"", 0}, {"4471111", 0}, {"1. 2.3.4", 0}, {"99999999999.1.1.1", 0},
  };
  for (const Case& c : cases) {
    std::string copy = c.text;
    EXPECT_EQ(IsDottedIPAddress(copy.data()), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(IsDottedIPAddress(std::string_view(c.text)), c.ok) << c.text;
  }
  char t[] = "10.0.0.1  \t";
  IsDottedIPAddress(t);
  EXPECT_STREQ(t, "10.0.0.1");  // callers rely on the trim in place
}

TEST(StripEnclosingQuotes, Repeatedly) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"\"name.jpg\"", "name.jpg"}, {"<'\"x\"'>", "x"}, {"'a\"", "'a\""}, {"\"", "\""}, {"\"\"", ""},
      {"<a> b <c>", "a> b <c"}, {"plain", "plain"}, {"", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    StripEnclosingQuotes(s);
    EXPECT_EQ(s, c.out) << c.in;
    std::string buf = c.in;
    StripEnclosingQuotes(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
  }
}
