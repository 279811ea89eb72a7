// MIME entities into WSP pieces: the byte forms of content types, headers,
// encoded strings and quoted-printable bodies; hostile entities (deep
// nesting, too many parts, no boundary, huge headers) bounded; and a
// multipart made by Python's email, wrapped as an m-send-req and read back
// by tshark's MMSE dissector part by part.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "centre/core/mime_to_wsp.h"
#include "codec/wsp_numbers.h"
#include "shared/frame/trace_log.h"
#include "tests/test_support/mms_tshark.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Tests that check the WSP bytes ConvertMIMEToWSPMultipart builds from MIME text (content type,
// headers, body and part count), plus ConvertHeaderToWSPString and QuotedPrintableDecodeToBuffer,
// against hand-built byte strings. The helpers B, Cat and Text assemble the expected bytes. The
// fixture silences trace console output around each test. Hostile-entity cases check the nesting,
// part-count and header-size bounds. The last test turns a Python-made entity into an m-send-req
// and checks tshark's per-part fields against the script's printed description.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Joins the pieces in order into one buffer, so expected WSP output reads as code-and-value
// segments.
Bytes Cat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A WSP text string here is the characters followed by one NUL byte, e.g. "a" becomes {'a', 0}.
Bytes Text(std::string_view s) { return Cat({B(s), Bytes{0}}); }

// Each test turns trace console output off in SetUp; TearDown sets it back on unconditionally.
class MimeToWsp : public ::testing::Test {
 protected:
  void SetUp() override { g_Trace.console.store(false); }
  void TearDown() override { g_Trace.console.store(true); }
};

TEST_F(MimeToWsp, ContentTypePieces) {
  struct Case {
    const char* header;
    Bytes piece;
  };
  // Each case is a header block alone; the expected bytes are the whole contentType field,
  // including any leading length byte when parameters follow.
  const Case cases[] = {
      // No parameters: the code alone, or the text.
      {"Content-Type: image/jpeg", Bytes{0x9E}},
      {"Content-Type: audio/amr", Text("audio/amr")},
      {"Content-Type: ", Text("application/octet-stream")},
      // The boundary writes nothing; type without a code is text.
      {"Content-Type: multipart/related; type=application/smil; start=<s1>; boundary=abc",
       Cat({Bytes{0x19, 0xB3, 0x89}, Text("application/smil"), Bytes{0x8A}, Text("<s1>")})},
      {"Content-Type: multipart/mixed; boundary=\"x;y\"", Bytes{0xA3}},
      {"Content-Type: text/plain; charset=utf-8", Bytes{0x03, 0x83, 0x81, 0xEA}},
      {"Content-Type: text/plain; charset=no-such-set", Bytes{0x83}},
      {"Content-Type: text/plain; charset=\"iso-8859-1\"; format=flowed", Bytes{0x03, 0x83, 0x81, 0x84}},
      {"Content-Type: image/gif; name='a b.gif'", Cat({Bytes{0x0A, 0x9D, 0x85}, Text("a b.gif")})},
      {"Content-Type: text/plain;\r\n charset=utf-8", Bytes{0x03, 0x83, 0x81, 0xEA}},
      {"Content-Type: text/plain\r\nContent-Type: image/png", Bytes{0xA0}},  // the later line counts
      {"Content-Type: application/vnd.wap.multipart.related; Application-ID=x",
       Cat({Bytes{0x12, 0xB3}, Text("Application-ID"), Text("x")})},
  };
  // Appending a blank line ends the header block, so each case converts an entity with an empty
  // body.
  for (const Case& c : cases) {
    const WSPEntity e = ConvertMIMEToWSPMultipart(std::string(c.header) + "\r\n\r\n");
    EXPECT_EQ(mms_tshark::Hex(e.contentType), mms_tshark::Hex(c.piece)) << c.header;
  }
}

TEST_F(MimeToWsp, CallersApplicationIdsUnlessTheEntityHasThem) {
  // The reply ID is the second argument and the application ID the third, yet the output lists
  // Application-ID before Reply-To-Application-ID.
  WSPEntity e = ConvertMIMEToWSPMultipart("Content-Type: text/plain\r\n\r\nx", "reply.app", "the.app");
  EXPECT_EQ(e.contentType,
            Cat({Bytes{0x1F, 0x3A, 0x83}, Text("Application-ID"), Text("the.app"), Text("Reply-To-Application-ID"),
                 Text("reply.app")}));
  // An application-id parameter on the entity wins: the caller's ID is not added, and an empty
  // reply ID writes nothing.
  e = ConvertMIMEToWSPMultipart("Content-Type: text/plain; application-id=own\r\n\r\nx", "", "the.app");
  EXPECT_EQ(e.contentType, Cat({Bytes{0x14, 0x83}, Text("Application-ID"), Text("own")}));
}

TEST_F(MimeToWsp, HeadersAndBodies) {
  struct Case {
    const char* entity;
    Bytes headers;
    std::string body;
  };
  // Subject is dropped from the expected headers, while an unknown X-App header is kept as a text
  // name followed by a text value.
  const Case cases[] = {
      {"Content-Type: text/plain\r\nContent-Location: a.txt\r\nContent-ID: <c1>\r\nX-WAP-Content-URI: http://u\r\n"
       "X-WAP-Initiator-URI: http://i\r\nX-App: v 1\r\nSubject: no\r\n\r\nbody",
       Cat({Bytes{0x8E}, Text("a.txt"), Bytes{0xC0, 0x22}, Text("<c1>"), Bytes{0xB0}, Text("http://u"), Bytes{0xB1},
            Text("http://i"), Text("X-App"), Text("v 1")}),
       "body"},
      // A smaller Content-Length cuts; a larger one is ignored.
      {"Content-Type: text/plain\r\nContent-Location: a\r\nContent-Length: 3\r\n\r\nabcdef",
       Cat({Bytes{0x8E}, Text("a")}), "abc"},
      {"Content-Type: text/plain\r\nContent-Location: a\r\nContent-Length: 99\r\n\r\nabcdef",
       Cat({Bytes{0x8E}, Text("a")}), "abcdef"},
      {"Content-Type: text/plain; name=n\r\nContent-Transfer-Encoding: BASE64\r\n\r\naGVs\r\nbG8=",
       Bytes{}, "hello"},
      {"Content-Type: text/plain\r\nContent-Disposition: inline; filename=\"f.txt\"\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\na=\r\nb=41=",
       Bytes{}, "abA"},
      // A folded value keeps its fold as tabs.
      {"Content-Type: text/plain\r\nContent-Location: long\r\n name\r\n\r\n", Cat({Bytes{0x8E}, Text("long\t\t name")}),
       ""},
  };
  for (const Case& c : cases) {
    const WSPEntity e = ConvertMIMEToWSPMultipart(c.entity);
    // Cases with empty expected headers skip the header check and test only the decoded body.
    if (!c.headers.empty()) {
      EXPECT_EQ(mms_tshark::Hex(e.headers), mms_tshark::Hex(c.headers)) << c.entity;
    }
    EXPECT_EQ(std::string(e.body.begin(), e.body.end()), c.body) << c.entity;
    // A single, non-multipart entity reports no parts.
    EXPECT_EQ(e.partCount, 0u);
  }
  // A NUL in a header value is no end of the WSP text.
  const std::string withNul("Content-Type: text/plain\r\nContent-ID: a\0b\r\nContent-Location: c\r\n\r\n", 64);
  EXPECT_EQ(ConvertMIMEToWSPMultipart(withNul).headers,
            Cat({Bytes{0xC0, 0x22}, Text("ab"), Bytes{0x8E}, Text("c")}));
}

TEST_F(MimeToWsp, ASinglePartWithoutANameGetsAnInventedOne) {
  const WSPEntity e =
      ConvertMIMEToWSPMultipart("Content-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/4A==\r\n");
  // One code byte, eight hex digits, the four characters ".jpg" and the closing NUL.
  ASSERT_EQ(e.headers.size(), 1u + 8 + 4 + 1);
  EXPECT_EQ(e.headers[0], 0x8E);
  const std::string name(e.headers.begin() + 1, e.headers.end() - 1);
  // The invented name must be exactly eight uppercase hex digits before the extension.
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), 8u) << name;
  EXPECT_EQ(name.substr(8), ".jpg");
  EXPECT_EQ(e.body, (Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
}

TEST_F(MimeToWsp, MultipartBodies) {
  // The preamble before the first boundary and the epilogue after the closing one must not appear
  // in the output.
  const std::string entity =
      "Content-Type: multipart/mixed; boundary=b1\r\n\r\npreamble\r\n--b1\r\nContent-Type: text/plain\r\n"
      "Content-Location: one.txt\r\n\r\nline\r\n\r\n--b1\r\nContent-Location: two\r\n\r\nxy\n--b1--\r\nepilogue";
  const WSPEntity e = ConvertMIMEToWSPMultipart(entity);
  EXPECT_EQ(e.contentType, Bytes{0xA3});
  EXPECT_EQ(e.partCount, 2u);
  // Only the CR LF before a boundary goes; a part without Content-Type is text/plain.
  const Bytes one = Cat({Bytes{0x83, 0x8E}, Text("one.txt")});
  const Bytes two = Cat({Bytes{0x83, 0x8E}, Text("two")});
  EXPECT_EQ(mms_tshark::Hex(e.body),
            mms_tshark::Hex(Cat({Bytes{2, static_cast<uint8_t>(one.size()), 6}, one, B("line\r\n"),
                                 Bytes{static_cast<uint8_t>(two.size()), 2}, two, B("xy")})));
}

TEST_F(MimeToWsp, HostileEntitiesAreBounded) {
  // No boundary, a boundary never found: 0 parts.
  for (const char* entity : {"Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\na\r\n--x--",
                             "Content-Type: multipart/mixed; boundary=q\r\n\r\n--x\r\n\r\na\r\n--x--"}) {
    const WSPEntity e = ConvertMIMEToWSPMultipart(entity);
    EXPECT_EQ(e.partCount, 0u);
    // With no parts found, the body is a single zero part-count byte.
    EXPECT_EQ(e.body, Bytes{0});
  }
  // 10,000 levels, each a multipart holding the next: the nesting stops at its bound.
  std::string nested, closes;
  for (int level = 0; level < 10000; ++level) {
    // Each level's boundary is unique, "b0x", "b1x" and so on, so an inner delimiter never matches
    // an outer one.
    const std::string b = "b" + std::to_string(level) + "x";
    nested += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
  }
  // Closing delimiters run from the innermost level outward, matching the order the levels opened.
  for (int level = 9999; level >= 0; --level) closes += "\r\n--b" + std::to_string(level) + "x--";
  nested += "Content-Type: text/plain\r\n\r\nleaf" + closes;
  WSPEntity deep = ConvertMIMEToWSPMultipart(nested);
  // Only the top level is counted here; the deeper levels sit inside its single part's data.
  EXPECT_EQ(deep.partCount, 1u);
  // Walk down: every level one part, the innermost holding none.
  unsigned levels = 0;
  std::span<const uint8_t> body = deep.body;
  // Each level is a count byte of 1, followed by two uintvar lengths, then the header and data
  // bytes; the loop descends into the data.
  while (!body.empty() && body[0] == 1) {
    const uint8_t* p = body.data() + 1;
    const uint8_t* end = body.data() + body.size();
    const uint32_t headerLen = DecodeUintvar(p, end);
    const uint32_t dataLen = DecodeUintvar(p, end);
    // The lengths must cover exactly the rest of the buffer, so no level carries bytes after its
    // one part.
    ASSERT_EQ(static_cast<size_t>(end - p), size_t{headerLen} + dataLen);
    body = std::span<const uint8_t>(p + headerLen, dataLen);
    ++levels;
  }
  // The converter stops descending at kMaxMimeNesting, and the level at that depth holds a bare
  // zero part count.
  EXPECT_EQ(levels, kMaxMimeNesting);
  EXPECT_EQ(Bytes(body.begin(), body.end()), Bytes{0});

  // More parts than a level holds: none.
  std::string many = "Content-Type: multipart/mixed; boundary=m\r\n\r\n";
  // The `<=` yields kMaxMimeParts + 1 parts, one over the bound, which rejects every part.
  for (uint32_t i = 0; i <= kMaxMimeParts; ++i) many += "--m\r\n\r\np\r\n";
  EXPECT_EQ(ConvertMIMEToWSPMultipart(many + "--m--").partCount, 0u);
  many = "Content-Type: multipart/mixed; boundary=m\r\n\r\n";
  // Exactly kMaxMimeParts parts are all accepted.
  for (uint32_t i = 0; i < kMaxMimeParts; ++i) many += "--m\r\n\r\np\r\n";
  EXPECT_EQ(ConvertMIMEToWSPMultipart(many + "--m--").partCount, kMaxMimeParts);

  // A header line of 4 MB and a media type of 1 MB.
  const std::string huge = "Content-Type: " + std::string(1 << 20, 'a') + "; name=" + std::string(1 << 20, 'n') +
                           "\r\nX-Big: " + std::string(4 << 20, 'v') + "\r\n\r\nbody";
  const WSPEntity big = ConvertMIMEToWSPMultipart(huge);
  // A 1 MB media type and a 1 MB name still yield a content type of at most 600 bytes, while the
  // body converts normally.
  EXPECT_LE(big.contentType.size(), 600u);
  EXPECT_EQ(std::string(big.body.begin(), big.body.end()), "body");
}

TEST_F(MimeToWsp, HeaderTextsAsEncodedStrings) {
  struct Case {
    std::string header;
    Bytes value;
  };
  // The cases cover: an encoded word decoded with its charset; plain ASCII left as bare text; raw
  // non-ASCII given a charset; mixed words taking the last word's charset; an unknown charset
  // falling back; NUL bytes dropped, raw or encoded; and a long value written with a longer length
  // form.
  const Case cases[] = {
      {"=?iso-8859-1?Q?Gr=FC=DFe?=", Cat({Bytes{0x07, 0x84}, Text("Gr\xFC\xDF" "e")})},
      {"Plain subject", Text("Plain subject")},
      {"Gr\xC3\xBC\xC3\x9F" "e", Cat({Bytes{0x09, 0xEA}, Text("Gr\xC3\xBC\xC3\x9F" "e")})},
      {"=?utf-8?B?R3LDvMOfZQ==?= und =?iso-8859-1?q?a_b?=",
       Cat({Bytes{0x11, 0x84}, Text("Gr\xC3\xBC\xC3\x9F" "e und a b")})},  // the last word's set
      {"=?x-unknown?Q?a?=", Cat({Bytes{0x03, 0xEA}, Text("a")})},
      {std::string("a\0b", 3), Text("ab")},
      {"=?utf-8?Q?nul=00here?=", Cat({Bytes{0x09, 0xEA}, Text("nulhere")})},
      {std::string(40, 'x') + "\xE9", Cat({Bytes{0x1F, 0x2B, 0xEA}, Text(std::string(40, 'x') + "\xE9")})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mms_tshark::Hex(ConvertHeaderToWSPString(c.header)), mms_tshark::Hex(c.value)) << c.header;
}

TEST_F(MimeToWsp, QuotedPrintableBodies) {
  struct Case {
    std::string in, out;
  };
  // Soft line breaks vanish, with CR LF or bare LF. Hex escapes accept either case, an invalid
  // escape such as "=zz" stays literal, decoding stops at a NUL, and a dangling "=4" loses only
  // its "=".
  const Case cases[] = {
      {"a=\r\nb=41=", "abA"},
      {"x=\n\n\ny", "xy"},
      {"=3D=3d=zz", "==zz"},
      {std::string("ab\0cd", 5), "ab"},
      {"tail=4", "tail4"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotedPrintableDecodeToBuffer(c.in), c.out) << c.in;
}

// Python's email makes the entity; tshark reads the m-send-req built around
// the three pieces as the MM7 handler does.
TEST_F(MimeToWsp, PythonsMultipartReadByTshark) {
  TARSK_NEED_PEERS(::peers::kPython3, ::peers::kTshark, ::peers::kText2pcap);
  test_support::TempFolder folder("mime-wsp");
  const std::string source = std::string(std::getenv("TARSK_SOURCE")) + "/tests/centre/mime_entity.py";
  // The script writes the entity to the given file and prints one line per part: type, location,
  // Content-ID, charset and payload, separated by whitespace, with "-" for a missing field.
  const std::string expected = RunCommand("python3 " + source + " " + folder.path() + "entity.mime");
  std::ifstream in(folder.path() + "entity.mime", std::ios::binary);
  const std::string entity((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(entity.empty());

  // An empty reply ID and a caller application ID that the entity's own ID must override.
  const WSPEntity e = ConvertMIMEToWSPMultipart(entity, "", "com.example.caller");
  // The entity's own Application-ID stands; the caller's is not added.
  EXPECT_EQ(mms_tshark::Hex(e.contentType).find(mms_tshark::Hex(B("com.example.caller"))), std::string::npos);
  EXPECT_NE(mms_tshark::Hex(e.contentType).find(mms_tshark::Hex(Text("com.example.viewer"))), std::string::npos);

  // A short fixed m-send-req header, followed by the converted content type and the multipart body
  // as its data.
  Bytes pdu = Cat({Bytes{0x8C, 0x80, 0x98}, Text("T1"), Bytes{0x8D, 0x90, 0x84}, e.contentType, e.body});
  const auto packets = mms_tshark::Decode({pdu}, folder.path());
  ASSERT_EQ(packets.size(), 1u);
  std::istringstream lines(expected);
  std::string line;
  size_t part = 0;
  size_t multipartField = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string type, location, cid, charset, payload;
    fields >> type >> location >> cid >> charset >> payload;
    // The index picks the nth wsp.multipart field, so parts are matched in document order, nested
    // parts included.
    const mms_tshark::Field* f = mms_tshark::Find(packets[0], "wsp.multipart", multipartField);
    ASSERT_NE(f, nullptr) << "part " << part + 1;
    ++multipartField;
    // tshark names each part's type; a nested multipart is the WAP form, its parts inside its data.
    const std::string wspType = type.rfind("multipart/", 0) == 0 ? "application/vnd.wap.multipart." + type.substr(10) : type;
    EXPECT_EQ(f->showname, "Part: " + std::to_string(part + 1) + ", content-type: " + wspType);
    if (payload != "-") {
      // The expected payload must form the tail of the part's field value.
      EXPECT_EQ(f->value.substr(f->value.size() - payload.size()), payload) << "part " << part + 1;
    }
    if (location != "-") {
      EXPECT_NE(f->value.find(mms_tshark::Hex(Text(location))), std::string::npos) << part + 1;
    }
    if (cid != "-") {
      // "c022" is the hex of the same Content-ID prefix bytes expected in HeadersAndBodies.
      EXPECT_NE(f->value.find("c022" + mms_tshark::Hex(Text(cid))), std::string::npos) << part + 1;
    }
    if (charset != "-") {
      const uint32_t mib = GetCharsetCode(charset);
      // The charset must appear as the 0x81 byte followed by its code with the high bit set, the
      // short form seen in ContentTypePieces.
      EXPECT_NE(f->value.find(mms_tshark::Hex(Bytes{0x81, static_cast<uint8_t>(0x80 | mib)})), std::string::npos)
          << part + 1;
    }
    ++part;
  }
  // The script's line count must match both the converter's part count and the five parts the
  // script builds.
  EXPECT_EQ(part, e.partCount);
  EXPECT_EQ(part, 5u);
}

}  // namespace
