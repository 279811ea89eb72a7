// The bytes the gateway writes for a fixed table of inputs, recorded before
// the wire formats moved into the codec layer: AT+CMGS PDUs, the user data
// header readers of the links and the inbound threads, 2-way reply files,
// inbound segment files and the messages they make, the SMPP server's queue
// files (whole and split), MMS header dumps and the MMS PDUs the gateway
// builds. A change to any of them is a change on the wire or in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/gsm_alphabet.h"
#include "gateway/links/segment_join.h"
#include "gateway/links/sms_submit_pdu.h"
#include "gateway/links/smpp_library.h"
#include "gateway/routing/inbound_segments.h"
#include "gateway/routing/sms_reply.h"
#include "gateway/wap/mms_header_text.h"
#include "gateway/wap/mms_retrieval.h"
#include "inbound_thread_fixture.h"
#include "tests/test_support/mms_test_pdus.h"
#include "shared/queue/extra_parms.h"
#include "shared/settings/tarsk_settings.h"

namespace inbound_test {
namespace {

// Wraps mms_test::Hex so the MMS expectations below can be written as upper-case hex text instead
// of byte vectors.
std::string HexOf(const std::vector<uint8_t>& b) { return mms_test::Hex(b); }

// Each case builds a submit PDU from its fields and compares the whole PDU text. The recipient
// shows up in every PDU as 0C91447700091032: 12 digits, international type 91, and the digits
// swapped in pairs.
TEST(CodecGolden, ModemSubmitPdus) {
  struct Case {
    const char* name;
    SubmitPduFields f;
    const char* pdu;
  };
  // Sets only the recipient, the data and the dcs. Every other field keeps its SubmitPduFields
  // default, so each case changes only the fields it is about.
  auto text = [](std::string_view data, uint8_t dcs) {
    SubmitPduFields f;
    f.recipient = "+447700900123";
    f.data = data;
    f.dcs = dcs;
    return f;
  };
  // The brackets and the euro sign need GSM escape pairs. So the 15 characters take 18 septets,
  // which is the user data length 0x12 in the expected PDU.
  SubmitPduFields gsm = text("Hello [world] \xE2\x82\xAC", 0x00);
  // With dcs 0x08 the user data length 06 counts octets, not characters.
  SubmitPduFields ucs2 = text("\xD0\x9F\xD1\x80\xD0\xB8", 0x08);
  // text=false makes the data a hex string. udhPresent sets the header-indicator bit, so the first
  // octet becomes 41 instead of 01. The length 0B is the 11 octets spelled by the 22 hex digits.
  SubmitPduFields binary = text("0605040B8423F0DEADBEEF", 0xF5);
  binary.text = false;
  binary.udhPresent = true;
  // A 7-bit case whose hex already holds a 6-octet concatenation header and packed septets. Its
  // length 0C counts septets: the header's 48 bits fill 7 septets and 5 septets follow.
  SubmitPduFields packed = text("0500030A0201C8329BFD06", 0x00);
  packed.text = false;
  packed.udhPresent = true;
  // An SMSC, a validity and flags together change the PDU in three places. +441234 is written
  // first as 0491442143, the first octet becomes B1, and "2d" adds the relative validity octet A8
  // (168, which is two days).
  SubmitPduFields withSmsc = text("abc", 0x00);
  withSmsc.smsc = "+441234";
  withSmsc.validity = "2d";
  withSmsc.flags = 0x03;
  const Case cases[] = {
      {"gsm", gsm, "0001010C91447700091032000012C8329BFD066D78F7B79C4DDEF8409B32"},
      {"ucs2", ucs2, "0001010C91447700091032000806D09FD180D0B8"},
      {"binary udh", binary, "0041010C9144770009103200F50B0605040B8423F0DEADBEEF"},
      {"7-bit udh", packed, "0041010C9144770009103200000C0500030A0201C8329BFD06"},
      {"smsc, validity, flags", withSmsc, "0491442143B1010C914477000910320000A80361F118"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the reference counter so that every case gets the same message-reference octet. That
    // octet is 01 in every expected PDU.
    SetMessageReferenceForTests(0);
    SubmitPdu out;
    std::string error;
    // ASSERT returns from the whole test, so a failed build also skips the remaining cases.
    ASSERT_TRUE(BuildSMSSubmitPDU(c.f, out, error)) << error;
    EXPECT_EQ(out.text, c.pdu);
  }
}

// The same header hex goes through the link's concatenation reader, the inbound parser, and the
// link's port finder and concat stripper. Each string joins one reader's outputs with spaces.
TEST(CodecGolden, UserDataHeaderReaders) {
  struct Case {
    const char* udh;
    const char* concat;   // GetUDHConcatInfo: result ref count seq
    const char* inbound;  // ParseInboundUDH: parsed octets concat ref count number ports dst src
    const char* link;     // FindUdhPorts dst/src and RemoveConcatElements
  };
  const Case cases[] = {
      {"", "0 0 0 0", "0 0 0 0 0 0 0 0 0", "-/- "},
      {"050003A70201", "1 167 2 1", "1 6 1 167 2 1 0 0 0", "-/- "},
      {"0608041234030206050400E20000", "1 52 3 2", "1 14 1 4660 3 2 0 0 0", "-/- "},
      {"0B05040B8423F00003550201", "1 85 2 1", "1 12 1 85 2 1 1 2948 9200", "2948/9200 0605040B8423F0"},
      {"060504C34FC000", "0 0 0 0", "1 7 0 0 0 0 1 49999 49152", "49999/49152 060504C34FC000"},
      {"0403010203", "0 0 0 0", "1 5 0 0 0 0 0 0 0", "-/- 03030102"},
      {"0500030A03", "0 10 3 0", "1 5 0 0 0 0 0 0 0", "-/- "},
      {"FF0003", "0 0 0 0", "1 3 0 0 0 0 0 0 0", "-/- "},
      {"0C0804ABCD0302050400E20000", "1 205 3 2", "1 13 1 43981 3 2 1 226 0", "226/0 06050400E20000"},
      {"040502C34F", "0 0 0 0", "1 5 0 0 0 0 1 49999 0", "49999/- 040502C34F"},
      {"082401000003010203", "1 1 2 3", "1 9 1 1 2 3 0 0 0", "-/- 03240100"},
      {"0600030102030A", "1 1 2 3", "1 7 1 1 2 3 0 0 0", "-/- "},
      {"0D0003010203000304050608041234", "0 0 0 0", "1 15 1 4 5 6 0 0 0", "-/- "},
      {"0x", "0 0 0 0", "0 0 0 0 0 0 0 0 0", "-/- "},  // the link's reader once looped here for ever
      {"00", "0 0 0 0", "1 1 0 0 0 0 0 0 0", "-/- "},
      {"0A0003010203", "1 1 2 3", "1 6 1 1 2 3 0 0 0", "-/- "},
      {"0500FF0A0201", "1 10 2 1", "1 6 0 0 0 0 0 0 0", "-/- "},
      {"0700030102030003", "0 0 0 0", "1 8 1 1 2 3 0 0 0", "-/- "},
      {"0A0003FE02020804FFFE0301", "0 254 3 0", "1 12 1 254 2 2 0 0 0", "-/- "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udh);
    // The outputs start at 9, which no expected row contains. This proves GetUDHConcatInfo writes
    // all three outputs even on empty or malformed input.
    unsigned ref = 9, count = 9, seq = 9;
    // The result and the outputs are separate: "0500030A03" returns 0 yet still reports reference
    // 10 and count 3. Callers must therefore check r before trusting them.
    int r = GetUDHConcatInfo(c.udh, &ref, &count, &seq);
    EXPECT_EQ(std::to_string(r) + " " + std::to_string(ref) + " " + std::to_string(count) + " " + std::to_string(seq),
              c.concat);
    // octets counts the whole header including its length octet: "050003A70201" gives 6. A 16-bit
    // reference is shown in decimal, so ABCD gives 43981. The readers can disagree: for
    // "0500FF0A0201" this parser reports no concatenation, while GetUDHConcatInfo accepts it.
    InboundUDH u = ParseInboundUDH(c.udh);
    EXPECT_EQ(std::to_string(u.parsed) + " " + std::to_string(u.octets) + " " + std::to_string(u.concat) + " " +
                  std::to_string(u.reference) + " " + std::to_string(u.count) + " " + std::to_string(u.number) + " " +
                  std::to_string(u.ports) + " " + std::to_string(u.destinationPort) + " " +
                  std::to_string(u.sourcePort),
              c.inbound);
    // Ports are 16-bit values (0B84 is 2948, 23F0 is 9200), and "-" marks a port that was not
    // found. RemoveConcatElements re-lengths what is left after the concat elements are dropped:
    // "0B05040B8423F00003550201" becomes "0605040B8423F0". When only concat elements were present,
    // the result is empty.
    UdhPorts p = FindUdhPorts(c.udh);
    EXPECT_EQ((p.destination ? std::to_string(*p.destination) : "-") + "/" +
                  (p.originator ? std::to_string(*p.originator) : "-") + " " + RemoveConcatElements(c.udh),
              c.link);
  }
}

// MMSHeaderText dumps each header as a "Name: value" line ending in CRLF. RetrieveConf is given no
// transaction id, so T-17 comes from the helper itself. The two-byte notification has no
// transaction id, yet BuildNotifyRespInd still fills that field.
TEST(CodecGolden, MMSHeaderDumpsAndBuiltPdus) {
  using namespace mms_test;
  const Bytes notification = Notification("http://mmsc.example/m/1", "T-42");
  const Bytes retrieve = RetrieveConf("MSG-1", "+4930111/TYPE=PLMN", "Greetings", 3);
  const Bytes delivery = DeliveryInd("MSG-1");
  EXPECT_EQ(MMSHeaderText(notification), "Message-type: m-notification-ind\r\nTransaction-id: T-42\r\nMMS-version: 1.2\r\nMessage-class: Personal\r\nMessage-size: 4096\r\nExpiry: 86400\r\nContent-location: http://mmsc.example/m/1\r\n");
  EXPECT_EQ(MMSHeaderText(retrieve), "Message-type: m-retrieve-conf\r\nTransaction-id: T-17\r\nMMS-version: 1.2\r\nMessage-id: MSG-1\r\nFrom: +4930111/TYPE=PLMN\r\nTo: +4930111/TYPE=PLMN\r\nSubject: Greetings\r\nContent-type: application/vnd.wap.multipart.mixed\r\n");
  EXPECT_EQ(MMSHeaderText(delivery), "Message-type: m-delivery-ind\r\nMMS-version: 1.2\r\nMessage-id: MSG-1\r\nTo: +4930222/TYPE=PLMN\r\nDate: Sat, 04 Jul 2020 04:05:20 GMT\r\nStatus: Retrieved\r\n");
  EXPECT_EQ(HexOf(BuildNotifyRespInd(notification, kMMSStatusRetrieved)), "8C8398542D3432008D9295819180");
  EXPECT_EQ(HexOf(BuildNotifyRespInd(Bytes{0x8C, 0x82}, kMMSStatusRejected)), "8C8398756E6B6E6F776E008D9095829180");
  EXPECT_EQ(HexOf(ReplaceMessageId(retrieve, "NEW-ID-77", 4096)), "8C8498542D3137008D928B4E45572D49442D3737008914802B343933303131312F545950453D504C4D4E00972B343933303131312F545950453D504C4D4E00964772656574696E67730084A301010383616263");
}

// Reuses InboundFixture, whose data folder and Files, Value and Root helpers these file tests
// read.
class CodecGoldenFiles : public InboundFixture {};

// BuildSMSReply writes one .req file per part into Q/. Each file is reduced to its Data, the tail
// of its UDH, and its dcs.
TEST_F(CodecGoldenFiles, TwoWayReplyFiles) {
  struct Case {
    const char* name;
    std::string text;
    bool alt;
    std::vector<const char*> files;  // Data, UDH and dcs of each reply
  };
  // The 170 x's plus two escaped braces make 174 septets, which is over 160, so the reply is split
  // in two. altLongText changes how those septets divide between the parts, as the differing Data
  // lengths show.
  const std::string longGsm(170, 'x');
  std::string longUcs2;
  // 75 two-byte characters are 150 octets. The first part takes 67 of them (134 octets, plus a
  // 6-octet header, giving 140) and the second part takes 8.
  for (int i = 0; i < 75; ++i) longUcs2 += "\xD0\x96";
  const Case cases[] = {
      {"short", "Hello", false, {"Hello||00"}},
      {"long gsm", longGsm + "{}", false, {"F0783C1E8FC7E3F1783C1E8FC7E3F11BD42605|0202|00", "F0783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1|0201|00"}},
      {"long gsm alt", longGsm + "{}", true, {"1A783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1783C1E8FC7E3F1|0201|00", "1A783C1E8FC7E3F1783C1E8FC7E3F178FC06B54901|0202|00"}},
      {"ucs2", longUcs2, false, {"0416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416041604160416|0201|08", "04160416041604160416041604160416|0202|08"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears Q between cases so that Files sees only this case's replies.
    std::filesystem::remove_all(data_.path() + "Q");
    // The setting is process-wide, which is why it is set back to false after the loop.
    TarskStartSettingsForTests().altLongText = c.alt;
    ASSERT_EQ(BuildSMSReply("4477", "short", c.text, "", ""), 0);
    std::vector<std::string> got;
    for (auto& [path, text] : Files(data_.path() + "Q/", ".req"))
      got.push_back(Value(text, "Data") + "|" + Value(text, "UDH").substr(std::min<size_t>(8, Value(text, "UDH").size())) +
                    "|" + Value(text, "dcs"));
    // The file names do not fix an order, so the results are sorted. Each case lists its expected
    // files in that sorted order.
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), c.files.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.files[i]);
  }
  TarskStartSettingsForTests().altLongText = false;
}

// Segments as the inbound threads store them (the segment file's name) and
// the one received message each set becomes, byte for byte.
TEST_F(CodecGoldenFiles, SegmentFilesAndTheirMessage) {
  struct Part {
    const char* udh;
    const char* data;
  };
  // head and tail are shared by every part of the case. Only the UDH and Data lines differ between
  // the segments.
  struct Case {
    const char* name;
    const char* head;  // the lines before UDH
    std::vector<Part> parts;
    const char* tail;  // the lines after Data
    std::vector<const char*> segmentNames;
    const char* message;
  };
  const Case cases[] = {
      {"7-bit text, 8-bit reference", "Sender=+447700900001\r\nPhoneNumber=4400\r\nModemName=SMPP - A\r\n",
       {{"050003A10202", "EE6F399B0C"}, {"050003A10201", "906536FB0D02"}}, "Binary=1\r\n",
       {"+447700900001-A1-2-2.SAR", "+447700900001-A1-2-1.SAR"},
       "[SMS-IN]\r\nSender=+447700900001\r\nPhoneNumber=4400\r\nModemName=SMPP - A\r\nData=Hello world\r\n"},
      {"7-bit text, 16-bit reference and ports", "Sender=4477\r\nPhoneNumber=4400\r\n",
       {{"0C0804ABCD020105040B8423F0", "A0F5391A04"}, {"0C0804ABCD020205040B8423F0", "E8653C1D"}}, "Binary=1\r\n",
       {"4477-ABCD-2-1.SAR", "4477-ABCD-2-2.SAR"},
       "[SMS-IN]\r\nSender=4477\r\nPhoneNumber=4400\r\nUDH=0605040B8423F0\r\nData=Push text\r\n"},
      {"binary push", "Sender=9\r\nPhoneNumber=1\r\n",
       {{"0B05040B8423F00003330201", "0106"}, {"0B05040B8423F00003330202", "0A0B"}}, "Binary=1\r\ndcs=F5\r\n",
       {"9-33-2-1.SAR", "9-33-2-2.SAR"},
       "[SMS-IN]\r\nSender=9\r\nPhoneNumber=1\r\nUDH=0605040B8423F0\r\ndcs=F5\r\nBinary=1\r\nData=01060A0B\r\n"},
      {"UCS-2", "Sender=+4930\r\nPhoneNumber=1\r\n",
       {{"050003070201", "041F0440"}, {"050003070202", "0438"}}, "Binary=1\r\ndcs=08\r\n",
       {"+4930-7-2-1.SAR", "+4930-7-2-2.SAR"},
       "[SMS-IN]\r\nSender=+4930\r\nPhoneNumber=1\r\ndcs=8\r\nBinary=1\r\nData=041F04400438\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Root());
    std::vector<std::string> names;
    for (const Part& p : c.parts) {
      // Builds each segment file exactly as an inbound thread would hand it over: head, then UDH,
      // then Data, then tail.
      const std::string content = std::string("[SMS-IN]\r\n") + c.head + "UDH=" + p.udh + "\r\nData=" + p.data + "\r\n" + c.tail;
      FlushTicket ticket;
      std::string path;
      // The sender and the parsed header supply the name of the segment file. For example,
      // "050003A10202" from +447700900001 gives "+447700900001-A1-2-2.SAR": the reference in hex,
      // then the count, then the sequence.
      ASSERT_TRUE(StoreInboundSegment(content, Value("\r\n" + std::string(c.head), "Sender"), ParseInboundUDH(p.udh), ticket, path));
      EXPECT_EQ(ReadFileText(path), content) << "a byte copy";
      // Strips the Root prefix so the names can be compared with the bare segmentNames.
      names.push_back(path.substr(Root().size()));
    }
    // Returns how many messages were completed. The first case stores part 2 before part 1 and
    // still gives one.
    ASSERT_EQ(RecombineSARMessages(), 1u);
    auto combined = Files(Root(), ".in");
    ASSERT_EQ(combined.size(), 1u);
    EXPECT_EQ(names, std::vector<std::string>(c.segmentNames.begin(), c.segmentNames.end()));
    // The joined message keeps the non-concat header elements (the ports, for example). It unpacks
    // 7-bit text into Data and drops that case's Binary line.
    EXPECT_EQ(combined[0].second, c.message);
  }
}

// The queue files the SMPP server's intake writes for a submission: one for a
// message that fits, its parts for one that does not, byte for byte (the
// file names aside).
TEST_F(CodecGoldenFiles, SmppServerQueueFiles) {
  // Each case is one submission to the SMPP server intake. files holds the expected queue files,
  // already sorted.
  struct Case {
    const char* name;
    const char* sender;
    int dcs;
    const char* udh;
    std::string data;
    int flags;
    int binary;
    bool split;
    std::vector<std::string> files;  // sorted
  };
  std::string alphabet;
  // 170 letters cycling through a to z. They are packed below with the 7-octet port header making
  // the split case.
  for (int i = 0; i < 170; ++i) alphabet.push_back(static_cast<char>('a' + i % 26));
  const Case cases[] = {
      {"text", "447700900001", 0, "", "Hello", 0, 0, false,
       {"[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=447700900001\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=Hello\r\n"
        "pid=00\r\n"
        "dcs=00\r\n"
        "Binary=0\r\n"}},
      {"a part with its header", "1234", 0, "050003A70201", "C8329BFD06", 0x02, 1, false,
       {"[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=1234\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=C8329BFD06\r\n"
        "UDH=050003A70201\r\n"
        "pid=00\r\n"
        "dcs=00\r\n"
        "Binary=1\r\n"
        "ReceiptRequested=Yes\r\n"}},
      {"long text", "Shop", 0, "", std::string(200, 'y'), 0, 0, true,
       {"[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=Shop\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=F2F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCF03\r\n"
        "UDH=050003RR0202\r\n"
        "pid=00\r\n"
        "dcs=00\r\n"
        "Binary=1\r\n",
        "[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=Shop\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=F2F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3F97C3E9FCFE7F3\r\n"
        "UDH=050003RR0201\r\n"
        "pid=00\r\n"
        "dcs=00\r\n"
        "Binary=1\r\n"}},
      {"long binary", "1234", 0xF5, "06050400E20000", std::string(2 * 150, 'A'), 0, 1, true,
       {"[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=1234\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
        "UDH=0B0003RR0202050400E20000\r\n"
        "pid=00\r\n"
        "dcs=F5\r\n"
        "Binary=1\r\n",
        "[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=1234\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
        "UDH=0B0003RR0201050400E20000\r\n"
        "pid=00\r\n"
        "dcs=F5\r\n"
        "Binary=1\r\n"}},
      {"long 7-bit after a header", "1234", 0, "0605040B8423F0", PackGSM7Hex(alphabet, 0), 0, 1, true,
       {"[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=1234\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=84C56372D97C46A7D56B76DBFD86C7E5737ADD7EC7E7F561F1985C369FD169F59ADD76BFE171F99C5EB7DFF1797D583C2697CD67745ABD66B7DD6F785C3EA7D7ED777C5E1F168FC965F3199D56AFD96DF71B1E97CFE975FB1D9FD787C56372D97C46A7D56B76DBFD86C7E5737ADD7EC7E7F561F1985C369FD169F59ADD76BFE1\r\n"
        "UDH=0B0003RR020105040B8423F0\r\n"
        "pid=00\r\n"
        "dcs=00\r\n"
        "Binary=1\r\n",
        "[SMS]\r\n"
        "SubmittedBy=10.0.0.1\r\n"
        "Sender=1234\r\n"
        "PhoneNumber=447700900002\r\n"
        "Data=C4E5737ADD7EC7E7F561F1985C369FD169F59ADD7603\r\n"
        "UDH=0B0003RR020205040B8423F0\r\n"
        "pid=00\r\n"
        "dcs=00\r\n"
        "Binary=1\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears Q so that only this submission's files are read back.
    std::filesystem::remove_all(data_.path() + "Q");
    char id[64];
    // The call must return 0. id receives the message id, which this test does not check.
    ASSERT_EQ(OnSMPPServerReceiveMessage("10.0.0.1", "", c.sender, "447700900002", 0, c.dcs, c.udh, c.data.c_str(),
                                         c.flags, c.binary, "", id, sizeof id, ""),
              0);
    // The intake numbers its sets from a process-wide counter: every part
    // carries the same reference, shown as "RR".
    std::vector<std::string> got;
    std::string reference;
    for (auto& [path, text] : Files(data_.path() + "Q/", ".req")) {
      got.push_back(text);
      // "\r\nUDH=" is 6 characters and "050003" or "0B0003" is 6 more. So at+12 is the two-digit
      // reference. Only split cases are rewritten, so the single part keeps A7.
      const size_t at = text.find("\r\nUDH=");
      if (c.split && at != std::string::npos) {
        // The first file sets the reference. Every later part must carry the same one before it is
        // masked as RR.
        if (reference.empty()) reference = got.back().substr(at + 12, 2);
        EXPECT_EQ(got.back().substr(at + 12, 2), reference);
        got.back().replace(at + 12, 2, "RR");
      }
    }
    // Sorting by content makes the order of the directory listing irrelevant. In the long binary
    // case the 12-octet header leaves 128 octets in part 1 and 22 in part 2.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.files);
  }
}

}  // namespace
}  // namespace inbound_test
