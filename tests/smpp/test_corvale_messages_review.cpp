// Corvale's message builders and decoders at the octet level: the SMSC
// character sets (iso-8859-1, IA5, Telstra, NullRemap), TruncateText and the
// receipt settings on submission; the server side's route TLV, validity and
// default receipt flags; receipts carried by TLVs; the window's completion
// order; the bind wait. The library's sources are compiled in, as in the
// units test, since libCorvale.so exports only its C entry points.
#include "tests/smpp/corvale_inside.h"
#include "tests/smpp/socket_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

using namespace corvale;

namespace {

corvale_test::CorvaleDataFolder* g_data =
    corvale_test::AddCorvaleDataFolder("[TARSK]\nSMPPSeqRandom=No\nTrackSMPPReceipts=Yes\n\n"
                                       "[SMPP]\nCommandTimeout=5\nSMSCRouteTLV=1500\nDefaultDelReceipt=Yes\n"
                                       "SMSCCharset=iso-8859-1\n\n"
                                       "[Plain]\nCommandTimeout=5\n\n"
                                       "[Latin]\nSMSCCharset=iso-8859-1\n\n"
                                       "[LatinDefault]\nSMSCCharset=iso-8859-1\nSMSCCharsetDefault=Yes\n\n"
                                       "[IA5]\nSMSCCharset=IA5\n\n"
                                       "[Telstra]\nSMSCCharset=Telstra\n\n"
                                       "[TelstraTlv]\nSMSCCharset=Telstra\nUseTLV=Yes\n\n"
                                       "[Remap]\nNullRemap=80\n\n"
                                       "[Trunc]\nTruncateText=5\n\n"
                                       "[AltLatin]\nLongSMSAlt=Yes\nSMSCCharset=iso-8859-1\n\n"
                                       "[Receipts]\nIntermediateNotification=Yes\nDefaultNonDelReceipt=Yes\n\n");

// A submit_sm or deliver_sm taken apart again: its body and its TLVs by tag.
struct Parsed {
  PduHeader header;
  SubmitSmBody body;
  std::map<uint16_t, std::string> tlvs;
};

// Reads the header, then unpacks the body into a SubmitSmBody, which the tests also use for
// deliver_sm. A failed unpack is only reported, so the result may be partly filled. TLVs go into a
// map by tag, so if a tag appears twice only the last value is kept.
Parsed Parse(const std::vector<uint8_t>& pdu) {
  Parsed p;
  p.header = ReadHeader(pdu);
  EXPECT_TRUE(Unpack(pdu, p.body));
  for (const Tlv& t : p.body.tlvs.items) p.tlvs[t.tag] = t.value;
  return p;
}

// Every text message gets the same sender "Info" and recipient "4477". The section picks the
// configuration section, and an empty section is used for the server-side [SMPP] cases. The data
// is UTF-8 text.
OutgoingMessage Text(const char* section, std::string text) {
  OutgoingMessage m;
  m.section = section;
  m.sender = "Info";
  m.recipient = "4477";
  m.data = std::move(text);
  return m;
}

// For binary segments the data is a hex string, so 600 hex digits stand for 300 octets. The header
// goes in udhHex, also as hex.
OutgoingMessage Segment(const char* section, const std::string& udh, const std::string& dataHex) {
  OutgoingMessage m = Text(section, dataHex);
  m.udhHex = udh;
  m.binary = true;
  return m;
}

// Builds octets from integers so that a NUL can sit inside the string, as in the IA5 case, where a
// string literal would end at the zero.
std::string Octets(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

// The link's character set decides data_coding and the octets of the text.
TEST(CorvaleReviewSubmit, CharacterSetsTruncationAndReceiptSettings) {
  // A six-octet user data header in hex. The LongSMSAlt case expects these same six octets at the
  // front of short_message, with esm_class 0x40.
  const std::string segmentUdh = "050003A70302";
  struct Case {
    const char* name;
    OutgoingMessage message;
    BuildFor mode;
    int dataCoding;
    // registeredDelivery is checked twice: in the packed PDU and in the value BuildOutgoingPdu
    // reports back.
    std::string shortMessage;  // short_message, or message_payload when payload is set
    bool payload;
    int esmClass;
    int registeredDelivery;
  };
  OutgoingMessage asked = Text("Receipts", "x");
  // Flag 0x02 on the message turns the Receipts section's default registered_delivery 0x12 into
  // 0x11. The low bits change from "on failure" to "on any final outcome", and intermediate
  // notification (0x10) is kept.
  asked.flags = 0x02;
  const std::vector<Case> cases = {
      {"iso-8859-1: Windows-1252 octets, coding 3", Text("Latin", "caf\xC3\xA9 \xE2\x82\xAC"), BuildFor::Submit, 3,
       "caf\xE9 \x80", false, 0, 0},
      {"iso-8859-1 with SMSCCharsetDefault keeps coding 0", Text("LatinDefault", "caf\xC3\xA9"), BuildFor::Submit,
       0, "caf\xE9", false, 0, 0},
      {"IA5: coding 1, GSM characters", Text("IA5", "Hi@"), BuildFor::Submit, 1, Octets({'H', 'i', 0}), false, 0,
       0},
      {"Telstra: the out table", Text("Telstra", "@\xC3\xA9$"), BuildFor::Submit, 0, Octets({0x40, 0x82, 0x24}),
       false, 0, 0},
      {"NullRemap: '@' goes out as the octet named", Text("Remap", "a@b"), BuildFor::Submit, 0,
       Octets({'a', 0x80, 'b'}), false, 0, 0},
      {"TruncateText cuts the text", Text("Trunc", "Hello world"), BuildFor::Submit, 0, "Hello", false, 0, 0},
      {"LongSMSAlt with iso-8859-1: header, then Windows-1252 text",
       Segment("AltLatin", segmentUdh, PackGSM7Hex(UTF8ToGSM("caf\xC3\xA9"), 6)), BuildFor::Submit, 3,
       Octets({5, 0, 3, 0xA7, 3, 2}) + "caf\xE9", false, 0x40, 0},
      {"Telstra in the TLV variant (synchronous)",
       Segment("TelstraTlv", segmentUdh, PackGSM7Hex(UTF8ToGSM("@\xC3\xA9"), 6)), BuildFor::Submit, 0,
       Octets({0x40, 0x82}), true, 0, 0},
      {"Telstra in the TLV variant (windowed)",
       Segment("TelstraTlv", segmentUdh, PackGSM7Hex(UTF8ToGSM("@\xC3\xA9"), 6)), BuildFor::SubmitWindowed, 0,
       Octets({0x40, 0x82}), true, 0, 0},
      {"failure receipts by default, intermediate notification", Text("Receipts", "x"), BuildFor::Submit, 0, "x",
       false, 0, 0x12},
      {"the message asks for a receipt", asked, BuildFor::Submit, 0, "x", false, 0, 0x11},
      {"server deliver_sm: [SMPP] iso-8859-1 and DefaultDelReceipt", Text("", "caf\xC3\xA9"),
       BuildFor::ServerDeliver, 3, "caf\xE9", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is built, then parsed back. The header's length field must equal the number of
    // octets produced.
    BuiltPdu built = BuildOutgoingPdu(-1, c.message, 5, c.mode);
    ASSERT_TRUE(built.check) << built.check.reason;
    Parsed p = Parse(built.bytes);
    EXPECT_EQ(p.header.length, built.bytes.size());
    EXPECT_EQ(p.body.data_coding, c.dataCoding);
    EXPECT_EQ(p.body.esm_class, c.esmClass);
    EXPECT_EQ(p.body.registered_delivery, c.registeredDelivery);
    EXPECT_EQ(built.registeredDelivery, c.registeredDelivery);
    // For payload cases the whole text must sit in message_payload with short_message empty. For
    // the other cases that TLV must be absent.
    if (c.payload) {
      EXPECT_EQ(p.body.short_message, "");
      EXPECT_EQ(p.tlvs[tag::message_payload], c.shortMessage);
    } else {
      EXPECT_EQ(p.body.short_message, c.shortMessage);
      EXPECT_EQ(p.tlvs.count(tag::message_payload), 0u);
    }
  }
}

// deliver_sm to a client: the route TLV named by SMSCRouteTLV, the message's
// options, an empty service type for WAP, a receipt's TLVs, and content above
// what short_message holds carried whole in message_payload.
TEST(CorvaleReviewServer, DeliverCarriesRouteReceiptAndLongContent) {
  OutgoingMessage m = Text("", "id:GW-1 stat:DELIVRD");
  // Flag 0x04 becomes esm_class 0x04, and flag 0x20 becomes message_state 5. The receipt-decoding
  // test below maps state 5 back to 0x04 | 0x20.
  m.flags = 0x04 | 0x20;
  m.receiptedId = "GW-1";
  // ServiceType=wap is sent as an empty service_type. SMSCRouteInfo goes into tag 0x1500 because
  // [SMPP] sets SMSCRouteTLV=1500.
  m.extraParms = "ServiceType=wap; SMSCRouteInfo=route1";
  Parsed p = Parse(BuildOutgoingPdu(-1, m, 9, BuildFor::ServerDeliver).bytes);
  EXPECT_EQ(p.header.commandId, cmd::deliver_sm);
  EXPECT_EQ(p.body.service_type, "");
  EXPECT_EQ(p.body.esm_class, 0x04);
  EXPECT_EQ(p.tlvs[0x1500], std::string("route1", 7));  // with its NUL
  EXPECT_EQ(p.tlvs[tag::message_state], Octets({5}));
  // Like the route value, receipted_message_id carries its terminating NUL: "GW-1" is 5 octets.
  EXPECT_EQ(p.tlvs[tag::receipted_message_id], std::string("GW-1", 5));

  // No route item, no route TLV.
  m.extraParms = "ServiceType=CMT";
  // Without SMSCRouteInfo in extraParms no 0x1500 TLV is written, and a plain service type is
  // passed through as given.
  p = Parse(BuildOutgoingPdu(-1, m, 9, BuildFor::ServerDeliver).bytes);
  EXPECT_EQ(p.body.service_type, "CMT");
  EXPECT_EQ(p.tlvs.count(0x1500), 0u);

  OutgoingMessage big = Segment("", "", std::string(600, 'A'));  // 300 octets
  // dcs 4 keeps the content as 8-bit octets. The 300 octets exceed short_message's 254-octet
  // limit, so the whole content goes into message_payload rather than being split.
  big.dcs = 4;
  p = Parse(BuildOutgoingPdu(-1, big, 9, BuildFor::ServerDeliver).bytes);
  EXPECT_EQ(p.body.short_message, "");
  EXPECT_EQ(p.tlvs[tag::message_payload], std::string(300, '\xAA'));
}

namespace {

struct Submitted {
  std::string client, account, sender, recipient, udh, data, receipted, extra;
  // The integers start at -1 so a callback that never ran can be told apart from one that passed
  // zeros.
  int pid = -1, dcs = -1, flags = -1, binary = -1;
};
// The callback is a plain function pointer with no context argument, so what it sees is kept in a
// global.
Submitted g_submitted;

// Records every argument. snprintf cuts the id "GW-7" to idSize and ends it with a NUL. The test
// expects the 0 returned here as DecodeClientSubmission's own result.
int TakeSubmission(const char* client, const char* account, const char* sender, const char* recipient, int pid,
                   int dcs, const char* udh, const char* data, int flags, int binary, const char* receipted,
                   char* idOut, int idSize, const char* extra) {
  g_submitted = {client, account, sender, recipient, udh, data, receipted, extra, pid, dcs, flags, binary};
  std::snprintf(idOut, static_cast<size_t>(idSize), "%s", "GW-7");
  return 0;
}

// Builds a submit_sm with sequence 3, source TON 1 and protocol_id 0x7F. The tlvs octets are
// appended raw after the body, so each must already be encoded as a two-octet tag, a two-octet
// length and the value.
std::vector<uint8_t> ClientSubmit(uint8_t esm, uint8_t registered, std::string text, const std::string& validity,
                                  std::vector<uint8_t> tlvs) {
  PduWriter w(cmd::submit_sm, 0, 3);
  SubmitSmBody b;
  b.service_type = "CMT";
  b.source_addr_ton = 1;
  b.source_addr = "447700900123";
  b.destination_addr = "5678";
  b.esm_class = esm;
  b.protocol_id = 0x7F;
  b.validity_period = validity;
  b.registered_delivery = registered;
  b.short_message = std::move(text);
  Pack(w, b);
  w.Octets(tlvs);
  return w.Finish();
}

}  // namespace

TEST(CorvaleReviewServer, ClientSubmissionsReachTheCallback) {
  // Registered for this test only and cleared at the end, so later tests never write into
  // g_submitted.
  SetServerReceiveCallback(&TakeSubmission);
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    const char* account;
    int flags;
    std::string data;
    std::string receipted;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"validity, route TLV, service type; DefaultDelReceipt; Latin-1 text",
       ClientSubmit(0, 0, "caf\xE9", "000001000000000R", {0x15, 0x00, 0, 7, 'r', 'o', 'u', 't', 'e', '1', 0}),
       "acct", 0x02, "caf\xC3\xA9", "", "Validity=1D; SMSCRouteInfo=route1; ServiceType=CMT"},
      {"a submitted receipt: its state and id, no default flag",
       ClientSubmit(0x04, 0, "x", "", {0x04, 0x27, 0, 1, 2, 0x00, 0x1E, 0, 3, 'R', '1', 0}), nullptr,
       0x04 | 0x08, "x", "R1", "ServiceType=CMT"},
      {"a failure receipt asked for by the client", ClientSubmit(0, 2, "x", "", {}), "acct", 0x40, "x", "",
       "ServiceType=CMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_submitted = {};
    std::string id;
    EXPECT_EQ(DecodeClientSubmission(c.pdu, "10.0.0.1", c.account, id), 0);
    EXPECT_EQ(id, "GW-7");
    EXPECT_EQ(g_submitted.client, "10.0.0.1");
    EXPECT_EQ(g_submitted.account, c.account ? c.account : "");
    // Source TON 1 makes the sender international, so a "+" is put in front of the digits.
    EXPECT_EQ(g_submitted.sender, "+447700900123");
    EXPECT_EQ(g_submitted.pid, 0x7F);
    EXPECT_EQ(g_submitted.dcs, 0);
    EXPECT_EQ(g_submitted.flags, c.flags);
    EXPECT_EQ(g_submitted.data, c.data);
    EXPECT_EQ(g_submitted.receipted, c.receipted);
    EXPECT_EQ(g_submitted.extra, c.extra);
  }
  SetServerReceiveCallback(nullptr);
}

namespace {

using corvale_test::SocketPair;

// The password "secret" is longer than the 4-octet area the version test passes, which exercises
// truncation.
std::vector<uint8_t> BindPdu(uint32_t sequence, uint8_t version) {
  PduWriter w(cmd::bind_transceiver, 0, sequence);
  BindBody b;
  b.system_id = "acct";
  b.password = "secret";
  b.interface_version = version;
  Pack(w, b);
  return w.Finish();
}

}  // namespace

// The answer is 16 header octets plus system_id with its NUL (7 octets), 23 in all. For version
// 0x34 there are 5 more octets, 28 in all, which is one TLV: a 2-octet tag, a 2-octet length and a
// 1-octet value.
TEST(CorvaleReviewServer, BindAnswersFollowTheClientsVersion) {
  struct Case {
    uint8_t version;
    size_t length;
  };
  for (Case c : {Case{0x33, 23}, Case{0x34, 28}}) {
    SCOPED_TRACE(c.version);
    SocketPair s;
    std::vector<uint8_t> bind = BindPdu(0x1234, c.version);
    ASSERT_EQ(::write(s.peer, bind.data(), bind.size()), static_cast<ssize_t>(bind.size()));
    // Four octets hold "sec" plus its NUL, so the password is cut while "acct" fits in eight.
    char systemId[8], password[4];
    uint32_t sequence = 0;
    int command = 0, version = 0;
    // A result of 1 means a whole bind was read. The sequence, command and version it reports are
    // exactly what ServerAcceptLogin needs to answer.
    ASSERT_EQ(ServerWaitForLogin(s.ours, nullptr, 1, systemId, sizeof systemId, password, sizeof password, &sequence,
                                 &command, &version),
              1);
    EXPECT_STREQ(systemId, "acct");
    EXPECT_STREQ(password, "sec");  // cut to the caller's area
    EXPECT_EQ(version, c.version);
    // The result is the number of octets written, which equals the answer's length.
    EXPECT_EQ(ServerAcceptLogin(s.ours, nullptr, sequence, command, version), static_cast<int>(c.length));
    std::vector<uint8_t> answer = s.Received();
    ASSERT_EQ(answer.size(), c.length);
    PduHeader h = ReadHeader(answer);
    EXPECT_EQ(h.commandId, cmd::bind_transceiver_resp);
    EXPECT_EQ(h.sequence, 0x1234u);
    // system_id starts right after the 16-octet header and spans 7 octets including its NUL.
    EXPECT_EQ(std::string(answer.begin() + 16, answer.begin() + 23), std::string("QivSMS", 7));
  }
}

TEST(CorvaleReviewServer, ABindCutShortIsNoLogin) {
  SocketPair s;
  // 20 octets are the 16-octet header plus 4 body octets. shutdown then makes the next read see
  // end of stream before the body is complete.
  std::vector<uint8_t> bind = BindPdu(7, 0x34);
  // The header and part of the body, then the client goes away.
  ASSERT_EQ(::write(s.peer, bind.data(), 20), 20);
  ::shutdown(s.peer, SHUT_WR);
  // Both areas are prefilled with "x" to prove a failed wait still empties systemId. The version
  // output is passed as null here.
  char systemId[16] = "x", password[16] = "x";
  uint32_t sequence = 0;
  int command = 0;
  EXPECT_EQ(ServerWaitForLogin(s.ours, nullptr, 1, systemId, sizeof systemId, password, sizeof password, &sequence,
                               &command, nullptr),
            0);
  EXPECT_STREQ(systemId, "");
}

// ---- Deliveries -------------------------------------------------------------------------
namespace {

struct Seen {
  std::string sender, recipient, udh, data, receipted, extra;
  int dcs = -1, flags = -1, binary = -1;
};
Seen g_seen;
// Ignores the first and the protocol arguments and records the rest. Its return value is not
// checked by these tests.
int Remember(const char*, const char* sender, const char* recipient, int, int dcs, const char* udh, const char* data,
             int flags, int binary, const char* receipted, const char* extra) {
  g_seen = {sender, recipient, udh, data, receipted, extra, dcs, flags, binary};
  return 1;
}

// A data_sm receipt carrying no text: its state and id travel only as TLVs. The addresses are
// Text's pair reversed, as a receipt for one of its messages would be.
std::vector<uint8_t> DataSmReceipt(uint8_t state, const std::string& id) {
  PduWriter w(cmd::data_sm, 0, 4);
  DataSmBody b;
  b.source_addr = "4477";
  b.destination_addr = "Info";
  b.esm_class = 0x04;
  b.tlvs.AddInteger(tag::message_state, state);
  b.tlvs.AddText(tag::receipted_message_id, id);
  Pack(w, b);
  return w.Finish();
}

}  // namespace

TEST(CorvaleReviewDelivery, ReceiptsCarriedByTlvsGetAReceiptText) {
  SetClientReceiveCallback(&Remember);
  struct Case {
    uint8_t state;
    int flags;
    const char* ending;
    int dlvrd;
  };
  // States 2 and 6 both read as DELIVRD with dlvrd 001, state 1 as ENROUTE, and state 5 as REJECTD
  // with err 3E7. Each state selects the flag bit shown.
  const Case cases[] = {{2, 0x04 | 0x08, " stat:DELIVRD err:000", 1},
                        {6, 0x04 | 0x08, " stat:DELIVRD err:000", 1},
                        {1, 0x04 | 0x10, " stat:ENROUTE err:000", 0},
                        {5, 0x04 | 0x20, " stat:REJECTD err:3E7", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    g_seen = {};
    DecodeDelivery("Plain", DataSmReceipt(c.state, "77"));
    EXPECT_EQ(g_seen.flags, c.flags);
    EXPECT_EQ(g_seen.receipted, "77");
    EXPECT_EQ(g_seen.binary, 0);
    // An id that is not in the store leaves the submit date at ten zeros and asks for the receipt
    // id to be resolved later.
    EXPECT_EQ(g_seen.extra, "ResolveReceiptID=Yes");
    const std::string head = FormatText("id:77 sub:001 dlvrd:%03d submit date:0000000000 done date:", c.dlvrd);
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // head.
    EXPECT_EQ(g_seen.data.rfind(head, 0), 0u) << g_seen.data;
    // done date: ten digits, then the state.
    ASSERT_EQ(g_seen.data.size(), head.size() + 10 + std::strlen(c.ending));
    EXPECT_EQ(g_seen.data.substr(head.size() + 10), c.ending);
  }

  // An id the store knows: our id, the swapped addresses, the submit date kept.
  ASSERT_EQ(SMSCMessageIdAdd("Plain", "S-9", "LOCAL9", "bob", "Info", "+4477"), 1);
  char stamp[32] = "";
  // Read back only to get the stored stamp. The other four outputs land in temporaries that are
  // dropped.
  ASSERT_EQ(SMSCMessageIdGet2("Plain", "S-9", std::array<char, 256>{}.data(), std::array<char, 256>{}.data(),
                              std::array<char, 256>{}.data(), std::array<char, 256>{}.data(), stamp),
            1);
  g_seen = {};
  DecodeDelivery("Plain", DataSmReceipt(2, "S-9"));
  EXPECT_EQ(g_seen.receipted, "LOCAL9");
  // The stored addresses come back swapped: the stored recipient "+4477" becomes the receipt's
  // sender.
  EXPECT_EQ(g_seen.sender, "+4477");
  EXPECT_EQ(g_seen.recipient, "Info");
  EXPECT_EQ(g_seen.extra, "RouteToLocalUser=bob; ReceiptMsgIdOrig=S-9");
  // The receipt's submit date must equal the ten characters of the stored stamp starting at offset
  // 2.
  const std::string submitDate = std::string(stamp).substr(2, 10);  // yymmddhhmm
  EXPECT_EQ(g_seen.data.rfind("id:LOCAL9 sub:001 dlvrd:001 submit date:" + submitDate + " done date:", 0), 0u)
      << g_seen.data;
  SetClientReceiveCallback(nullptr);
}

TEST(CorvaleReviewDelivery, LongTextIsCutOnACharacterBoundary) {
  SetClientReceiveCallback(&Remember);
  // 3000 Latin-1 euro signs: 9000 octets of UTF-8, more than the callback's 8191.
  PduWriter w(cmd::deliver_sm, 0, 5);
  SubmitSmBody b;
  b.source_addr = "4477";
  b.destination_addr = "Info";
  b.data_coding = 3;
  // Each octet 0x80 at data_coding 3 becomes a three-octet UTF-8 character.
  b.tlvs.Add(tag::message_payload, std::string(3000, '\x80'));
  Pack(w, b);
  g_seen = {};
  DecodeDelivery("Plain", w.Finish());
  // After conversion to UTF-8 text the callback sees dcs 0 and not binary.
  EXPECT_EQ(g_seen.dcs, 0);
  EXPECT_EQ(g_seen.binary, 0);
  // 8190 is 2730 whole three-octet characters, the largest multiple of 3 not above 8191. Cutting
  // there leaves no partial character at the end.
  EXPECT_EQ(g_seen.data.size(), 8190u);
  EXPECT_EQ(g_seen.data.substr(g_seen.data.size() - 3), "\xE2\x82\xAC");
  SetClientReceiveCallback(nullptr);
}

// ---- The window ---------------------------------------------------------------------------
TEST(CorvaleReviewWindow, AnsweredJobFirstThenTheOverdueOneBySweep) {
  // The two sockets differ by 256, which puts them in the same slot. Only the socket then tells
  // apart two jobs with sequence 2.
  constexpr int kSocket = 1000, kSameSlot = 1000 + 256;
  SMPPSubmitAsyncJob older{}, newer{}, other{};
  older.socket = newer.socket = kSocket;
  other.socket = kSameSlot;
  older.sequence = 1;
  newer.sequence = 2;
  other.sequence = 2;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // older was submitted 10 seconds ago with a 1-second timeout, so it is already overdue. The
  // other two have 600 seconds left.
  older.submitTime = now - 10;
  older.timeout = 1;
  newer.submitTime = other.submitTime = now;
  newer.timeout = other.timeout = 600;
  for (SMPPSubmitAsyncJob* job : {&older, &other, &newer}) AppendOutstandingJob(job);

  // A submit_sm_resp with status 0, sequence 2 and message id B-2.
  std::vector<uint8_t> response = MessageIdResponse(cmd::submit_sm_resp, 0, 2, "B-2");
  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, response), 1);
  EXPECT_EQ(newer.done, 1);
  EXPECT_STREQ(newer.messageId, "B-2");
  EXPECT_EQ(other.done, 0);  // same number, other socket of the slot
  EXPECT_EQ(older.done, 0);  // a response completes only the job it answers

  // Written through atomic_ref, as another thread may read cancel. The following call with an
  // empty PDU only sweeps.
  std::atomic_ref<int32_t>(other.cancel).store(1);
  // The sweep completes the overdue job and the cancelled one, both with SMPP_ERR_TIMEOUT.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, {}), 1);
  EXPECT_EQ(older.done, 1);
  EXPECT_EQ(older.status, SMPP_ERR_TIMEOUT);
  EXPECT_EQ(other.done, 1);  // cancellation does not look at the socket
  EXPECT_EQ(other.status, SMPP_ERR_TIMEOUT);
  // Every appended job has been completed and none is left counted on either socket of the slot.
  EXPECT_EQ(OutstandingSubmits(kSocket) + OutstandingSubmits(kSameSlot), 0);
}

// A generic_nack answering a windowed submit completes that job with the nack's
// status (and never as sent, even when the nack carries no status).
TEST(CorvaleReviewWindow, GenericNackCompletesTheJobItAnswers) {
  constexpr int kSocket = 1001;
  SMPPSubmitAsyncJob refused{}, silent{};
  refused.socket = silent.socket = kSocket;
  refused.sequence = 7;
  silent.sequence = 8;
  refused.submitTime = silent.submitTime = static_cast<int64_t>(std::time(nullptr));
  refused.timeout = silent.timeout = 600;
  AppendOutstandingJob(&refused);
  AppendOutstandingJob(&silent);

  // A header-only generic_nack with status 0x03 and sequence 7 completes only the job with
  // sequence 7, taking that status and no message id.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, HeaderOnlyPdu(cmd::generic_nack, 0x03, 7)), 1);
  EXPECT_EQ(refused.done, 1);
  EXPECT_EQ(refused.status, 0x03);
  EXPECT_STREQ(refused.messageId, "");
  // A nack with status 0 still completes its job as a failure: the job gets 0x08 rather than 0.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, HeaderOnlyPdu(cmd::generic_nack, 0, 8)), 1);
  EXPECT_EQ(silent.done, 1);
  EXPECT_EQ(silent.status, 0x08);
  EXPECT_EQ(OutstandingSubmits(kSocket), 0);
}
