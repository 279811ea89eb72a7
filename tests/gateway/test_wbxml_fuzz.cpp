// Bounded random-input run over every WBXML compiler: documents of a small
// corpus truncated, mutated and spliced with the texts the scanner reacts to,
// a fixed seed and count, each input and each output area in a heap block of
// its exact size so the sanitizers see any overrun. Every result is 0 or a
// whole document: the same octets in a small area as in a large one, a token
// walk that balances, and a sample that libwbxml's decoder accepts. The push
// proxy's reading of push-messages gets random and truncated multipart
// bodies the same way.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/wap/oma_content_compilers.h"
#include "gateway/wap/ota_settings_compilers.h"
#include "gateway/wap/provisioning_compiler.h"
#include "gateway/wap/push_content_compilers.h"
#include "gateway/wap/syncml_compiler.h"
#include "gateway/web/push_proxy.h"
#include "shared/http/http_server_request.h"
#include "tests/gateway/wbxml_peers.h"
#include "tests/gateway/wbxml_test_util.h"
#include "tests/test_support/peers.h"

namespace {

// Each round feeds one mutated text to all twelve compilers of kKinds, so a run makes up to 12000
// compilations, all from the fixed seed.
constexpr int kRounds = 1000;
// Counted against decodable below: of every five results in a language wbxml2xml knows, the fifth
// goes to the decoded sample unless Walk marked it unusual.
constexpr int kDecodeEvery = 5;   // of the results that are not 0

// One compiler under test, with what the checks need: a name for failure messages, a wbxml2xml
// language for the decoded sample, and whether Walk treats a short OPAQUE as a date.
struct Kind {
  const char* name;
  WBXMLCompiler compiler;
  const char* language;  // of wbxml2xml; null where it knows none
  bool opaqueDates;      // OPAQUE is a packed date
};
// Eight kinds name a wbxml2xml language and four do not, so those four are only walked and never
// decoded; only si and emn read OPAQUE as a date.
const std::vector<Kind> kKinds = {
    {"si", PushSICompile, "SI10", true}, {"sl", PushSLCompile, "SL10", false}, {"co", PushCOCompile, "CO10", false},
    {"prov", OTAOMACompile, "PROV10", false}, {"ota", OTACompile, "OTA", false},
    {"syncsettings", OTASyncMLCompile, nullptr, false}, {"wv", OTAWVCompile, nullptr, false},
    {"poc", NokiaPoCCompile, nullptr, false}, {"drm", OMADRMCompile, "DRMREL10", false},
    {"roap", OMAROAPCompile, nullptr, false}, {"emn", OMAEMNCompile, "EMN10", true},
    {"syncml", SyncMLCompile, "SYNCML11", false},
};

// Starting texts for Mutate, one or two per kind. Every round may pick any of them for every
// compiler, so each compiler also sees documents of the other kinds. Indexes 0, 3, 9 and 10 are
// reused as push contents in the second test.
const std::vector<std::string> kSeeds = {
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"si.dtd\">\n"
    "<si><indication href=\"http://www.a.com/\" si-id=\"1@a\" action=\"signal-high\" created=\"2009-08-31T12:30:00Z\" "
    "si-expires=\"2010-01-01T00:00:00Z\">You have &amp; $(user:e) mail \xE9&#x20AC;</indication>"
    "<info><item class=\"c\">x</item></info></si>",
    "<sl href=\"https://www.example.com/x\" action=\"execute-low\"></sl>",
    "<co><invalidate-object uri=\"http://www.a.com/\"/><invalidate-service uri=\"b\"/></co>",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><wap-provisioningdoc version=\"1.2\"><characteristic type=\"NAPDEF\">"
    "<parm name=\"NAPID\" value=\"INTERNET\"/><parm name=\"PXADDR\" value=\"10.0.0.1\"/></characteristic>"
    "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w2\"/><parm name=\"PXADDR\" value=\"10.0.0.1\"/>"
    "<vendor x=\"1\"><![CDATA[a[b]]]><!-- c --></vendor></characteristic></wap-provisioningdoc>",
    "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>"
    "<PARM VALUE=\"9201\" NAME=\"PORT\"/><PARM NAME=\"X\" VALUE=\"y\"/></CHARACTERISTIC>"
    "<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"http://m/\"/></CHARACTERISTIC-LIST>",
    "<SyncSettings a=\"1\"><Version>1.0</Version><Cred><Username>u</Username></Cred></SyncSettings>"
    "<WVSettings><WVCommon><WVUserID b='2'>u</WVUserID></WVCommon></WVSettings>",
    "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w-nokia-poc-group\"/>"
    "<characteristic type=\"x\"><parm name=\"N\"/></characteristic></characteristic>",
    "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\"><o-ex:context><o-dd:version>1.0</o-dd:version>"
    "</o-ex:context><o-ex:agreement><o-ex:asset><ds:KeyInfo><ds:KeyValue>vUEwR8Lz\n EJoeiC+dgT1mgg==</ds:KeyValue>"
    "</ds:KeyInfo></o-ex:asset><o-ex:permission><o-dd:play/></o-ex:permission></o-ex:agreement></o-ex:rights>",
    "<roap:roapTrigger xmlns:roap=\"urn:oma:bac:dldrm:roap-1.0\" version=\"1.0\"><roAcquisition id=\"x\" Id=\"y\">"
    "<riID><keyIdentifier algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"><hash>h</hash></keyIdentifier></riID>"
    "<roID></roID><nonce> </nonce></roAcquisition></roap:roapTrigger>",
    "<emn mailbox=\"mailat:user@example.com\" timestamp=\"2002-04-16T06:40:00Z\"/>",
    "<SyncML xmlns=\"SYNCML:SYNCML1.1\"><SyncHdr><VerDTD>1.1</VerDTD><Meta><MaxMsgSize>5000</MaxMsgSize></Meta>"
    "</SyncHdr><SyncBody><Alert><Data>a &amp; b</Data><Item><Meta><Anchor><Last>1</Last></Anchor><Type/></Meta>"
    "<Data><![CDATA[<x>]]></Data></Item></Alert><Final/></SyncBody></SyncML>",
};

// Fragments the scanner reacts to, inserted whole by Mutate. Markup, entity, variable, CDATA,
// comment and partial or invalid UTF-8 cases then come up far more often than random octets alone
// would make them.
const std::vector<std::string> kSplices = {
    "<", ">", "/>", "</", "\"", "'", "=", "&", "&#x", "&#", "&amp;", "&nbsp;", "$", "$(", "$$", ":u)", "<![CDATA[",
    "]]>", "<!--", "-->", "<!", "\x80", "\xE2\x82", "\xFF", "\n", " ", "<si>", "<indication", "</si>", "<sl",
    "<co>", "<wap-provisioningdoc>", "</wap-provisioningdoc>", "<characteristic type=\"", "<parm name=\"", "value=\"",
    "version=\"1.", "href=\"http://www.", "created=\"", "<foo>", "</foo>", "<CHARACTERISTIC-LIST>", "NAME=\"",
    "VALUE=\"", "TYPE=\"", "<ds:KeyValue>", "</ds:KeyValue>", "====", "</roap:roapTrigger>", "</ nonce >", "<Meta>",
    "<Type>", "</Meta>", "mailbox=\"", "timestamp=\"", "<SyncML>", "</SyncML>",
};

// Fixture holding the one random source of the run; data_ and RunCommand come from CompilerTest.
class WBXMLFuzz : public wbxml_test::CompilerTest {
 protected:
  // With a fixed seed every run replays the same inputs, so a round number in a failure message
  // finds its input again, as long as the code draws from rng_ in the same order.
  std::mt19937 rng_{20261213u};
  // Gives a value in 0..n-1. For n of 0 it yields 0, because n - 1 would wrap to the largest
  // size_t and the distribution would span the whole range.
  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string Mutate(std::string text) {
    // One to six edits, each at a fresh position; Below(6) gives 0..5.
    const int edits = 1 + static_cast<int>(Below(6));
    for (int e = 0; e < edits; ++e) {
      // Positions run from 0 to text.size() inclusive, so the end is a valid place to cut or
      // insert; for an empty text, at is 0.
      const size_t at = Below(text.size() + 1);
      switch (Below(5)) {
        // Truncates at at; with at equal to the size nothing changes.
        case 0: text.resize(at); break;
        // Overwrites one character with a random octet, only when at names an existing character.
        case 1: if (at < text.size()) text[at] = static_cast<char>(rng_()); break;
        case 2: text.insert(at, kSplices[Below(kSplices.size())]); break;
        // Removes up to eleven characters; erase clamps the count to what is left after at.
        case 3: text.erase(at, Below(12)); break;
        // Inserts the first 0 to 79 characters of a random seed, so elements of one kind land
        // inside another; substr clamps to the seed's length.
        default: text.insert(at, kSeeds[Below(kSeeds.size())].substr(0, Below(80))); break;
      }
    }
    return text;
  }
};

// A token walk of a whole document: header, string table, one root element
// whose ENDs balance, nothing after it, and every reference inside the table.
// unusual: whether it holds what libwbxml's decoder refuses though we write
// it on purpose: a variable (EXT_I, EXT_T; taken in WML only) or a packed
// date shorter than a day (a date text of fewer than eight digits).
bool Walk(const std::vector<uint8_t>& d, bool opaqueDates, std::string& why, bool& unusual) {
  // Set before any early return, so a refused document never reports a stale true.
  unusual = false;
  size_t p = 0;
  // Reads the next octet into o and advances. At the end it returns false and leaves o and p
  // unchanged.
  auto octet = [&](uint8_t& o) { return p < d.size() ? (o = d[p++], true) : false; };
  // Seven bits per octet, with the high bit meaning more follow, and at most five octets. For 0x81
  // 0x00, v goes to 1, then to (1 << 7) | 0 = 128, and the read stops at the octet without the
  // high bit.
  auto uintvar = [&](uint32_t& v) {
    v = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t o;
      if (!octet(o)) return false;
      v = (v << 7) | (o & 0x7F);
      if ((o & 0x80) == 0) return true;
    }
    return false;
  };
  // Skips an inline string up to and including its NUL. Without a NUL before the end it returns
  // false, having moved p one past the end.
  auto string = [&] {
    while (p < d.size() && d[p] != 0) ++p;
    return p++ < d.size();
  };
  uint8_t version, publicId, charset;
  uint32_t publicIdOffset = 0, tableLength;
  // The header is version, public identifier (0 means a uintvar offset into the string table
  // follows), charset (which must be 0x6A), then the table length. The length is compared with
  // what is left rather than added to p, so it cannot overflow. A public identifier given by
  // offset must point inside the table.
  if (!octet(version) || !octet(publicId) || (publicId == 0 && !uintvar(publicIdOffset)) || !octet(charset) ||
      charset != 0x6A || !uintvar(tableLength) || tableLength > d.size() - p ||
      (publicId == 0 && publicIdOffset >= tableLength))
    return why = "header", false;
  // Table contents are checked only through the references below; here they are skipped whole.
  p += tableLength;
  // Counts elements opened with content and not yet closed by END.
  int depth = 0;
  // True from a tag with attributes until the END of its attribute list; that END closes the list,
  // not an element.
  bool attributes = false;
  // Set by the first tag; with depth back at 0, it marks the root as finished.
  bool root = false;
  while (p < d.size()) {
    // After the root's last END, any further octet is refused, even a global token. A root without
    // content is finished at once.
    if (depth == 0 && !attributes && root) return why = "octets after the root", false;
    uint8_t t;
    (void)octet(t);
    uint32_t v;
    switch (t) {
      // SWITCH_PAGE carries one code page octet; the page itself is not checked.
      case 0x00: if (!octet(t)) return why = "switch", false; continue;
      // END closes the attribute list if one is open, else the innermost element; depth 0 means
      // there is nothing to close.
      case 0x01:
        if (attributes) attributes = false;
        else if (depth-- == 0) return why = "END without an element", false;
        continue;
      // ENTITY carries a character code as uintvar; its value is not checked.
      case 0x02: if (!uintvar(v)) return why = "entity", false; continue;
      case 0x03: if (!string()) return why = "string", false; continue;
      // EXT_I_0 to EXT_I_2 carry an inline string, like STR_I.
      case 0x40: case 0x41: case 0x42:
        unusual = true;
        if (!string()) return why = "variable", false;
        continue;
      // EXT_T_0 to EXT_T_2 carry a table offset, like STR_T, so after marking they share its
      // check.
      case 0x80: case 0x81: case 0x82: unusual = true; [[fallthrough]];
      case 0x83:
        // An offset must lie below the table length; with an empty table every reference fails.
        if (!uintvar(v) || v >= tableLength) return why = "table reference", false;
        continue;
      // OPAQUE is a length followed by that many octets, which must all be present.
      case 0xC3:
        if (!uintvar(v) || v > d.size() - p) return why = "opaque", false;
        // Four octets hold eight digits at two per octet; a shorter OPAQUE in si or emn is marked
        // unusual.
        unusual = unusual || (opaqueDates && v < 4);
        p += v;
        continue;
      // Every other octet is a tag or, inside an attribute list, an attribute start or value
      // token.
      default: break;
    }
    // Attribute tokens are not matched against a page; only LITERAL (0x04) needs its name offset
    // checked.
    if (attributes) {
      if (t == 0x04 && (!uintvar(v) || v >= tableLength)) return why = "literal attribute", false;
      continue;
    }
    // A tag at depth 0 after the root would start a second root. A root without content never gets
    // here, because the "octets after the root" check stops it first.
    if (depth == 0 && root) return why = "second root", false;
    root = true;
    // The low six bits 0x04 mark LITERAL in all four forms (0x04, 0x44, 0x84, 0xC4), whose name is
    // a table offset.
    if ((t & 0x3F) == 0x04 && (!uintvar(v) || v >= tableLength)) return why = "literal tag", false;
    // Bit 0x40 means the element has content, so an END must follow for it.
    if (t & 0x40) ++depth;
    // Bit 0x80 means attributes follow, up to an END.
    attributes = (t & 0x80) != 0;
  }
  // At the end of the octets, the root must exist, every element must be closed and no attribute
  // list may be open.
  if (!root || depth != 0 || attributes) return why = "unbalanced", false;
  return true;
}

TEST_F(WBXMLFuzz, EveryCompilerGivesZeroOrAWholeDocument) {
  // Copies of walked documents, each with the wbxml2xml language to decode it in, all handed to
  // one shell at the end.
  std::vector<std::pair<std::vector<uint8_t>, const char*>> sample;
  // Number of non-zero results over all compilers and rounds.
  int results = 0;
  // Non-zero results in a known language, sampled or not; every kDecodeEvery-th one is a
  // candidate.
  int decodable = 0;
  for (int round = 0; round < kRounds; ++round) {
    // One text per round, given to every kind, so all compilers are compared on the same input.
    const std::string text = Mutate(kSeeds[Below(kSeeds.size())]);
    // The flag passed as the fourth argument is drawn per round, so each compiler sees both
    // values.
    const bool utf8 = Below(2) == 0;
    // The text is copied to a heap block of its exact length. A std::string keeps a NUL, and
    // possibly spare room, after its characters, which would hide a read one past the end from the
    // sanitizers.
    auto input = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), input.get());
    const std::string_view xml(input.get(), text.size());
    for (const Kind& k : kKinds) {
      std::vector<uint8_t> large;
      // The large area comes first, so large holds its result before the small one is compared;
      // the small capacity of 0 to 47 includes an empty area.
      for (const size_t capacity : {size_t{65536}, Below(48)}) {
        auto area = std::make_unique<uint8_t[]>(capacity);
        // A value the compiler must overwrite: equality with the return value then shows the
        // out-parameter was set, unless the result is itself 7.
        size_t length = 7;
        const size_t n = k.compiler(xml, std::span<uint8_t>(area.get(), capacity), length, utf8, true, {}, nullptr);
        ASSERT_EQ(n, length);
        ASSERT_LE(n, capacity);
        // Only the n octets reported are compared; the rest of the area is ignored.
        const std::vector<uint8_t> out(area.get(), area.get() + n);
        // The small area must give either 0 or exactly the octets of the large one, never a
        // shorter partial document. A large result of 0 with a small non-zero result fails too.
        if (capacity == 65536) {
          large = out;
        } else if (n != 0) {
          ASSERT_EQ(out, large) << k.name << " round " << round;
        }
      }
      // A result of 0 is allowed and ends the checks for this compiler and round.
      if (large.empty()) continue;
      std::string why;
      bool unusual = false;
      ASSERT_TRUE(Walk(large, k.opaqueDates, why, unusual))
          << k.name << " round " << round << ": " << why << "\n" << wbxml_test::Show(large) << "\nINPUT[" << text << "]";
      // Results marked unusual still count toward decodable, so they use up sample slots without
      // being decoded.
      if (k.language != nullptr && ++decodable % kDecodeEvery == 0 && !unusual) sample.emplace_back(large, k.language);
      ++results;
    }
  }
  // Needs more than 500 non-zero results out of up to 12000 compilations, so the mutation does not
  // leave nearly every input refused.
  EXPECT_GT(results, kRounds / 2);
  // For example, 2000 decodable results give 400 sample slots, so more than 200 must have been
  // free of unusual tokens.
  EXPECT_GT(sample.size(), static_cast<size_t>(decodable / kDecodeEvery / 2));
  std::cerr << results << " documents, " << sample.size() << " decoded\n";
  // Everything above needs no external tool; from here on, wbxml2xml and xmllint must be present.
  TARSK_NEED_PEERS(peers::kWbxml2xml, peers::kXmllint);
  // One shell for the whole sample: each refused document is named.
  std::string script;
  // Each document goes to its own file, named by its index in sample.
  for (size_t i = 0; i < sample.size(); ++i) {
    const std::string file = data_ / ("f" + std::to_string(i) + ".wbxml");
    wbxml_peers::WriteFile(file, sample[i].first.data(), sample[i].first.size());
    // Each command's output and messages are discarded, and only a failing exit echoes the index,
    // so a run where every document is accepted prints nothing.
    script += "wbxml2xml -l " + std::string(sample[i].second) + " -o " + file + ".xml " + file +
              " >/dev/null 2>&1 || echo " + std::to_string(i) + ";";
  }
  // One RunCommand covers the whole sample instead of one process per document.
  const std::string refused = RunCommand(script);
  EXPECT_EQ(refused, "");
  // Each echoed index is read back and its document shown; sample.at throws rather than reading
  // outside sample if the output holds an out-of-range number.
  std::istringstream numbers(refused);
  for (size_t i; numbers >> i;) ADD_FAILURE() << "refused: " << wbxml_test::Show(sample.at(i).first);
}

// Push-messages cut, mutated and spliced with boundaries and headers: the
// reading either refuses with a text or gives recipients and content inside
// the request, and the PDU built from it stays within its bound.
TEST_F(WBXMLFuzz, PushMessagesAreReadOrRefused) {
  // The PAP part every body starts with: one push-message with two addresses, so an accepted
  // reading has recipients to give.
  const std::string control =
      "<?xml version=\"1.0\"?><pap><push-message push-id=\"p1\"><address address-value=\"WAPPUSH=+1/TYPE=PLMN@x\"/>"
      "<address address-value=\"wappush=127.0.0.1/type=ipv4\"/></push-message></pap>";
  // Content parts with their headers, each carrying a seed of a matching kind: SI, EMN, SyncML and
  // provisioning.
  const std::vector<std::string> contents = {
      "Content-Type: text/vnd.wap.si; charset=utf-8; SEC=USERPIN; MAC=AB\r\nX-Wap-Application-ID: 0x9000\r\n\r\n" +
          kSeeds[0],
      "Content-type: application/vnd.wap.emn+xml\r\nContent-Length: 40\r\nPush-flag: 3\r\n\r\n" + kSeeds[9],
      "Content-type: application/vnd.syncml+xml\r\nX-Wap-Initiator-URI: \"http://i\"\r\n\r\n" + kSeeds[10],
      "Content-type: text/vnd.wap.connectivity-xml\r\n\r\n" + kSeeds[3],
  };
  // Fragments that touch the multipart framing and the addresses: boundaries with and without the
  // closing dashes, line ends, a large Content-length and pieces of the address syntax.
  const std::vector<std::string> splices = {"--b", "--B", "\r\n", "\n", "\r\n\r\n", "Content-length: 99999\r\n",
                                            "Content-type: ", "boundary=", "<address address-value=\"", "/TYPE=",
                                            "@", "\"", ";", "\0", "--b--"};
  for (int round = 0; round < kRounds; ++round) {
    // A whole body with boundary b: the control part, one content part and the closing delimiter.
    std::string body = "--b\r\nContent-Type: application/xml\r\n\r\n" + control + "\r\n--b\r\n" +
                       contents[Below(contents.size())] + "\r\n--b--\r\n";
    // Each round takes one of three paths at random: a cut at a random length, the XML mutations
    // of Mutate, or four inserts from splices.
    switch (Below(3)) {
      case 0: body.resize(Below(body.size() + 1)); break;
      case 1: body = Mutate(body); break;
      default:
        for (int e = 0; e < 4; ++e) body.insert(Below(body.size() + 1), splices[Below(splices.size())]);
        break;
    }
    // Content-Type values: a plain boundary, an unclosed quote, single quotes with another
    // subtype, an empty boundary and an extra parameter.
    const char* types[] = {"multipart/related; boundary=b", "multipart/related; boundary=\"b", "multipart/x; boundary='b'",
                           "multipart/related; boundary=", "multipart/related; boundary=b; type=application/xml"};
    const std::string raw = "POST /PAP HTTP/1.0\r\nContent-Type: " + std::string(types[Below(std::size(types))]) +
                            "\r\n\r\n" + body;
    HttpServerRequest request;
    // The HTTP request itself must always parse; only ReadPushMessage may refuse the body.
    ASSERT_TRUE(request.Parse(raw, "10.0.0.1"));
    PushMessage message;
    const std::string error = ReadPushMessage(request, message);
    // A refusal carries a non-empty text, and that is an allowed outcome.
    if (!error.empty()) continue;
    // An accepted reading must have at least one recipient, no more than the proxy's limit, and
    // some content.
    ASSERT_FALSE(message.recipients.empty());
    ASSERT_LE(message.recipients.size(), kPushProxyMostRecipients);
    ASSERT_FALSE(message.content.empty());
    const std::string_view whole = request.Raw();
    // message.content must be a view into the request's raw text, so both its first and its last
    // position are checked against the raw bounds.
    ASSERT_GE(message.content.data(), whole.data());
    ASSERT_LE(message.content.data() + message.content.size(), whole.data() + whole.size());
    std::string pdu;
    // An empty return means the PDU was built; otherwise the return is an error text and pdu is
    // not checked.
    if (BuildPushProxyPDU(message, 0x42, pdu).empty()) {
      // pdu is read as two characters per octet: within the bound, of even length, and starting
      // with the 0x42 passed in, written as "42", followed by "06".
      ASSERT_LE(pdu.size(), kPushProxyMostPDUChars);
      ASSERT_EQ(pdu.size() % 2, 0u);
      ASSERT_EQ(pdu.substr(0, 4), "4206");
    }
  }
}

}  // namespace
