// Exact octets of the SI, SL, CO and OMA provisioning compilers and of the
// compiler core they share: header, white space, nesting repair, entities,
// variables, character conversion, code pages, the string table, and the
// bounds of the output and of the working areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gateway/wap/provisioning_compiler.h"
#include "gateway/wap/push_content_compilers.h"
#include "tests/gateway/wbxml_test_util.h"

namespace {

using wbxml_test::Octets;
using wbxml_test::Check;
using wbxml_test::CompileInto;
using wbxml_test::Show;

// CompilerTest and its helpers Check, CompileInto, Show and SetIni come from wbxml_test_util.h.
// This fixture adds nothing of its own.
class WBXMLCompilers : public wbxml_test::CompilerTest {};

// Every SI output begins with these four octets. Each expected string that is not empty starts
// with kSI.
constexpr const char* kSI = "02 05 6A 00";
// The argument begins inside the indication start tag. Callers pass attributes first, then ">",
// then the text.
std::string SI(const std::string& indication) { return std::string("<si><indication") + indication + "</indication></si>"; }

TEST_F(WBXMLCompilers, ServiceIndicationTokensAndAttributes) {
  Check({
      {"attributes in tag order", PushSICompile, SI(" si-id=\"7\" action=\"signal-high\">Hi"),
       "02 05 6A 00 45 C6 11 03 '7' 00 08 01 03 'Hi' 00 01 01"},
      {"created packed", PushSICompile, SI(" created=\"2009-08-31T12:30:00Z\">x"),
       std::string(kSI) + " 45 C6 0A C3 06 20 09 08 31 12 30 01 03 'x' 00 01 01"},
      {"empty created writes nothing", PushSICompile, SI(" created=\"\" si-expires=\"2005-06-30T00:00:00Z\">x"),
       std::string(kSI) + " 45 C6 10 C3 04 20 05 06 30 01 03 'x' 00 01 01"},
      {"zero date keeps one octet", PushSICompile, SI(" created=\"0000-00-00T00:00:00Z\">x"),
       std::string(kSI) + " 45 C6 0A C3 01 00 01 03 'x' 00 01 01"},
      {"unknown action", PushSICompile, SI(" action=\"loud\">x"), std::string(kSI) + " 45 C6 07 01 03 'x' 00 01 01"},
      {"action without value", PushSICompile, SI(" action>x"), std::string(kSI) + " 45 C6 07 01 03 'x' 00 01 01"},
      {"actions", PushSICompile, SI(" action=\"DELETE\" class=\"c\">x"),
       std::string(kSI) + " 45 C6 09 12 03 'c' 00 01 03 'x' 00 01 01"},
      {"href http://www.", PushSICompile, SI(" href=\"http://www.a.com/\">x"),
       std::string(kSI) + " 45 C6 0D 03 'a.com/' 00 01 03 'x' 00 01 01"},
      {"href upper case https://www.", PushSICompile, SI(" href=\"HTTPS://WWW.A.COM\">x"),
       std::string(kSI) + " 45 C6 0F 03 'A.COM' 00 01 03 'x' 00 01 01"},
      {"href http://", PushSICompile, SI(" href='http://a'>x"), std::string(kSI) + " 45 C6 0C 03 'a' 00 01 03 'x' 00 01 01"},
      {"href https://", PushSICompile, SI(" href=\"https://a\">x"), std::string(kSI) + " 45 C6 0E 03 'a' 00 01 03 'x' 00 01 01"},
      {"a bare value ends at /, which empties the element", PushSICompile, SI(" href=a/b class=k>x"),
       std::string(kSI) + " 45 86 0B 03 'a' 00 12 03 'k' 00 01 03 'x' 00 01"},
      {"href other", PushSICompile, SI(" href=\"ftp://a\">x"), std::string(kSI) + " 45 C6 0B 03 'ftp://a' 00 01 03 'x' 00 01 01"},
      {"unknown attribute stepped over whole", PushSICompile, SI(" foo=\"action='delete'\" si-id=\"1\">x"),
       std::string(kSI) + " 45 C6 11 03 '1' 00 01 03 'x' 00 01 01"},
      {"info and item", PushSICompile, "<si><indication>x</indication><info><item class=\"k\">v</item></info></si>",
       std::string(kSI) + " 45 46 03 'x' 00 01 47 C8 12 03 'k' 00 01 03 'v' 00 01 01 01"},
      {"root in upper case is not found", PushSICompile, "<SI><indication>x</indication></SI>", ""},
      {"empty element", PushSICompile, "<si><indication href=\"x\"/></si>", std::string(kSI) + " 45 86 0B 03 'x' 00 01 01"},
  });
}

TEST_F(WBXMLCompilers, ServiceLoadingAndCacheOperation) {
  // Each CO invalidate element gets its own end after its attribute list. The line breaks and
  // indents between elements write nothing.
  Check({
      {"SL", PushSLCompile, "<sl href=\"http://wap.example.com/\" action=\"cache\"/>",
       "02 06 6A 00 85 09 03 'wap.example.com/' 00 07 01"},
      {"SL default action", PushSLCompile, "<sl action=\"execute-sometime\" href=\"https://www.x\"></sl>",
       "02 06 6A 00 C5 06 0C 03 'x' 00 01 01"},
      {"CO, END after each attribute list", PushCOCompile,
       "<co>\n <invalidate-object uri=\"http://www.a.com/\"/>\n <invalidate-object uri=\"b\"/>\n"
       " <invalidate-service uri=\"https://c\"/></co>",
       "02 07 6A 00 45 86 07 03 'a.com/' 00 01 86 05 03 'b' 00 01 87 08 03 'c' 00 01 01"},
  });
}

TEST_F(WBXMLCompilers, PackedDates) {
  // Digits are packed two to an octet. Trailing zero octets are dropped, but an all-zero date
  // keeps one. An odd count is padded with a zero digit: 12345 gives 12 34 50. Text with no digits
  // gives nothing. Zeros inside the value stay: ...00:00:01 keeps 00 00 01.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2009-08-31T12:30:00Z", "20 09 08 31 12 30"}, {"0000-00-00T00:00:00Z", "00"}, {"", ""},
      {"no digits", ""}, {"12345", "12 34 50"}, {"2005-06-30T00:00:00Z", "20 05 06 30"}, {"2010-01-01T00:00:01Z", "20 10 01 01 00 00 01"},
  };
  for (const auto& [text, octets] : cases) EXPECT_EQ(Show(EncodeWBXMLDateTime(text)), Show(Octets(octets))) << text;
}

TEST_F(WBXMLCompilers, WhiteSpaceRules) {
  // In "a  \n   b" the two blanks before the break stay and the break with its indent becomes one
  // blank, giving three. In the prolog case, the indent before x is dropped and the break after it
  // folds to the single trailing blank.
  Check({
      {"line break and blanks fold to one blank; blanks before it stay", PushSICompile, SI(">a  \n   b"),
       std::string(kSI) + " 45 46 03 'a   b' 00 01 01"},
      {"blank after an end tag begins the text", PushSICompile,
       "<si><info><item>a</item> tail</info></si>", std::string(kSI) + " 45 47 48 03 'a' 00 01 03 ' tail' 00 01 01"},
      {"blanks between an end tag and a tag are nothing", PushSICompile,
       "<si><info><item>a</item>   <item>b</item></info></si>",
       std::string(kSI) + " 45 47 48 03 'a' 00 01 48 03 'b' 00 01 01 01"},
      {"a blank after a comment is text", PushSICompile, SI("><!-- c --> "), std::string(kSI) + " 45 46 03 ' ' 00 01 01"},
      {"comment with a line break after it", PushSICompile, SI("><!-- <c> -->\n x"), std::string(kSI) + " 45 46 03 'x' 00 01 01"},
      {"comment holding > ends there", PushSICompile, SI(">a<!-- x > y -->"), std::string(kSI) + " 45 46 03 'a' 00 03 ' y -->' 00 01 01"},
      {"CDATA with nested brackets", PushSICompile, SI("><![CDATA[a[b]<c>]]>\n"),
       std::string(kSI) + " 45 46 03 'a[b]<c>' 00 01 01"},
      {"unknown element dropped, its text stays", PushSICompile, SI(">x<b class=\"q\">bold</b>y"),
       std::string(kSI) + " 45 46 03 'x' 00 03 'bold' 00 03 'y' 00 01 01"},
      {"leading prolog is never looked at", PushSICompile,
       "<?xml version=\"1.0\"?>\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"si.dtd\">\n<!-- <indication> -->\n"
       "<si>\n  <indication>\n    x\n  </indication>\n</si>\n",
       std::string(kSI) + " 45 46 03 'x ' 00 01 01"},
  });
}

TEST_F(WBXMLCompilers, NestingRepair) {
  // Missing end tags are closed at the end of input. An end tag for an outer element closes the
  // inner ones first. Once the root is closed, whatever follows it, such as the second <sl> or the
  // trailing <info/>, writes nothing.
  Check({
      {"missing end tags closed at the end", PushSICompile, "<si><indication>Hi", std::string(kSI) + " 45 46 03 'Hi' 00 01 01"},
      {"end tag closing an outer element", PushSICompile, "<si><info><item>a</info>b</si>",
       std::string(kSI) + " 45 47 48 03 'a' 00 01 01 03 'b' 00 01"},
      {"root end tag closes everything", PushSICompile, "<si><info><item>a</si><info/>",
       std::string(kSI) + " 45 47 48 03 'a' 00 01 01 01"},
      {"end tag of an element not open closes the document once", PushSICompile,
       "<si><indication>a</item>b</indication></si>", std::string(kSI) + " 45 46 03 'a' 00 01 01"},
      {"unknown end tag skipped", PushSICompile, SI(">a</b>c"), std::string(kSI) + " 45 46 03 'a' 00 03 'c' 00 01 01"},
      {"nothing after an empty root", PushSLCompile, "<sl href=\"a\"/><sl href=\"b\"/>", "02 06 6A 00 85 08 03 'a' 00 01"},
      {"no element at all", PushSICompile, "<sites>text</sites>", ""},
  });
}

TEST_F(WBXMLCompilers, RepairsAreTraced) {
  // The repairs are written to stderr. The item is closed when </info> arrives; indication and si
  // are closed at the end of the input.
  testing::internal::CaptureStderr();
  (void)CompileInto(PushSICompile, "<si><info><item>a</info><indication>b");
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("PushSICompile: Closing incomplete tag -- item (did not expect info)\n"), std::string::npos);
  EXPECT_NE(trace.find("PushSICompile: Closing incomplete tag -- indication\n"), std::string::npos);
  EXPECT_NE(trace.find("PushSICompile: Closing incomplete tag -- si\n"), std::string::npos);
}

TEST_F(WBXMLCompilers, EntitiesVariablesAndCharacters) {
  // In text, an entity breaks the string into separate runs; in a value, it is folded into the
  // string. &amp;lt; decodes only once, leaving 'lt;' as text. An unknown modifier such as x
  // writes the same octets as no modifier, and "x)" stays as text. A dollar sign made by a
  // character reference still starts a variable.
  Check({
      {"entity in text", PushSICompile, SI(">Caf&amp;e"), std::string(kSI) + " 45 46 03 'Caf' 00 02 26 03 'e' 00 01 01"},
      {"entity in a value", PushSICompile, SI(" si-id=\"Caf&amp;e\">x"),
       std::string(kSI) + " 45 C6 11 03 'Caf&e' 00 01 03 'x' 00 01 01"},
      {"all named entities", PushSICompile, SI(">&QUOT;&lt;&gt;&apos;&nbsp;&amp;lt;"),
       std::string(kSI) + " 45 46 02 22 02 3C 02 3E 02 27 02 81 20 02 26 03 'lt;' 00 01 01"},
      {"nbsp in a value", PushSICompile, SI(" class=\"a&nbsp;&amp;#65;\">x"),
       std::string(kSI) + " 45 C6 12 03 'a' C2 A0 '&#65;' 00 01 03 'x' 00 01 01"},
      {"variable with modifier u", PushSICompile, SI(">$(user:u)"), std::string(kSI) + " 45 46 41 'user' 00 01 01"},
      {"bare variable", PushSICompile, SI(">$user!"), std::string(kSI) + " 45 46 42 'user' 00 03 '!' 00 01 01"},
      {"modifiers", PushSICompile, SI(">$(a:escape)$(b:e)$(c:noesc)$(d:unesc)$(e:x)"),
       std::string(kSI) + " 45 46 40 'a' 00 40 'b' 00 42 'c' 00 41 'd' 00 42 'e' 00 03 'x)' 00 01 01"},
      {"two dollars are one", PushSICompile, SI(">a$$b"), std::string(kSI) + " 45 46 03 'a$b' 00 01 01"},
      {"dollar and blank dropped", PushSICompile, SI(">a$ b"), std::string(kSI) + " 45 46 03 'a b' 00 01 01"},
      {"dollar by reference", PushSICompile, SI(">&#36;x &#X24;(y)"),
       std::string(kSI) + " 45 46 42 'x' 00 03 ' ' 00 42 'y' 00 01 01"},
      {"reference inside a name", PushSICompile, SI(">$(a&#98;c)"), std::string(kSI) + " 45 46 42 'abc' 00 01 01"},
      {"variable in a value", PushSICompile, SI(" si-id=\"id-$(n:e)\">x"),
       std::string(kSI) + " 45 C6 11 03 'id-' 00 40 'n' 00 01 03 'x' 00 01 01"},
      {"euro by reference in ISO-8859-1", PushSICompile,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + SI(">&#x20AC;\xE9&#0;&#65"),
       std::string(kSI) + " 45 46 03 E2 82 AC C3 A9 '-A' 00 01 01"},
      {"no declaration: the system code page", PushSICompile, SI(">\x80"), std::string(kSI) + " 45 46 03 E2 82 AC 00 01 01"},
      {"Shift_JIS double-byte character", PushSICompile,
       "<?xml version='1.0' encoding=\"Shift_JIS\"?>" + SI(">\x82\xA0!"),
       std::string(kSI) + " 45 46 03 E3 81 82 '!' 00 01 01"},
      {"UTF-8 copied as it stands", PushSICompile, "<?xml version=\"1.0\" encoding='utf-8'?>" + SI(">\xC3\xA9\xE2\x82\xAC"),
       std::string(kSI) + " 45 46 03 C3 A9 E2 82 AC 00 01 01"},
  });
}

TEST_F(WBXMLCompilers, DeclarationGivesTheInputCodePage) {
  // With the utf8 flag set, a declaration without an encoding still reports -1, as UTF-8 does.
  // With no declaration or encoding, 0 is reported. Initialising codePage to 99 shows that the
  // compiler always writes it.
  const std::vector<std::tuple<std::string, bool, int>> cases = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><si/>", false, -1},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><si/>", false, 1252},
      {"<?xml version=\"1.0\" encoding = \"iso-8859-7\"?><si/>", false, 1253},
      {"<?xml version=\"1.0\" encoding=big5?><si/>", false, 0},  // the "?" is part of the bare name
      {"<?xml version=\"1.0\" encoding=big5 ?><si/>", false, 950},
      {"<?xml version=\"1.0\"?><si/>", false, 0},
      {"<?xml version=\"1.0\"?><si/>", true, -1},
      {"<si/>", false, 0},
  };
  for (const auto& [xml, utf8, expected] : cases) {
    int codePage = 99;
    (void)CompileInto(PushSICompile, xml, 64, utf8, &codePage);
    EXPECT_EQ(codePage, expected) << xml;
  }
}

TEST_F(WBXMLCompilers, OutputNeverPassesItsCapacity) {
  // This document compiles to exactly 18 octets: 4 of header, 2 for si and indication, 4 for
  // si-id, 1 for action, 4 for "Hi" and 3 more. A capacity of 18 fits it.
  const std::string xml = SI(" si-id=\"7\" action=\"signal-high\">Hi");
  EXPECT_EQ(CompileInto(PushSICompile, xml, 18).size(), 18u);
  std::vector<uint8_t> out(17, 0xEE);
  size_t length = 5;
  // At 17 octets, one short, the call returns 0 and sets length to 0. The 0xEE fill shows that not
  // even the part that would fit was written.
  EXPECT_EQ(PushSICompile(xml, out, length, false, true, {}, nullptr), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(17, 0xEE));  // nothing written
  EXPECT_TRUE(CompileInto(PushSICompile, xml, 0).empty());
}

TEST_F(WBXMLCompilers, AnAttributeAreaThatWouldOverflowRefusesTheDocument) {
  // The area holds the si-id token, STR_I, the value and its NUL.
  EXPECT_FALSE(CompileInto(PushSICompile, SI(" si-id=\"" + std::string(8189, 'a') + "\">x")).empty());
  EXPECT_TRUE(CompileInto(PushSICompile, SI(" si-id=\"" + std::string(8190, 'a') + "\">x")).empty());
  // A text of any length is split into runs and never refused.
  const auto text = CompileInto(PushSICompile, SI(">" + std::string(20000, 'b')));
  // 20,014 octets in all: the 4 header octets, 2 tag octets, 6 octets framing the runs, the 20,000
  // b's and the 2 closing ends.
  EXPECT_EQ(text.size(), 4u + 2 + 3 * 2 + 20000 + 2);
}

TEST_F(WBXMLCompilers, InputCutShortIsNeverReadPast) {
  // Each text in a heap block of its exact size: the sanitizer sees an overrun.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<si><indication>" + std::string("ab\xE2\x82"), " 45 46 03 'ab' E2 82 00 01 01"},
      {"<si><indication>" + std::string("ab&#x2"), " 45 46 03 'ab' 02 00 01 01"},
      {"<si><indication>" + std::string("ab&#"), " 45 46 03 'ab&#' 00 01 01"},
      {"<si><indication>" + std::string("ab$(x"), " 45 46 03 'ab' 00 42 'x' 00 01 01"},
      {"<si><indication>" + std::string("ab$"), " 45 46 03 'ab' 00 01 01"},
      {"<si><indication>" + std::string("<![CDATA[a"), " 45 46 03 'a' 00 01 01"},
      {"<si><indication href=\"abc", " 45 C6 0B 03 'abc' 00 01 01 01"},
      {"<si><indication href=", " 45 C6 0B 01 01 01"},
      {"<si><indication ", " 45 46 01 01"},
  };
  for (const auto& [xml, body] : cases) {
    // The block holds no terminator. The string_view passed on keeps its exact size, so any read
    // past the last character falls outside the allocation.
    auto block = std::make_unique<char[]>(xml.size());
    std::copy(xml.begin(), xml.end(), block.get());
    // The utf8 flag is set, so the cut-off E2 82 is copied as it is rather than converted from a
    // code page.
    const auto out = CompileInto(PushSICompile, std::string_view(block.get(), xml.size()), 4096, true);
    EXPECT_EQ(Show(out), Show(Octets(std::string(kSI) + body))) << xml;
  }
}

TEST_F(WBXMLCompilers, TheTextEndsAtItsFirstNul) {
  // The NUL is counted in xml's length, but the compiler stops there. The missing end tags are
  // then closed by repair, as in the nesting tests.
  const std::string xml = SI(">ab") + std::string(1, '\0') + "cd</indication></si>";
  EXPECT_EQ(Show(CompileInto(PushSICompile, xml)), Show(Octets(std::string(kSI) + " 45 46 03 'ab' 00 01 01")));
}

// ---- OMA provisioning -------------------------------------------------------------------

constexpr const char* kProv = "03 0B 6A";
// Wraps a body in the long root element. The shorter root, wap-provisioning, is tested on its own
// below.
std::string Doc(const std::string& body) { return "<wap-provisioningdoc>" + body + "</wap-provisioningdoc>"; }
// APPLICATION is the type that causes the code-page switch. It is reused to show the switch, and
// then DisableOMACodePageSwitch turning it off.
const std::string kApplication =
    Doc("<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w2\"/></characteristic>");

TEST_F(WBXMLCompilers, ProvisioningTokensAndPages) {
  // A value that appears only once stays inline. With version 1.1, BEARERINFO is written as an
  // inline string; with version 1.2, it is tokenised, and so is WLAN. Unknown types, names and
  // values fall back to inline strings on page 0.
  Check({
      {"NAPDEF, page 0 throughout, a value once stays inline", OTAOMACompile,
       Doc("<characteristic type=\"NAPDEF\"><parm name=\"NAPID\" value=\"INTERNET\"/></characteristic>"),
       std::string(kProv) + " 00 45 C6 55 01 87 11 06 03 'INTERNET' 00 01 01 01"},
      {"APPLICATION switches to page 1, w2 back to page 0", OTAOMACompile, kApplication,
       std::string(kProv) + " 00 45 C6 00 01 55 01 87 36 00 00 06 03 'w2' 00 01 01 01"},
      {"version 1.0", OTAOMACompile, "<wap-provisioningdoc version=\"1.0\"/>", std::string(kProv) + " 00 85 46 01"},
      {"1.2 tokens off by default", OTAOMACompile,
       "<wap-provisioningdoc version=\"1.1\"><characteristic type=\"BEARERINFO\"/></wap-provisioningdoc>",
       std::string(kProv) + " 00 C5 45 03 '1.1' 00 01 86 50 03 'BEARERINFO' 00 01 01"},
      {"version 1.2 turns them on", OTAOMACompile,
       "<wap-provisioningdoc version=\"1.2\"><characteristic type=\"BEARERINFO\"/>"
       "<characteristic type=\"WLAN\"><parm name=\"DIRECTION\" value=\"UPLINK\"/></characteristic></wap-provisioningdoc>",
       std::string(kProv) + " 00 C5 45 03 '1.2' 00 01 86 5C 01 C6 50 BC 01 87 60 06 E9 01 01 01"},
      {"page-less tokens keep page 1; IPV4 on page 1 is inline", OTAOMACompile,
       Doc("<characteristic type=\"APPADDR\"><parm name=\"ADDRTYPE\" value=\"IPV4\"/><parm name=\"PORTNBR\" "
           "value=\"IPV6\"/><parm name=\"ADDR\" value=\"OBEX\"/></characteristic>"),
       std::string(kProv) + " 00 45 C6 00 01 56 01 87 35 00 00 06 03 'IPV4' 00 01 87 23 06 86 01 87 00 01 34 06 8E 01 01 01"},
      {"unknown type, name and value inline on page 0", OTAOMACompile,
       Doc("<characteristic type=\"X-VENDOR\"><parm name=\"X-KEY\" value=\"ab\"/></characteristic>"),
       std::string(kProv) + " 00 45 C6 50 03 'X-VENDOR' 00 01 87 05 03 'X-KEY' 00 06 03 'ab' 00 01 01 01"},
      {"the shorter root", OTAOMACompile, "<wap-provisioning><characteristic type=\"PORT\"/></wap-provisioning>",
       std::string(kProv) + " 00 45 86 53 01 01"},
  });
}

TEST_F(WBXMLCompilers, ProvisioningKeysReadAtEveryCall) {
  // The INI is read at each call, not once. Each SetIni takes effect on the next compile, and
  // SetIni("") brings back the default behaviour.
  SetIni("DisableOMACodePageSwitch=yes\r\n");
  Check({{"no page switch", OTAOMACompile, kApplication,
          std::string(kProv) + " 00 45 C6 50 03 'APPLICATION' 00 01 87 05 03 'APPID' 00 06 03 'w2' 00 01 01 01"}});
  SetIni("UseOMAProvCont12=1\r\n");
  Check({{"1.2 tokens by the key", OTAOMACompile, Doc("<characteristic type=\"DNS-ADDRINFO\"/>"),
          std::string(kProv) + " 00 45 86 5D 01 01"}});
  SetIni("");
  Check({{"and off again", OTAOMACompile, Doc("<characteristic type=\"DNS-ADDRINFO\"/>"),
          std::string(kProv) + " 00 45 86 50 03 'DNS-ADDRINFO' 00 01 01"}});
}

const std::string kTwoProxies = Doc(
    "<characteristic type=\"PXPHYSICAL\"><parm name=\"PXADDR\" value=\"10.1.2.3\"/>"
    "<parm name=\"PXADDRTYPE\" value=\"IPV4\"/></characteristic>"
    "<characteristic type=\"PXPHYSICAL\"><parm name=\"PXADDR\" value=\"10.1.2.3\"/>"
    "<parm name=\"PXADDR\" value=\"10.9.9.9\"/></characteristic>");

TEST_F(WBXMLCompilers, RepeatedValuesGoToTheStringTable) {
  // The shared address is written once in the table at the head of the output, and every use
  // refers to it. The single-use address stays inline.
  Check({{"an address used twice is shared, one used once stays inline", OTAOMACompile, kTwoProxies,
          std::string(kProv) + " 09 '10.1.2.3' 00 45 C6 52 01 87 20 06 83 00 01 87 21 06 85 01 01 C6 52 01 "
                               "87 20 06 83 00 01 87 20 06 03 '10.9.9.9' 00 01 01 01"}});
  SetIni("OTAUseWBXMLStringTable=no\r\n");
  Check({{"without the table", OTAOMACompile, kTwoProxies,
          std::string(kProv) + " 00 45 C6 52 01 87 20 06 03 '10.1.2.3' 00 01 87 21 06 85 01 01 C6 52 01 "
                               "87 20 06 03 '10.1.2.3' 00 01 87 20 06 03 '10.9.9.9' 00 01 01 01"}});
}

TEST_F(WBXMLCompilers, PrePassCandidates) {
  // Token values, short values, single quotes, "$", "&" and 8-bit octets are
  // never shared; WLAN is no type token of its own.
  const std::string xml = Doc(
      "<characteristic type=\"WLAN\"/><characteristic type=\"WLAN\"/>"
      "<parm name=\"NAPID\" value=\"ab\"/><parm name=\"NAPID\" value=\"ab\"/>"
      "<parm name='q' value='abcd'/><parm name='q' value='abcd'/>"
      "<parm value=\"a$b\"/><parm value=\"a$b\"/><parm value=\"a&amp;b\"/><parm value=\"a&amp;b\"/>"
      "<parm value=\"GSM-SMS\"/><parm value=\"GSM-SMS\"/>");
  // Only WLAN occurs twice while being neither a token nor excluded, so it alone is placed in the
  // table. Its entry fills the first nine octets: three header octets, a length octet and 'WLAN'
  // with its NUL.
  const auto out = CompileInto(OTAOMACompile, xml);
  ASSERT_GT(out.size(), 9u);
  EXPECT_EQ(Show(std::vector<uint8_t>(out.begin(), out.begin() + 9)), Show(Octets(std::string(kProv) + " 05 'WLAN' 00")));
}

TEST_F(WBXMLCompilers, UnknownElementsAndAttributesAsLiterals) {
  // The vendor element and the x-port attribute are unknown. The characteristic element and its
  // PORT type are known.
  const std::string xml = Doc("<vendor><characteristic type=\"PORT\" x-port=\"1\"/></vendor>");
  Check({{"LITERAL with the names in the table", OTAOMACompile, xml,
          std::string(kProv) + " 0E 'vendor' 00 'x-port' 00 45 44 00 86 53 04 07 03 '1' 00 01 01 01"}});
  // This is a setting, not an INI key, and it stays in force for the rest of the test.
  TarskStartSettingsForTests().omaProvisioningContentDisableLiterals = true;
  // With literals turned off, vendor and x-port are dropped. The string table is then empty, and
  // the known characteristic still appears, now with no wrapper around it.
  Check({{"dropped, known children stay", OTAOMACompile, xml, std::string(kProv) + " 00 45 86 53 01 01"}});
}

TEST_F(WBXMLCompilers, LiteralNamesThatDoNotFitAreDropped) {
  // This 80-character name comes before all the others. It is dropped even though the table still
  // has room at that point.
  std::string body = "<" + std::string(80, 'n') + ">a</" + std::string(80, 'n') + ">";
  for (int i = 0; i < 250; ++i) {
    // A four-digit prefix plus 75 x's gives 79 characters. Each name takes 80 octets in the table
    // with its NUL, and the prefix keeps every name distinct.
    std::string name = std::to_string(1000 + i) + std::string(75, 'x');  // 79 characters
    body += "<" + name + "/>";
  }
  body += "<characteristic type=\"PORT\"/>";
  const auto out = CompileInto(OTAOMACompile, "<wap-provisioningdoc><characteristic>" + body + "</characteristic></wap-provisioningdoc>");
  ASSERT_FALSE(out.empty());
  // The table holds 204 names of 80 octets (16,320 of 16,384); the rest and the
  // name of 80 characters are dropped like unknown elements, the text stays.
  EXPECT_EQ(Show(std::vector<uint8_t>(out.begin() + 3, out.begin() + 5)), Show(Octets("FF 40")));
  const std::vector<uint8_t> text = Octets("46 03 'a' 00");
  EXPECT_NE(std::search(out.begin(), out.end(), text.begin(), text.end()), out.end());
  const std::vector<uint8_t> end = Octets("86 53 01 01 01");
  // The output must end with the PORT characteristic and its closing ends. This shows that the
  // dropped names did not cut the document short.
  EXPECT_TRUE(std::equal(end.rbegin(), end.rend(), out.rbegin()));
}

}  // namespace
