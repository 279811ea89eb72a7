// The centre's character sets against Python's codecs, html.unescape and
// email.header: the named sets and ISO-2022-JP to UTF-8, UCS-2 with a
// byte-order mark and surrogates, GSM with the centre's rules and its round
// trip, character entities, XML escapes, header values with encoded words,
// and results bounded by the caller's size without a silent cut of long texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "centre/core/character_sets.h"
#include "codec/gsm_alphabet.h"
#include "codec/ucs2.h"
#include "shared/encoding/unicode_check.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

namespace {


std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The bytes Python's codec makes of a UTF-8 text.
std::string PythonEncode(const std::string& utf8, const std::string& codec) {
  const std::string hex = RunCommand("python3 -c 'import sys; print(bytes.fromhex(sys.argv[1]).decode(\"utf-8\")"
                                     ".encode(sys.argv[2]).hex())' " + Hex(utf8) + " " + codec);
  return Unhex(hex.substr(0, hex.find('\n')));
}

TEST(CentreCharsets, NamedSetsReadAsPythonWritesThem) {
  TARSK_NEED_PEERS(::peers::kPython3);
  struct Case {
    const char* charset;  // as a message names it
    const char* codec;    // Python's
    const char* text;
  };
  const Case cases[] = {
      {"iso-8859-1", "iso-8859-1", "caf\xC3\xA9 \xC3\xB1 \xC2\xBD"},
      {"ISO-8859-2", "iso-8859-2", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xC4\x84\xC5\xA0"},
      {"iso-8859-3", "iso-8859-3", "\xC4\xA6\xC4\x89"},
      {"iso-8859-4", "iso-8859-4", "\xC4\xA2\xC4\xB7"},
      {"iso-8859-5", "iso-8859-5", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"iso-8859-6", "iso-8859-6", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
      {"iso-8859-7", "iso-8859-7", "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC"},
      {"iso-8859-8", "iso-8859-8", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"iso-8859-9", "iso-8859-9", "T\xC3\xBCrk\xC3\xA7" "e \xC4\x9F"},
      {"windows-1250", "cp1250", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 \xE2\x80\x9E"},
      {"shift_jis", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"big5", "big5", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"gb2312", "gb2312", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"iso-2022-jp", "iso-2022-jp", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E a \xE4\xBA\x9C"},
  };
  for (const Case& c : cases) {
    std::string charset = c.charset;
    std::string text = PythonEncode(c.text, c.codec);
    ASSERT_FALSE(text.empty()) << c.codec;
    EXPECT_TRUE(ConvertCharsetToUTF8(charset, text, 4096)) << c.charset;
    EXPECT_EQ(Hex(text), Hex(c.text)) << c.charset;
    if (std::string_view(c.codec) == "iso-2022-jp") {
      EXPECT_EQ(charset, "shift-jis");
    }
  }
  // The JIS pair 0x30 0x21 is Shift_JIS 0x88 0x9F.
  std::string jis = "\x1B$B0!\x1B(B";
  EXPECT_TRUE(ConvertJISToShiftJIS(jis));
  EXPECT_EQ(jis, "\x88\x9F");
  std::string plain = "no escapes $B";
  EXPECT_FALSE(ConvertJISToShiftJIS(plain));
  EXPECT_EQ(plain, "no escapes $B");
}

TEST(CentreCharsets, UnknownOrUTF8LeaveTheTextAndLongTextsConvertWhole) {
  for (const char* name : {"utf-8", "", "x-unknown-set"}) {
    std::string charset = name, text = "caf\xE9";
    EXPECT_FALSE(ConvertCharsetToUTF8(charset, text, 100)) << name;
    EXPECT_EQ(text, "caf\xE9");
  }
  std::string charset = "iso-8859-1", empty;
  EXPECT_FALSE(ConvertCharsetToUTF8(charset, empty, 100));

  // A 20,000-character text part, whole; a small buffer cut on a character.
  std::string text(20000, '\xE9');
  ASSERT_TRUE(ConvertCharsetToUTF8(charset, text, 1 << 20));
  EXPECT_EQ(text.size(), 40000u);
  EXPECT_EQ(text.substr(39998), "\xC3\xA9");
  text = std::string(100, '\xE9');
  ASSERT_TRUE(ConvertCharsetToUTF8(charset, text, 50));
  EXPECT_EQ(text.size(), 48u);
  EXPECT_EQ(text.substr(46), "\xC3\xA9");
}

TEST(CentreCharsets, UCS2WithByteOrderMarkAndSurrogatesIsStrictUTF8) {
  TARSK_NEED_PEERS(::peers::kPython3);
  const std::u16string values = {0xFEFF, u'a', 0xD83D, 0xDE00, u'b', 0xD800, u'c', 0xDC00};
  const std::string text = UCS2ToUTF8(values, kCentreUCS2);
  EXPECT_EQ(text, "a\xF0\x9F\x98\x80" "b-c-");
  EXPECT_EQ(RunCommand("python3 -c 'import sys; print(bytes.fromhex(sys.argv[1]).decode(\"utf-8\", \"strict\")"
                       ".encode(\"utf-16-be\").hex())' " + Hex(text)),
            "0061d83dde000062002d0063002d\n");
  // The buffer form keeps its room and skips the mark too.
  char out[12];
  EXPECT_EQ(UCS2ToUTF8(values, std::span<char>(out), kCentreUCS2), 5u);
  EXPECT_STREQ(out, "a\xF0\x9F\x98\x80");
}

TEST(CentreCharsets, GSMWithTheCentresRules) {
  std::vector<char> out(8, 0);
  EXPECT_EQ(UTF8ToGSM("a[b", std::span<char>(out), 0, kCentreGSM), 4u);
  EXPECT_EQ(std::string(out.data(), 4), "\x61\x1B\x3C\x62");
  // Sized to the limit, the count never ends past it: the pair is left out.
  std::vector<char> three(3);
  EXPECT_EQ(UTF8ToGSM("ab[", std::span<char>(three), 3, kCentreGSM), 2u);
  EXPECT_EQ(UTF8ToGSM("\xE2\x82\xAC", kCentreGSM), "-");                  // no euro sign
  EXPECT_EQ(UTF8ToGSM("\xCE\x94\xCE\xA6\xE4\xB8\x80", kCentreGSM), "\x10\x12-");  // Greek in code; the rest "-"
  EXPECT_EQ(GSMToUTF8("\x1B\x65", kCentreGSM), "\xE2\x82\xAC");
  EXPECT_EQ(GSMToUTF8(std::string("\x1B\x00", 2), kCentreGSM), "-");
  EXPECT_EQ(GSMToUTF8("a\x1B", kCentreGSM), "a-");
  EXPECT_EQ(GSMToUTF8("\x10\x19", kCentreGSM), "\xCE\x94\xCE\x98");
  // A text of any length converts whole.
  EXPECT_EQ(UTF8ToGSM(std::string(20000, 'x'), kCentreGSM).size(), 20000u);

  EXPECT_TRUE(UTF8StringRequiresUnicodeEncoding("5 \xE2\x82\xAC", kCentreGSM));
  EXPECT_FALSE(UTF8StringRequiresUnicodeEncoding("5 \xE2\x82\xAC"));  // the gateway has the euro sign
  EXPECT_FALSE(UTF8StringRequiresUnicodeEncoding("[a] {b} \xCE\xA9 \xC3\xA9", kCentreGSM));
  EXPECT_TRUE(UTF8StringRequiresUnicodeEncoding("\xE4\xB8\xAD", kCentreGSM));
}

TEST(CentreCharsets, EntitiesAsPythonsUnescapeWhereTheyAgree) {
  struct Case {
    const char* in;
    const char* out;
    bool pythonAgrees;
  };
  const Case cases[] = {
      {"caf&#233;", "caf\xC3\xA9", true},
      {"&#xE9;&#XE9;&LT;&Amp;", "\xC3\xA9\xC3\xA9<&", false},  // Python knows no capital names
      {"a&amp;b&lt;c&gt;&quot;&apos;&nbsp;&shy;", "a&b<c>\"'\xC2\xA0\xC2\xAD", true},
      {"&amp no end", "&amp no end", false},
      {"&#x1F600;", "\xF0\x9F\x98\x80", true},  // beyond 16 bits, whole
      {"&#0;x", "&#0;x", false},                // would end the text
      {"&#xD800;", "&#xD800;", false},
      {"&#1114112;&#99999999999999999999;", "&#1114112;&#99999999999999999999;", false},
      {"&#;&#x;&;&unknown;", "&#;&#x;&;&unknown;", true},
      {"&&#65;", "&A", true},
  };
  const bool python = ::peers::Use({::peers::kPython3});
  for (const Case& c : cases) {
    std::string text = c.in;
    DecodeHTMLEntities(text);
    EXPECT_EQ(text, c.out) << c.in;
    if (python && c.pythonAgrees) {
      EXPECT_EQ(RunCommand("python3 -c 'import sys, html; print(html.unescape(bytes.fromhex(sys.argv[1]).decode())"
                           ".encode().hex())' " + Hex(c.in)),
                Hex(c.out) + "\n")
          << c.in;
    }
  }
}

TEST(CentreCharsets, XMLEscapesWhileTheyFit) {
  std::string text = "a<b&c";
  EscapeXML(text, 100);
  EXPECT_EQ(text, "a&lt;b&amp;c");
  text = "a<b&c";
  EscapeXML(text, 10);  // "a&lt;b&c" and its NUL fit, "&amp;" no longer does
  EXPECT_EQ(text, "a&lt;b-c");
  text = "<>";
  EscapeXML(text, 3);
  EXPECT_EQ(text, "--");
}

TEST(CentreCharsets, HeaderValuesAsPythonsEmailHeader) {
  struct Case {
    const char* in;
    const char* out;
    bool python;  // email.header.decode_header gives the same text
  };
  const Case cases[] = {
      {"=?iso-8859-1?Q?=FC?=", "\xC3\xBC", true},
      {"=?utf-8?B?w6k=?=", "\xC3\xA9", true},
      {"=?ISO-8859-1?q?caf=E9_noir?=", "caf\xC3\xA9 noir", true},
      {"Re: =?iso-8859-2?Q?=A1?= x", "Re: \xC4\x84 x", false},
      {"=?iso-8859-1?Q?a?= =?iso-8859-1?Q?b?=", "a b", false},  // the blank between words stays
      {"=?x-unknown?Q?=FC?=", "\xFC", false},                    // the octets as they are
      {"=?iso-8859-1?X?caf=E9?=", "Xcaf=E9?=", false},  // another letter is a Q-word of itself
      {"=?iso-8859-1?Q?open", "open", false},
      {"plain =? text", "plain =? text", true},
      {"\x1B$B0!\x1B(B", "\xE4\xBA\x9C", false},  // ISO-2022-JP escapes: the whole value
  };
  const bool python = ::peers::Use({::peers::kPython3});
  for (const Case& c : cases) {
    std::string value = c.in;
    DecodeHeaderToUTF8(value, 1024);
    EXPECT_EQ(Hex(value), Hex(c.out)) << c.in;
    if (python && c.python) {
      EXPECT_EQ(RunCommand("python3 -c 'import sys, email.header as h; print(str(h.make_header(h.decode_header("
                           "bytes.fromhex(sys.argv[1]).decode()))).encode().hex())' " + Hex(c.in)),
                Hex(c.out) + "\n")
          << c.in;
    }
  }
  // A long subject in a small buffer stays in it, cut on a character.
  std::string subject = "=?iso-8859-1?Q?";
  for (int i = 0; i < 200; ++i) subject += "=E9";
  subject += "?=";
  DecodeHeaderToUTF8(subject, 51);
  EXPECT_EQ(subject.size(), 50u);
  EXPECT_EQ(subject.substr(48), "\xC3\xA9");
}

// Random and cut header values and ISO-2022-JP texts (a fixed seed): no
// crash or read past the text under the sanitizers, and results within the
// caller's size, cut on a character.
TEST(CentreCharsets, FuzzedHeaderValuesStayBounded) {
  std::mt19937 random(1214);
  const std::string pieces[] = {"=?", "?Q?", "?B?", "?=", "?", "=", "_", "=FC", "=F", "iso-8859-1", "utf-8",
                                "shift_jis", "iso-2022-jp", "\x1B$B", "\x1B(B", "\x1B(J", "\x1B$@", "\x1B",
                                "w6k=", "====", "&#", "x", " ", "\xE9", "\xC3", "0!"};
  for (int round = 0; round < 3000; ++round) {
    std::string value;
    const int n = static_cast<int>(random() % 24);
    for (int i = 0; i < n; ++i) {
      if (random() % 5 == 0) {
        value += static_cast<char>(random());
      } else {
        value += pieces[random() % std::size(pieces)];
      }
    }
    const size_t size = random() % 80;
    std::string header = value;
    DecodeHeaderToUTF8(header, size);
    EXPECT_LT(header.size(), std::max<size_t>(size, 1)) << Hex(value);
    std::string jis = value;
    (void)ConvertJISToShiftJIS(jis);
    EXPECT_LE(jis.size(), value.size());
    std::string entities = value;
    DecodeHTMLEntities(entities);
    std::string charset = random() % 2 ? "iso-2022-jp" : "big5";
    std::string text = value;
    if (ConvertCharsetToUTF8(charset, text, size)) {
      EXPECT_LT(text.size(), std::max<size_t>(size, 1));
    }
  }
}

}  // namespace
