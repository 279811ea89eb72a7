// Tests of the "@@" template substitution: the four escaping forms, the
// marker pairing, field widths of the XML form, cutting to the caller's
// buffer, and values that hold markers or the pattern itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shared/text/template.h"

namespace {
std::string InBuffer(void (*fn)(char*, const char*, const char*, size_t), const char* text, const char* pattern,
                     const char* value, size_t size) {
  std::string buf(size + 16, '#');  // guard bytes behind the given size
  std::memcpy(buf.data(), text, std::min(std::strlen(text) + 1, size));
  buf[size - 1] = '\0';
  fn(buf.data(), pattern, value, size);
  for (size_t i = size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the size at " << i;
  return std::string(buf.c_str());
}
}  // namespace

TEST(Template, FormsTable) {
  using Fn = void (*)(std::string&, std::string_view, std::string_view);
  struct Case { Fn fn; const char* text; const char* pattern; const char* value; const char* result; } cases[] = {
      {ReplaceAllURLEncoded, "@@TO@@/@@TEXT@@", "@@TEXT@@", "a b&c", "@@TO@@/a%20b%26c"},
      {ReplaceAllURLEncoded, "x=@@T@@", "@@T@@", "\xC3\xA9+\"#%,;<>?\\!*\n", "x=%C3%A9%2B%22%23%25%2C%3B%3C%3E%3F%5C%21%2A%0A"},
      {ReplaceAllURLEncoded, "@@T@@", "@@T@@", "$'()-./09:=@AZaz[]^_`{|}~\x7F", "$'()-./09:=@AZaz[]^_`{|}~\x7F"},
      {ReplaceAllCommandLine, "cmd @@T@@", "@@T@@", "a&b|c\n<d>^\x01", "cmd a^&b^|c ^<d^>^^ "},
      {ReplaceAll, "Hi @@name@@, @@NAME@@!", "@@Name@@", "Bob", "Hi Bob, Bob!"},       // variables match in any case
      {ReplaceAll, "NAME @@NAME@@", "@@NAME@@", "x", "NAME x"},                        // text holding the name stays
      {ReplaceAll, "a@@b @@TEXT@@", "@@TEXT@@", "x", "a@@b @@TEXT@@"},                 // stray marker hides the variable
      {ReplaceAll, "@@T@@ @@T@@", "@@T@@", "@@T@@@@T@@", "@@T@@@@T@@ @@T@@@@T@@"},     // value holds the pattern
      {ReplaceAll, "@@A@@ @@A@@ @@B@@", "@@A@@", "x@@y", "x@@y x@@y @@B@@"},           // value holds a marker
      {ReplaceAll, "plain text", "TEXT", "words", "plain words"},                        // any pattern works
      {ReplaceAll, "abc", "", "x", "abc"},                                               // empty pattern: nothing
      {ReplaceAll, "@@T@@", "@@T@@", "", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    c.fn(s, c.pattern, c.value);
    EXPECT_EQ(s, c.result) << c.text << " / " << c.pattern;
  }
  // The buffer forms give the same.
  EXPECT_EQ(InBuffer(ReplaceAllURLEncoded, "@@TO@@/@@TEXT@@", "@@TEXT@@", "a b&c", 64), "@@TO@@/a%20b%26c");
  EXPECT_EQ(InBuffer(ReplaceAllCommandLine, "run @@T@@", "@@T@@", "a|b", 64), "run a^|b");
}

TEST(Template, BufferIsCutToItsSize) {
  // The value holds the pattern and is long: one pass, cut to 15 characters.
  EXPECT_EQ(InBuffer(ReplaceAll, "@@T@@ @@T@@ @@T@@", "@@T@@", "0123456789@@T@@", 16), "0123456789@@T@@");
  EXPECT_EQ(InBuffer(ReplaceAllURLEncoded, "q=@@T@@", "@@T@@", "          ", 12), "q=%20%20%20");
  EXPECT_EQ(InBuffer(ReplaceAllXMLEscaped, "<a>@@V@@:-40</a>", "@@V@@", "x", 20), "<a>                ");
  EXPECT_EQ(InBuffer(ReplaceAll, "short", "@@T@@", "x", 2), "s");
}

TEST(Template, XMLEscapedWidths) {
  struct Case { const char* text; const char* value; const char* result; } cases[] = {
      {"<n>@@NAME@@:6</n>", "Al", "<n>Al    </n>"},
      {"<n>@@NAME@@:-6</n>", "Al", "<n>    Al</n>"},
      {"<n>@@NAME@@:2</n>", "Alice", "<n>Al</n>"},
      {"<n>@@NAME@@:</n>", "Al", "<n>Al</n>"},            // a colon without digits is consumed
      {"<n>@@NAME@@:-x</n>", "Al", "<n>Alx</n>"},         // so is the minus
      {"<n a=\"@@NAME@@\"/>", "a\"b&c<d>", "<n a=\"a&quot;b&amp;c&lt;d&gt;\"/>"},
      {"@@NAME@@:3", "&&&&", "&amp;&amp;&amp;"},          // an escaped character counts as one
      {"@@NAME@@:3|", "\xC3\xA9t\xC3\xA9s", "\xC3\xA9t\xC3\xA9|"},  // UTF-8 characters, not bytes
      {"@@name@@ @@NAME@@ @@Name@@", "x", "x x @@Name@@"},         // exact, lower and upper case only
      {"@@NAME@@:0", "Alice", "Alice"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    ReplaceAllXMLEscaped(s, "@@NAME@@", c.value);
    EXPECT_EQ(s, c.result) << c.text;
    EXPECT_EQ(InBuffer(ReplaceAllXMLEscaped, c.text, "@@NAME@@", c.value, 128), c.result);
  }
  std::string huge = "@@V@@:999999999999";
  ReplaceAllXMLEscaped(huge, "@@V@@", "x");  // a broken width must not exhaust memory
  EXPECT_LE(huge.size(), 70000u);
}
