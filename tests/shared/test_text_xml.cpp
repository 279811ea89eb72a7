// Tests of the small XML scanner: walking tags (closing tags, comments,
// declarations, CDATA, empty tags), reading attributes in every quoting, and
// hostile input that ends in the middle of a tag.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/text/xml_scan.h"

namespace {
std::vector<std::string> Tags(const char* text) {
  std::vector<std::string> names;
  char name[kXMLTagNameSize];
  const char* p = text;
  for (int guard = 0; guard < 1000 && (p = XMLNextTag(p, name, sizeof name)); ++guard) names.push_back(name);
  return names;
}
}  // namespace

TEST(XMLNextTag, WalksTags) {
  using V = std::vector<std::string>;
  struct Case { const char* text; V names; } cases[] = {
      {"<?xml version=\"1.0\"?><a><b x='1'/></a>", {"?xml", "a", "b", "/a"}},
      {"<!-- c <x> --><a>text</a>", {"a", "/a"}},
      {"<!DOCTYPE pap [<!ENTITY x \"y\">]><pap/>", {"pap"}},
      {"<a><![CDATA[<not><tags>]]><b/>", {"a", "![CDATA[", "b"}},
      {"<a>< b>< /c>", {"a", "b", "/c"}},
      {"<><a>", {"a"}},
      {"<a/><b\t/>", {"a", "b"}},
      {"no tags at all", {}},
      {"<", {}},
      {"<a", {"a"}},
      {"<!-- never closed <a>", {}},
      {"<![CDATA[ never closed <a>", {"![CDATA["}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Tags(c.text), c.names) << c.text;
  // Long names are cut to 100 characters or to the buffer.
  std::string longTag = "<" + std::string(300, 'n') + ">";
  char name[kXMLTagNameSize];
  ASSERT_NE(XMLNextTag(longTag.c_str(), name, sizeof name), nullptr);
  EXPECT_EQ(std::string(name), std::string(100, 'n'));
  char small[4];
  XMLNextTag("<response>", small, sizeof small);
  EXPECT_STREQ(small, "res");
}

TEST(XMLGetAttribute, Quoting) {
  const char* xml = "<response code = \"200\" text='it\"s ok' bare=abc/def empty= \"\" flag dq=\"it's\">";
  char name[kXMLTagNameSize];
  const char* tag = XMLNextTag(xml, name, sizeof name);
  ASSERT_NE(tag, nullptr);
  struct Case { int n; int found; const char* name; const char* value; } cases[] = {
      {1, 1, "code", "200"}, {2, 1, "text", "it\"s ok"}, {3, 1, "bare", "abc"},
      {4, 0, "", ""},  // after "abc" comes "/": the tag ends for the reader
  };
  std::vector<char> n(kXMLAttributeSize), v(kXMLAttributeSize);
  for (const Case& c : cases) {
    EXPECT_EQ(XMLGetAttribute(tag, c.n, n.data(), n.size(), v.data(), v.size()), c.found) << c.n;
    EXPECT_STREQ(n.data(), c.name);
    EXPECT_STREQ(v.data(), c.value);
  }
  const char* xml2 = "<a empty= \"\" flag dq=\"'quoted'\" sq='x y ' last=z>";
  tag = XMLNextTag(xml2, name, sizeof name);
  struct Case2 { int n; const char* name; const char* value; } cases2[] = {
      {1, "empty", ""}, {2, "flag dq", "'quoted'"}, {3, "sq", "x y"}, {4, "last", "z"},
  };
  for (const Case2& c : cases2) {
    EXPECT_EQ(XMLGetAttribute(tag, c.n, n.data(), n.size(), v.data(), v.size()), 1) << c.n;
    EXPECT_STREQ(n.data(), c.name);
    EXPECT_STREQ(v.data(), c.value);
  }
  EXPECT_EQ(XMLGetAttribute(tag, 5, n.data(), n.size(), v.data(), v.size()), 0);
  EXPECT_EQ(XMLGetAttribute(tag, 0, n.data(), n.size(), v.data(), v.size()), 0);
  EXPECT_EQ(XMLGetAttribute("![CDATA[x='1']]>", 1, n.data(), n.size(), v.data(), v.size()), 0);
  // A value is cut to 8192 characters and to the caller's buffer.
  std::string big = "<a v=\"" + std::string(10000, 'v') + "\">";
  tag = XMLNextTag(big.c_str(), name, sizeof name);
  ASSERT_EQ(XMLGetAttribute(tag, 1, n.data(), n.size(), v.data(), v.size()), 1);
  EXPECT_EQ(std::string(v.data()).size(), 8192u);
  char tiny[3];
  ASSERT_EQ(XMLGetAttribute(tag, 1, tiny, sizeof tiny, tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "vv");
}

TEST(XMLScan, TruncatedAndRandomInputStaysInBounds) {
  const std::string doc =
      "<?xml version='1.0'?><!DOCTYPE x [<!ELEMENT x ANY>]><pap><response-result code=\"1001\" "
      "desc='Accepted'/><![CDATA[<b>]]><!-- c --><x a=b c=\"d' e='f\"/></pap>";
  std::mt19937 rng(12345);
  std::vector<char> n(kXMLAttributeSize), v(kXMLAttributeSize);
  char name[kXMLTagNameSize];
  for (int round = 0; round < 3000; ++round) {
    std::string s = doc.substr(0, rng() % (doc.size() + 1));
    if (round % 2) {
      for (int k = 0; k < 4 && !s.empty(); ++k) s[rng() % s.size()] = "<>/!='\" [a]"[rng() % 11];
    }
    // Heap copy of exact size so the sanitizer sees any read past the NUL.
    std::vector<char> text(s.begin(), s.end());
    text.push_back('\0');
    // Each tag found lies further into the text, and every name and value
    // comes back terminated inside its buffer.
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int guard = 0; guard < 200; ++guard) {
      const char* next = XMLNextTag(p, name, sizeof name);
      if (next == nullptr) break;
      ASSERT_TRUE(next > p && next < end);
      ASSERT_LT(strnlen(name, sizeof name), sizeof name);
      p = next;
      for (int i = 1; i <= 4; ++i) {
        XMLGetAttribute(p, i, n.data(), n.size(), v.data(), v.size());
        ASSERT_LT(strnlen(n.data(), n.size()), n.size());
        ASSERT_LT(strnlen(v.data(), v.size()), v.size());
      }
    }
  }
}
