// The segmenting of long messages: GSM texts and binary data split into parts
// behind their headers, LongSMSAlt's unpacked form, and python-gammu (an
// independent decoder) reading our parts as we meant them.
#include "codec/sms_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "codec/hex.h"
#include "tests/test_support/peers.h"
#include "tests/test_support/run_command.h"

namespace {

// The parts of long GSM texts, each sent as an SMS-SUBMIT and decoded by
// python-gammu: header, part numbers and text must come back, the carriage
// return of AltLongText included.
TEST(Segments, GammuReadsOurParts) {
  TARSK_NEED_PEERS(peers::kPythonGammu);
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
  TARSK_NEED_PEERS(peers::kPythonGammu);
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

}  // namespace
