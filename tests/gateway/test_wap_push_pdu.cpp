// WSP header encoding and push PDU construction: byte-exact cases, and the
// PDUs decoded by tshark's WSP and WBXML dissectors and by wbxml2xml.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/wsp_numbers.h"
#include "gateway/wap/wap_push_pdu.h"
#include "gateway/wap/wsp_headers.h"
#include "shared/mms/wap_push_headers.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/gateway/wbxml_peers.h"
#include "tests/shared/queue_test_util.h"
#include "tests/test_support/peers.h"

namespace {

// Encodes the header text with the given WSP version (3 by default) and returns upper-case hex. An
// empty result means nothing was encoded.
std::string Headers(const std::string& text, int version = 3) {
  std::vector<uint8_t> out;
  EncodeWSPHeaders(text, out, version);
  return UpperHex(out);
}

// A few worked rows. max-age=3600 gives 88 (Cache-Control), 04 (length), 82 (max-age), then 02
// 0E10 as a two-octet long integer, while max-age=10 fits a short integer 8A. Content-Range
// 0-499/1234 gives BE 03 00 then the uintvar 89 52, since 1234 = 9*128 + 82. A value that cannot
// be read drops the whole line. Text that is bare hex passes through as octets, keeping only whole
// pairs ("010" gives 01). Unknown names such as X-Mine and Set-Cookie are sent as NUL-ended name
// and value texts.
TEST(WSPHeaders, Table) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"Cache-Control: max-age=3600", "880482020E10"},
      {"Cache-Control: no-cache", "8880"},
      {"Cache-Control: max-age=10", "8802828A"},
      {"Cache-Control: private, x", "8887"},
      {"Cache-Control: whatever", ""},
      {"Content-Range: bytes 0-499/1234", "BE03008952"},
      {"Content-Range: bytes 0-499/*", "BE020080"},
      {"Content-Range: bytes x-499/1234", ""},
      {"Content-Range: bytes 0-499", ""},
      {"X-WAP-Application-ID: x-wap-application:mms.ua", "AF84"},
      {"X-WAP-Application-ID: X-WAP-APPLICATION:EMN.UA", "AF89"},
      {"X-WAP-Application-ID: 0x200", "AF020200"},
      {"X-WAP-Application-ID: 0x0", "AF00"},
      {"X-WAP-Application-ID: 5", "AF85"},
      {"X-WAP-Application-ID: x-wap-application:other", "AF782D7761702D6170706C69636174696F6E3A6F7468657200"},
      {"Push-Flag: 1", "B481"},
      {"Push-Flag: -1", "B4FF"},
      {"Push-Flag: yes", "B480"},
      {"X-Mine: value", "582D4D696E650076616C756500"},
      {"Set-Cookie: a=b", "5365742D436F6F6B696500613D6200"},
      {"Content-type: text/plain", ""},
      {"0102A0", "0102A0"},
      {"010", "01"},
      {"Pragma: no-cache", "9F80"},
      {"Pragma: other", ""},
      {"Accept-ranges: bytes", "8481"},
      {"Location: http://a/", "9C687474703A2F2F612F00"},
      {"X-WAP-Initiator-URI: i", "B16900"},
      {"WWW-Authenticate: Basic realm=\"abc\"", "AD058061626300"},
      {"Proxy-Authenticate: Basic xyz", "A0058078797A00"},
      {"WWW-Authenticate: Digest realm=x", ""},
      {"NoColonHere!", ""},
      // Lines separated by CR LF or LF, blank lines and leading white space skipped.
      {"Push-Flag: 2\r\n\r\n  Pragma: no-cache\nAccept-ranges: bytes", "B4829F808481"},
  };
  for (const Case& c : cases) EXPECT_EQ(Headers(c.text), c.hex) << c.text;
  // Under version 2 Content-Range takes the code 0x90 instead of 0xBE; the value octets stay the
  // same.
  EXPECT_EQ(Headers("Content-Range: bytes 0-499/*", 2), "90020080");
  // The text ends at its first NUL.
  EXPECT_EQ(Headers(std::string("Push-Flag: 1\n\0Pragma: no-cache", 31)), "B481");
}

// A realm whose value passes 30 octets takes the long value length.
TEST(WSPHeaders, LongValuesTakeTheLongValueLength) {
  // The value length is 1 (Basic, 80) + 40 + 1 (NUL) = 42 = 0x2A. Since that passes 30 it is
  // written as 1F 2A, and the single quotes are stripped like double ones.
  const std::string realm(40, 'r');
  EXPECT_EQ(Headers("WWW-Authenticate: Basic realm='" + realm + "'"),
            "AD1F2A80" + UpperHex(realm) + "00");
  // The length 06 covers 82 (max-age) plus a four-octet long integer (04 FFFFFFFF); a value
  // needing four octets is not truncated.
  EXPECT_EQ(Headers("Cache-Control: max-age=4294967295"), "880682" "04FFFFFFFF");
}

// Plain ASCII is text plus NUL. Text holding an octet above 0x7F gets a length and the charset EA
// (UTF-8) first. The 29-octet case gives a length of 1 + 29 + 1 = 31, so it takes the 1F length
// quote, while the two-octet case fits the short length 04.
TEST(WSPHeaders, StringValue) {
  std::vector<uint8_t> out;
  EncodeStringValue(out, "word");
  EXPECT_EQ(UpperHex(out), "776F726400");
  out.clear();
  EncodeStringValue(out, "");
  EXPECT_EQ(UpperHex(out), "00");
  out.clear();
  const std::string text = std::string(28, 'a') + "\xE9";  // 29 octets: 31 with the charset and NUL
  EncodeStringValue(out, text);
  EXPECT_EQ(UpperHex(out), "1F1FEA" + UpperHex(text) + "00");
  out.clear();
  EncodeStringValue(out, "\xC3\xA9");
  EXPECT_EQ(UpperHex(out), "04EAC3A900");
}

// A push PDU from its header block and body (transaction 1).
std::vector<uint8_t> Push(const std::vector<uint8_t>& headers, const std::vector<uint8_t>& body = {}) {
  // 01 is the transaction id and 06 the push PDU type; the header length is a uintvar and counts
  // the header block only, not the body.
  std::vector<uint8_t> pdu{0x01, 0x06};
  EncodeUintvar(static_cast<uint32_t>(headers.size()), pdu);
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

// Each line must encode as a date code, 04 and a four-octet time. tshark must then show the same
// calendar time, which proves the seconds were counted from a GMT reading of the text.
TEST(WSPHeaders, DatesAreGMTAsTsharkReadsThem) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  test_support::TempFolder folder("wsp-date");
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"Date: Sun, 06 Nov 1994 08:49:37 GMT", "Nov  6, 1994 08:49:37"},
      {"Expires: Fri, 28 Aug 2015 18:10:08 GMT", "Aug 28, 2015 18:10:08"},
  };
  std::vector<std::vector<uint8_t>> pushes;
  for (const Case& c : cases) {
    std::vector<uint8_t> headers{0x83};  // text/plain
    EncodeWSPHeaders(c.line, headers);
    // Seven octets: 0x83, the header code, the length 04 and four octets of time.
    ASSERT_EQ(headers.size(), 7u) << c.line;  // code, 04 and four octets
    EXPECT_EQ(headers[2], 0x04);
    pushes.push_back(Push(headers));
  }
  // Each encoded push goes to tshark as its own datagram, so packets[0] and packets[1] follow the
  // order of cases.
  const auto packets = mms_tshark::DecodeDatagrams(pushes, folder.path());
  ASSERT_EQ(packets.size(), 2u);
  const mms_tshark::Field* date = mms_tshark::Find(packets[0], "wsp.header.date");
  ASSERT_NE(date, nullptr);
  EXPECT_NE(date->show.find(cases[0].shown), std::string::npos) << date->show;
  const mms_tshark::Field* expires = mms_tshark::Find(packets[1], "wsp.header.expires");
  ASSERT_NE(expires, nullptr);
  EXPECT_NE(expires->show.find(cases[1].shown), std::string::npos) << expires->show;
}

// ---- CreateWAPPushBinary ----------------------------------------------------------------

struct Built {
  // ok is CreateWAPPushBinary's return value; error and pdu are what it leaves behind, and they
  // are checked even on failure.
  bool ok = false;
  std::string error;
  std::vector<uint8_t> pdu;
};

// Takes the request by value so that designated-initializer literals can be passed straight in.
// The default capacity is 32768.
Built Build(WAPPushRequest r, size_t capacity = 32768) {
  Built b;
  b.ok = CreateWAPPushBinary(r, b.error, b.pdu, capacity);
  return b;
}

// The PDU after the transaction id, as hexadecimal.
std::string AfterTid(const Built& b) { return b.pdu.empty() ? "" : UpperHex(std::span(b.pdu).subspan(1)); }

// After the tid come 06 and the header length. A well-known type alone is one octet (AE). With
// parameters the type takes a value length first: charset=utf-8 gives 03 AE 81 EA, and charset
// 1000 becomes the long integer 02 03E8. Unknown charsets and parameters with no "=" or an empty
// value are dropped, and q= is sent as a text name and value. An unknown media type is sent as
// NUL-ended text, 0x13 = 18 characters + NUL.
TEST(WAPPushBinary, ContentTypeAndParameters) {
  struct Case {
    const char* type;
    const char* hex;  // from the PDU type on, body "41"
  } cases[] = {
      {"application/vnd.wap.sic", "0601AE41"},
      {"application/vnd.wap.sic; charset=utf-8", "060403AE81EA41"},
      {"application/x-mine", "0613" "6170706C69636174696F6E2F782D6D696E6500" "41"},
      {"application/vnd.wap.sic; charset=no-such-set", "0601AE41"},
      {"application/vnd.wap.multipart.related; type=application/vnd.wap.sic", "060403B389AE41"},
      {"application/vnd.wap.multipart.related; type=x/y", "060706B389782F7900" "41"},
      {"text/plain  ;charset=iso-10646-ucs-2", "06060583" "81020" "3E8" "41"},
      // A ";" inside quotes belongs to the value; the parameter after the closing quote is read.
      {"text/plain; name=\"a;b\"; filename=c", "060A0983" "85613B6200" "86630041"},
      {"text/plain; name='a;b'; filename=c", "060A0983" "85613B6200" "86630041"},
      {"text/plain; start=<x>; q=1", "060B0A83" "8A3C783E00" "71003100" "41"},
      {"text/plain; noequals; q=", "060183" "41"},
  };
  for (const Case& c : cases) {
    // The body "A" shows up as the final 41 in every expected row.
    const Built b = Build({.contentType = c.type, .content = "A"});
    ASSERT_TRUE(b.ok) << c.type << ": " << b.error;
    EXPECT_EQ(AfterTid(b), c.hex) << c.type;
  }
}

TEST(WAPPushBinary, ContentKinds) {
  const Built hex = Build({.contentType = "text/plain", .content = "0A 1b-C", .kind = PushContentKind::Hex});
  ASSERT_TRUE(hex.ok);
  // In Hex kind, spaces and "-" are skipped and digits read in any case. The odd trailing "C" is
  // dropped, leaving 0A 1B.
  EXPECT_EQ(AfterTid(hex), "0601830A1B");

  // The first marker in the table's order decides, whatever stands first in the text.
  const Built sl = Build({.contentType = "text/vnd.wap.sl",
                          .content = "<sl href=\"http://a.b/\"></sl><co></co>",
                          .kind = PushContentKind::XML});
  ASSERT_TRUE(sl.ok) << sl.error;
  // pdu[3] is the content-type octet (after the tid, type and header length). The given
  // text/vnd.wap.sl gives way to the compiled type's code.
  EXPECT_EQ(sl.pdu[3], 0x80 | 0x30) << "media replaced by application/vnd.wap.slc";
  // pdu[4] is the WBXML version, so the public identifier of the compiled SL document sits at
  // pdu[5].
  EXPECT_EQ(sl.pdu[5], 0x06) << "SL public identifier";

  const Built emn = Build({.contentType = "text/vnd.wap.emn+xml",
                           .content = "<emn mailbox=\"mailat:a@b.c\" timestamp=\"2009-08-31T12:30:00Z\"/>",
                           .kind = PushContentKind::XML});
  ASSERT_TRUE(emn.ok) << emn.error;
  // The EMN type has no one-octet code here, so the replacement type is written as 29 octets of
  // text from pdu[3] on.
  EXPECT_EQ(std::string(emn.pdu.begin() + 3, emn.pdu.begin() + 3 + 29), "application/vnd.wap.emn+wbxml");
  const Built emnKept = Build({.contentType = "application/x-other",
                               .content = "<emn mailbox=\"mailat:a@b.c\"/>", .kind = PushContentKind::XML});
  ASSERT_TRUE(emnKept.ok);
  // The same EMN body under a content type given by the caller keeps that type; only
  // text/vnd.wap.emn+xml was replaced.
  EXPECT_EQ(std::string(emnKept.pdu.begin() + 3, emnKept.pdu.begin() + 3 + 19), "application/x-other");

  // XML that matches no known document is refused rather than sent raw.
  const Built unknown = Build({.contentType = "text/xml", .content = "<foo/>", .kind = PushContentKind::XML});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "XML Content Not Recognised");
}

// With a capacity of 0 the limit in force is 1000 octets. The 4 octets of tid, type, length and
// code plus 996 of body fit exactly, and 997 is refused with the sums shown in the error.
TEST(WAPPushBinary, Capacity) {
  const std::string content(990, 'x');  // tid, type, length, code: 994 in all
  EXPECT_TRUE(Build({.contentType = "text/plain", .content = content + "xxxxxx"}, 0).ok);
  const Built over = Build({.contentType = "text/plain", .content = content + "xxxxxxx"}, 0);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error, "Push data is too large (4 + 0 + 997 > 1000)");
  // On refusal pdu is left with the 4 octets already built, not cleared.
  EXPECT_EQ(over.pdu.size(), 4u);
}

TEST(WAPPushBinary, Security) {
  std::vector<uint8_t> key;
  // 15 digits: the first octet holds digit 1 and 9 (odd count), then the digits are packed in
  // swapped pairs (23 gives 32, 45 gives 54, and so on). For 14 digits the first octet is 11 and
  // the last is padded with F, giving F4.
  ASSERT_TRUE(EncodeIMSIKey("123456789012345", key));
  EXPECT_EQ(UpperHex(key), "1932547698103254");
  ASSERT_TRUE(EncodeIMSIKey("12345678901234", key));
  EXPECT_EQ(UpperHex(key), "11325476981032F4");
  // The key builder refuses an empty IMSI, 16 digits, or any character that is not a digit.
  for (const char* bad : {"", "1234567890123456", "12345a", "1 2"}) EXPECT_FALSE(EncodeIMSIKey(bad, key)) << bad;

  // Rows pair a PIN spec and its kind with the expected SEC value and HMAC key. USERPIN, or no
  // kind at all, gives 0x81 keyed by the PIN text. NETWPIN gives 0x80 keyed by the IMSI octets,
  // matched in any case. An IMSI with ":pin" gives 0x82, keyed by the IMSI octets followed by the
  // PIN text.
  struct Case {
    const char* pin;
    const char* kind;
    uint8_t sec;
    std::string key;
  } cases[] = {
      {"1234", "USERPIN", 0x81, "1234"},
      {"1234", "", 0x81, "1234"},
      {"123456789012345", "netwpin", 0x80, "\x19\x32\x54\x76\x98\x10\x32\x54"},
      {"123456789012345:9876", "NETWPIN", 0x82, "\x19\x32\x54\x76\x98\x10\x32\x54" "9876"},
      {"12345678901234:1", "USERNETWPIN", 0x82, "\x11\x32\x54\x76\x98\x10\x32\xF4" "1"},
  };
  for (const Case& c : cases) {
    const Built b = Build({.contentType = "application/vnd.wap.connectivity-wbxml", .content = "body",
                           .pin = c.pin, .pinKind = c.kind});
    ASSERT_TRUE(b.ok) << c.pin << ": " << b.error;
    // tid 06 2F, then 1F 2D (45 octets of content type): B6 91 sec 92 mac(40) 00; then the body
    ASSERT_EQ(b.pdu.size(), 3u + 0x2Fu + 4u) << UpperHex(b.pdu);
    // 1F 2D is the long value length 45, covering B6 (connectivity-wbxml), 91 with SEC, 92, the
    // 40-character MAC and its NUL.
    EXPECT_EQ(UpperHex(std::span(b.pdu).subspan(1, 8)), "062F1F2DB691" + UpperHex(std::vector<uint8_t>{c.sec}) + "92");
    const std::string mac(b.pdu.begin() + 9, b.pdu.begin() + 49);
    const std::string keyHex = UpperHex(c.key);
    // The expected MAC is HMAC-SHA1 of the body under the row's key, in upper-case hex, computed
    // independently by python3.
    const std::string expected = RunCommand("python3 -c 'import hmac,hashlib;print(hmac.new(bytes.fromhex(\"" +
                                            keyHex + "\"),b\"body\",hashlib.sha1).hexdigest().upper(),end=\"\")'");
    EXPECT_EQ(mac, expected) << c.pin;
    // The MAC text must end with a NUL before the body starts.
    EXPECT_EQ(b.pdu[49], 0);
  }
  // A NETWPIN whose IMSI has non-digits fails to build, and the failure comes with a message.
  const Built bad = Build({.contentType = "text/plain", .content = "x", .pin = "12AB", .pinKind = "NETWPIN"});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error.empty());
}

// Two 240-character parameters fit alone, but the 44 octets of SEC and MAC (91, sec, 92, 40
// characters, NUL) that a PIN adds push them over, and the build is refused.
TEST(WAPPushBinary, ParametersThatDoNotFitAreRefused) {
  // 488 octets of parameters fit; the security parameters' 44 more do not.
  const std::string type = "a/b; a=" + std::string(240, 'n') + "; b=" + std::string(240, 'n');
  EXPECT_TRUE(Build({.contentType = type, .content = "x"}).ok);
  const Built b = Build({.contentType = type, .content = "x", .pin = "1234"});
  EXPECT_FALSE(b.ok);
  EXPECT_FALSE(b.error.empty());
}

// ---- AppendWAPPushHeaders ----------------------------------------------------------------

class PushHeaders : public ::testing::Test {
 protected:
  // Ini values written into this folder supply defaults that AppendWAPPushHeaders reads.
  QueueDataFolder data_;
  // Appends to an empty string, so the result is the one-octet header length in hex followed by
  // the headers.
  std::string Append(const char* type, const char* initiator, const char* flag) {
    std::string hex;
    AppendWAPPushHeaders(hex, type, initiator, flag);
    return hex;
  }
};

// The length comes first: 01 for AE alone, 03 with B4 and the flag. A numeric flag is written as
// 0x80 | value, and a non-numeric one as 80. An initiator is B1, its text and a NUL.
TEST_F(PushHeaders, Fields) {
  EXPECT_EQ(Append("AE", "", ""), "01AE");
  EXPECT_EQ(Append("AE", "", "1"), "03AEB481");
  EXPECT_EQ(Append("AE", "", "03"), "03AEB483");
  EXPECT_EQ(Append("AE", "", "yes"), "03AEB480");
  EXPECT_EQ(Append("03AE81EA", "ab", ""), "08" "03AE81EA" "B1616200");
  data_.Ini("TARSK", "WAPPushInitiatorURI", "cf");
  data_.Ini("TARSK", "WAPPushFlag", "2");
  // With no initiator or flag passed, the ini's "cf" and 2 are used; the arguments passed on the
  // next line take their place.
  EXPECT_EQ(Append("B0", "", ""), "07B0" "B1636600" "B482");
  EXPECT_EQ(Append("B0", "x", "1"), "06B0" "B17800" "B481");
  data_.Ini("TARSK", "WAPPushIncludeDate", "Yes");
  // The date (92 04 and four octets) goes right after the content type. In hex that is 2 for the
  // length, 2 for B0, 12 for the date, 6 for the initiator and 4 for the flag.
  const std::string dated = Append("B0", "x", "1");
  ASSERT_EQ(dated.size(), 2u + 2 + 12 + 6 + 4);
  EXPECT_EQ(dated.substr(0, 8), "0CB092" "04");
}

// Every PDU kind built here, decoded by tshark.
TEST_F(PushHeaders, TsharkDecodesThePushes) {
  TARSK_NEED_PEERS(TARSK_TSHARK_PEERS);
  const std::string initiator = "http://" + std::string(193, 'i');  // 200 characters
  std::string hex = "0106";
  // The 200-character initiator makes 205 header octets, above 127, so the length must be a
  // two-octet uintvar.
  AppendWAPPushHeaders(hex, "AE", initiator, "1");
  hex += "02056A0045C60D0378797A0001034869000101";
  std::vector<std::vector<uint8_t>> pushes{OctetsFromHex(hex)};

  // Mixes charset, a quoted q and a PIN, and gives the application id twice: once as a field and
  // once as a header line. tshark must read all of them.
  const Built adv = Build({.contentType = "application/vnd.wap.sic; charset=utf-8; q=\"v\"",
                           .content = "<si><indication href=\"http://a.b/\">Hi</indication></si>",
                           .kind = PushContentKind::XML,
                           .applicationId = "x-wap-application:mms.ua",
                           .headerLines = "Push-Flag: 1\r\nX-WAP-Application-ID: 0x200\r\n",
                           .pin = "1234"});
  ASSERT_TRUE(adv.ok) << adv.error;
  pushes.push_back(adv.pdu);
  const Built plain = Build({.contentType = "text/plain", .content = "hello", .applicationId = "2"});
  ASSERT_TRUE(plain.ok);
  pushes.push_back(plain.pdu);

  test_support::TempFolder folder("push-tshark");
  const auto packets = mms_tshark::DecodeDatagrams(pushes, folder.path());
  ASSERT_EQ(packets.size(), 3u);
  const mms_tshark::Field* length = mms_tshark::Find(packets[0], "wsp.headers_length");
  ASSERT_NE(length, nullptr);
  // 205 = 1 (AE) + 1 (B1) + 201 (URI and NUL) + 2 (B4 81), and 205 = 1*128 + 77 gives the uintvar
  // 81 4D.
  EXPECT_EQ(length->show, "205");  // AE, B1 and 201, B4 81
  EXPECT_EQ(length->value, "814d");
  const mms_tshark::Field* uri = mms_tshark::Find(packets[0], "wsp.header.initiator_uri");
  ASSERT_NE(uri, nullptr);
  EXPECT_EQ(uri->show, initiator);
  EXPECT_NE(mms_tshark::Find(packets[0], "wsp.header.push_flag.authenticated"), nullptr);

  const mms_tshark::Packet& a = packets[1];
  const mms_tshark::Field* type = mms_tshark::Find(a, "wsp.header.content_type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->show, "application/vnd.wap.sic");
  EXPECT_NE(type->showname.find("charset=UTF-8"), std::string::npos) << type->showname;
  EXPECT_NE(type->showname.find("q=v"), std::string::npos) << type->showname;
  EXPECT_NE(type->showname.find("SEC=USERPIN"), std::string::npos) << type->showname;
  const mms_tshark::Field* mac = mms_tshark::Find(a, "wsp.parameter.mac");
  ASSERT_NE(mac, nullptr);
  EXPECT_EQ(mac->show.size(), 40u);
  const mms_tshark::Field* id0 = mms_tshark::Find(a, "wsp.header.x_wap_application_id");
  // The second occurrence, given by index 1, is the field's id, while the first (0x200) comes from
  // the header lines, so the header lines are written before it.
  const mms_tshark::Field* id1 = mms_tshark::Find(a, "wsp.header.x_wap_application_id", 1);
  ASSERT_NE(id0, nullptr);
  ASSERT_NE(id1, nullptr);
  EXPECT_EQ(id0->value, "af020200");
  EXPECT_EQ(id1->show, "x-wap-application:mms.ua");
  const mms_tshark::Field* tag = mms_tshark::Find(a, "wbxml.known_tag", 1);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->show, "indication");

  const mms_tshark::Field* plainType = mms_tshark::Find(packets[2], "wsp.header.content_type");
  ASSERT_NE(plainType, nullptr);
  EXPECT_EQ(plainType->show, "text/plain");
  const mms_tshark::Field* wml = mms_tshark::Find(packets[2], "wsp.header.x_wap_application_id");
  ASSERT_NE(wml, nullptr);
  // The numeric application id 2 must come out as the WML user agent's name.
  EXPECT_EQ(wml->show, "x-wap-application:wml.ua");
}

// The WBXML of an XML push decodes with wbxml2xml (provisioning document).
TEST(WAPPushBinary, ProvisioningBodyDecodesWithWbxml2xml) {
  TARSK_NEED_PEERS(peers::kWbxml2xml, peers::kXmllint);
  const Built b = Build({.contentType = "text/vnd.wap.connectivity-xml",
                         .content = "<wap-provisioningdoc><characteristic type=\"BOOTSTRAP\">"
                                    "<parm name=\"NAME\" value=\"Test\"/></characteristic></wap-provisioningdoc>",
                         .kind = PushContentKind::XML});
  ASSERT_TRUE(b.ok) << b.error;
  // The connectivity XML is compiled and its type replaced by the one-octet code 0x80 | 0x36.
  EXPECT_EQ(b.pdu[3], 0x80 | 0x36);
  size_t body = 0;
  // Finds where the body starts in the PDU so that only the WBXML is handed to wbxml2xml.
  ASSERT_TRUE(FindWAPPushBody(b.pdu, body));
  test_support::TempFolder folder("push-wbxml");
  const std::string xml =
      wbxml_peers::Decode(std::vector<uint8_t>(b.pdu.begin() + static_cast<long>(body), b.pdu.end()), "PROV10",
                          folder.path());
  EXPECT_NE(xml.find("BOOTSTRAP"), std::string::npos) << xml;
  EXPECT_NE(xml.find("Test"), std::string::npos) << xml;
}

}  // namespace
