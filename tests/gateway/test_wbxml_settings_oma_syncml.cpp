// Exact octets of the browser, synchronisation, wireless village and
// push-to-talk settings compilers, the DRM rights, ROAP trigger and e-mail
// notification compilers and the SyncML compiler, worked out by hand from
// their token tables: attribute order, value tokens, exact-case attribute
// names, empty element pairs, base64 keys, code page switches and OPAQUE text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/wap/oma_content_compilers.h"
#include "gateway/wap/ota_settings_compilers.h"
#include "gateway/wap/syncml_compiler.h"
#include "codec/base64.h"
#include "tests/gateway/wbxml_test_util.h"

namespace {

using wbxml_test::Check;
using wbxml_test::CompileInto;
using wbxml_test::Octets;
using wbxml_test::Show;

class WBXMLMoreCompilers : public wbxml_test::CompilerTest {};

// One PARM inside an ADDRESS characteristic, and what it becomes.
std::string Parm(const std::string& attributes) {
  // Builds the smallest browser-settings document that reaches a PARM: a CHARACTERISTIC-LIST root
  // holding one ADDRESS CHARACTERISTIC whose PARM gets the caller's attribute text as it stands,
  // so callers can pass any order, case or malformed attributes.
  return "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM " + attributes +
         "/></CHARACTERISTIC></CHARACTERISTIC-LIST>";
}
// Expected output for Parm: the WBXML head (version, public id, charset 6A, empty string table),
// then the root with content, the CHARACTERISTIC with attributes and content, its TYPE attribute
// and END, and the PARM with attributes only (87, no content flag). The caller's octets follow,
// and three ENDs close the PARM's attributes, the CHARACTERISTIC and the root.
std::string ParmOctets(const std::string& attributes) { return "01 01 6A 00 45 C6 06 01 87 " + attributes + " 01 01 01"; }

// A VALUE is tokenised only when a NAME with value tokens has already been seen in the same PARM.
// With VALUE first, GPRS stays an inline string (11 03 'GPRS' 00) and the NAME token 12 follows
// it. PROXY has no value tokens, so 9201 is written as a string there although PORT turns it into
// 61.
TEST_F(WBXMLMoreCompilers, BrowserSettingsNameAndValueTokens) {
  Check({
      {"BEARER then GPRS", OTACompile, Parm("NAME=\"BEARER\" VALUE=\"GPRS\""), ParmOctets("12 49")},
      {"GPRS before its NAME stays a string", OTACompile, Parm("VALUE=\"GPRS\" NAME=\"BEARER\""),
       ParmOctets("11 03 'GPRS' 00 12")},
      {"PORT 9201", OTACompile, Parm("NAME=\"PORT\" VALUE=\"9201\""), ParmOctets("14 61")},
      {"PROXY takes no value token", OTACompile, Parm("NAME=\"PROXY\" VALUE=\"9201\""),
       ParmOctets("13 11 03 '9201' 00")},
      {"CSD login shares the PPP tokens", OTACompile, Parm("NAME=\"CSD_AUTHTYPE\" VALUE=\"PAP\""), ParmOctets("22 70")},
      {"CSD_AUTHNAME", OTACompile, Parm("NAME=\"CSD_AUTHNAME\" VALUE=\"PAP\""), ParmOctets("23 11 03 'PAP' 00")},
      {"call speed", OTACompile, Parm("NAME=\"CSD_CALLSPEED\" VALUE=\"9600\""), ParmOctets("29 6B")},
      {"last value token", OTACompile, Parm("NAME=\"PPP_AUTHTYPE\" VALUE=\"MS_CHAP\""), ParmOctets("22 78")},
      {"ISP_NAME", OTACompile, Parm("NAME=\"ISP_NAME\" VALUE=\"Net\""), ParmOctets("7E 11 03 'Net' 00")},
      {"names and values in any case", OTACompile, Parm("name=\"bearer\" value=\"gsm/csd\""), ParmOctets("12 45")},
      {"an unknown value after a NAME with value tokens", OTACompile, Parm("NAME=\"BEARER\" VALUE=\"LTE\""),
       ParmOctets("12 11 03 'LTE' 00")},
      {"an unknown NAME is a string, its VALUE too", OTACompile, Parm("NAME=\"FOO\" VALUE=\"9201\""),
       ParmOctets("10 03 'FOO' 00 11 03 '9201' 00")},
      {"NAME and VALUE without a value write nothing", OTACompile, Parm("NAME VALUE NAME=\"PORT\""),
       ParmOctets("14")},
      {"an unknown attribute is stepped over", OTACompile, Parm("X=\"NAME='q'\" NAME=\"URL\""), ParmOctets("17")},
  });
}

// A CHARACTERISTIC with no PARM children gets 86, the attribute flag without the content flag. A
// TYPE with no value, or with a value outside the table such as PROXY, falls back to the same 06
// as ADDRESS. Value matching ignores case, as "bookmark" shows.
TEST_F(WBXMLMoreCompilers, BrowserSettingsTypes) {
  // No space is put after CHARACTERISTIC, so each argument brings its own leading space, and an
  // empty argument would give a bare element.
  auto characteristic = [](const std::string& attributes) {
    return "<CHARACTERISTIC-LIST><CHARACTERISTIC" + attributes + "/></CHARACTERISTIC-LIST>";
  };
  // The last case leaves its CHARACTERISTIC open. The output still ends with three ENDs (PARM
  // attributes, CHARACTERISTIC, root), so open elements are closed when the root's end tag is met,
  // and the PARM after the root never appears.
  Check({
      {"MMSURL", OTACompile, characteristic(" TYPE=\"MMSURL\""), "01 01 6A 00 45 86 7C 01 01"},
      {"BOOKMARK", OTACompile, characteristic(" TYPE=\"bookmark\""), "01 01 6A 00 45 86 7F 01 01"},
      {"ID", OTACompile, characteristic(" TYPE=\"ID\""), "01 01 6A 00 45 86 7D 01 01"},
      {"no value", OTACompile, characteristic(" TYPE"), "01 01 6A 00 45 86 06 01 01"},
      {"another value", OTACompile, characteristic(" TYPE=\"PROXY\""), "01 01 6A 00 45 86 06 01 01"},
      // The TYPE token is not a NAME token: the VALUE stays a string.
      {"URL with its VALUE", OTACompile, characteristic(" TYPE=\"URL\" VALUE=\"http://a/\""),
       "01 01 6A 00 45 86 07 11 03 'http://a/' 00 01 01"},
      {"the root is searched as written", OTACompile, "<characteristic-list><CHARACTERISTIC/></characteristic-list>", ""},
      {"closing the root ends the scan", OTACompile,
       "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"Home\"/></CHARACTERISTIC-LIST>"
       "<PARM NAME=\"URL\"/>",
       "01 01 6A 00 45 C6 08 01 87 15 11 03 'Home' 00 01 01 01"},
  });
}

// These two compilers emit only tags and text: each element is its tag token, text is STR_I (03 …
// 00) and each end is 01. Attributes are dropped, even when quoted values contain '>' or '/' or
// are unquoted.
TEST_F(WBXMLMoreCompilers, SyncAndWirelessVillageSettingsWriteTagsOnly) {
  // Shared by the first two cases, so the attribute-laden copy must give byte-for-byte the same
  // octets. Username sits inside Cred, which shows as 4D 57 … 01 01.
  const std::string sync = "01 01 6A 00 55 4A 03 'GPRS' 00 01 50 03 'http://sync.example.com' 00 01 "
                           "4D 57 03 'user' 00 01 01 58 03 '1.0' 00 01 01";
  Check({
      {"sync settings", OTASyncMLCompile,
       "<SyncSettings><Bearer>GPRS</Bearer><HostAddr>http://sync.example.com</HostAddr>"
       "<Cred><Username>user</Username></Cred><Version>1.0</Version></SyncSettings>",
       sync},
      {"attributes change nothing", OTASyncMLCompile,
       "<SyncSettings xmlns=\"x\" version='2'><Bearer type=\"a>b\">GPRS</Bearer><HostAddr id=1>"
       "http://sync.example.com</HostAddr><Cred a=\"1\" b='2'><Username id=\"/x\">user</Username></Cred>"
       "<Version v=\"1\">1.0</Version></SyncSettings>",
       sync},
      {"the ends of the tag table", OTASyncMLCompile, "<SyncSettings><Addr/><Version/></SyncSettings>",
       "01 01 6A 00 55 05 18 01"},
      {"wireless village", OTAWVCompile,
       "<WVSettings version=\"1.0\"><WVCommon><WVUserID>u</WVUserID><WVSAPURI>http://im/</WVSAPURI></WVCommon>"
       "<WVSMS/></WVSettings>",
       "01 01 6A 00 53 45 58 03 'u' 00 01 52 03 'http://im/' 00 01 01 15 01"},
  });
}

// The compiler keeps track of nesting: the inner characteristic's end tag does not stop the scan,
// only the outer one does, so the trailing parm is lost. A characteristic written with a type gets
// the attribute flag (CF); one without gets 4F. The root must match "characteristic" exactly, so
// "Characteristic" yields nothing.
TEST_F(WBXMLMoreCompilers, PushToTalkSettings) {
  Check({
      {"nested characteristics; the outermost one ends the scan", NokiaPoCCompile,
       "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w-nokia-poc-group\"/>"
       "<characteristic type=\"x\"><parm name=\"N\"/></characteristic></characteristic><parm name=\"after\"/>",
       "01 01 6A 00 CF 10 03 'APPLICATION' 00 01 8E 0F 03 'APPID' 00 11 03 'w-nokia-poc-group' 00 01 "
       "CF 10 03 'x' 00 01 8E 0F 03 'N' 00 01 01 01"},
      {"no value tokens", NokiaPoCCompile, "<characteristic><parm name=\"BEARER\" value=\"GPRS\"/></characteristic>",
       "01 01 6A 00 4F 8E 0F 03 'BEARER' 00 11 03 'GPRS' 00 01 01"},
      {"the root is searched as written", NokiaPoCCompile, "<Characteristic><parm name=\"a\"/></Characteristic>", ""},
  });
}

// The three namespace values become value tokens (05 85, 06 86, 07 87 in the first case). The ds
// value carries a trailing '/'; without it, the "another namespace value" case shows the value
// falls back to an inline string.
constexpr const char* kRightsHead =
    "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">";

// Only KeyValue text is base64-decoded and written as OPAQUE (C3, length, raw octets); 16 octets
// give the length 10. Whitespace and line breaks inside the key are skipped before decoding. Text
// that decodes to nothing leaves the element with content flag and END but no OPAQUE, and
// base64-looking text in other elements stays a string.
TEST_F(WBXMLMoreCompilers, RightsObjects) {
  const std::string key = "AAECAwQFBgcICQoLDA0ODw==";  // the octets 00 to 0F
  Check({
      {"the packaged rights document", OMADRMCompile,
       std::string(kRightsHead) + "<o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context><o-ex:agreement>"
           "<o-ex:asset><ds:KeyInfo><ds:KeyValue>" + key + "</ds:KeyValue></ds:KeyInfo></o-ex:asset>"
           "<o-ex:permission><o-dd:play/></o-ex:permission></o-ex:agreement></o-ex:rights>",
       "03 0E 6A 00 C5 05 85 06 86 07 87 01 46 47 03 '1.0' 00 01 01 49 4A 4B 4C C3 10 "
       "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 01 01 01 4D 0E 01 01 01"},
      {"a key broken over lines", OMADRMCompile,
       "<o-ex:rights><ds:KeyValue>\n  AAECAwQF\n  BgcICQoL DA0ODw==\n</ds:KeyValue></o-ex:rights>",
       "03 0E 6A 00 45 4C C3 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 01 01"},
      {"a key that decodes to nothing writes nothing", OMADRMCompile,
       "<o-ex:rights><ds:KeyValue>====</ds:KeyValue></o-ex:rights>", "03 0E 6A 00 45 4C 01 01"},
      {"text elsewhere is a string", OMADRMCompile,
       "<o-ex:rights><o-dd:uid>AAEC</o-dd:uid></o-ex:rights>", "03 0E 6A 00 45 48 03 'AAEC' 00 01 01"},
      {"another namespace value is a string", OMADRMCompile,
       "<o-ex:rights xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"/>",
       "03 0E 6A 00 85 07 03 'http://www.w3.org/2000/09/xmldsig#' 00 01"},
      {"constraints", OMADRMCompile,
       "<o-ex:rights><o-ex:constraint><o-dd:count>3</o-dd:count><o-dd:datetime><o-dd:start>s</o-dd:start>"
       "<o-dd:end>e</o-dd:end></o-dd:datetime><o-dd:interval>P1D</o-dd:interval></o-ex:constraint></o-ex:rights>",
       "03 0E 6A 00 45 52 53 03 '3' 00 01 54 55 03 's' 00 01 56 03 'e' 00 01 01 57 03 'P1D' 00 01 01 01"},
  });
}

// The decoded key has no fixed working area: a key of 3,000 octets arrives whole.
TEST_F(WBXMLMoreCompilers, ALongKeyValueIsDecodedWhole) {
  // Each octet is i*7 cut to 8 bits, so the key holds zeros, high octets and a repeating pattern;
  // a lost or shifted octet would show in the comparison.
  std::string key(3000, '\0');
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i * 7);
  const auto out = CompileInto(OMADRMCompile, "<o-ex:rights><ds:KeyValue>" + EncodeBase64(key) +
                                                   "</ds:KeyValue></o-ex:rights>");
  // 3000 as a WBXML multi-byte integer: 3000 = 23*128 + 56, so the groups are 23 with the
  // continuation bit (0x97) and then 56 (0x38).
  const auto head = Octets("03 0E 6A 00 45 4C C3 97 38");
  // Head, the 3000 decoded octets, then two ENDs for KeyValue and the root: nothing else may
  // appear.
  ASSERT_EQ(out.size(), head.size() + key.size() + 2);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), out.begin()));
  // The OPAQUE body must be the key itself, octet for octet, between the head and the two trailing
  // ENDs.
  EXPECT_EQ(std::string(out.begin() + head.size(), out.end() - 2), key);
}

// Attribute names are matched by exact case: id gives 0F, while Id and ID both give 10. Element
// names may carry the roap: prefix or not, and an xsi:type value is tokenised (05 8C) while other
// values stay strings.
TEST_F(WBXMLMoreCompilers, RoapTriggers) {
  // In the "algorithm" case, algorithm gets attribute token 11, while Algorithm and ALGORITHM get
  // 12. The sha1 and SHA1 values share value token 8D. An empty pair, or one holding only
  // whitespace with spaces inside the end tag, is written like a self-closed element, with no
  // content flag. An unclosed nonce keeps its content flag and is closed by the root's end.
  Check({
      {"a trigger", OMAROAPCompile,
       "<roap:roapTrigger xmlns:roap=\"urn:oma:bac:dldrm:roap-1.0\" version=\"1.0\" proxy=\"false\">"
       "<roAcquisition id=\"x\" Id=\"y\" ID=\"z\"><riID><keyIdentifier xsi:type=\"roap:X509SPKIHash\">"
       "<hash>abc</hash></keyIdentifier></riID><nonce>n</nonce><roapURL>http://ri.example.com/roap</roapURL>"
       "<roID>r1</roID></roAcquisition></roap:roapTrigger>",
       "03 13 6A 00 C5 06 85 0D 90 0E 03 'false' 00 01 C7 0F 03 'x' 00 10 03 'y' 00 10 03 'z' 00 01 "
       "4C D7 05 8C 01 58 03 'abc' 00 01 01 01 4E 03 'n' 00 01 4F 03 'http://ri.example.com/roap' 00 01 "
       "53 03 'r1' 00 01 01 01"},
      {"algorithm by exact case", OMAROAPCompile,
       "<roap:roapTrigger><ds:DigestMethod algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
       "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#SHA1\"/>"
       "<ds:CanonicalisationMethod ALGORITHM=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></roap:roapTrigger>",
       "03 13 6A 00 45 A1 11 8D 01 A1 12 8D 01 9C 12 8E 01 01"},
      {"an empty pair is an empty element", OMAROAPCompile,
       "<roap:roapTrigger><roAcquisition><roID></roID><contentID>\n </ contentID >"
       "<roAlias/></roAcquisition></roap:roapTrigger>",
       "03 13 6A 00 45 47 13 15 14 01 01"},
      {"an empty root pair", OMAROAPCompile, "<roap:roapTrigger version=\"2.0\"> </roap:roapTrigger>",
       "03 13 6A 00 85 0D 91 01"},
      {"another end tag keeps the content", OMAROAPCompile,
       "<roap:roapTrigger><nonce></roap:roapTrigger>", "03 13 6A 00 45 4E 01 01"},
      {"value tokens", OMAROAPCompile,
       "<roap:roapTrigger xmlns:xsi=\"http://www.w3.org/2001/XMLSchema\" xmlns:xenc=\"http://www.w3.org/2001/04/xmlenc#\" "
       "type=\"leaveDomain\" URI=\"meteringReport\" xmlns:oma-dd=\"http://www.openmobilealliance.com/oma-dd\"/>",
       "03 13 6A 00 85 07 8B 08 8A 14 96 13 95 0C 88 01"},
      {"both spellings and the ends of the tag table", OMAROAPCompile,
       "<roap:roapTrigger><contentID/><X509SPKIHash/><roap:X509SPKIHash/><ds:CanonicalizationMethod/><deviceID/>"
       "<roap:domainID/><registrationRequest/></roap:roapTrigger>",
       "03 13 6A 00 45 15 16 16 1C 29 12 06 01"},
  });
}

TEST_F(WBXMLMoreCompilers, EmailNotifications) {
  Check({
      {"mailat: and a timestamp", OMAEMNCompile,
       "<emn mailbox=\"mailat:user@example.com\" timestamp=\"2002-04-16T06:40:00Z\"/>",
       "03 0D 6A 00 85 07 03 'user@example.com' 00 05 C3 06 20 02 04 16 06 40 01"},
      {"no timestamp value writes no timestamp", OMAEMNCompile, "<emn timestamp=\"\" mailbox=\"pop://a\"/>",
       "03 0D 6A 00 85 08 03 'a' 00 01"},
      {"prefixes", OMAEMNCompile,
       "<emn mailbox=\"http://www.a.com\" mailbox=\"http://b\" mailbox=\"https://www.c\" mailbox=\"https://d\" "
       "mailbox=\"imap://e\" mailbox=\"f\"></emn>",
       "03 0D 6A 00 C5 0B 03 'a.com' 00 0A 03 'b' 00 0D 03 'c' 00 0C 03 'd' 00 09 03 'e' 00 06 03 'f' 00 01 01"},
      {"no root", OMAEMNCompile, "<EMN mailbox=\"x\"/>", ""},
  });
}

// SyncML head: version 02, public id 00 with the identifier taken from string-table index 00,
// charset 6A, and a string table of 1E = 30 octets. That is the 29-character identifier plus its
// terminating 00.
constexpr const char* kSyncML = "02 00 00 6A 1E '-//SYNCML//DTD SyncML 1.1//EN' 00";

// SyncML text is OPAQUE (C3, length, octets), not STR_I, and goes through unchanged: entities,
// CDATA content and a raw E9 in an ISO-8859-1 document are not converted. A MetInf element
// switches to page 1 (00 01). After its content, page 0 is restored (00 00) before the following
// END, and the next MetInf element switches again. After the root's END nothing is written, so a
// trailing switch is left out.
TEST_F(WBXMLMoreCompilers, SyncMLMessages) {
  const std::string head = kSyncML;
  Check({
      {"a minimal message", SyncMLCompile,
       "<SyncML xmlns=\"SYNCML:SYNCML1.1\"><SyncHdr><VerDTD>1.1</VerDTD></SyncHdr><SyncBody/></SyncML>",
       head + " 6D 6C 71 C3 03 '1.1' 01 01 2B 01"},
      {"MetInf switches and switches back", SyncMLCompile,
       "<SyncML><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type></Meta></SyncML>",
       head + " 6D 5A 00 01 53 C3 0C 'text/x-vcard' 01 00 00 01 01"},
      {"nested MetInf elements", SyncMLCompile,
       "<SyncML><Meta><Mem><FreeMem>5</FreeMem></Mem><MaxMsgSize>9</MaxMsgSize></Meta></SyncML>",
       head + " 6D 5A 00 01 4D 49 C3 01 '5' 01 00 00 01 00 01 4C C3 01 '9' 01 00 00 01 01"},
      {"entities and CDATA as they stand", SyncMLCompile,
       "<SyncML><Data>a &amp; b $(x)</Data><Data><![CDATA[<c>]]></Data></SyncML>",
       head + " 6D 4F C3 0E 'a &amp; b $(x)' 01 4F C3 03 '<c>' 01 01"},
      {"no conversion of the document's characters", SyncMLCompile,
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><SyncML><Data>\xE9</Data></SyncML>",
       head + " 6D 4F C3 01 E9 01 01"},
      {"an empty MetInf element at the end", SyncMLCompile, "<SyncML><Meta><Type/></Meta></SyncML>",
       head + " 6D 5A 00 01 13 01 00 00 01"},
      // Nothing may follow the root element, not even a page switch.
      {"no switch after the root's END", SyncMLCompile, "<SyncML><Type/></SyncML>", head + " 6D 00 01 13 01"},
      {"the ends of both tag tables", SyncMLCompile,
       "<SyncML><Add/><TargetRef/><VerProto/><MoreData/><Meta><MaxObjSize/><Anchor/></Meta></SyncML>",
       head + " 6D 05 2F 32 34 5A 00 01 15 05 01 00 00 01"},
      {"no root", SyncMLCompile, "<syncml/>", ""},
  });
}

// 200 needs two length octets: 200 = 1*128 + 72, so 81 (1 with the continuation bit) then 48 (72).
TEST_F(WBXMLMoreCompilers, SyncMLTextOf200Characters) {
  const std::string text(200, 'x');
  EXPECT_EQ(Show(CompileInto(SyncMLCompile, "<SyncML><Data>" + text + "</Data></SyncML>")),
            Show(Octets(std::string(kSyncML) + " 6D 4F C3 81 48 '" + text + "' 01 01")));
}

// Every compiler refuses a document that would not fit and writes nothing.
TEST_F(WBXMLMoreCompilers, OutputNeverPassesItsCapacity) {
  // One small document per compiler; each must compile to something so a buffer one octet short
  // can be made from it.
  const std::vector<std::pair<WBXMLCompiler, std::string>> documents = {
      {OTACompile, Parm("NAME=\"BEARER\" VALUE=\"GPRS\"")},
      {OTASyncMLCompile, "<SyncSettings><Name>n</Name></SyncSettings>"},
      {OTAWVCompile, "<WVSettings><WVUserID>u</WVUserID></WVSettings>"},
      {NokiaPoCCompile, "<characteristic><parm name=\"a\"/></characteristic>"},
      {OMADRMCompile, "<o-ex:rights><ds:KeyValue>AAECAwQFBgcICQoLDA0ODw==</ds:KeyValue></o-ex:rights>"},
      {OMAROAPCompile, "<roap:roapTrigger><nonce>n</nonce></roap:roapTrigger>"},
      {OMAEMNCompile, "<emn mailbox=\"mailat:a@b\" timestamp=\"2002-04-16T06:40:00Z\"/>"},
      {SyncMLCompile, "<SyncML><Meta><Type>t</Type></Meta></SyncML>"},
  };
  for (const auto& [compiler, xml] : documents) {
    // The size with the helper's default capacity gives the exact room the document needs.
    const size_t whole = CompileInto(compiler, xml).size();
    ASSERT_GT(whole, 0u) << xml;
    // A capacity of exactly that size must still give the whole output, so the limit is not off by
    // one.
    EXPECT_EQ(CompileInto(compiler, xml, whole).size(), whole) << xml;
    // Filled with EE so any octet written into a too-small buffer shows up in the comparison
    // below.
    std::vector<uint8_t> out(whole - 1, 0xEE);
    // Starts non-zero so the test can see the refused call set the length back to 0.
    size_t length = 5;
    EXPECT_EQ(compiler(xml, out, length, false, true, {}, nullptr), 0u) << xml;
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(whole - 1, 0xEE)) << xml;
  }
}

}  // namespace
