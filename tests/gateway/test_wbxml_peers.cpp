// The compilers against independent peers: every document of a corpus is
// compiled, decoded by libwbxml's wbxml2xml and compared with the source
// after both are canonicalised by xmllint; Kannel's SI, SL and provisioning
// compilers encode the same documents, and both results decode alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gateway/wap/oma_content_compilers.h"
#include "gateway/wap/ota_settings_compilers.h"
#include "gateway/wap/provisioning_compiler.h"
#include "gateway/wap/push_content_compilers.h"
#include "gateway/wap/syncml_compiler.h"
#include "tests/gateway/wbxml_peers.h"
#include "tests/gateway/wbxml_test_util.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace {

using wbxml_peers::Canonical;
using wbxml_peers::Decode;

// One corpus entry: the source, the compiler that encodes it, the wbxml2xml language that decodes
// it, and which peer compiler also encodes it.
struct Document {
  const char* name;
  WBXMLCompiler compiler;
  const char* language;  // of wbxml2xml
  const char* kannel;    // Kannel's compiler of the kind, or null where it differs on purpose
  std::string xml;
  std::string expected = {};  // what it decodes to, when not the source itself
};

// Reads a whole file; the corpus uses it for the sample documents located through KannelTool.
std::string File(const std::string& path) { return wbxml_peers::ReadFile(path); }

// Built anew on each call, so each test reads the sample files again; an empty xml fails the first
// test by name.
std::vector<Document> Corpus() {
  // XML declaration and SI document type, prepended to the entries that test a full prolog.
  const std::string si = "<?xml version=\"1.0\"?>\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" "
                         "\"http://www.wapforum.org/DTD/si.dtd\">\n";
  // The same kind of prefix for provisioning documents.
  const std::string prov = "<?xml version=\"1.0\"?>\n<!DOCTYPE wap-provisioningdoc PUBLIC \"-//WAPFORUM//DTD PROV "
                           "1.0//EN\" \"http://www.wapforum.org/DTD/prov.dtd\">\n";
  // Fourteen entries name a peer compiler and the rest leave kannel null. Only the entry with an
  // unknown element and missing end tags has an expected text: its source with the unknown element
  // dropped and the tags closed.
  return {
      {"si example", PushSICompile, "SI10", "test_si",
       "<si><indication si-id=\"7\" action=\"signal-high\">Hi</indication></si>"},
      {"kannel si.txt", PushSICompile, "SI10", "test_si", File(wbxml_peers::KannelTool("si.txt"))},
      {"kannel sl.txt", PushSLCompile, "SL10", "test_sl", File(wbxml_peers::KannelTool("sl.txt"))},
      {"si with every attribute", PushSICompile, "SI10", "test_si",
       si + "<si>\n  <indication href=\"https://www.example.org/news?id=1&amp;x=2\" si-id=\"news-1\"\n"
            "      action=\"delete\" created=\"2009-08-31T12:30:00Z\" si-expires=\"2010-01-02T03:04:05Z\">\n"
            "    Breaking &quot;news&quot; &lt;today&gt;\n  </indication>\n"
            "  <info><item class=\"a\">one</item><item class=\"b\">two</item></info>\n</si>\n"},
      {"si in ISO-8859-1", PushSICompile, "SI10", "test_si",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<si><indication href=\"http://example.com/\">"
       "Caf\xE9 costs 3&#x20AC; &amp; more</indication></si>"},
      {"si in UTF-8", PushSICompile, "SI10", "test_si",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<si><indication href=\"http://x.org/\" si-id=\"\xC3\xA9\">"
       "\xC3\xBC\xE2\x82\xAC &#252;</indication></si>"},
      // Kannel writes a CDATA section's text without a string token.
      {"si with CDATA and a comment", PushSICompile, "SI10", nullptr,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<si><!-- a comment -->\n<indication href=\"http://x.org/\">"
       "\xC3\xBC\xE2\x82\xAC <![CDATA[a <b> & c]]></indication></si>"},
      {"si with an unknown element and missing end tags", PushSICompile, "SI10", nullptr,
       si + "<si><indication href=\"http://a.com/\">Hello <b>big</b> world",
       "<si><indication href=\"http://a.com/\">Hello big world</indication></si>"},
      {"sl", PushSLCompile, "SL10", "test_sl", "<sl href=\"https://www.example.com/app.wml\" action=\"execute-low\"/>"},
      {"sl cache", PushSLCompile, "SL10", "test_sl", "<sl href=\"http://www.a.org/\" action=\"cache\"></sl>"},
      {"co", PushCOCompile, "CO10", nullptr,
       "<?xml version=\"1.0\"?>\n<co>\n <invalidate-object uri=\"http://www.a.com/x\"/>\n"
       " <invalidate-service uri=\"https://b.org/\"/>\n</co>\n"},
      {"provisioning NAPDEF", OTAOMACompile, "PROV10", "test_ota",
       prov + "<wap-provisioningdoc>\n  <characteristic type=\"NAPDEF\">\n    <parm name=\"NAPID\" value=\"INTERNET\"/>\n"
              "  </characteristic>\n</wap-provisioningdoc>\n"},
      // Kannel takes a document without its document type for the older settings format.
      {"provisioning APPLICATION", OTAOMACompile, "PROV10", "test_ota",
       prov + "<wap-provisioningdoc><characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w2\"/>"
       "</characteristic></wap-provisioningdoc>"},
      {"provisioning version 1.0 and a shared address", OTAOMACompile, "PROV10", "test_ota",
       prov + "<wap-provisioningdoc version=\"1.0\">\n"
              " <characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" value=\"Example Net\"/></characteristic>\n"
              " <characteristic type=\"PXLOGICAL\">\n  <parm name=\"PROXY-ID\" value=\"proxy.example.net\"/>\n"
              "  <parm name=\"NAME\" value=\"Example Net\"/>\n  <parm name=\"STARTPAGE\" value=\"http://example.net/\"/>\n"
              "  <characteristic type=\"PXPHYSICAL\">\n   <parm name=\"PHYSICAL-PROXY-ID\" value=\"PROXY 1\"/>\n"
              "   <parm name=\"PXADDR\" value=\"10.11.12.13\"/>\n   <parm name=\"PXADDRTYPE\" value=\"IPV4\"/>\n"
              "   <parm name=\"TO-NAPID\" value=\"NAP1\"/>\n  </characteristic>\n"
              "  <characteristic type=\"PXPHYSICAL\">\n   <parm name=\"PXADDR\" value=\"10.11.12.13\"/>\n"
              "   <parm name=\"TO-NAPID\" value=\"NAP1\"/>\n   <characteristic type=\"PORT\"><parm name=\"PORTNBR\" value=\"9201\"/>"
              "<parm name=\"SERVICE\" value=\"CO-WSP\"/></characteristic>\n  </characteristic>\n </characteristic>\n"
              " <characteristic type=\"NAPDEF\">\n  <parm name=\"NAPID\" value=\"NAP1\"/>\n"
              "  <parm name=\"BEARER\" value=\"GSM-GPRS\"/>\n  <parm name=\"NAP-ADDRESS\" value=\"internet.example\"/>\n"
              "  <parm name=\"NAP-ADDRTYPE\" value=\"APN\"/>\n  <characteristic type=\"NAPAUTHINFO\">\n"
              "   <parm name=\"AUTHTYPE\" value=\"PAP\"/>\n   <parm name=\"AUTHNAME\" value=\"user\"/>\n"
              "   <parm name=\"AUTHSECRET\" value=\"secret\"/>\n  </characteristic>\n </characteristic>\n"
              " <characteristic type=\"APPLICATION\">\n  <parm name=\"APPID\" value=\"w2\"/>\n"
              "  <parm name=\"TO-PROXY\" value=\"proxy.example.net\"/>\n  <parm name=\"NAME\" value=\"Browser\"/>\n"
              "  <characteristic type=\"RESOURCE\"><parm name=\"URI\" value=\"http://example.net/\"/>"
              "<parm name=\"STARTPAGE\"/></characteristic>\n </characteristic>\n</wap-provisioningdoc>\n"},
      {"kannel settings4.txt", OTACompile, "OTA", "test_ota", File(wbxml_peers::KannelTool("settings4.txt"))},
      {"kannel bookmark.txt", OTACompile, "OTA", "test_ota", File(wbxml_peers::KannelTool("bookmark.txt"))},
      {"browser and MMS settings", OTACompile, "OTA", "test_ota",
       "<CHARACTERISTIC-LIST>\n<CHARACTERISTIC TYPE=\"ADDRESS\">\n<PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>\n"
       "<PARM NAME=\"PROXY\" VALUE=\"10.1.2.3\"/>\n<PARM NAME=\"PORT\" VALUE=\"9201\"/>\n"
       "<PARM NAME=\"GPRS_ACCESSPOINTNAME\" VALUE=\"internet\"/>\n<PARM NAME=\"PPP_AUTHTYPE\" VALUE=\"CHAP\"/>\n"
       "<PARM NAME=\"PPP_AUTHNAME\" VALUE=\"user\"/>\n<PARM NAME=\"PPP_AUTHSECRET\" VALUE=\"secret\"/>\n"
       "<PARM NAME=\"PPP_LOGINTYPE\" VALUE=\"AUTOMATIC\"/>\n<PARM NAME=\"PROXY_LOGINTYPE\" VALUE=\"MANUAL\"/>\n"
       "<PARM NAME=\"ISP_NAME\" VALUE=\"Example\"/>\n</CHARACTERISTIC>\n"
       "<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"http://mms.example.com/\"/>\n"
       "<CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"Example &amp; Co\"/></CHARACTERISTIC>\n"
       "</CHARACTERISTIC-LIST>\n"},
      {"rights", OMADRMCompile, "DRMREL10", nullptr,
       "<?xml version=\"1.0\"?>\n<!DOCTYPE o-ex:rights PUBLIC \"-//OMA//DTD DRMREL 1.0//EN\" "
       "\"http://www.oma.org/dtd/dr\">\n<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" "
       "xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">\n"
       " <o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>\n <o-ex:agreement>\n  <o-ex:asset>\n"
       "   <o-ex:context><o-dd:uid>cid:4567829547@foo.com</o-dd:uid></o-ex:context>\n"
       "   <ds:KeyInfo><ds:KeyValue>vUEwR8LzEJoeiC+dgT1mgg==</ds:KeyValue></ds:KeyInfo>\n  </o-ex:asset>\n"
       "  <o-ex:permission><o-dd:play><o-ex:constraint><o-dd:count>5</o-dd:count></o-ex:constraint></o-dd:play>"
       "<o-dd:display/></o-ex:permission>\n </o-ex:agreement>\n</o-ex:rights>\n"},
      {"e-mail notification", OMAEMNCompile, "EMN10", nullptr,
       "<?xml version=\"1.0\"?>\n<emn mailbox=\"mailat:user@example.com\" timestamp=\"2002-04-16T06:40:00Z\"/>\n"},
      {"e-mail notification over IMAP", OMAEMNCompile, "EMN10", nullptr,
       "<emn mailbox=\"imap://user@example.com/INBOX;UIDVALIDITY=385759045/;UID=20\" "
       "timestamp=\"2010-12-31T23:59:58Z\"></emn>"},
      {"SyncML with MetInf", SyncMLCompile, "SYNCML11", nullptr,
       "<?xml version=\"1.0\"?>\n<!DOCTYPE SyncML PUBLIC \"-//SYNCML//DTD SyncML 1.1//EN\" "
       "\"http://www.syncml.org/docs/syncml_represent_v11_20020213.dtd\">\n<SyncML xmlns=\"SYNCML:SYNCML1.1\">\n"
       " <SyncHdr>\n  <VerDTD>1.1</VerDTD>\n  <VerProto>SyncML/1.1</VerProto>\n  <SessionID>1</SessionID>\n"
       "  <MsgID>1</MsgID>\n  <Target><LocURI>IMEI:493005100592800</LocURI></Target>\n"
       "  <Source><LocURI>http://www.syncml.org/sync-server</LocURI></Source>\n"
       "  <Meta><MaxMsgSize xmlns=\"syncml:metinf\">5000</MaxMsgSize></Meta>\n </SyncHdr>\n <SyncBody>\n"
       "  <Alert>\n   <CmdID>1</CmdID>\n   <Data>200</Data>\n   <Item>\n    <Target><LocURI>./contacts</LocURI></Target>\n"
       "    <Source><LocURI>./dev-contacts</LocURI></Source>\n    <Meta>\n"
       "     <Anchor xmlns=\"syncml:metinf\"><Last>234</Last><Next>276</Next></Anchor>\n"
       "     <Type xmlns=\"syncml:metinf\">text/x-vcard</Type>\n    </Meta>\n   </Item>\n  </Alert>\n"
       "  <Final/>\n </SyncBody>\n</SyncML>\n"},
      {"provisioning with a vendor element", OTAOMACompile, "PROV10", nullptr,
       "<wap-provisioningdoc><vendor-extra><characteristic type=\"NAPDEF\"><parm name=\"NAME\" value=\"x\"/>"
       "</characteristic></vendor-extra></wap-provisioningdoc>"},
  };
}

// Fixture whose SetUp requires wbxml2xml and xmllint for every test that uses it.
class WBXMLPeers : public wbxml_test::CompilerTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so data_ is ready before the peers are checked and before any
    // test uses folder_.
    wbxml_test::CompilerTest::SetUp();
    TARSK_NEED_PEERS(peers::kWbxml2xml, peers::kXmllint);
  }
  // Working folder for Decode, Canonical and the peer input file, taken from data_, a base member
  // that exists before this derived member is initialized.
  std::string folder_ = data_.path();
};

TEST_F(WBXMLPeers, EveryDocumentDecodesToItsSource) {
  // Every entry must hold a document, compile to a non-empty result and be accepted by wbxml2xml;
  // a failure names the entry and shows the octets.
  for (const Document& d : Corpus()) {
    ASSERT_FALSE(d.xml.empty()) << d.name;
    const auto wbxml = wbxml_test::CompileInto(d.compiler, d.xml);
    ASSERT_FALSE(wbxml.empty()) << d.name;
    // wbxml2xml decodes in the entry's language; an empty result means it refused the document.
    const std::string decoded = Decode(wbxml, d.language, folder_);
    ASSERT_FALSE(decoded.empty()) << d.name << ": wbxml2xml refused " << wbxml_test::Show(wbxml);
    // The expected side is the entry's expected text when set, else its source. Both sides pass
    // through the same Canonical, so only their canonical forms are compared.
    const std::string expected = Canonical(d.expected.empty() ? d.xml : d.expected, folder_);
    ASSERT_FALSE(expected.empty()) << d.name;
    // The encoded octets go into the message, so a mismatch can be read against the token stream.
    EXPECT_EQ(Canonical(decoded, folder_), expected) << d.name << "\n" << wbxml_test::Show(wbxml);
  }
}

// Compares decoded meaning, not octets: the two compilers may choose different tokens or string
// tables and still pass.
TEST_F(WBXMLPeers, KannelsCompilersEncodeTheSameDocuments) {
  // The peer compiler tools are needed on top of the wbxml2xml and xmllint that SetUp requires.
  TARSK_NEED_PEERS(peers::kTestSi);
  int compared = 0;
  for (const Document& d : Corpus()) {
    // Entries with kannel null are left out of this comparison.
    if (d.kannel == nullptr) continue;
    // One input file, rewritten for each entry; the peer tool reads the source from it.
    const std::string file = folder_ + "kannel.xml";
    wbxml_peers::WriteFile(file, d.xml.data(), d.xml.size());
    const auto theirs = wbxml_peers::KannelCompile(d.kannel, file);
    // The peer must produce output for every entry that names it.
    ASSERT_FALSE(theirs.empty()) << d.name;
    const auto ours = wbxml_test::CompileInto(d.compiler, d.xml);
    // Only the peer's decoded side is asserted non-empty. If ours fails to decode, the canonical
    // forms differ and the expectation fails with both encodings shown.
    const std::string theirsDecoded = Canonical(Decode(theirs, d.language, folder_), folder_);
    ASSERT_FALSE(theirsDecoded.empty()) << d.name << ": " << wbxml_test::Show(theirs);
    EXPECT_EQ(Canonical(Decode(ours, d.language, folder_), folder_), theirsDecoded)
        << d.name << "\nours:   " << wbxml_test::Show(ours) << "\ntheirs: " << wbxml_test::Show(theirs);
    ++compared;
  }
  // The corpus has fourteen entries with a peer compiler; this fails if most of them lose their
  // kannel field.
  EXPECT_GE(compared, 8);
}

// The peer check itself: on a machine without wbxml2xml (a PATH that finds
// nothing), a CI run fails the test naming the package to install, and a
// developer's run skips it saying the same.
TEST(MissingPeer, FailsUnderCiAndSkipsElsewhere) {
  // An empty folder, used as the child's PATH so that no peer tool can be found by name.
  test_support::TempFolder nothing("no-peers");
  // The test binary runs itself by absolute path, since the PATH given to the child finds nothing.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Case {
    const char* ci;
    bool fails;
  };
  // CI=true must fail, while an empty CI and CI=false both count as a developer's run.
  for (const Case& c : {Case{"true", true}, Case{"", false}, Case{"false", false}}) {
    // Each case's CI value appears in any failure reported below it.
    SCOPED_TRACE(std::string("CI=") + c.ci);
    int status = 0;
    // Environment assignments before the command apply to the child only; 2>&1 brings its messages
    // into out, and status receives the child's exit status.
    const std::string out = RunCommand("CI='" + std::string(c.ci) + "' PATH='" + nothing.path() + "' '" + self +
                                           "' --gtest_filter=WBXMLPeers.EveryDocumentDecodesToItsSource 2>&1",
                                       &status);
    // The message naming the missing tool and its package must appear in every case.
    EXPECT_NE(out.find("Missing peer: wbxml2xml (install the Debian package libwbxml2-utils"), std::string::npos)
        << out;
    // A non-zero exit is expected only where the test is meant to fail.
    EXPECT_EQ(status != 0, c.fails) << out;
    // The result line must show FAILED under CI and SKIPPED elsewhere.
    EXPECT_NE(out.find(c.fails ? "[  FAILED  ] WBXMLPeers." : "[  SKIPPED ] WBXMLPeers."), std::string::npos) << out;
  }
}

}  // namespace
