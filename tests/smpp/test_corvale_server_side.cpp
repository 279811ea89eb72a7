// Corvale's server side at the octet level, linked with the library's objects
// (libCorvale.so exports only its C entry points): deliver_sm to
// a client (the [SMPP] character set, DefaultDelReceipt, the route TLV, a
// receipt's TLVs, long content), client submissions decoded for the callback
// (validity, route TLV, receipt flags), and the bind wait and its answer.
#include "tests/smpp/corvale_inside.h"
#include "tests/smpp/outgoing_pdu.h"
#include "tests/smpp/socket_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "codec/gsm_alphabet.h"
#include "smpp/delivery.h"
#include "smpp/library_frame.h"
#include "smpp/message_decoder.h"
#include "smpp/pdu.h"
#include "smpp/server_intake.h"
#include "smpp/server_side.h"
#include "smpp/submission.h"
#include "smpp/tlv.h"

using namespace corvale;
using namespace corvale_test;

namespace {

// Built during static initialisation, so the folder exists before any test runs; SMSCRouteTLV=1500
// names the 0x1500 tag checked below, DefaultDelReceipt=Yes gives registered_delivery 1, and the
// iso-8859-1 character set gives data_coding 3.
corvale_test::CorvaleDataFolder* g_data =
    corvale_test::AddCorvaleDataFolder("[TARSK]\nSMPPSeqRandom=No\n\n"
                                       "[SMPP]\nCommandTimeout=5\nSMSCRouteTLV=1500\nDefaultDelReceipt=Yes\n"
                                       "SMSCCharset=iso-8859-1\n");

}  // namespace

// deliver_sm to a client: the [SMPP] character set and DefaultDelReceipt, the
// route TLV named by SMSCRouteTLV, the message's options, an empty service
// type for WAP, a receipt's TLVs, and content above what short_message holds
// carried whole in message_payload.
TEST(CorvaleServerSide, DeliverCarriesRouteReceiptAndLongContent) {
  // The [SMPP] section's character set and DefaultDelReceipt.
  BuiltPdu latin = BuildOutgoingPdu(-1, Text("", "caf\xC3\xA9"), 5, BuildFor::ServerDeliver);
  // The text arrives as UTF-8 "café" (C3 A9) and goes out in Latin-1 as the single octet E9.
  ASSERT_TRUE(latin.check) << latin.check.reason;
  Parsed p = Parse(latin.bytes);
  EXPECT_EQ(p.body.data_coding, 3);
  EXPECT_EQ(p.body.short_message, "caf\xE9");
  // Four octets fit short_message, so no message_payload TLV is added.
  EXPECT_EQ(p.tlvs.count(tag::message_payload), 0u);
  EXPECT_EQ(p.body.esm_class, 0);
  EXPECT_EQ(p.body.registered_delivery, 1);
  // The built PDU also reports the registered_delivery it chose, so the caller need not parse the
  // bytes.
  EXPECT_EQ(latin.registeredDelivery, 1);

  OutgoingMessage m = Text("", "id:GW-1 stat:DELIVRD");
  // With flags 0x04|0x20 the message_state TLV comes out as 5, though the text says DELIVRD, while
  // 0x04|0x08 gave 2 in the server test; the state follows the flags, not the text.
  m.flags = 0x04 | 0x20;
  m.receiptedId = "GW-1";
  // "wap" in lower case empties the service type just as "WAP" did in the server test;
  // SMSCRouteInfo becomes TLV 0x1500.
  m.extraParms = "ServiceType=wap; SMSCRouteInfo=route1";
  p = Parse(BuildOutgoingPdu(-1, m, 9, BuildFor::ServerDeliver).bytes);
  EXPECT_EQ(p.header.commandId, cmd::deliver_sm);
  EXPECT_EQ(p.body.service_type, "");
  EXPECT_EQ(p.body.esm_class, 0x04);
  EXPECT_EQ(p.tlvs[0x1500], std::string("route1", 7));  // with its NUL
  EXPECT_EQ(p.tlvs[tag::message_state], Octets({5}));
  // receipted_message_id is five octets: "GW-1" and its NUL.
  EXPECT_EQ(p.tlvs[tag::receipted_message_id], std::string("GW-1", 5));

  // No route item, no route TLV.
  m.extraParms = "ServiceType=CMT";
  p = Parse(BuildOutgoingPdu(-1, m, 9, BuildFor::ServerDeliver).bytes);
  EXPECT_EQ(p.body.service_type, "CMT");
  EXPECT_EQ(p.tlvs.count(0x1500), 0u);

  // 600 hex digits are 300 octets of 0xAA with dcs 4; that is more than short_message's 254, so
  // the whole content goes in message_payload and short_message stays empty.
  OutgoingMessage big = Segment("", "", std::string(600, 'A'));  // 300 octets
  big.dcs = 4;
  p = Parse(BuildOutgoingPdu(-1, big, 9, BuildFor::ServerDeliver).bytes);
  EXPECT_EQ(p.body.short_message, "");
  EXPECT_EQ(p.tlvs[tag::message_payload], std::string(300, '\xAA'));
}

namespace {

struct Submitted {
  std::string client, account, sender, recipient, udh, data, receipted, extra;
  // The -1 defaults let a field the callback never set show up as a mismatch.
  int pid = -1, dcs = -1, flags = -1, binary = -1;
};
Submitted g_submitted;

int TakeSubmission(const char* client, const char* account, const char* sender, const char* recipient, int pid,
                   int dcs, const char* udh, const char* data, int flags, int binary, const char* receipted,
                   char* idOut, int idSize, const char* extra) {
  // Overwrites the whole struct, so nothing from an earlier case survives a call.
  g_submitted = {client, account, sender, recipient, udh, data, receipted, extra, pid, dcs, flags, binary};
  std::snprintf(idOut, static_cast<size_t>(idSize), "%s", "GW-7");
  return 0;
}

// A client submit_sm with fixed addresses, service type CMT and protocol_id 0x7F; esm_class,
// registered_delivery, text and validity vary per case, and the raw TLV octets are appended after
// the packed mandatory body.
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

TEST(CorvaleServerSide, ClientSubmissionsReachTheCallback) {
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
  // Case one: validity 000001000000000R is relative, 00 years 00 months 01 day, hence Validity=1D;
  // TLV 0x1500 length 7 carries route1 with its NUL. Case two: TLVs 0x0427 (value 2) and 0x001E
  // ("R1" with NUL). Case three asks for registered_delivery 2.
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
    // Cleared so a case the callback never reached cannot pass on the previous case's values.
    g_submitted = {};
    std::string id;
    EXPECT_EQ(DecodeClientSubmission(c.pdu, "10.0.0.1", c.account, id), 0);
    EXPECT_EQ(id, "GW-7");
    EXPECT_EQ(g_submitted.client, "10.0.0.1");
    // A null account reaches the callback as an empty string.
    EXPECT_EQ(g_submitted.account, c.account ? c.account : "");
    EXPECT_EQ(g_submitted.sender, "+447700900123");
    EXPECT_EQ(g_submitted.pid, 0x7F);
    EXPECT_EQ(g_submitted.dcs, 0);
    // The submitted receipt gets 0x04|0x08 and no 0x02 even though DefaultDelReceipt=Yes, and
    // registered_delivery 2 gives 0x40.
    EXPECT_EQ(g_submitted.flags, c.flags);
    EXPECT_EQ(g_submitted.data, c.data);
    EXPECT_EQ(g_submitted.receipted, c.receipted);
    EXPECT_EQ(g_submitted.extra, c.extra);
  }
  SetServerReceiveCallback(nullptr);
}

namespace {

using corvale_test::SocketPair;

// A bind_transceiver as a client would send it, with the given sequence and interface_version.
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

TEST(CorvaleServerSide, BindAnswersFollowTheClientsVersion) {
  struct Case {
    uint8_t version;
    size_t length;
  };
  // Version 0x33 gets 23 octets (16 header plus "QivSMS" and NUL); 0x34 gets 28, adding the
  // 5-octet sc_interface_version TLV.
  for (Case c : {Case{0x33, 23}, Case{0x34, 28}}) {
    SCOPED_TRACE(c.version);
    SocketPair s;
    std::vector<uint8_t> bind = BindPdu(0x1234, c.version);
    ASSERT_EQ(::write(s.peer, bind.data(), bind.size()), static_cast<ssize_t>(bind.size()));
    // Deliberately small areas: "acct" and its NUL fill the eight octets, while the four-octet
    // password area keeps three characters and a NUL.
    char systemId[8], password[4];
    uint32_t sequence = 0;
    int command = 0, version = 0;
    ASSERT_EQ(ServerWaitForLogin(s.ours, nullptr, 1, systemId, sizeof systemId, password, sizeof password, &sequence,
                                 &command, &version),
              1);
    EXPECT_STREQ(systemId, "acct");
    EXPECT_STREQ(password, "sec");  // cut to the caller's area
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(ServerAcceptLogin(s.ours, nullptr, sequence, command, version), static_cast<int>(c.length));
    std::vector<uint8_t> answer = s.Received();
    ASSERT_EQ(answer.size(), c.length);
    PduHeader h = ReadHeader(answer);
    EXPECT_EQ(h.commandId, cmd::bind_transceiver_resp);
    EXPECT_EQ(h.sequence, 0x1234u);
    // Octets 16 to 22 are the body's system_id and its NUL.
    EXPECT_EQ(std::string(answer.begin() + 16, answer.begin() + 23), std::string("QivSMS", 7));
  }
}

// A bind cut short by EOF returns 0 and leaves systemId empty; the version pointer may be null.
TEST(CorvaleServerSide, ABindCutShortIsNoLogin) {
  SocketPair s;
  std::vector<uint8_t> bind = BindPdu(7, 0x34);
  // The header and part of the body, then the client goes away.
  ASSERT_EQ(::write(s.peer, bind.data(), 20), 20);
  ::shutdown(s.peer, SHUT_WR);
  char systemId[16] = "x", password[16] = "x";
  uint32_t sequence = 0;
  int command = 0;
  EXPECT_EQ(ServerWaitForLogin(s.ours, nullptr, 1, systemId, sizeof systemId, password, sizeof password, &sequence,
                               &command, nullptr),
            0);
  EXPECT_STREQ(systemId, "");
}
