// Over-the-air settings requests driven as the frame runs them: every
// generator's document as the view-XML answer, checked line by line and by
// xmllint, and its push decoded by libwbxml's wbxml2xml to the same content
// (or, where libwbxml has no language, equal to the compiler's output); the
// kinds' ports, content types and MACs (checked with Python's hmac); the
// refusals; posted and stored documents; and the temporary document that no
// request leaves behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support/answer_text.h"
#include "codec/hex.h"
#include "gateway/wap/ota_settings_compilers.h"
#include "gateway/wap/wap_push_pdu.h"
#include "gateway/web/ota_settings_generators.h"
#include "gateway/web/ota_settings_push.h"
#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "shared/queue/message_log.h"
#include "shared/queue/queue_directory.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wap_push_request_util.h"
#include "tests/gateway/wbxml_peers.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/peers.h"

namespace {

using wap_push_test::Answer;
using wap_push_test::Files;
using wap_push_test::Kind;
using wap_push_test::QueuedFile;
using wap_push_test::Submit;

// Every line, the last one included, is ended with CRLF, which is how the generators end each
// document line. For example, {"<a>", "</a>"} gives "<a>\r\n</a>\r\n".
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

// A POST as the frame hands it over: the query names the kind, the body is a form or the document.
Answer Post(const std::string& query, const std::string& contentType, const std::string& body) {
  // The request text is built by hand: request line, Content-Type, a Content-Length taken from
  // body.size(), the blank line, then the body. The handler therefore parses exactly these bytes.
  // The last two arguments are passed as they stand.
  return wap_push_test::SubmitRequest(OTASettingsSubmission,
                                      "POST /?" + query + " HTTP/1.0\r\nContent-Type: " + contentType +
                                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                                      true, "");
}

// The push of one recipient as it was queued: the segments joined in order.
struct Pushed {
  // This is taken from the first file after sorting by UDH.
  std::string udh;  // of the first segment
  // The Data of every queued file, joined in sorted order.
  std::string pdu;  // hexadecimal
  // The number of files joined. It is 0 when nothing was queued.
  size_t segments = 0;
};

class OTASettings : public ::testing::Test {
 protected:
  // Raising maxQDirEntries and turning off separate user queues puts every push into the single
  // queue directory that Outbound reads with an empty user name.
  void SetUp() override {
    TarskSettings& s = TarskStartSettingsForTests();
    s.maxQDirEntries = 10000;
    s.separateUserQueues = false;
  }
  // This lists only the .req files of that shared queue directory, index 0.
  std::vector<QueuedFile> Outbound() { return Files(GetQDirectory("", 0, nullptr), ".req"); }
  // Takes the queued files away.
  Pushed TakePush() {
    std::vector<QueuedFile> files = Outbound();
    // Sorting by the UDH text puts the segments in header order before their data is joined. With
    // a single segment the order changes nothing.
    std::sort(files.begin(), files.end(), [](const QueuedFile& a, const QueuedFile& b) {
      return std::string(a.record.UDH) < std::string(b.record.UDH);
    });
    Pushed p;
    for (const QueuedFile& f : files) {
      if (p.udh.empty()) p.udh = f.record.UDH;
      p.pdu += f.record.Data;
      // Each file is removed as it is read. A later TakePush or an Outbound().empty() check
      // therefore sees only pushes queued after this call.
      std::filesystem::remove(f.path);
    }
    p.segments = files.size();
    return p;
  }
  std::string TempFolder() { return GetPrivateDataDirectory() + "TEMP/"; }
  std::vector<std::string> TempFiles() {
    std::vector<std::string> names;
    // With the error_code overload, a TEMP folder that does not exist yields an empty list instead
    // of throwing.
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(TempFolder(), ec)) names.push_back(e.path().filename());
    return names;
  }

  QueueDataFolder data_;
  // A scratch folder for the files that external tools read and write: decoded documents, bodies
  // for HMAC, the peer gateway's files.
  test_support::TempFolder peers_{"ota-peers"};
};

// The WBXML body of a push PDU in hexadecimal.
std::vector<uint8_t> BodyOf(const std::string& pduHex) {
  // The hex is turned back into octets, and FindWAPPushBody gives the offset where the WBXML body
  // starts. If no body is found, the failure reports the PDU and the offset stays 0, so the whole
  // PDU is returned.
  const std::vector<uint8_t> pdu = OctetsFromHex(pduHex);
  size_t body = 0;
  EXPECT_TRUE(FindWAPPushBody(pdu, body)) << pduHex;
  return {pdu.begin() + static_cast<long>(body), pdu.end()};
}

std::string ViewXML(Kind kind, const std::string& query) {
  // An empty PhoneNumber together with OTA_SUBMIT_VIEWXML=1 asks only for the document. A wrong
  // status is reported, but the page is still returned so callers can inspect it.
  const Answer a = Submit(kind, "PhoneNumber=&OTA_SUBMIT_VIEWXML=1&" + query);
  EXPECT_EQ(a.status, "HTTP/1.0 200 OK") << a.page;
  return a.page;
}

// ---- Generated documents ------------------------------------------------------------------

struct GeneratorCase {
  const char* what;
  Kind kind;
  std::string query;
  std::string document;
  // Appended to "060504" for one segment, or placed between "0B0504" and "0003" for several.
  const char* udhPorts;     // the single-segment header's ports
  // Compared from hex offset 2, so the one-octet transaction id is skipped.
  std::string headerStart;  // the PDU after the transaction id
  // When null, the body is compared octet for octet with OTASyncMLCompile or OTAWVCompile output
  // instead of being decoded.
  const char* language;     // of wbxml2xml; null: compared with the compiler's output
};

std::vector<GeneratorCase> GeneratorCases() {
  // In each entry, the query is what a form would send, the document is the exact view-XML page,
  // and the last three fields describe the push. Some header starts spell out the content-type
  // text in hex. The shorter ones check only the opening octets.
  return {
      {"browser settings over GPRS with a bookmark from the home page", OTABrowserSettingsSubmission,
       "OTA_BEARER=GPRS&OTA_NAME=Web&OTA_PROXY=10.1.2.3&OTA_GPRS_ACCESSPOINTNAME=internet&OTA_URL=http://home/"
       "&OTA_PPP_LOGINTYPE=AUTOMATIC&OTA_PROXY_LOGINTYPE=AUTOMATIC&OTA_ID=id7",
       Lines({"<CHARACTERISTIC-LIST>", "<CHARACTERISTIC TYPE=\"ADDRESS\">", "<PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>",
              "<PARM NAME=\"PROXY\" VALUE=\"10.1.2.3\"/>", "<PARM NAME=\"PORT\" VALUE=\"9201\"/>",
              "<PARM NAME=\"GPRS_ACCESSPOINTNAME\" VALUE=\"internet\"/>", "<PARM NAME=\"ISP_NAME\" VALUE=\"Web\"/>",
              "</CHARACTERISTIC>", "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://home/\"/>",
              "<CHARACTERISTIC TYPE=\"NAME\">", "<PARM NAME=\"NAME\" VALUE=\"Web\"/>", "</CHARACTERISTIC>",
              "<CHARACTERISTIC TYPE=\"BOOKMARK\">", "<PARM NAME=\"NAME\" VALUE=\"Web\"/>",
              "<PARM NAME=\"URL\" VALUE=\"http://home/\"/>", "</CHARACTERISTIC>", "<CHARACTERISTIC TYPE=\"ID\">",
              "<PARM NAME=\"NAME\" VALUE=\"id7\"/>", "</CHARACTERISTIC>", "</CHARACTERISTIC-LIST>"}),
       "C34FC002", "062C1F2A" + UpperHex(std::string_view("application/x-wap-prov.browser-settings")) + "0081EA",
       "OTA"},
      {"browser settings over a data call, the MMS server as home page", OTABrowserSettingsSubmission,
       "OTA_BEARER=GSM/CSD&OTA_NAME=Dial&OTA_PROXY=10.0.0.1&OTA_PORT=9203&OTA_PPP_LOGINTYPE=MANUAL"
       "&OTA_PROXY_AUTHNAME=pu&OTA_PROXY_LOGINTYPE=AUTOMATIC&OTA_CSD_DIALSTRING=%2B4412345&OTA_CSD_CALLTYPE=ISDN"
       "&OTA_CSD_CALLSPEED=9600&OTA_PPP_AUTHTYPE=PAP&OTA_PPP_AUTHNAME=n&OTA_PPP_AUTHSECRET=s&OTA_ISP_NAME=Isp"
       "&OTA_URL=http://mms/&OTA_MMSURL=HTTP://MMS/",
       Lines({"<CHARACTERISTIC-LIST>", "<CHARACTERISTIC TYPE=\"ADDRESS\">", "<PARM NAME=\"BEARER\" VALUE=\"GSM/CSD\"/>",
              "<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/>", "<PARM NAME=\"PORT\" VALUE=\"9203\"/>",
              "<PARM NAME=\"PPP_LOGINTYPE\" VALUE=\"MANUAL\"/>", "<PARM NAME=\"PROXY_AUTHNAME\" VALUE=\"pu\"/>",
              "<PARM NAME=\"PROXY_LOGINTYPE\" VALUE=\"AUTOMATIC\"/>",
              "<PARM NAME=\"CSD_DIALSTRING\" VALUE=\"+4412345\"/>", "<PARM NAME=\"CSD_CALLTYPE\" VALUE=\"ISDN\"/>",
              "<PARM NAME=\"CSD_CALLSPEED\" VALUE=\"9600\"/>", "<PARM NAME=\"PPP_AUTHTYPE\" VALUE=\"PAP\"/>",
              "<PARM NAME=\"PPP_AUTHNAME\" VALUE=\"n\"/>", "<PARM NAME=\"PPP_AUTHSECRET\" VALUE=\"s\"/>",
              "<PARM NAME=\"ISP_NAME\" VALUE=\"Isp\"/>", "</CHARACTERISTIC>",
              "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://mms/\"/>",
              "<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"HTTP://MMS/\"/>", "<CHARACTERISTIC TYPE=\"NAME\">",
              "<PARM NAME=\"NAME\" VALUE=\"Dial\"/>", "</CHARACTERISTIC>", "</CHARACTERISTIC-LIST>"}),
       "C34FC002", "062C1F2A", "OTA"},
      {"a proxy host name is fine for an SMS bearer", OTABrowserSettingsSubmission,
       "OTA_BEARER=GSM/SMS&OTA_NAME=S&OTA_PROXY=proxy.example&OTA_SMS_SMSC_ADDRESS=%2B441",
       Lines({"<CHARACTERISTIC-LIST>", "<CHARACTERISTIC TYPE=\"ADDRESS\">", "<PARM NAME=\"BEARER\" VALUE=\"GSM/SMS\"/>",
              "<PARM NAME=\"PROXY\" VALUE=\"proxy.example\"/>", "<PARM NAME=\"PORT\" VALUE=\"9201\"/>",
              "<PARM NAME=\"SMS_SMSC_ADDRESS\" VALUE=\"+441\"/>", "<PARM NAME=\"ISP_NAME\" VALUE=\"S\"/>",
              "</CHARACTERISTIC>", "<CHARACTERISTIC TYPE=\"NAME\">", "<PARM NAME=\"NAME\" VALUE=\"S\"/>",
              "</CHARACTERISTIC>", "</CHARACTERISTIC-LIST>"}),
       "C34FC002", "062C1F2A", "OTA"},
      {"synchronisation settings with logins and a task list", OTASyncMLSettingsSubmission,
       "OTASYNCML_HOSTADDR=sync.example:8080&OTASYNCML_CONTACTS_URI=./contacts&OTASYNCML_CONTACTS_CTTYPE=text/vcard"
       "&OTASYNCML_CONTACTS_USERNAME=u&OTASYNCML_CONTACTS_PASSWORD=pw&OTASYNCML_CONTACTS_AUTHSCHEME=basic"
       "&OTASYNCML_TASK_URI=./tasks&OTASYNCML_SERVER_USERNAME=s&OTASYNCML_SERVER_PASSWORD=sp"
       "&OTASYNCML_SERVER_AUTHSCHEME=DIGEST&OTASYNCML_CONREF_REFID=ap1",
       Lines({"<SyncSettings>", "<Version>1.0</Version>", "<HostAddr>http://sync.example:8080</HostAddr>",
              "<RemoteDB>", "<CTType>text/vcard</CTType>", "<CTVer>3.0</CTVer>", "<URI>./contacts</URI>",
              "<Name>Contacts</Name>", "<Auth>", "<AuthScheme>1</AuthScheme>", "<Username>u</Username>",
              "<Cred>cHc=</Cred>", "</Auth>", "</RemoteDB>", "<RemoteDB>", "<CTType>text/x-vcalendar</CTType>",
              "<CTVer>1.0</CTVer>", "<URI>./tasks?TODO</URI>", "<Name>Task</Name>", "</RemoteDB>",
              "<Name>SyncML Settings</Name>", "<Auth>", "<AuthLevel>1</AuthLevel>", "<AuthScheme>2</AuthScheme>",
              "<Username>s</Username>", "<Cred>c3A=</Cred>", "</Auth>", "<ConRef>", "<RefID>ap1</RefID>",
              "</ConRef>", "</SyncSettings>"}),
       "C34CC002", "06060502020B81EA", nullptr},
      {"synchronisation settings in the provisioning form", OTASyncMLSettingsSubmission,
       "OTASYNCML_TYPE=oma&OTASYNCML_HOSTADDR=https://s.example/sync&OTASYNCML_CALENDAR_URI=cal"
       "&OTASYNCML_TASK_URI=t&OTASYNCML_SERVER_USERNAME=s&OTASYNCML_SERVER_PASSWORD=sp&OTASYNCML_CONREF_REFID=ap1",
       Lines({"<wap-provisioningdoc>", "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"w5\"/>",
              "<parm name=\"TO-NAPID\" value=\"ap1\"/>", "<parm name=\"NAME\" value=\"SyncML Settings\"/>",
              "<parm name=\"ADDR\" value=\"https://s.example/sync\"/>", "<characteristic type=\"RESOURCE\">",
              "<parm name=\"URI\" value=\"cal\"/>", "<parm name=\"NAME\" value=\"Calendar\"/>",
              "<parm name=\"AACCEPT\" value=\"text/x-vcalendar\"/>", "</characteristic>",
              "<characteristic type=\"APPAUTH\">", "<parm name=\"AAUTHNAME\" value=\"s\"/>",
              "<parm name=\"AAUTHSECRET\" value=\"sp\"/>", "</characteristic>", "</characteristic>",
              "</wap-provisioningdoc>"}),
       "0B8423F0", "0601B6", "PROV10"},
      {"wireless village settings, a password without a user id left out", OTAIMPSSettingsSubmission,
       "OTAIMPS_HOSTADDR=http://im.example/&OTAIMPS_PASSWORD=x&OTAIMPS_CONNREF=gprs1",
       Lines({"<WVSettings>", "<WVOTAVersion>1.0</WVOTAVersion>", "<WVCommon>",
              "<WVSettingsName>IM Settings</WVSettingsName>", "<WVRefName>gprs1</WVRefName>",
              "<WVSupportedVersion>1.0</WVSupportedVersion>", "<WVSupportedVersion>1.1</WVSupportedVersion>",
              "<WVPreferredProtocol/>", "</WVCommon>", "<WVHTTP>", "<WVSAPURI>http://im.example/</WVSAPURI>",
              "<WVSAPFourWaySupported>T</WVSAPFourWaySupported>", "</WVHTTP>", "</WVSettings>"}),
       "C34D23F0", "062C1F2A" + UpperHex(std::string_view("application/x-vnd.wv.csp-prov.ota+wbxml")) + "0081EA",
       nullptr},
      {"wireless village settings with a login", OTAIMPSSettingsSubmission,
       "OTAIMPS_NAME=Chat&OTAIMPS_HOSTADDR=http://im/&OTAIMPS_USERNAME=me&OTAIMPS_PASSWORD=pw",
       Lines({"<WVSettings>", "<WVOTAVersion>1.0</WVOTAVersion>", "<WVCommon>", "<WVSettingsName>Chat</WVSettingsName>",
              "<WVSupportedVersion>1.0</WVSupportedVersion>", "<WVSupportedVersion>1.1</WVSupportedVersion>",
              "<WVUserID>me</WVUserID>", "<WVPassword>pw</WVPassword>", "<WVPreferredProtocol/>", "</WVCommon>",
              "<WVHTTP>", "<WVSAPURI>http://im/</WVSAPURI>", "<WVSAPFourWaySupported>T</WVSAPFourWaySupported>",
              "</WVHTTP>", "</WVSettings>"}),
       "C34D23F0", "062C1F2A", nullptr},
      {"provisioning: access point, proxy, start page and MMS", OTAOMASettingsSubmission,
       "OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_NAME=My%20Net&OTAOMA_NAPDEF_BEARER=GSM-GPRS"
       "&OTAOMA_NAPDEF_NAP-ADDRESS=internet.apn&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.0.0.9"
       "&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9201&OTAOMA_PXLOGICAL_STARTPAGE=http://start/"
       "&OTAOMA_MMSCURL=http://mms/",
       Lines({"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">", "<parm name=\"NAME\" value=\"Op\"/>",
              "<parm name=\"PROXY-ID\" value=\"My Net_Proxy\"/>", "</characteristic>",
              "<characteristic type=\"NAPDEF\">", "<parm name=\"NAME\" value=\"My Net\"/>",
              "<parm name=\"NAPID\" value=\"My_Net_NAPID\"/>", "<parm name=\"BEARER\" value=\"GSM-GPRS\"/>",
              "<parm name=\"NAP-ADDRESS\" value=\"internet.apn\"/>", "<parm name=\"NAP-ADDRTYPE\" value=\"APN\"/>",
              "</characteristic>", "<characteristic type=\"PXLOGICAL\">", "<parm name=\"NAME\" value=\"My Net\"/>",
              "<parm name=\"PROXY-ID\" value=\"My Net_Proxy\"/>", "<parm name=\"STARTPAGE\" value=\"http://start/\"/>",
              "<characteristic type=\"PXPHYSICAL\">", "<parm name=\"PHYSICAL-PROXY-ID\" value=\"My Net_PhProxy\"/>",
              "<parm name=\"PXADDR\" value=\"10.0.0.9\"/>", "<parm name=\"PXADDRTYPE\" value=\"IPV4\"/>",
              "<parm name=\"TO-NAPID\" value=\"My_Net_NAPID\"/>", "<characteristic type=\"PORT\">",
              "<parm name=\"PORTNBR\" value=\"9201\"/>", "<parm name=\"SERVICE\" value=\"CO-WSP\"/>",
              "</characteristic>", "</characteristic>", "</characteristic>", "<characteristic type=\"APPLICATION\">",
              "<parm name=\"APPID\" value=\"w2\"/>", "<parm name=\"NAME\" value=\"Op\"/>",
              "<parm name=\"TO-PROXY\" value=\"My Net_Proxy\"/>", "<characteristic type=\"RESOURCE\">",
              "<parm name=\"NAME\" value=\"Op\"/>", "<parm name=\"URI\" value=\"http://start/\"/>",
              "<parm name=\"STARTPAGE\"/>", "</characteristic>", "</characteristic>",
              "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"w4\"/>",
              "<parm name=\"NAME\" value=\"Op\"/>", "<parm name=\"TO-PROXY\" value=\"My Net_Proxy\"/>",
              "<parm name=\"ADDR\" value=\"http://mms/\"/>", "</characteristic>", "</wap-provisioningdoc>"}),
       "0B8423F0", "0601B6", "PROV10"},
      {"provisioning: a blank proxy drops the WAP port", OTAOMASettingsSubmission,
       "OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_BEARER=GSM-CSD&OTAOMA_NAPDEF_NAP-ADDRESS=%2B4410"
       "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=(Blank)&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9201",
       Lines({"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">", "<parm name=\"NAME\" value=\"Op\"/>",
              "<parm name=\"PROXY-ID\" value=\"Op_Proxy\"/>", "</characteristic>", "<characteristic type=\"NAPDEF\">",
              "<parm name=\"NAME\" value=\"Op\"/>", "<parm name=\"NAPID\" value=\"Op_NAPID\"/>",
              "<parm name=\"BEARER\" value=\"GSM-CSD\"/>", "<parm name=\"NAP-ADDRESS\" value=\"+4410\"/>",
              "<parm name=\"NAP-ADDRTYPE\" value=\"E164\"/>", "<parm name=\"INTERNET\"/>", "</characteristic>",
              "<characteristic type=\"PXLOGICAL\">", "<parm name=\"NAME\" value=\"Op\"/>",
              "<parm name=\"PROXY-ID\" value=\"Op_Proxy\"/>", "<characteristic type=\"PXPHYSICAL\">",
              "<parm name=\"PHYSICAL-PROXY-ID\" value=\"Op_PhProxy\"/>", "<parm name=\"PXADDR\" value=\"\"/>",
              "<parm name=\"PXADDRTYPE\" value=\"ALPHA\"/>", "<parm name=\"TO-NAPID\" value=\"Op_NAPID\"/>",
              "</characteristic>", "</characteristic>", "</wap-provisioningdoc>"}),
       "0B8423F0", "0601B6", "PROV10"},
      {"provisioning: no access point, chat, sync and an IMAP account", OTAOMASettingsSubmission,
       "OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_IMPS_HOSTADDR=http://im/&OTAOMA_SYNCML_HOSTADDR=http://sync/"
       "&OTAOMA_SYNCML_CONTACTS_URI=./c&OTAOMA_EMAIL_APPID=143&OTAOMA_EMAIL_AAUTHNAME=u"
       "&OTAOMA_EMAIL_FROM=a%40b.example&OTAOMA_EMAIL_INADDR=imap.example&OTAOMA_EMAIL_INADDR_ENCRYPT=yes",
       Lines({"<wap-provisioningdoc>", "<characteristic type=\"BOOTSTRAP\">", "<parm name=\"NAME\" value=\"Op\"/>",
              "</characteristic>", "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"wA\"/>",
              "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>", "<parm name=\"NAME\" value=\"Op\"/>",
              "<parm name=\"ADDR\" value=\"http://im/\"/>", "</characteristic>",
              "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"w5\"/>",
              "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>", "<parm name=\"NAME\" value=\"Op\"/>",
              "<parm name=\"ADDR\" value=\"http://sync/\"/>", "<characteristic type=\"RESOURCE\">",
              "<parm name=\"URI\" value=\"./c\"/>", "<parm name=\"AACCEPT\" value=\"text/x-vcard\"/>",
              "</characteristic>", "</characteristic>", "<characteristic type=\"APPLICATION\">",
              "<parm name=\"APPID\" value=\"25\"/>", "<parm name=\"PROVIDER-ID\" value=\"Op\"/>",
              "<parm name=\"NAME\" value=\"a@b.example\"/>", "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>",
              "<parm name=\"FROM\" value=\"a@b.example\"/>", "<characteristic type=\"APPADDR\">",
              "<parm name=\"ADDR\" value=\"imap.example\"/>", "<characteristic type=\"PORT\">",
              "<parm name=\"PORTNBR\" value=\"25\"/>", "</characteristic>", "</characteristic>", "</characteristic>",
              "<characteristic type=\"APPLICATION\">", "<parm name=\"APPID\" value=\"143\"/>",
              "<parm name=\"PROVIDER-ID\" value=\"Op\"/>", "<parm name=\"NAME\" value=\"a@b.example\"/>",
              "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>", "<characteristic type=\"APPADDR\">",
              "<parm name=\"ADDR\" value=\"imap.example\"/>", "<characteristic type=\"PORT\">",
              "<parm name=\"PORTNBR\" value=\"143\"/>", "<parm name=\"SERVICE\" value=\"993\"/>", "</characteristic>",
              "</characteristic>", "<characteristic type=\"APPAUTH\">", "<parm name=\"AAUTHNAME\" value=\"u\"/>",
              "</characteristic>", "</characteristic>", "</wap-provisioningdoc>"}),
       "0B8423F0", "0601B6", "PROV10"},
  };
}

TEST_F(OTASettings, GeneratedDocumentsAndTheirPushes) {
  // When wbxml2xml or xmllint is unavailable, the external checks below are skipped. The view, UDH
  // and header comparisons still run.
  const bool decoders = peers::Use({peers::kWbxml2xml, peers::kXmllint});
  const std::string folder = peers_.path() + "/";
  for (const GeneratorCase& c : GeneratorCases()) {
    SCOPED_TRACE(c.what);
    // The document as the client may view it: nothing is sent.
    const Answer view = Submit(c.kind, "PhoneNumber=&OTA_SUBMIT_VIEWXML=1&" + c.query);
    ASSERT_EQ(view.status, "HTTP/1.0 200 OK") << view.page;
    EXPECT_EQ(view.page, c.document);
    // A view request produces a page but no reply and no queued file.
    EXPECT_FALSE(view.replied);
    EXPECT_TRUE(Outbound().empty());
    if (decoders) {
      // Canonical returns empty for text xmllint cannot parse, which is how a malformed document
      // is caught here.
      EXPECT_FALSE(wbxml_peers::Canonical(c.document, folder).empty()) << "not well-formed";
    }

    // %2B decodes to '+', so the recipient is "+4470001".
    const Answer sent = Submit(c.kind, "PhoneNumber=%2B4470001&" + c.query);
    ASSERT_TRUE(sent.replied) << sent.page;
    const Pushed push = TakePush();
    ASSERT_GE(push.segments, 1u);
    const std::string ports(c.udhPorts);
    // Worked example: with ports "C34FC002" and one segment, the expected head is
    // "060504C34FC002". With several segments it is "0B0504C34FC0020003", and the octets that
    // differ per segment follow.
    const std::string udh = push.segments == 1 ? "060504" + ports : "0B0504" + ports + "0003";
    EXPECT_EQ(push.udh.substr(0, udh.size()), udh);
    // The first two hex digits are the transaction id, so the comparison starts after them.
    EXPECT_EQ(push.pdu.substr(2, c.headerStart.size()), c.headerStart);
    const std::vector<uint8_t> body = BodyOf(push.pdu);
    if (c.language != nullptr) {
      // This skips only the decoding step. The UDH and header checks for this case have already
      // run.
      if (!decoders) continue;
      const std::string decoded = wbxml_peers::Decode(body, c.language, folder);
      ASSERT_FALSE(decoded.empty()) << UpperHex(body);
      // Both sides go through the same Canonical form, so only the decoded content has to match
      // the generated document.
      EXPECT_EQ(wbxml_peers::Canonical(decoded, folder), wbxml_peers::Canonical(c.document, folder));
    } else {
      // The buffer gets twice the document's size plus two octets of room. It is then resized to
      // the compiler's return value, and an empty result means compilation failed.
      std::vector<uint8_t> expected(c.document.size() * 2 + 2);
      size_t length = 0;
      const bool sync = c.kind == OTASyncMLSettingsSubmission;
      // Only the synchronisation and wireless village kinds have a null language in the table, so
      // one of these two compilers always applies.
      expected.resize((sync ? OTASyncMLCompile : OTAWVCompile)(c.document, expected, length, false, true, {}, nullptr));
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(UpperHex(body), UpperHex(expected));
    }
  }
}

// The answer's head carries the type and the document's length.
TEST_F(OTASettings, ViewXMLAnswerHead) {
  // Driving the handler by hand instead of through Submit gives the whole answer object, so its
  // head can be read line by line.
  HttpServerRequest request;
  ASSERT_TRUE(request.Parse("GET /?PhoneNumber=&OTA_SUBMIT_VIEWXML=1&OTAIMPS_HOSTADDR=h HTTP/1.0\r\n\r\n"));
  WebRequestContext context;
  context.request = &request;
  SubmitParameters p;
  ASSERT_TRUE(ReadSubmitParameters(context, p));
  OTAIMPSSettingsSubmission(context, p);
  HttpAnswer answer;
  ASSERT_TRUE(context.TakeAnswer(answer));
  EXPECT_EQ(test_support::StatusLineOf(answer), "HTTP/1.0 200 OK");
  // The Content-Length is checked against the body actually returned.
  EXPECT_EQ(test_support::HeaderLinesOf(answer),
            (std::vector<std::string>{"Content-type: application/xml", "Expires: Tue, 01 Jan 1980 1:00:00 GMT",
                                      "Cache-Control: no-cache",
                                      "Content-Length: " + std::to_string(answer.body.size())}));
  // "<WVSettings>" is 12 characters and CRLF adds 2, hence the substring of 14.
  EXPECT_EQ(answer.body.substr(0, 14), "<WVSettings>\r\n");
}

// Values are written as received; a client may post any document whole anyway.
TEST_F(OTASettings, ValuesGoInAsReceived) {
  // %3C and %22 decode to '<' and '"'. The name appears in the document exactly as received,
  // without escaping.
  const std::string page = ViewXML(OTAIMPSSettingsSubmission, "OTAIMPS_NAME=a%3Cb%22c&OTAIMPS_HOSTADDR=h");
  EXPECT_NE(page.find("<WVSettingsName>a<b\"c</WVSettingsName>"), std::string::npos) << page;
}

TEST_F(OTASettings, RefusalsSendNothing) {
  struct Case {
    Kind kind;
    std::string query;
    const char* title;
    std::string text;
  } cases[] = {
      {OTABrowserSettingsSubmission, "OTA_URL=http://x/", "Invalid Parameter", "OTA_BEARER parameter missing"},
      {OTABrowserSettingsSubmission, "OTA_BEARER=X25&OTA_NAME=n", "Invalid Parameter",
       "Invalid value for OTA_BEARER:  X25"},
      {OTABrowserSettingsSubmission, "OTA_BEARER=GPRS", "Invalid Parameter", "OTA_NAME parameter missing"},
      {OTABrowserSettingsSubmission, "OTA_BEARER=gprs&OTA_NAME=n&OTA_PROXY=proxy.example", "Invalid Parameter",
       "OTA_PROXY (proxy.example) is not a valid IP address"},
      {OTABrowserSettingsSubmission, "OTA_BEARER=GPRS&OTA_NAME=n&OTA_PORT=0", "Invalid Parameter",
       "Invalid value for OTA_PORT:  0"},
      {OTABrowserSettingsSubmission, "OTA_BEARER=GPRS&OTA_NAME=n&OTA_CSD_CALLSPEED=300", "Invalid Parameter",
       "Invalid value for OTA_CSD_CALLSPEED:  300"},
      // The refused value is shown, never as markup.
      {OTABrowserSettingsSubmission, "OTA_BEARER=%3Cb%3E&OTA_NAME=n", "Invalid Parameter",
       "Invalid value for OTA_BEARER:  &lt;b&gt;"},
      {OTASyncMLSettingsSubmission, "OTASYNCML_NAME=n", "Invalid Parameter", "OTASYNCML_HOSTADDR parameter required"},
      {OTASyncMLSettingsSubmission, "OTASYNCML_HOSTADDR=h&OTASYNCML_TASK_URI=t", "Invalid Parameter",
       "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required"},
      {OTAIMPSSettingsSubmission, "OTAIMPS_NAME=n", "Invalid Parameter", "OTAIMPS_HOSTADDR parameter required"},
      {OTAOMASettingsSubmission, "OTAOMA_BOOTSTRAP_NAME=b&OTAPIN=2620198765432a&OTAPINTYPE=NETWPIN",
       "Invalid Parameter", "Invalid OTAPIN (IMSI digits expected)"},
      {OTAOMASettingsSubmission, "OTAOMA_BOOTSTRAP_NAME=b&OTAPIN=2620198765432101:12&OTAPINTYPE=usernetwpin",
       "Invalid Parameter", "Invalid OTAPIN (IMSI digits expected)"},
      {OTASettingsSubmission, "OTA=../Private/x.OTA", "OTA File Not Found", "OTA/../Private/x.OTA"},
      {OTASettingsSubmission, "OTA=a%5Cb", "OTA File Not Found", "OTA/a\\b"},
      {OTASettingsSubmission, "OTA=missing", "OTA File Not Found", "OTA/missing.OTA"},
  };
  // Every refusal must answer 400, give no reply, put the title between CRLFs inside TITLE, and
  // contain the case's text. For example, the refused "<b>" is shown as "&lt;b&gt;", and
  // "OTA=missing" is reported as "OTA/missing.OTA" with the extension added.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer a = Submit(c.kind, "PhoneNumber=1&" + c.query);
    EXPECT_FALSE(a.replied);
    EXPECT_EQ(a.status, "HTTP/1.0 400 Bad Request");
    EXPECT_NE(a.page.find(std::string("<TITLE>\r\n") + c.title + "\r\n</TITLE>"), std::string::npos) << a.page;
    EXPECT_NE(a.page.find(c.text), std::string::npos) << a.page;
  }
  // Checked once after all cases: no refusal left a queued file.
  EXPECT_TRUE(Outbound().empty());
  // A browser is shown the page.
  EXPECT_EQ(Submit(OTAIMPSSettingsSubmission, "PhoneNumber=1&OTAIMPS_NAME=n", "acct", true).status, "HTTP/1.0 200 OK");
}

// ---- Security -------------------------------------------------------------------------------

std::string PythonHMAC(const std::string& keyHex, const std::vector<uint8_t>& body, const std::string& folder) {
  // The body goes to a file so that its bytes reach Python unchanged. The key is given in hex, and
  // the HMAC-SHA1 digest is printed in upper-case hex followed by print's newline.
  wbxml_peers::WriteFile(folder + "body.bin", body.data(), body.size());
  return RunCommand("python3 -c \"import hmac,hashlib,sys; print(hmac.new(bytes.fromhex('" + keyHex +
                    "'), open(sys.argv[1],'rb').read(), hashlib.sha1).hexdigest().upper())\" " + folder + "body.bin");
}

// With no PIN type, the key is the PIN's text in hex. With a network PIN type, matched in any
// case, the IMSI digits are packed two per octet with each pair swapped, and the first octet holds
// the first digit and a parity nibble. So "262019876543210" gives "2926108967452301", and 14
// digits give "21261089674523F1" with the last digit padded by F. USERNETWPIN appends the text
// after the colon.
TEST_F(OTASettings, SecuredPushesCarryTheMACOfTheirBody) {
  struct Case {
    Kind kind;
    std::string query;
    std::string pin, pinType;
    const char* sec;
    std::string key;        // hexadecimal
    std::string typeStart;  // the content type up to the SEC parameter
  } cases[] = {
      {OTAOMASettingsSubmission, "OTAOMA_BOOTSTRAP_NAME=b", "1234", "", "81", UpperHex(std::string_view("1234")),
       "1F2DB6"},
      {OTAOMASettingsSubmission, "OTAOMA_BOOTSTRAP_NAME=b", "262019876543210", "NETWPIN", "80", "2926108967452301",
       "1F2DB6"},
      {OTAOMASettingsSubmission, "OTAOMA_BOOTSTRAP_NAME=b", "26201987654321", "netwpin", "80", "21261089674523F1",
       "1F2DB6"},
      {OTAOMASettingsSubmission, "OTAOMA_BOOTSTRAP_NAME=b", "26201987654321:1234", "USERNETWPIN", "82",
       "21261089674523F1" + UpperHex(std::string_view("1234")), "1F2DB6"},
      {OTASyncMLSettingsSubmission, "OTASYNCML_HOSTADDR=h&OTASYNCML_CONTACTS_URI=c", "99", "", "81",
       UpperHex(std::string_view("99")), "1F3102020B81EA"},
      {OTAIMPSSettingsSubmission, "OTAIMPS_HOSTADDR=h", "77", "x", "81", UpperHex(std::string_view("77")),
       "1F56" + UpperHex(std::string_view("application/x-vnd.wv.csp-prov.ota+wbxml")) + "0081EA"},
  };
  const bool python = peers::Use({peers::kPython3});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin + " " + c.pinType);
    const Answer a = Submit(c.kind, "PhoneNumber=1&" + c.query + "&OTAPIN=" + c.pin + "&OTAPINTYPE=" + c.pinType);
    ASSERT_TRUE(a.replied) << a.page;
    const Pushed push = TakePush();
    // Transaction id, "06", the headers' length, then the content type with its security.
    const std::string type = push.pdu.substr(6);
    ASSERT_EQ(type.substr(0, c.typeStart.size()), c.typeStart);
    // The SEC parameter "91" plus its value plus "92" takes 6 hex digits. The MAC follows as 40
    // characters of text, which is 80 hex digits, and a "00" terminator ends it.
    const std::string security = type.substr(c.typeStart.size(), 6 + 80 + 2);
    EXPECT_EQ(security.substr(0, 6), std::string("91") + c.sec + "92");
    EXPECT_EQ(security.substr(86), "00");
    const std::vector<uint8_t> macOctets = OctetsFromHex(security.substr(6, 80));
    // The MAC travels as upper-case hex text, so the 40 octets decoded here form a 40-character
    // string comparable with Python's hexdigest.
    const std::string mac(macOctets.begin(), macOctets.end());
    const std::vector<uint8_t> body = BodyOf(push.pdu);
    if (python) {
      // The expected value ends in "\n" because Python's print appends a newline.
      EXPECT_EQ(PythonHMAC(c.key, body, peers_.path() + "/"), mac + "\n");
    }
  }
}

// Kannel's sendota secures a provisioning document with a user PIN; our MAC
// of its body under the same PIN is the one it sent.
TEST_F(OTASettings, UserPINMACMatchesKannel) {
  TARSK_NEED_PEERS(peers::kFakesmsc, peers::kBearerbox);
  http_test::Peer kannel({"python3", http_test::SourcePath("tests/gateway/kannel_smsc.py"), peers_.path()});
  // The peer script's first line is the port it listens on. An empty line means it did not start
  // in time.
  const std::string port = kannel.ReadLine(40);
  ASSERT_FALSE(port.empty());
  const std::string document = peers_.path() + "/doc.xml";
  WriteFileText(document,
                "<?xml version=\"1.0\"?>\n<wap-provisioningdoc version=\"1.0\">\n<characteristic type=\"BOOTSTRAP\">\n"
                "<parm name=\"NAME\" value=\"kannel\"/>\n</characteristic>\n</wap-provisioningdoc>\n");
  // The document is posted to the peer gateway's sendota with user-PIN security and PIN 1234,
  // addressed from 99 to 4471.
  const std::string answer = RunCommand(
      "curl -s -X POST -H 'Content-Type: text/vnd.wap.connectivity-xml' -H 'X-Kannel-Username: tester' "
      "-H 'X-Kannel-Password: secret' -H 'X-Kannel-To: 4471' -H 'X-Kannel-From: 99' -H 'X-Kannel-Sec: userpin' "
      "-H 'X-Kannel-Pin: 1234' --data-binary @" + document + " http://127.0.0.1:" + port + "/cgi-bin/sendota");
  ASSERT_NE(answer.find("Accepted"), std::string::npos) << answer;
  std::string line;
  // Lines are skipped until the message from 99 to 4471 carrying a UDH. An empty line ends the
  // wait, and the find below then fails.
  while (!(line = kannel.ReadLine(30)).empty() && !line.starts_with("<99 4471 udh ")) {
  }
  const size_t data = line.find(" data ");
  ASSERT_NE(data, std::string::npos) << line;
  std::vector<uint8_t> pdu;  // fakesmsc shows the octets URL-encoded
  // %XX sequences are decoded to one octet, so "%0B" becomes 0x0B. Other characters are taken as
  // they are, and reading stops at the closing '>'.
  for (size_t i = data + 6; i < line.size() && line[i] != '>'; ++i) {
    if (line[i] == '%' && i + 2 < line.size()) {
      pdu.push_back(static_cast<uint8_t>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      pdu.push_back(static_cast<uint8_t>(line[i]));
    }
  }
  size_t bodyAt = 0;
  ASSERT_TRUE(FindWAPPushBody(pdu, bodyAt));
  const std::span<const uint8_t> body = std::span(pdu).subspan(bodyAt);
  std::vector<uint8_t> ours;
  // An empty string means success. Ours then holds the SEC and MAC parameters computed over the
  // peer's own body.
  ASSERT_EQ(EncodePushSecurity("1234", "", body, ours), "");
  // Kannel's content type: value length, provisioning, then the same SEC and MAC parameters.
  const std::string theirs = UpperHex(std::span<const uint8_t>(pdu).subspan(3, bodyAt - 3));
  EXPECT_EQ(theirs, "1F2DB6" + UpperHex(ours));
}

// ---- Posted and stored documents --------------------------------------------------------

constexpr const char* kProvisioning =
    "<wap-provisioningdoc version=\"1.1\"><characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" value=\"x\"/>"
    "</characteristic></wap-provisioningdoc>";
constexpr const char* kBrowser =
    "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"x\"/></CHARACTERISTIC>"
    "</CHARACTERISTIC-LIST>";
constexpr const char* kPushToTalk =
    "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w-nokia-poc-group\"/>"
    "<parm name=\"NAME\" value=\"g\"/></characteristic>";

std::string FormEncoded(std::string_view text) {
  std::string out;
  for (char c : text) {
    char hex[4];
    // sizeof hex is 4, which fits "%XX" and its terminator.
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    // Every non-alphanumeric byte becomes %XX in upper case, so "<a/>" becomes "%3Ca%2F%3E".
    out += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(hex);
  }
  return out;
}

TEST_F(OTASettings, PostedDocuments) {
  // The whole body, its root found with attributes.
  Answer a = Post("PhoneNumber=1&OTA=", "text/xml", kProvisioning);
  ASSERT_TRUE(a.replied) << a.page;
  Pushed push = TakePush();
  EXPECT_EQ(push.udh, "0605040B8423F0");
  EXPECT_EQ(push.pdu.substr(2, 6), "0601B6");

  // Push-to-talk as a form field: the WBXML alone, to its own ports.
  a = Post("PhoneNumber=1", "application/x-www-form-urlencoded", "OTAXMLSettings=" + FormEncoded(kPushToTalk));
  ASSERT_TRUE(a.replied) << a.page;
  push = TakePush();
  // Push-to-talk uses its own ports. The queued data is the compiled WBXML alone, with no push
  // headers before it.
  EXPECT_EQ(push.udh, "060504C34DC34D");
  std::vector<uint8_t> compiled(2 * std::strlen(kPushToTalk) + 2);
  size_t length = 0;
  // The same compiler is called with the same arguments the generator-case comparison uses, and an
  // empty result means it failed.
  compiled.resize(NokiaPoCCompile(kPushToTalk, compiled, length, false, true, {}, nullptr));
  ASSERT_FALSE(compiled.empty());
  EXPECT_EQ(push.pdu, UpperHex(compiled));

  // No known root: the text names what was looked for, in the form field's words or the body's.
  a = Post("PhoneNumber=1", "application/x-www-form-urlencoded", "OTAXMLSettings=%3Cfoo%2F%3E");
  EXPECT_EQ(a.status, "HTTP/1.0 400 Bad Request");
  // The form-field path names the root it looked for in its own words.
  EXPECT_NE(a.page.find("&lt;o-ex:rights&gt;header missing in POST data"), std::string::npos) << a.page;
  a = Post("PhoneNumber=1&OTA=", "text/xml", "<foo/>");
  // The body path names different roots and also reports that no stored file was found.
  EXPECT_NE(a.page.find("&lt;emn&gt; or &lt;si&gt; or &lt;sl&gt; header missing in POST data"), std::string::npos)
      << a.page;
  EXPECT_NE(a.page.find("Error: OTA File Not Found:"), std::string::npos);
  EXPECT_TRUE(Outbound().empty());
}

TEST_F(OTASettings, StoredDocuments) {
  CloseSMSWebLog();  // opened again in this test's folder
  const std::string folder = GetProgramDataDirectory() + "OTA/";
  // The files are named so each query's lookup finds them: home.OTA for OTA=home, fav.BM for
  // OTABookmark=fav, and prov with no extension for OTASyncML=prov.
  WriteFileText(folder + "home.OTA", kBrowser);
  WriteFileText(folder + "fav.BM", kBrowser);
  WriteFileText(folder + "prov", kProvisioning);
  WriteFileText(data_.path() + "/outside.OTA", kBrowser);
  // The link points outside the OTA folder and must be refused as not found.
  std::filesystem::create_symlink(data_.path() + "/outside.OTA", folder + "link.OTA");

  struct Case {
    std::string query;
    std::string udh;
    std::string head;  // after the transaction id
  } cases[] = {
      {"OTA=home", "060504C34FC002", "062C1F2A" + UpperHex(std::string_view("application/x-wap-prov.browser-settings"))},
      {"OTABookmark=fav", "060504C34FC002",
       "062D1F2B" + UpperHex(std::string_view("application/x-wap-prov.browser-bookmarks"))},
      // Named as synchronisation settings, but a provisioning document: it goes as one.
      {"OTASyncML=prov", "0605040B8423F0", "0601B6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer a = Submit(OTASettingsSubmission, "PhoneNumber=1&" + c.query);
    ASSERT_TRUE(a.replied) << a.page;
    const Pushed push = TakePush();
    EXPECT_EQ(push.udh, c.udh);
    EXPECT_EQ(push.pdu.substr(2, c.head.size()), c.head);
  }
  // Logged by the kind it went as.
  CloseSMSWebLog();
  std::string log;
  for (auto& e : std::filesystem::directory_iterator(GetLogDirectory())) {
    if (e.path().filename().string().starts_with("SMSWEB-")) log += ReadFileText(e.path());
  }
  // home and fav went as browser kinds and are logged as WAPOTA. prov went as provisioning and is
  // logged as OMAOTA.
  EXPECT_EQ(CountOf(log, "WAPOTA"), 2u) << log;
  EXPECT_EQ(CountOf(log, "OMAOTA"), 1u) << log;

  // Resolving link.OTA leads outside the OTA folder, so the request is refused and nothing is
  // queued.
  const Answer link = Submit(OTASettingsSubmission, "PhoneNumber=1&OTA=link");
  EXPECT_EQ(link.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(link.page.find("OTA File Not Found"), std::string::npos);
  EXPECT_TRUE(Outbound().empty());
}

// A push too long to go whole is refused, not cut.
TEST_F(OTASettings, TooLongForOnePushIsRefused) {
  char letter = 'a';
  // Each call uses the next letter, so every field has a distinct value: the host is 149 'a's, the
  // name 49 'b's, and so on.
  auto value = [&](size_t n) { return std::string(n, letter++); };
  std::string query = "OTASYNCML_HOSTADDR=" + value(149) + "&OTASYNCML_NAME=" + value(49);
  for (const char* login : {"SERVER", "HTTP", "OBEX"}) {
    const std::string prefix = std::string("&OTASYNCML_") + login;
    query += prefix + "_USERNAME=" + value(49) + prefix + "_PASSWORD=" + value(49);
  }
  for (const char* conRef : {"CONTYPE", "REFID", "BEARER", "ADDRTYPE", "ADDR"}) {
    query += std::string("&OTASYNCML_CONREF_") + conRef + "=" + value(49);
  }
  for (const char* db : {"CONTACTS", "CALENDAR", "TASK", "NOTES"}) {
    const std::string prefix = std::string("&OTASYNCML_") + db;
    query += prefix + "_URI=" + value(99) + prefix + "_CTTYPE=" + value(49) + prefix + "_NAME=" + value(49) +
             prefix + "_USERNAME=" + value(49) + prefix + "_PASSWORD=" + value(49);
  }
  // Each field is near its length limit, so every value is taken, yet together they exceed one
  // push. The request must answer 400 rather than send a shortened document.
  const Answer a = Submit(OTASyncMLSettingsSubmission, "PhoneNumber=1&" + query);
  EXPECT_EQ(a.status, "HTTP/1.0 400 Bad Request");
  EXPECT_NE(a.page.find("Settings data is too large"), std::string::npos) << a.page;
  EXPECT_TRUE(Outbound().empty());
}

// ---- The temporary document -------------------------------------------------------------

TEST_F(OTASettings, NoTemporaryDocumentIsLeft) {
  // A sent request, a viewed one and a posted one must each leave TEMP empty.
  ASSERT_TRUE(Submit(OTAIMPSSettingsSubmission, "PhoneNumber=1&OTAIMPS_HOSTADDR=h").replied);
  (void)Submit(OTAIMPSSettingsSubmission, "PhoneNumber=&OTA_SUBMIT_VIEWXML=1&OTAIMPS_HOSTADDR=h");
  ASSERT_TRUE(Post("PhoneNumber=1&OTA=", "text/xml", kProvisioning).replied);
  EXPECT_TRUE(TempFiles().empty()) << TempFiles().front();

  // Kept for inspection when asked for.
  TarskStartSettingsForTests().debugXmlSettings = true;
  const std::string page = ViewXML(OTAIMPSSettingsSubmission, "OTAIMPS_HOSTADDR=kept");
  const std::vector<std::string> kept = TempFiles();
  ASSERT_EQ(kept.size(), 1u);
  // The kept name is 8 characters followed by ".TMP", 12 in all, and its content is the page the
  // view returned.
  EXPECT_EQ(kept[0].size(), 12u);
  EXPECT_EQ(kept[0].substr(8), ".TMP");
  EXPECT_EQ(ReadFileText(TempFolder() + kept[0]), page);
}

// A process killed while it writes documents leaves none behind.
TEST_F(OTASettings, KilledMidRequestLeavesNoDocument) {
  // The folder must exist before the fork so the parent can list it after the kill.
  ASSERT_TRUE(std::filesystem::create_directories(TempFolder()) || std::filesystem::exists(TempFolder()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child never leaves this loop. It keeps viewing documents with a 140-character host until
    // it is killed.
    for (;;) (void)ViewXML(OTAIMPSSettingsSubmission, "OTAIMPS_HOSTADDR=" + std::string(140, 'h'));
  }
  // Some documents are being written by now; the kill lands in the middle of one.
  for (int i = 0; i < 20; ++i) RunCommand("true");
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Even after SIGKILL, TEMP must hold no document.
  EXPECT_TRUE(TempFiles().empty()) << TempFiles().front();
}

// ---- Phones over IP ---------------------------------------------------------------------

TEST_F(OTASettings, DottedRecipientGetsOneDatagram) {
  // The receiver listens on local port 2948.
  const net::Address local = *net::Address::Numeric("127.0.0.1", 2948);
  net::Opened receiver = net::OpenDatagram(AF_INET, &local, true);
  ASSERT_TRUE(static_cast<bool>(receiver));
  // A dotted IPv4 recipient is sent a UDP datagram instead of a queued message, so Outbound stays
  // empty.
  ASSERT_TRUE(Submit(OTAOMASettingsSubmission, "PhoneNumber=127.0.0.1&OTAOMA_BOOTSTRAP_NAME=ip").replied);
  EXPECT_TRUE(Outbound().empty());
  std::vector<uint8_t> buffer(65536);
  const net::Datagram d = net::ReceiveDatagram(receiver.fd.get(), std::span<uint8_t>(buffer),
                                               Deadline::After(std::chrono::seconds(10)));
  ASSERT_TRUE(d.result.ok());
  // The datagram comes from port 9200. From the second hex digit on it starts with the same
  // "0601B6" head as a queued provisioning push.
  EXPECT_EQ(d.from.Port(), 9200);
  buffer.resize(d.result.done);
  EXPECT_EQ(UpperHex(buffer).substr(2, 6), "0601B6");
  // When tshark is available, it confirms that the datagram decodes as one WSP packet with the
  // provisioning content type.
  if (peers::Use({TARSK_TSHARK_PEERS})) {
    const auto packets = mms_tshark::DecodeDatagrams({buffer}, peers_.path());
    ASSERT_EQ(packets.size(), 1u);
    const mms_tshark::Field* type = mms_tshark::Find(packets[0], "wsp.header.content_type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->show, "application/vnd.wap.connectivity-wbxml");
  }
}

}  // namespace
