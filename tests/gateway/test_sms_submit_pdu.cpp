// Tests of the SMS-SUBMIT PDU a modem gets in PDU mode: the octets of known
// cases, every case decoded again by an independent decoder (python3-gammu),
// the validity period, the shared message reference, and the user data that
// cannot be one message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "gateway/links/sms_submit_pdu.h"
#include "codec/gsm_alphabet.h"
#include "tests/test_support/run_command.h"

namespace {

// Writes each byte as two hex digits, high nibble first, so "hi" (0x68 0x69) becomes "6869", the
// form the decoder script prints text in.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(HexDigitChar(b >> 4));
    out.push_back(HexDigitChar(b & 15));
  }
  return out;
}

// Fields of one PDU as the decoder script prints them.
struct Decoded {
  std::string number, text, udh, coding, reference, validity, smsc;
  unsigned first = 0, pid = 0, dcs = 0, udl = 0, tpduLength = 0;
  std::string error;
};

// Every PDU goes to one run of the script as a separate argument, and the results come back one
// line per PDU in argument order, so callers match them by index.
std::vector<Decoded> DecodeWithGammu(const std::vector<std::string>& pdus) {
  std::string command = "/usr/bin/python3 " + std::string(std::getenv("TARSK_SOURCE")) +
                        "/tests/gateway/sms_pdu_decode.py";
  for (const std::string& p : pdus) command += " " + p;
  // stderr is merged in, so a Python traceback arrives as lines of its own and shows up as an
  // error entry or as an extra entry that breaks the size check.
  std::istringstream lines(RunCommand(command + " 2>&1"));
  std::vector<Decoded> out;
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream cells(line);
    while (std::getline(cells, field, '\t')) f.push_back(field);
    // getline gives no empty field after a trailing tab, so one is added to keep an empty last
    // column in the count of 12.
    if (line.back() == '\t') f.emplace_back();
    Decoded d;
    // Only a full 12-column line is parsed; the numeric columns go through stoul, so a non-numeric
    // value there throws rather than being read as zero.
    if (f.size() == 12) {
      d.number = f[0], d.text = f[1], d.udh = f[2], d.coding = f[3], d.reference = f[4], d.validity = f[5];
      d.smsc = f[6];
      d.first = std::stoul(f[7]), d.pid = std::stoul(f[8]), d.dcs = std::stoul(f[9]);
      d.udl = std::stoul(f[10]), d.tpduLength = std::stoul(f[11]);
    } else {
      d.error = line;
    }
    out.push_back(d);
  }
  return out;
}

// One build and its expected decode; number set to nullptr skips the address, text, UDH, coding
// and validity checks, which the ExcludeSMSC case needs because its PDU is decoded with a
// prepended empty SMSC.
struct PduCase {
  const char* what;
  SubmitPduFields fields;
  const char* pdu;  // the exact text, or nullptr
  // What the decoder must find.
  const char* number;
  // Hex of the text as the decoder returns it, not of the input as sent.
  std::string textHex;
  const char* udh;
  const char* coding;
  const char* validity;  // "NA": none
  unsigned first;
  unsigned udl;
};

// Six octets of user data header as 12 hex digits, shared by the UDH cases.
const std::string kUdh6 = "050003A70201";
// 268 hex digits are 134 octets, so header plus body is 140 octets, the most one message holds.
const std::string kBinary140 = kUdh6 + std::string(268, 'A');  // 6 + 134 octets
// The septets of "hello" packed after the header, with the header's octet count passed to the
// packer; the expected UDL of 12 counts the header together with the 5 text septets.
const std::string kSevenBitWithUdh = kUdh6 + PackGSM7Hex(UTF8ToGSM("hello"), 6);
const std::string kTextHi = Hex("hi");
const std::string kUdhAndTwoOctets = kUdh6 + "0102";

// Fields for a plain text message, with everything else left at its default.
SubmitPduFields Text(const char* recipient, const char* data, const char* validity = "") {
  SubmitPduFields f;
  f.recipient = recipient;
  f.data = data;
  f.validity = validity;
  return f;
}

// Takes the fields by value, lets the lambda change them and returns the copy, so a case can alter
// a field inline inside the braced list.
SubmitPduFields With(SubmitPduFields f, auto change) {
  change(f);
  return f;
}

std::vector<PduCase> Cases() {
  using F = SubmitPduFields;
  // The worked example decodes as: 00 no SMSC, 01 first octet, 01 reference, 05 digits, 81 type,
  // 2143F5 the digits swapped in pairs with an F filler, 00 PID, 00 DCS, 02 length, E834 the
  // packed "hi". Validity values round up to the next step the octet can express: 25h gives A8
  // (168-166=2 days), 6h gives 0x48 ((72+1)*5=365 minutes), 1300m gives A3 (720+(163-143)*30=1320
  // minutes), and 45d stops at C4, the 30-day top of the day range.
  return {
      {"the worked example", Text("12345", "hi"), "00010105812143F5000002E834", "12345", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"international recipient", Text("+12345", "hi"), "00010105912143F5000002E834", "+12345", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"even digit count", Text("123456", "hi"), "0001010681214365000002E834", "123456", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"empty recipient keeps its type octet", Text("", "hi"), "0001010081000002E834", "", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"SMSC in front", With(Text("12345", "hi"), [](F& f) { f.smsc = "+4477001"; }),
       "0591447700F1010105812143F5000002E834", "12345", kTextHi, "", "Default_No_Compression", "NA", 0x01, 2},
      {"ExcludeSMSC", With(Text("12345", "hi"), [](F& f) { f.smsc = "+4477001"; f.excludeSmsc = true; }),
       "010105812143F5000002E834", nullptr, "", "", "", "", 0x01, 2},
      {"2d", Text("12345", "hi", "2d"), "00110105812143F50000A802E834", "12345", kTextHi, "",
       "Default_No_Compression", "2D", 0x11, 2},
      {"1d", Text("12345", "hi", "1d"), nullptr, "12345", kTextHi, "", "Default_No_Compression", "1440M", 0x11, 2},
      {"45d is 30 days", Text("12345", "hi", "45d"), "00110105812143F50000C402E834", "12345", kTextHi, "",
       "Default_No_Compression", "30D", 0x11, 2},
      {"12h", Text("12345", "hi", "12h"), "00110105812143F500008F02E834", "12345", kTextHi, "",
       "Default_No_Compression", "720M", 0x11, 2},
      {"24h", Text("12345", "hi", "24H"), "00110105812143F50000A702E834", "12345", kTextHi, "",
       "Default_No_Compression", "1440M", 0x11, 2},
      {"6h", Text("12345", "hi", "6h"), "00110105812143F500004802E834", "12345", kTextHi, "",
       "Default_No_Compression", "365M", 0x11, 2},
      {"30m", Text("12345", "hi", "30m"), "00110105812143F500000602E834", "12345", kTextHi, "",
       "Default_No_Compression", "35M", 0x11, 2},
      {"25h is 2 days, not 3", Text("12345", "hi", "25h"), "00110105812143F50000A802E834", "12345", kTextHi, "",
       "Default_No_Compression", "2D", 0x11, 2},
      {"70h is 3 days, two digits", Text("12345", "hi", "70h"), "00110105812143F50000A902E834", "12345", kTextHi, "",
       "Default_No_Compression", "3D", 0x11, 2},
      {"1300m is 22 hours", Text("12345", "hi", "1300m"), "00110105812143F50000A302E834", "12345", kTextHi, "",
       "Default_No_Compression", "1320M", 0x11, 2},
      {"0d: none", Text("12345", "hi", "0d"), "00010105812143F5000002E834", "12345", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"2 d: none", Text("12345", "hi", "2 d"), "00010105812143F5000002E834", "12345", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"24: none", Text("12345", "hi", "24"), "00010105812143F5000002E834", "12345", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"3w: none", Text("12345", "hi", "3w"), "00010105812143F5000002E834", "12345", kTextHi, "",
       "Default_No_Compression", "NA", 0x01, 2},
      {"reply path and receipt", With(Text("12345", "hi"), [](F& f) { f.flags = kMsgReplyRequested | kMsgReceiptRequested; }),
       "00A10105812143F5000002E834", "12345", kTextHi, "", "Default_No_Compression", "NA", 0xA1, 2},
      {"receipt and UDH: 61",
       With(F{}, [](F& f) { f.recipient = "+12345"; f.data = kBinary140; f.udhPresent = true; f.text = false;
                            f.dcs = 0xF5; f.flags = kMsgReceiptRequested; }),
       nullptr, "+12345", std::string(134 * 2, 'A'), "050003A70201", "8bit", "NA", 0x61, 140},
      {"receipt, UDH and validity: 71",
       With(F{}, [](F& f) { f.recipient = "+12345"; f.data = kUdhAndTwoOctets; f.udhPresent = true; f.text = false;
                            f.dcs = 0x04; f.flags = kMsgReceiptRequested; f.validity = "1d"; }),
       "00710105912143F50004A708050003A702010102", "+12345", "0102", "050003A70201", "8bit", "1440M", 0x71, 8},
      {"packed septets after a UDH",
       With(F{}, [](F& f) { f.recipient = "12345"; f.data = kSevenBitWithUdh; f.udhPresent = true; f.text = false; }),
       nullptr, "12345", Hex("hello"), "050003A70201", "Default_No_Compression", "NA", 0x41, 12},
      {"8-bit text written byte by byte", With(Text("12345", "hi"), [](F& f) { f.dcs = 0x04; f.pid = 0x41; }),
       "00010105812143F5410402" "6869", "12345", kTextHi, "", "8bit", "NA", 0x01, 2},
      // The decoder keeps the length in septets and fills the text with a NUL for the pair.
      {"escape characters count two", Text("12345", "a\xE2\x82\xAC"), "00010105812143F5000003E14D19", "12345",
       Hex("a\xE2\x82\xAC") + "00", "",
       "Default_No_Compression", "NA", 0x01, 3},
  };
}

// Each test starts from reference 0, so the first build uses 1; data_ supplies the data folder
// whose INI the TestZeroMR test writes.
class SubmitPduTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMessageReferenceForTests(0); }
  QueueDataFolder data_;
};

TEST_F(SubmitPduTest, KnownCasesGiveTheirOctetsAndDecodeAsSent) {
  std::vector<PduCase> cases = Cases();
  std::vector<std::string> texts;
  for (const PduCase& c : cases) {
    // Resetting before each build gives every PDU reference 1, which the decoder check below
    // expects for all of them.
    SetMessageReferenceForTests(0);
    SubmitPdu pdu;
    std::string error;
    ASSERT_TRUE(BuildSMSSubmitPDU(c.fields, pdu, error)) << c.what << ": " << error;
    if (c.pdu != nullptr) {
      EXPECT_EQ(pdu.text, c.pdu) << c.what;
    }
    EXPECT_EQ(pdu.text.size() % 2, 0u) << c.what;
    // The first octet is the SMSC part's length in octets, so it takes 2 hex digits plus twice
    // that value; "0591447700F1..." gives 2+10=12 digits before the TPDU.
    size_t smscPart = c.fields.excludeSmsc ? 0 : 2 + 2 * std::stoul(pdu.text.substr(0, 2), nullptr, 16);
    EXPECT_EQ(pdu.tpduLength * 2, pdu.text.size() - smscPart) << c.what;
    // Gammu reads a PDU with its service centre part only.
    texts.push_back(c.fields.excludeSmsc ? "00" + pdu.text : pdu.text);
  }
  // All PDUs are decoded in a single script run after every build has been checked.
  std::vector<Decoded> decoded = DecodeWithGammu(texts);
  ASSERT_EQ(decoded.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const PduCase& c = cases[i];
    const Decoded& d = decoded[i];
    // The first case the decoder cannot read stops the test and prints the PDU text it was given.
    ASSERT_EQ(d.error, "") << c.what << ": " << texts[i];
    if (c.number != nullptr) {
      EXPECT_EQ(d.number, c.number) << c.what;
      EXPECT_EQ(d.text, c.textHex) << c.what;
      EXPECT_EQ(d.udh, c.udh) << c.what;
      EXPECT_EQ(d.coding, c.coding) << c.what;
      EXPECT_EQ(d.validity, c.validity) << c.what;
    }
    EXPECT_EQ(d.reference, "1") << c.what;
    EXPECT_EQ(d.first, c.first) << c.what;
    EXPECT_EQ(d.pid, c.fields.pid) << c.what;
    EXPECT_EQ(d.dcs, c.fields.dcs) << c.what;
    EXPECT_EQ(d.udl, c.udl) << c.what;
    // An excluded SMSC must decode as empty, because that case was given the "00" prefix.
    EXPECT_EQ(d.smsc, c.fields.excludeSmsc ? "" : std::string(c.fields.smsc)) << c.what;
  }
}

TEST_F(SubmitPduTest, ValidityTextsParseOnlyAsDigitsAndOneUnit) {
  struct V {
    const char* text;
    bool parsed;
    uint32_t days, hours, minutes;
  };
  for (const V& v : std::vector<V>{{"2d", true, 2, 0, 0},
                                   {"  3H", true, 0, 3, 0},
                                   {"90m", true, 0, 0, 90},
                                   {"0d", false, 0, 0, 0},
                                   {"2 d", false, 0, 0, 0},
                                   {"24", false, 0, 0, 0},
                                   {"3w", false, 0, 0, 0},
                                   {"d", false, 0, 0, 0},
                                   {"", false, 0, 0, 0},
                                   {"99999999999999d", true, 0xFFFFFFFFu, 0, 0}}) {
    // Starting at 7 shows that the parser writes all three outputs even when it fails, since every
    // failing case expects zeros.
    uint32_t d = 7, h = 7, m = 7;
    EXPECT_EQ(ParseValidityPeriod(v.text, d, h, m), v.parsed) << v.text;
    EXPECT_EQ(d, v.days) << v.text;
    EXPECT_EQ(h, v.hours) << v.text;
    EXPECT_EQ(m, v.minutes) << v.text;
  }
  // Huge values never write more than two digits.
  for (const char* validity : {"99999999999999d", "99999999h", "4000000000m", "721m", "1441m"}) {
    SubmitPdu pdu;
    std::string error;
    ASSERT_TRUE(BuildSMSSubmitPDU(Text("12345", "hi", validity), pdu, error));
    EXPECT_EQ(pdu.text.size(), std::string("00110105812143F50000A802E834").size()) << validity;
  }
  // Index 0 selects the high nibble and 1 the low one.
  EXPECT_EQ(HexNibbleChar(0, 0xA7), 'A');
  EXPECT_EQ(HexNibbleChar(1, 0xA7), '7');
}

TEST_F(SubmitPduTest, MessageReferenceSkipsZeroAndStaysZeroUnderTestZeroMR) {
  SubmitPdu pdu;
  std::string error;
  // Starting at 0xFE, the next builds give FF, then wrap past 00 to 01 and 02.
  SetMessageReferenceForTests(0xFE);
  std::vector<std::string> references;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(BuildSMSSubmitPDU(Text("12345", "hi"), pdu, error));
    // With an empty SMSC part and the first octet in front, the reference is the third octet, at
    // hex offset 4.
    references.push_back(pdu.text.substr(4, 2));
  }
  EXPECT_EQ(references, (std::vector<std::string>{"FF", "01", "02"}));

  // Under TestZeroMR the PDU carries 00 and the counter does not move, so it stays at 2 and the
  // next normal build gives 03.
  data_.Ini("TARSK", "TestZeroMR", "Yes");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(BuildSMSSubmitPDU(Text("12345", "hi"), pdu, error));
    EXPECT_EQ(pdu.text.substr(4, 2), "00");
  }
  EXPECT_EQ(CurrentMessageReference(), 2);
  data_.Ini("TARSK", "TestZeroMR", "No");  // read at every call
  ASSERT_TRUE(BuildSMSSubmitPDU(Text("12345", "hi"), pdu, error));
  EXPECT_EQ(pdu.text.substr(4, 2), "03");
}

TEST_F(SubmitPduTest, LinksBuildingAtOnceNeverShareAReference) {
  // 240 builds stay below the 255 non-zero values, so any duplicate means two threads were given
  // the same reference.
  constexpr int kThreads = 4, kEach = 60;  // 240 references: no wrap
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only to its own vector, so collecting results needs no lock.
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) {
        SubmitPdu pdu;
        std::string error;
        if (BuildSMSSubmitPDU(Text("12345", "hi"), pdu, error)) seen[t].push_back(pdu.text.substr(4, 2));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(all.count("00"), 0u);
}

TEST_F(SubmitPduTest, UserDataBeyondOneMessageIsRefusedWithoutUsingAReference) {
  const std::string text160(160, 'a');
  const std::string text161(161, 'a');
  // The euro sign is an escape pair of two septets, so 158 + 2 = 160, exactly the limit.
  const std::string euroAt160 = std::string(158, 'a') + "\xE2\x82\xAC";  // 158 + 2 septets
  const std::string euroAt161 = std::string(159, 'a') + "\xE2\x82\xAC";
  // Binary data is hex text, so 280 digits are 140 octets and 282 are 141.
  const std::string binary140 = std::string(280, '0');
  const std::string binary141 = std::string(282, '0');
  const std::string eightBit141(141, 'x');
  struct R {
    const char* what;
    SubmitPduFields f;
    bool fits;
    unsigned udl;
  };
  auto binary = [](const std::string& data, uint8_t dcs, bool udh) {
    SubmitPduFields f;
    f.recipient = "12345";
    f.data = data;
    f.text = false;
    f.dcs = dcs;
    f.udhPresent = udh;
    return f;
  };
  auto eightBit = [](const std::string& data) {
    SubmitPduFields f = Text("12345", "");
    f.data = data;
    f.dcs = 0x04;
    return f;
  };
  for (const R& r : std::vector<R>{
           {"160 characters", Text("12345", text160.c_str()), true, 160},
           {"161 characters", Text("12345", text161.c_str()), false, 0},
           {"an escape pair reaching 160", Text("12345", euroAt160.c_str()), true, 160},
           {"an escape pair reaching 161", Text("12345", euroAt161.c_str()), false, 0},
           {"140 binary octets", binary(binary140, 0xF5, false), true, 140},
           {"141 binary octets", binary(binary141, 0xF5, false), false, 0},
           {"141 octets of 8-bit text", eightBit(eightBit141), false, 0},
           {"odd hex digit count", binary("ABC", 0xF5, false), false, 0},
           {"not hex: a Ctrl-Z would end the PDU", binary("41\x1A" "AT", 0xF5, false), false, 0},
       }) {
    // A refused build must leave the counter at 5, while one that fits moves it to 6.
    SetMessageReferenceForTests(5);
    SubmitPdu pdu;
    std::string error;
    EXPECT_EQ(BuildSMSSubmitPDU(r.f, pdu, error), r.fits) << r.what;
    if (r.fits) {
      // With no SMSC and no validity octet, UDL sits at hex offset 20, after the SMSC length,
      // first octet, reference, 5-digit address with its type, PID and DCS.
      EXPECT_EQ(std::stoul(pdu.text.substr(20, 2), nullptr, 16), r.udl) << r.what;
      EXPECT_EQ(CurrentMessageReference(), 6) << r.what;
    } else {
      // Refusals are reported through the error string, which must contain "ERROR - ".
      EXPECT_NE(error.find("ERROR - "), std::string::npos) << r.what;
      EXPECT_EQ(CurrentMessageReference(), 5) << r.what;
    }
  }
}

}  // namespace
