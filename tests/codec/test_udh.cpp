// User data headers: the walk over hostile lengths never reads past its
// input, headers built from lists of elements read back the same, and
// python-gammu (an independent decoder) reads our headers and the parts of
// long texts as we meant them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "codec/sms_segments.h"
#include "codec/udh.h"
#include "tests/test_support/run_command.h"

namespace {

// The elements of a header as "iei:length:data" items; the header is copied
// into an allocation of exactly its size, so a read past it is caught.
std::string Walk(const std::vector<uint8_t>& octets, size_t maxLength = SIZE_MAX) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[octets.size() + (octets.empty() ? 1 : 0)]);
  std::copy(octets.begin(), octets.end(), exact.get());
  std::span<const uint8_t> header(exact.get(), octets.size());
  std::string out;
  udh::ForEachElement(header, maxLength, [&](const udh::Element& e) {
    EXPECT_GE(e.data.data(), header.data());
    EXPECT_LE(e.data.data() + e.data.size(), header.data() + header.size());
    EXPECT_LE(e.data.size(), e.length);
    std::string item = UpperHex(std::span<const uint8_t>(&e.iei, 1)) + ":" + std::to_string(e.length) + ":" + UpperHex(e.data);
    if (std::optional<udh::Concat> c = udh::ReadConcat(e))
      item += " concat " + std::to_string(c->reference) + "/" + std::to_string(c->total) + "/" + std::to_string(c->sequence);
    if (std::optional<udh::Ports> p = udh::ReadPorts(e))
      item += " ports " + (p->destination ? std::to_string(*p->destination) : "-") + "/" +
              (p->originator ? std::to_string(*p->originator) : "-");
    out += (out.empty() ? "" : ", ") + item;
  });
  return out;
}

TEST(Udh, HostileLengthsStayInsideTheirInput) {
  struct Case {
    const char* name;
    const char* hex;
    const char* elements;
  };
  const Case cases[] = {
      {"empty input", "", ""},
      {"length 0", "00", ""},
      {"length 0 with octets after it", "000003A70201", ""},
      {"header longer than the data", "FF0003A702", "00:3:A702 concat 167/2/0"},
      {"element past the header", "05000AA70201", "00:10:A70201 concat 167/2/1"},
      {"element length 0", "040000050100", "00:0:, 05:1: ports -/-"},
      {"identifier without its length", "0600030102030A", "00:3:010203 concat 1/2/3"},
      {"16-bit reference and ports", "0C0804ABCD0302050400E20000", "08:4:ABCD0302 concat 43981/3/2, 05:4:00E20000 ports 226/0"},
      {"8-bit ports", "0404020B84", "04:2:0B84 ports 11/132"},
      {"ports cut by the header", "0405040B84", "05:4:0B84 ports 2948/-"},
      {"short concatenation is no concatenation", "0400020102", "00:2:0102"},
      {"unknown element passed through", "0524030102037F", "24:3:010203"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(OctetsFromHex(c.hex)), c.elements);
  }
  // A length octet above the caller's bound is cut to it.
  EXPECT_EQ(Walk(OctetsFromHex("0A0003A70201050400E20000"), 5), "00:3:A70201 concat 167/2/1");
}

TEST(Udh, BuiltHeadersReadBack) {
  struct Case {
    std::vector<udh::Item> items;
    const char* hex;
  };
  const Case cases[] = {
      {{udh::ConcatItem(0xA7, 2, 1)}, "050003A70201"},
      {{udh::ConcatItem(0x1234, 3, 2)}, "06080412340302"},
      {{udh::ConcatItem(7, 3, 2, true)}, "06080400070302"},
      {{udh::PortsItem(2948, 9200)}, "0605040B8423F0"},
      {{udh::PortsItem(2948, 9200), udh::ConcatItem(0x55, 2, 1)}, "0B05040B8423F00003550201"},
      {{udh::Item{0x24, {0x01}}, udh::ConcatItem(1, 2, 2)}, "082401010003010202"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(udh::BuildHex(c.items), c.hex);
    std::string walked;
    udh::ForEachElement(udh::Build(c.items), SIZE_MAX, [&](const udh::Element& e) {
      walked += UpperHex(std::span<const uint8_t>(&e.iei, 1)) + UpperHex(e.data);
    });
    std::string listed;
    for (const udh::Item& item : c.items) listed += UpperHex(std::span<const uint8_t>(&item.iei, 1)) + UpperHex(item.data);
    EXPECT_EQ(walked, listed);
  }
  // Further elements given as octets follow the listed ones.
  const std::vector<uint8_t> more = {0x24, 0x01, 0x01};
  EXPECT_EQ(udh::BuildHex({udh::ConcatItem(9, 2, 1)}, more), "080003090201240101");
}

// python-gammu decodes an SMS-SUBMIT that carries each header: the header
// octets and the concatenation it reads must be ours.
TEST(Udh, GammuReadsOurHeaders) {
  if (RunCommand("/usr/bin/python3 -c 'import gammu' 2>/dev/null && echo yes") != "yes\n") GTEST_SKIP() << "no python3-gammu";
  struct Case {
    std::vector<udh::Item> items;
    const char* gammu;  // ID8bit ID16bit PartNumber AllParts
  };
  const Case cases[] = {
      {{udh::ConcatItem(0xA7, 2, 1)}, "167 -1 1 2"},
      {{udh::ConcatItem(0x1234, 3, 2)}, "-1 4660 2 3"},
      {{udh::PortsItem(2948, 9200), udh::ConcatItem(0x55, 4, 3)}, "85 -1 3 4"},
      {{udh::PortsItem(2948, 9200)}, "-1 -1 -1 -1"},
  };
  std::string script =
      "import sys, gammu\n"
      "for h in sys.argv[1:]:\n"
      "    udh = bytes.fromhex(h)\n"
      "    ud = udh + b'\\x01\\x02'\n"
      "    d = gammu.DecodePDU(bytes.fromhex('00410004812143' + '0004') + bytes([len(ud)]) + ud, SMSC=True)['UDH']\n"
      "    print(d['Text'].hex().upper(), d['ID8bit'], d['ID16bit'], d['PartNumber'], d['AllParts'])\n";
  std::string command = "/usr/bin/python3 -c \"" + script + "\"";
  for (const Case& c : cases) command += " " + udh::BuildHex(c.items);
  std::istringstream lines(RunCommand(command));
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::string hex = udh::BuildHex(c.items);
    EXPECT_EQ(line, hex + " " + c.gammu);
  }
}

}  // namespace

namespace {

// The parts of long GSM texts, each sent as an SMS-SUBMIT and decoded by
// python-gammu: header, part numbers and text must come back, the carriage
// return of AltLongText included.
TEST(Segments, GammuReadsOurParts) {
  if (RunCommand("/usr/bin/python3 -c 'import gammu' 2>/dev/null && echo yes") != "yes\n") GTEST_SKIP() << "no python3-gammu";
  std::string text;
  for (int i = 0; i < 400; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const std::string gsm = UTF8ToGSM(text);
  for (bool alt : {false, true}) {
    SCOPED_TRACE(alt ? "AltLongText" : "153 a part");
    const std::vector<sms_segments::Part> parts = sms_segments::SplitGSMText(gsm, 0x42, alt);
    ASSERT_EQ(parts.size(), 3u);
    std::string command =
        "/usr/bin/python3 -c \"import sys, gammu\n"
        "for a in sys.argv[1:]:\n"
        "    udh, septets, data = a.split(':')\n"
        "    pdu = bytes.fromhex('00410004812143' + '0000') + bytes([int(septets)]) + bytes.fromhex(udh + data)\n"
        "    d = gammu.DecodePDU(pdu, SMSC=True)\n"
        "    print(d['UDH']['ID8bit'], d['UDH']['PartNumber'], d['UDH']['AllParts'], d['Text'].encode().hex())\n\"";
    size_t at = 0;
    std::vector<std::string> pieces;
    for (const sms_segments::Part& p : parts) {
      const size_t chars = std::min(gsm.size() - at, alt ? sms_segments::kGSMAltPart : sms_segments::kGSMPart);
      pieces.push_back((alt ? "\r" : "") + text.substr(at, chars));
      at += chars;
      command += " " + p.udhHex + ":" + std::to_string(7 + pieces.back().size()) + ":" + p.dataHex;
    }
    std::istringstream lines(RunCommand(command));
    for (size_t n = 0; n < parts.size(); ++n) {
      std::string line;
      ASSERT_TRUE(std::getline(lines, line));
      std::string expected = "66 " + std::to_string(n + 1) + " 3 " + UpperHex(pieces[n]);
      std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
      EXPECT_EQ(line, expected);
    }
  }
}

// LongSMSAlt's unpacked form: the characters after a header of h octets come
// back from their packed form, and a last octet holding one bit of text holds
// a space in its free bits (a receiver would read them as "@").
TEST(Segments, UnpackedFormRoundTrips) {
  struct Case {
    size_t headerOctets;
    std::string gsm;
    const char* packedHex;  // nullptr: only the round trip is checked
  };
  const Case cases[] = {
      {0, std::string(7, 'A'), "C16030180C0641"},       // 49 bits: the 7 free ones carry a space
      {0, std::string(8, 'A'), "C16030180C0683"},       // 56 bits: no free bits
      {6, std::string(8, 'A'), nullptr},                // 1 fill bit + 56: spaced
      {7, std::string(7, 'A'), "C16030180C0641"},       // phase 0 again
      {0, "", ""},
      {1, std::string(1, '\0'), nullptr},
      {12, "Hello world, the header is long", nullptr},
      {6, std::string(153, 'z'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.headerOctets) + " octets of header, " + std::to_string(c.gsm.size()) + " characters");
    const std::string hex = sms_segments::PackAfterHeader(c.gsm, c.headerOctets);
    if (c.packedHex) {
      EXPECT_EQ(hex, c.packedHex);
    }
    const size_t bits = (7 - c.headerOctets % 7) % 7 + 7 * c.gsm.size();
    const std::string expected = c.gsm + (!c.gsm.empty() && bits % 8 == 1 ? " " : "");
    EXPECT_EQ(sms_segments::UnpackAfterHeader(hex, c.headerOctets, 4095), expected);
    EXPECT_EQ(sms_segments::UnpackAfterHeader(hex, c.headerOctets, 3), expected.substr(0, 3)) << "cut at maxChars";
  }
}

// python-gammu reads text packed after our headers of every phase the same.
TEST(Segments, GammuReadsTextPackedAfterAHeader) {
  if (RunCommand("/usr/bin/python3 -c 'import gammu' 2>/dev/null && echo yes") != "yes\n") GTEST_SKIP() << "no python3-gammu";
  const std::string text = "Unpacked form, 7-bit!";
  const std::vector<std::vector<uint8_t>> headers = {
      {0x05, 0x00, 0x03, 0x42, 0x02, 0x01},                    // 6 octets: one fill bit
      {0x06, 0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0},              // 7: none
      {0x0A, 0x00, 0x03, 0x42, 0x02, 0x01, 0x0A, 0x03, 0x00, 0x01, 0x02},  // 11: 3 fill bits
  };
  std::string command =
      "/usr/bin/python3 -c \"import sys, gammu\n"
      "for a in sys.argv[1:]:\n"
      "    udh, septets, data = a.split(':')\n"
      "    pdu = bytes.fromhex('00410004812143' + '0000') + bytes([int(septets)]) + bytes.fromhex(udh + data)\n"
      "    print(gammu.DecodePDU(pdu, SMSC=True)['Text'].encode().hex())\n\"";
  for (const std::vector<uint8_t>& h : headers) {
    const size_t septets = (h.size() * 8 + 6) / 7 + text.size();
    command += " " + UpperHex(h) + ":" + std::to_string(septets) + ":" + sms_segments::PackAfterHeader(UTF8ToGSM(text), h.size());
  }
  std::istringstream lines(RunCommand(command));
  for (size_t n = 0; n < headers.size(); ++n) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::string expected = UpperHex(text);
    std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
    EXPECT_EQ(line, expected) << n;
  }
}

}  // namespace

// UCS-2 data split behind a header of odd length: every part keeps whole
// characters, so the parts read back as the text, and 8-bit data still fills
// each part to the last octet.
TEST(Segments, BinaryPartsKeepUCS2CharactersWhole) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "04" + UpperHex(std::vector<uint8_t>{static_cast<uint8_t>(0x10 + i % 32)});
  const std::vector<uint8_t> kept = {0x05, 0x04, 0x0B, 0x84, 0x23, 0xF0, 0x00};  // 7 octets: 127 left, odd
  const auto ucs2 = sms_segments::SplitBinary(text, 1, kept, false, true);
  std::string joined;
  for (const sms_segments::Part& p : ucs2) {
    EXPECT_EQ(p.dataHex.size() % 4, 0u) << p.dataHex.size();
    EXPECT_LE(p.dataHex.size(), 252u);
    joined += p.dataHex;
  }
  EXPECT_EQ(joined, text);
  const auto octets = sms_segments::SplitBinary(text, 1, kept);
  EXPECT_EQ(octets.front().dataHex.size(), 254u);
}
