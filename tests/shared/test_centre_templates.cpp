// The centre's template forms on the one "@@" engine: the three spellings of
// a variable, widths, raw-markup brackets, numeric references; xmllint parses
// every XML output of hostile values, and Python's urllib gives every byte
// back from its URL-encoded form.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "shared/text/template.h"
#include "tests/test_support/python_peer_util.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace {

TEST(CentreTemplates, SubstitutionTable) {
  struct Case {
    const char* what;
    std::string text;
    const char* variable;
    std::string value;
    std::string expected;
    bool xml;  // ReplaceAllXMLNumeric, else ReplacePattern
  } cases[] = {
      {"as given", "x@@Name@@y", "@@Name@@", "v", "xvy", false},
      {"upper case", "x@@NAME@@y", "@@Name@@", "v", "xvy", false},
      {"lower case", "x@@name@@y", "@@Name@@", "v", "xvy", false},
      {"mixed case not found", "x@@NaMe@@y", "@@Name@@", "v", "x@@NaMe@@y", false},
      {"every occurrence, value not searched again", "@@A@@-@@a@@", "@@A@@", "@@A@@", "@@A@@-@@A@@", false},
      {"no width for plain", "@@A@@:3", "@@A@@", "abcdef", "abcdef:3", false},
      {"right-aligned width", "[@@Text@@:-5]", "@@Text@@", "ab", "[   ab]", true},
      {"left-aligned width", "[@@Text@@:5]", "@@Text@@", "ab", "[ab   ]", true},
      {"width cuts", "[@@Text@@:3]", "@@Text@@", "abcdef", "[abc]", true},
      {"entities", "@@T@@", "@@T@@", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;", true},
      {"euro sign", "@@T@@", "@@T@@", "\xE2\x82\xAC", "&#8364;", true},
      {"a character beyond 16 bits", "@@T@@", "@@T@@", "\xF0\x9F\x98\x80", "&#128512;", true},
      {"raw markup", "@@T@@", "@@T@@", "[[[b]]]x[[[/b]]] <", "<b>x</b> &lt;", true},
      {"nested raw markup", "@@T@@", "@@T@@", "[[[a [[[b]]] \xE2\x82\xAC]]]&", "<a <b> \xE2\x82\xAC>&amp;", true},
      {"closing triple never below 0", "@@T@@", "@@T@@", "]]]]]]<", ">>&lt;", true},
      {"control characters", "@@T@@", "@@T@@", "a\x01\tb\r\n", "a \tb\r\n", true},
      {"control characters in raw markup", "@@T@@", "@@T@@", "[[[a\x01]]]", "<a >", true},
      {"dollar kept outside WML", "@@T@@", "@@T@@", "$5", "$5", true},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    if (c.xml) ReplaceAllXMLNumeric(text, c.variable, c.value);
    else ReplacePattern(text, c.variable, c.value);
    EXPECT_EQ(text, c.expected) << c.what;
    // The buffer forms agree.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", c.text.c_str());
    if (c.xml) ReplaceAllXMLNumeric(buffer, c.variable, c.value.c_str(), sizeof buffer);
    else ReplacePattern(buffer, c.variable, c.value.c_str(), sizeof buffer);
    EXPECT_EQ(std::string(buffer), c.expected) << c.what;
  }
  // A result longer than the buffer is cut to it.
  char small[16] = "<@@T@@>";
  ReplaceAllXMLNumeric(small, "@@T@@", std::string(40, '&').c_str(), sizeof small);
  EXPECT_STREQ(small, "<&amp;&amp;&amp");
  EXPECT_EQ(URLEncoded("a b&c"), "a%20b%26c");
}

// Plain runs are copied whole and an all-ASCII text skips the UTF-16 form: a
// run must still end at each character that needs its escape, at a bracket
// that may open or close raw markup, and where a NUL or a non-ASCII
// character sends the text the long way.
TEST(CentreTemplates, EscapeRunBoundaries) {
  struct Case {
    std::string value;
    bool forWML;
    size_t width;
    std::string expected;
  } cases[] = {
      {"plain words", true, 0, "plain words"},
      {"ab cd&", true, 0, "ab cd&amp;"},
      {"\"quoted\" 'x' <y>", false, 0, "&quot;quoted&quot; &apos;x&apos; &lt;y&gt;"},
      {"ab[[", true, 0, "ab[["},
      {"ab]]", true, 0, "ab]]"},
      {"x]]]", true, 0, "x>"},
      {"ab[[[i]]]cd", true, 0, "ab<i>cd"},
      {"[[[a $b]]]$c", true, 0, "<a $b>$$c"},
      {"a\tb $1", true, 0, "a b $$1"},
      {"a\tb $1", false, 0, "a\tb $1"},
      {"line\r\nnext\x01" "end\x7F", true, 0, "line\r\nnext end\x7F"},
      {std::string("a\0b", 3), true, 0, "a-b"},
      {"a<b\xC3\xA9 c>d", true, 0, "a&lt;b&#233; c&gt;d"},
      {"[[[a b]]]\xC3\xA9 [[[\xC3\xA9]]]", true, 0, "<a b>&#233; <\xC3\xA9>"},
      {"abcdef", true, 3, "abc"},
      {"a&b", true, 6, "a&amp;b   "},
      {"a\xC3\xA9" "b", false, 5, "a&#233;b  "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(XMLNumericEscaped(c.value, c.forWML, c.width), c.expected) << c.value;
  // The XHTML form: named entities only, everything else as it is.
  const std::pair<std::string, std::string> named[] = {
      {"", ""}, {"plain", "plain"}, {">", "&gt;"}, {"a\"b&c<d>e", "a&quot;b&amp;c&lt;d&gt;e"},
      {"\xC3\xA9'$\t", "\xC3\xA9'$\t"}, {"&&", "&amp;&amp;"}};
  for (const auto& [value, expected] : named) EXPECT_EQ(XMLEscaped(value), expected) << value;
  // Runs are scanned several bytes to a step: a byte that needs its escape is
  // found at every place in a step and in the bytes after the last step.
  for (size_t at = 0; at <= 9; ++at) {
    const std::string before(at, 'a'), after(9 - at, 'b');
    EXPECT_EQ(XMLEscaped(before + "<" + after), before + "&lt;" + after) << at;
    EXPECT_EQ(XMLNumericEscaped(before + "$" + after, true), before + "$$" + after) << at;
    EXPECT_EQ(XMLNumericEscaped(before + "\xC3\xA9" + after, true), before + "&#233;" + after) << at;
    EXPECT_EQ(XMLNumericEscaped(before + std::string(1, '\0') + after, false), before + "-" + after) << at;
  }
}

TEST(CentreTemplates, WriteWMLText) {
  test_support::TempFolder folder("wml");
  const std::string path = folder.path() + "page.wml";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const std::string expected = "$$5 &amp; a b&#233;<br/>";
  EXPECT_EQ(WriteWMLText(fd.get(), "$5 & a\tb\xC3\xA9[[[br/]]]"), expected.size());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), expected);
  EXPECT_EQ(WriteWMLText(-1, "x"), 0u);
}

// Values a sender controls, each filled into an element and an attribute:
// xmllint parses every result.
TEST(CentreTemplates, HostileValuesStayWellFormedXML) {
  test_support::TempFolder folder("xml");
  const std::vector<std::string> values = {
      "<script>alert(1)</script>", "\"' onload='x", "&amp; &#0; &#xD800;", "]]> <![CDATA[", std::string("nul\0x", 5),
      "\x01\x02\x1B\x7F", "\xED\xA0\x80 lone surrogate", "\xFF\xFE broken", "\xE2\x82", "\xF0\x9F\x98\x80 $ tab\t",
      "<!-- -->", "@@T@@ @@t@@"};
  int n = 0;
  for (const std::string& v : values) {
    std::string page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p title=\"@@T@@\">@@T@@:-4 @@T@@:2</p>\n";
    ReplaceAllXMLNumeric(page, "@@T@@", v);
    const std::string path = folder.path() + std::to_string(n++) + ".xml";
    std::ofstream(path, std::ios::binary) << page;
    int status = -1;
    const std::string output = RunCommand("xmllint --noout '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << "value " << n - 1 << ": " << output << page;
  }
}

// Every byte in a URL value: no control character, "?", "&" or blank is left
// in the text, and Python's unquote gives each byte back.
TEST(CentreTemplates, URLEncodedEveryByte) {
  std::vector<std::string> encoded;
  for (int b = 0; b < 256; ++b) {
    std::string url = "http://h/x?v=@@V@@&w=1";
    ReplaceAllURLEncoded(url, "@@V@@", std::string(1, static_cast<char>(b)) + "z");
    const std::string value = url.substr(13, url.size() - 13 - 4);
    for (unsigned char c : value) {
      EXPECT_FALSE(c < 0x20 || c == '?' || c == '&' || c == ' ') << "byte " << b << ": " << value;
    }
    encoded.push_back(ToHex(value));
  }
  const auto back = RunPython(
      "import sys, urllib.parse\n"
      "for a in sys.argv[1:]: print(urllib.parse.unquote_to_bytes(bytes.fromhex(a).decode()).hex())",
      encoded);
  ASSERT_EQ(back.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(back[b], ToHex(std::string(1, static_cast<char>(b)) + "z")) << b;
}

}  // namespace
