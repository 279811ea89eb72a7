// The bytes Corvale builds and the header texts it hands on for a fixed table
// of inputs, recorded before the wire formats moved into the codec layer:
// submit_sm, data_sm and deliver_sm of every message kind the link and the
// server side send, the headers built from SAR and port TLVs, and the header
// analysis of the submission path. A change here is a change on the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "codec/gsm_alphabet.h"
#include "smpp/message_content.h"
#include "smpp/message_decoder.h"
#include "smpp/pdu.h"
#include "smpp/submission.h"
#include "tests/smpp/corvale_inside.h"

using namespace corvale;

namespace {

// g_folder is never read; it exists only so the environment is registered at static
// initialisation. Each INI section is a link name the cases pass as their section, and each one
// turns on a single setting: UseTLV for Tlv, LongSMSAlt for Alt and UsePayload for Payload.
[[maybe_unused]] corvale_test::CorvaleDataFolder* const g_folder =
    corvale_test::AddCorvaleDataFolder("[TARSK]\nSMPPSeqRandom=No\n\n[SMPP]\nCommandTimeout=0\n\n"
                                       "[Plain]\nCommandTimeout=5\n\n[Tlv]\nUseTLV=Yes\n\n[Alt]\nLongSMSAlt=Yes\n\n"
                                       "[Payload]\nUsePayload=Yes\n");

// Every case uses the same sender and recipient, so any change in the expected bytes comes from
// the UDH, data, coding, binary flag, section settings or build mode alone.
OutgoingMessage Message(const char* section, std::string udh, std::string data, int dcs, bool binary) {
  OutgoingMessage m;
  m.section = section;
  m.sender = "Info";
  m.recipient = "+447700900123";
  m.udhHex = std::move(udh);
  m.data = std::move(data);
  m.dcs = dcs;
  m.binary = binary;
  return m;
}

// Each case is built without a socket and compared, as uppercase hex, with the PDU recorded for
// it. The recorded PDUs are the reference, so a differing string means the library now sends
// different octets.
TEST(CodecGolden, OutgoingPdus) {
  // Built once with the library's own GSM conversion and packing, and shared by every case that
  // sends a packed segment. Those cases therefore check the PDU layout and not the packing.
  const std::string packed = PackGSM7Hex(UTF8ToGSM("Hello world"), 6);
  struct Case {
    const char* name;
    OutgoingMessage m;
    // Submit and SubmitWindowed build link-side submissions, and ServerDeliver builds the server
    // side's deliveries. The "ports as TLVs" case is the one case that goes through the windowed
    // path.
    BuildFor mode;
    const char* pdu;
  };
  const Case cases[] = {
      {"text", Message("Plain", "", "Hello {world}", 0, false), BuildFor::Submit, "00000040000000040000000000000005000500496E666F000101343437373030393030313233000000000000000000000F48656C6C6F201B28776F726C641B29"},
      {"ucs2", Message("Plain", "", "041F0440043800", 8, true), BuildFor::Submit, "00000038000000040000000000000005000500496E666F0001013434373730303930303132330000000000000000080007041F0440043800"},
      {"binary with ports", Message("Plain", "0605040B8423F0", "DEADBEEF", 0xF5, true), BuildFor::Submit, "0000003C000000040000000000000005000500496E666F0001013434373730303930303132330040000000000000F5000B0605040B8423F0DEADBEEF"},
      {"7-bit segment", Message("Plain", "050003A70201", packed, 0, true), BuildFor::Submit, "00000041000000040000000000000005000500496E666F0001013434373730303930303132330040000000000000000010050003A70201906536FB0DBABFE56C32"},
      {"16-bit segment", Message("Plain", "0608041234020105040B8423F0", "0102", 4, true), BuildFor::Submit, "00000040000000040000000000000005000500496E666F000101343437373030393030313233004000000000000004000F0608041234020105040B8423F00102"},
      {"segment as SAR TLVs", Message("Tlv", "050003A70201", packed, 0, true), BuildFor::Submit, "00000050000000040000000000000005000500496E666F0001013434373730303930303132330000000000000000000000020C000200A7020E000102020F0001010424000B48656C6C6F20776F726C64"},
      {"ports as TLVs", Message("Tlv", "0605040B8423F0", "DEADBEEF", 4, true), BuildFor::SubmitWindowed, "00000045000000040000000000000005000500496E666F0001013434373730303930303132330000000000000000040000020A000223F0020B00020B8404240004DEADBEEF"},
      {"LongSMSAlt", Message("Alt", "050003A70201", packed, 0, true), BuildFor::Submit, "00000042000000040000000000000005000500496E666F0001013434373730303930303132330040000000000000000011050003A7020148656C6C6F20776F726C64"},
      {"payload", Message("Payload", "", "Hello", 0, false), BuildFor::Submit, "00000036000000040000000000000005000500496E666F000101343437373030393030313233000000000000000000000548656C6C6F"},
      {"server deliver segment", Message("", "050003A70201", packed, 0, true), BuildFor::ServerDeliver, "00000042000000050000000000000005000500496E666F0001013434373730303930303132330040000000000000000011050003A7020148656C6C6F20776F726C64"},
      {"server deliver text", Message("", "", "Hi there", 0, false), BuildFor::ServerDeliver, "00000039000000050000000000000005000500496E666F00010134343737303039303031323300000000000000000000084869207468657265"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltPdu built = BuildOutgoingPdu(-1, c.m, 5, c.mode);
    // An ASSERT returns from the whole test, so a build that fails its check stops the remaining
    // cases too; the check's reason is printed first.
    ASSERT_TRUE(built.check) << built.check.reason;
    EXPECT_EQ(UpperHex(built.bytes), c.pdu);
  }
}

// The body is packed first and the given octets are appended after it unchanged. The TLVs the
// decoder sees are exactly the test's bytes, not TLVs the library rebuilt.
std::vector<uint8_t> Deliver(uint8_t esm, uint8_t dcs, std::string shortMessage, std::vector<uint8_t> tlvs) {
  PduWriter w(cmd::deliver_sm, 0, 9);
  SubmitSmBody b;
  b.source_addr = "447700900123";
  b.destination_addr = "1234";
  b.esm_class = esm;
  b.data_coding = dcs;
  b.short_message = std::move(shortMessage);
  Pack(w, b);
  w.Octets(tlvs);
  return w.Finish();
}

// Checks how DecodeMessagePdu turns segment and port information into a UDH, whether it arrives in
// TLVs or in the message itself. Each expectation joins udhHex, data, dcs and binary with "|".
TEST(CodecGolden, HeadersFromTlvs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    const char* udhAndData;
  };
  const std::vector<uint8_t> ports = {0x02, 0x0B, 0, 2, 0x0B, 0x84, 0x02, 0x0A, 0, 2, 0x23, 0xF0};
  const std::vector<uint8_t> sar8 = {0x02, 0x0C, 0, 2, 0, 0x2A, 0x02, 0x0E, 0, 1, 3, 0x02, 0x0F, 0, 1, 2};
  const std::vector<uint8_t> sar16 = {0x02, 0x0C, 0, 2, 0x12, 0x34, 0x02, 0x0E, 0, 1, 3, 0x02, 0x0F, 0, 1, 2};
  // Appends the SAR octets after the port octets, so a single delivery carries both kinds of TLV.
  std::vector<uint8_t> both = ports;
  both.insert(both.end(), sar16.begin(), sar16.end());
  const Case cases[] = {
      {"ports", Deliver(0, 0, "Hello", ports), "0605040B8423F0|C8329BFD06|0|1"},
      {"8-bit reference", Deliver(0, 0, "Hello", sar8), "0500032A0302|906536FB0D|0|1"},
      {"16-bit reference", Deliver(0, 4, "\x01\x02", sar16), "06080412340302|0102|4|1"},
      {"ports and reference", Deliver(0, 0, "Hello", both), "0C05040B8423F0080412340302|906536FB0D|0|1"},
      {"header in the message", Deliver(0x40, 0, std::string("\x05\x00\x03\x07\x02\x01", 6) + "Hello", {}), "050003070201|906536FB0D|0|1"},
      {"header longer than the message", Deliver(0x40, 4, std::string("\x09\x00\x03\x07", 4), {}), "09000307||4|1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedMessage m;
    // All cases decode as the client side of the Plain link. A decode failure ends the test before
    // the remaining cases.
    ASSERT_TRUE(DecodeMessagePdu(c.pdu, "Plain", DecodeSide::Client, m));
    EXPECT_EQ(m.udhHex + "|" + m.data + "|" + std::to_string(m.dcs) + "|" + std::to_string(m.binary), c.udhAndData);
  }
}

// AnalyseUdh is fed well-formed headers, malformed headers and non-hex text such as "0x". The
// expected string lists portFound, destinationPort, originatorPort, reference, total, sequence,
// otherElements and remainingHex, separated by spaces; when remainingHex is empty the string ends
// in a trailing space.
TEST(CodecGolden, HeaderAnalysis) {
  struct Case {
    const char* udh;
    const char* analysis;
  };
  const Case cases[] = {
      {"", "0 0 0 0 0 0 0 "},
      {"050003A70201", "0 0 0 167 2 1 0 "},
      {"0608041234030206050400E20000", "0 0 0 0 0 0 0 "},
      {"0B05040B8423F00003550201", "1 2948 9200 85 2 1 0 "},
      {"0A0003FE02020804FFFE0301", "0 0 0 0 0 0 0 "},
      {"0403010203", "0 0 0 0 0 0 1 0403010203"},
      {"0500030A03", "0 0 0 0 0 0 0 "},
      {"070003010203", "0 0 0 0 0 0 0 "},
      {"0C0003010203240100050401020304", "0 0 0 0 0 0 0 "},
      {"0705041582", "0 0 0 0 0 0 0 "},
      {"0x", "0 0 0 0 0 0 0 "},
      {"0C0804ABCD0302050400E20000", "1 226 0 43981 3 2 0 "},
      {"040502C34F", "0 0 0 0 0 0 1 040502C34F"},
      {"082401000003010203", "0 0 0 1 2 3 1 03240100"},
      {"0600030102030A", "0 0 0 1 2 3 1 010A"},
      {"0D0003010203000304050608041234", "0 0 0 0 0 0 0 "},
      {"00", "0 0 0 0 0 0 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udh);
    UdhAnalysis a = AnalyseUdh(c.udh);
    EXPECT_EQ(std::to_string(a.portFound) + " " + std::to_string(a.destinationPort) + " " +
                  std::to_string(a.originatorPort) + " " + std::to_string(a.reference) + " " +
                  std::to_string(a.total) + " " + std::to_string(a.sequence) + " " + std::to_string(a.otherElements) +
                  " " + a.remainingHex,
              c.analysis);
  }
}

}  // namespace
