// Corvale's inner routines: PDU layouts, TLVs, the [SMPPOptions] table,
// validity periods, sequence numbers, UMSGREF.DAT (also locked by another
// program), the Telstra table, dotted addresses and connect attempts, settings
// rules, the read loop over a socket pair (also on a dead handle), submissions
// and deliveries at the octet level and the window's completion order. The
// test links the library's objects (it exports only C entry points, so its
// inside cannot be reached through libCorvale.so).
#include "codec/hex.h"
#include "tests/smpp/corvale_inside.h"
#include "tests/smpp/outgoing_pdu.h"
#include "tests/smpp/socket_pair.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "codec/gsm_alphabet.h"
#include "codec/sms_segments.h"
#include "shared/queue/extra_parms.h"
#include "smpp/client_session.h"
#include "smpp/debug_log.h"
#include "smpp/delivery.h"
#include "smpp/delivery_worker.h"
#include "smpp/flush_waiter.h"
#include "smpp/library_frame.h"
#include "smpp/message_content.h"
#include "smpp/message_decoder.h"
#include "smpp/options.h"
#include "smpp/pdu.h"
#include "smpp/read_loop.h"
#include "smpp/sequence.h"
#include "smpp/server_side.h"
#include "smpp/settings.h"
#include "smpp/submission.h"
#include "smpp/submit_window.h"
#include "smpp/telstra_charset.h"
#include "smpp/tlv.h"
#include "smpp/transport.h"
#include "smpp/user_message_ref.h"
#include "smpp/validity.h"

using namespace corvale;
using namespace corvale_test;
namespace fs = std::filesystem;

namespace {

// One data folder for the program, with a TARSK.INI the tests read.
corvale_test::CorvaleDataFolder* g_data =
    corvale_test::AddCorvaleDataFolder("[TARSK]\nSMPPSeqRandom=No\n\n"
                                       "[SMPP]\nSourceTON=5\nCommandTimeout=0\n\n"
                                       "[LinkA]\nDestTON=1\nCommandTimeout=7\nNullRemap=80\nSMSCCharset=Telstra\n\n"
                                       "[LinkB]\nNullRemap=0G\nSMSCCharset=iso-8859-1\n\n[LinkC]\nCommandTimeout=5\n\n"
                                       "[SMPPOptions]\nmyopt=1401,String,5\nplain= 1402 , String\n"
                                       "num=1403,Integer\nhex=1404,HexString,4\nhexfree=1405,HexString\n"
                                       "text=1406,Other\nwide=1407,Integer,3\nhuge=1408,String,5000\n"
                                       "zero=0,String\n\n"
                                       "[Plain]\nCommandTimeout=5\n\n"
                                       "[Latin]\nSMSCCharset=iso-8859-1\n\n"
                                       "[LatinDefault]\nSMSCCharset=iso-8859-1\nSMSCCharsetDefault=Yes\n\n"
                                       "[IA5]\nSMSCCharset=IA5\n\n"
                                       "[Telstra]\nSMSCCharset=Telstra\n\n"
                                       "[TelstraTlv]\nSMSCCharset=Telstra\nUseTLV=Yes\n\n"
                                       "[Remap]\nNullRemap=80\n\n"
                                       "[Trunc]\nTruncateText=5\n\n"
                                       "[AltLatin]\nLongSMSAlt=Yes\nSMSCCharset=iso-8859-1\n\n"
                                       "[Receipts]\nIntermediateNotification=Yes\nDefaultNonDelReceipt=Yes\n");

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

}  // namespace

// ---- PDU layouts ----------------------------------------------------------------
TEST(CorvalePdu, BindRoundTripsThroughTheLayoutTable) {
  BindBody b;
  b.system_id = "gw";
  b.password = "pw";
  b.system_type = "";
  b.interface_version = 0x34;
  b.addr_ton = 1;
  b.addr_npi = 8;
  b.address_range = "^44";
  PduWriter w(cmd::bind_transceiver, 0, 7);
  Pack(w, b);
  const auto& pdu = w.Finish();
  EXPECT_EQ(UpperHex(pdu), "0000001E000000090000000000000007" "677700" "707700" "00" "34" "01" "08" "5E343400");
  PduHeader h = ReadHeader(pdu);
  EXPECT_EQ(h.length, pdu.size());
  EXPECT_EQ(h.sequence, 7u);
  BindBody back;
  ASSERT_TRUE(Unpack(pdu, back));
  EXPECT_EQ(back, b);
  EXPECT_STREQ(CommandName(cmd::bind_transceiver_resp), "bind_transceiver_resp");
  EXPECT_STREQ(CommandName(0x12345678), "unknown");
}

TEST(CorvalePdu, UnpackNeverPassesTheEndAndSaysWhy) {
  // A submit_sm cut inside its destination address.
  auto pdu = Bytes({0, 0, 0, 0x16, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 'W', 0, 1, 1, '4', '4'});
  SubmitSmBody s;
  PduCheck check = Unpack(pdu, s);
  EXPECT_EQ(check.status, static_cast<uint32_t>(ESME_RINVCMDLEN));
  EXPECT_NE(check.reason.find("source_addr"), std::string::npos) << check.reason;
  // A short_message longer than what is left.
  auto tail = Bytes({0, 0, 0, 0x13, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 200, 'a', 'b'});
  EXPECT_FALSE(Unpack(tail, s));
}

TEST(CorvaleTlv, StrayNulIsSkippedAndACutParameterFails) {
  // An empty deliver_sm body; a stray NUL, then message_state 2, then a TLV claiming 10 octets with 2 present.
  PduWriter w(cmd::deliver_sm, 0, 1);
  Pack(w, SubmitSmBody{});
  std::vector<uint8_t> pdu = w.Finish();
  const std::vector<uint8_t> tlvs = Bytes({0, 0x04, 0x27, 0, 1, 2});
  pdu.insert(pdu.end(), tlvs.begin(), tlvs.end());
  StoreU32(pdu.data(), static_cast<uint32_t>(pdu.size()));
  SubmitSmBody s;
  ASSERT_TRUE(Unpack(pdu, s));
  ASSERT_EQ(s.tlvs.items.size(), 1u);
  EXPECT_EQ(s.tlvs.Integer(tag::message_state), 2u);
  const std::vector<uint8_t> cut = Bytes({0x04, 0x24, 0, 10, 'h', 'i'});
  pdu.insert(pdu.end(), cut.begin(), cut.end());
  StoreU32(pdu.data(), static_cast<uint32_t>(pdu.size()));
  EXPECT_EQ(Unpack(pdu, s).status, static_cast<uint32_t>(ESME_RINVOPTPARSTREAM));
}

// ---- [SMPPOptions] --------------------------------------------------------------
TEST(CorvaleOptions, EncodesByTheRowType) {
  struct Case {
    const char* name;
    const char* value;
    const char* tlv;
  };
  const Case cases[] = {
      {"myopt", "ab", "1401000561620000" "00"},
      {"MYOPT", "ab", "140100056162000000"},
      {"plain", "ab", "140200026162"},
      {"num", "300", "14030002012C"},
      {"num", "7", "1403000107"},
      {"wide", "70000", "140700030111" "70"},
      {"hex", "0A0B", "140400040A0B0000"},
      {"hexfree", "0A0B0C", "140500030A0B0C"},
      {"text", "ab", "14060003616200"},
      {"ussd_service_op", "2", "0501000102"},
      {"its_session_info", "513", "138300020201"},
      {"huge", "x", ""},    // longer than any PDU could carry: not used
      {"zero", "x", ""},    // tag 0: unusable row
      {"missing", "x", ""},
  };
  auto encoded = [](const char* name, std::string_view value) {
    std::optional<Tlv> t = EncodeSMPPOption(name, value);
    if (!t) return std::string();
    char head[9];
    std::snprintf(head, sizeof head, "%04X%04X", t->tag, static_cast<unsigned>(t->value.size()));
    return head + UpperHex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t->value.data()), t->value.size()));
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.name, c.value), c.tlv) << c.name;
  // The value is cut to 99 characters before it is encoded.
  EXPECT_EQ(EncodeSMPPOption("plain", std::string(150, 'x'))->value.size(), 99u);
  EXPECT_EQ(LookupSMPPOptionByName("num"), "1403,Integer");
  EXPECT_EQ(LookupSMPPOptionByName("Ussd_Service_Op"), "501,Integer,1");
}

TEST(CorvaleOptions, DecodesKnownTagsIntoExtraParms) {
  std::string parms;
  EXPECT_TRUE(DecodeSMPPOption(0x1401, Bytes({'a', 'b', 0, 0, 0}), parms));
  EXPECT_TRUE(DecodeSMPPOption(0x1403, Bytes({0x01, 0x2C}), parms));
  EXPECT_TRUE(DecodeSMPPOption(0x1404, Bytes({0x0A, 0xFF}), parms));
  EXPECT_TRUE(DecodeSMPPOption(0x0501, Bytes({3}), parms));
  EXPECT_TRUE(DecodeSMPPOption(0x1403, Bytes({1, 2, 3}), parms));  // no integer layout: empty value
  EXPECT_FALSE(DecodeSMPPOption(0x7777, Bytes({1}), parms));
  EXPECT_EQ(parms,
            "SMPPOption_myopt=ab; SMPPOption_num=300; SMPPOption_hex=0AFF; SMPPOption_ussd_service_op=3; "
            "SMPPOption_num=");
  SMPPOptionRow row;
  ASSERT_TRUE(LookupSMPPOptionByTag(0x1383, &row));
  EXPECT_EQ(row.name, "its_session_info");
  EXPECT_EQ(row.length, 2u);
  // The text stays within its bound however many options arrive.
  std::vector<uint8_t> big(2000, 0xAB);
  for (int i = 0; i < 5; ++i) DecodeSMPPOption(0x1404, big, parms);
  EXPECT_EQ(parms.size(), kExtraParmsMax);
}

// ---- Validity ---------------------------------------------------------------------
TEST(CorvaleValidity, BothDirections) {
  const std::pair<const char*, const char*> out[] = {
      {"2d", "000002000000000R"}, {"12H", "000000120000000R"}, {"30m", "000000003000000R"},
      {" 5D", "000005000000000R"}, {"30", ""}, {"0d", ""}, {"d", ""}, {"3x", ""},
      {"48h", "000000480000000R"}, {"120h", "000005000000000R"}, {"400d", "010105000000000R"},
      {"150m", "000000023000000R"},
  };
  for (auto& [in, want] : out) EXPECT_EQ(SMPPValidityToRelative(in), want) << in;
  const std::pair<const char*, const char*> back[] = {
      {"000001000000000R", "1D"}, {"000000020000000R", "2H"}, {"000000003000000R", "30M"},
      {"010000000000000R", "365D"}, {"000100000000000R", "30D"}, {"000001120000000R", "1D"},
      {"020610163000004+", ""}, {"00000100000000R", ""}, {"000000000000000R", ""}, {" 000000020000000R", "2H"},
      {"0000xx020000000R", ""},
  };
  for (auto& [in, want] : back) EXPECT_EQ(SMPPRelativeToValidity(in), want) << in;
}

// ---- Sequence numbers -----------------------------------------------------------------
TEST(CorvaleSequence, NeverZeroAndWrapsToOne) {
  EXPECT_EQ(NextSequenceNumber(9001), 1u);
  EXPECT_EQ(NextSequenceNumber(9001), 2u);
  ResetSequenceNumber(9001, 0x7FFFFFFE);
  EXPECT_EQ(NextSequenceNumber(9001), 0x7FFFFFFEu);
  EXPECT_EQ(NextSequenceNumber(9001), 0x7FFFFFFFu);
  EXPECT_EQ(NextSequenceNumber(9001), 1u);
  ResetSequenceNumber(9001, 0xFFFFFFFF);
  EXPECT_EQ(NextSequenceNumber(9001), 0x7FFFFFFFu);
  EXPECT_EQ(NextSequenceNumber(9001), 1u);
  ResetSequenceNumber(9001, 0x80000000);
  EXPECT_EQ(NextSequenceNumber(9001), 1u);
  ResetSequenceNumber(9001, 0);
  EXPECT_EQ(NextSequenceNumber(9001), 1u);
}

TEST(CorvaleSequence, ConcurrentCallersGetDistinctNumbers) {
  std::vector<uint32_t> got[4];
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&g] {
    for (int i = 0; i < 500; ++i) g.push_back(NextSequenceNumber(9002));
  });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.count(0), 0u);
}

// ---- UMSGREF.DAT -------------------------------------------------------------------------
TEST(CorvaleUserMessageReference, CountsPerConnection) {
  EXPECT_EQ(UserMessageReferenceConnection("SMPP - host#2:2775  "), "SMPP - host_2775");
  EXPECT_EQ(UserMessageReferenceConnection("a#b:1"), "a#b_1");
  EXPECT_EQ(UserMessageReferenceConnection("x/\\\"'*?"), "x______");
  EXPECT_EQ(NextUserMessageReference("SMPP - host:2775"), 0);
  EXPECT_EQ(NextUserMessageReference("SMPP - host#2:2775"), 1);  // the same file
  EXPECT_EQ(NextUserMessageReference("SMPP - other:2775"), 0);
  std::string file = g_data->root + "Private/SMPPData/SMPP - host_2775/UMSGREF.DAT";
  ASSERT_TRUE(fs::exists(file));
  std::ofstream(file, std::ios::binary) << std::string("\xFF\xFF", 2);
  EXPECT_EQ(NextUserMessageReference("SMPP - host:2775"), 0);
  EXPECT_EQ(NextUserMessageReference("SMPP - host:2775"), 1);
  EXPECT_EQ(NextUserMessageReference(".."), 0);
  EXPECT_FALSE(fs::exists(g_data->root + "Private/UMSGREF.DAT"));
}

// A library call looks its socket's connection up once; the next call sees
// the number given to a new connection, and a call on another socket inside
// it leaves the outer one's alone.
TEST(CorvaleTransport, ACallKeepsItsConnectionAndTheNextSeesANumberReused) {
  corvale_test::SocketPair a, b;
  const int number = a.ours;
  uint64_t first = 0;
  {
    const SocketCall call(number);
    first = ConnectionOf(number);
    EXPECT_NE(first, 0u);
    {
      const SocketCall inner(b.ours);
      EXPECT_NE(ConnectionOf(b.ours), first);
    }
    EXPECT_EQ(ConnectionOf(number), first);
  }
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ASSERT_EQ(::dup2(fds[0], number), number);  // the number now stands for another connection
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_NE(ConnectionOf(number), first);
  const SocketCall next(number);
  EXPECT_NE(ConnectionOf(number), first);
}

// Another program holding the counter file gives up after a bounded wait:
// the reference is 0, nothing is stored, and counting goes on once the file
// is free again.
TEST(CorvaleUserMessageReference, DoesNotWaitForEverOnALockedFile) {
  const char* section = "Locked link";
  EXPECT_EQ(NextUserMessageReference(section), 0);
  EXPECT_EQ(NextUserMessageReference(section), 1);
  std::string file = g_data->root + "Private/SMPPData/Locked link/UMSGREF.DAT";
  int holder = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(NextUserMessageReference(section), 0);
  uint8_t stored[2] = {9, 9};
  ASSERT_EQ(::pread(holder, stored, 2, 0), 2);
  EXPECT_EQ(stored[0], 1);
  EXPECT_EQ(stored[1], 0);
  ::close(holder);
  EXPECT_EQ(NextUserMessageReference(section), 2);
}

TEST(CorvaleTelstra, Tables) {
  auto out = Bytes({0x00, 0x01, 0x41, 0x80, 0x7F});
  TelstraCharsetOut(out);
  EXPECT_EQ(UpperHex(out), "409C41A885");
  auto in = Bytes({0x40, 0x9C, 0x41, 0xFF});
  TelstraCharsetIn(in);
  EXPECT_EQ(UpperHex(in), "00014100");
}

TEST(CorvaleAddress, ParseDottedAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.1.2.3", "10.1.2.3"}, {" 10.1.2.3  ", "10.1.2.3"}, {"10", "10.0.0.0"},
      {"10.*.0.1:2775", "10.*.0.1:2775"}, {"0.1.2.3", ""}, {"10.1.2.3.4", ""}, {"10.1.2.300", ""},
      {"host.example", ""}, {"10.1.2.3x", ""}, {"", ""},
  };
  for (auto& [in, want] : cases) {
    std::string text = in;
    bool ok = ParseDottedAddress(text);
    EXPECT_EQ(ok, *want != '\0') << in;
    if (ok) {
      EXPECT_EQ(text, want);
    }
  }
}

// A name's addresses are tried in turn on the caller's one socket. An attempt
// that timed out must not leave the socket busy (EALREADY), or every later
// address fails at once and a live SMSC behind the name is never reached.
TEST(CorvaleConnect, TimedOutAttemptLeavesTheSocketFreeForTheNextAddress) {
  auto listener = [](int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return std::pair<int, sockaddr_in>(fd, a);
  };
  // A listener whose queue is full leaves further connects unanswered.
  auto [full, fullAddress] = listener(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&fullAddress), sizeof fullAddress);
    fillers.push_back(c);
  }
  auto [live, liveAddress] = listener(5);
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ConnectOnce(socket, fullAddress, 300));
  EXPECT_TRUE(ConnectOnce(socket, liveAddress, 5000));
  EXPECT_EQ(::fcntl(socket, F_GETFL, 0) & O_NONBLOCK, 0);  // the caller's blocking mode is back
  for (int fd : fillers) ::close(fd);
  ::close(socket);
  ::close(full);
  ::close(live);
}

TEST(CorvaleSettings, SectionRulesAndDefaults) {
  EXPECT_EQ(SettingNumber(Setting::SourceTON, "LinkA"), 5u);  // B: from [SMPP]
  EXPECT_EQ(SettingNumber(Setting::DestTON, "LinkA"), 1u);
  EXPECT_EQ(SettingNumber(Setting::DestTON, "LinkB"), kNotConfigured);
  EXPECT_EQ(SettingNumber(Setting::BindTON, nullptr), kNotConfigured);
  EXPECT_EQ(CommandTimeoutSeconds("LinkA"), 7);
  EXPECT_EQ(CommandTimeoutSeconds("LinkB"), 120);  // A: the link's own (empty) value
  EXPECT_EQ(CommandTimeoutSeconds(nullptr), 120);  // [SMPP] says 0
  EXPECT_TRUE(SettingFlag(Setting::TrackSMPPReceipts));  // default "Yes"
  EXPECT_EQ(SettingNumber(Setting::MaxSMPPShortCodeLen), 5u);
  EXPECT_EQ(NullRemapOctet("LinkA"), 0x80);
  EXPECT_EQ(NullRemapOctet("LinkB"), -1);
  EXPECT_EQ(SmscCharsetOf("LinkA"), SmscCharset::Telstra);
  EXPECT_EQ(SmscCharsetOf("LinkB"), SmscCharset::Latin1);
  EXPECT_EQ(SmscCharsetOf(nullptr), SmscCharset::Gsm);  // C: nothing without a section
}

// ---- The read loop over a socket pair ------------------------------------------------------
using Pair = corvale_test::SocketPair;

TEST(CorvaleReadLoop, AnswersHousekeepingAndFindsItsResponse) {
  Pair p;
  auto enquire = HeaderOnlyPdu(cmd::enquire_link, 0, 5);       // the peer's own request, same number as ours
  auto unknown = HeaderOnlyPdu(0x00000777, 0, 6);
  auto response = HeaderOnlyPdu(cmd::enquire_link_resp, 0, 5);
  p.Send(enquire);
  p.Send(unknown);
  // The awaited response arrives in two pieces, the length field split too.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.Send(std::span<const uint8_t>(response).first(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.Send(std::span<const uint8_t>(response).subspan(2));
  });
  PduBuffer buffer;
  int error = 0;
  int r = WaitForResponseSMPP(p.ours, nullptr, "LinkA", Awaited{cmd::enquire_link, 5}, buffer, 5, ClientMode(),
                              nullptr, &error);
  late.join();
  EXPECT_EQ(r, 1);
  EXPECT_EQ(buffer.header().commandId, cmd::enquire_link_resp);
  EXPECT_EQ(error, 0);
  auto answers = p.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].commandId, cmd::enquire_link_resp);
  EXPECT_EQ(answers[0].sequence, 5u);
  EXPECT_EQ(answers[1].commandId, cmd::generic_nack);
  EXPECT_EQ(answers[1].status, 3u);
  EXPECT_EQ(answers[1].sequence, 6u);
}

TEST(CorvaleReadLoop, RefusesLengthsOutOfRangeWithoutReadingThem) {
  for (uint32_t length : {70000u, 65537u, 15u, 0u}) {
    Pair p;
    std::vector<uint8_t> pdu(64, 0x41);
    StoreU32(pdu.data(), length);
    p.Send(pdu);
    PduBuffer buffer;
    int error = 0;
    EXPECT_EQ(WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 1, ClientMode(), nullptr, &error),
              0);
    EXPECT_EQ(error, 1) << length;
    EXPECT_EQ(p.Waiting(), 60) << "only the length field may be taken";
  }
}

TEST(CorvaleReadLoop, GenericNackForTheRequestEndsTheWait) {
  Pair p;
  p.Send(HeaderOnlyPdu(cmd::generic_nack, 3, 9));
  PduBuffer buffer;
  EXPECT_EQ(WaitForResponseSMPP(p.ours, nullptr, nullptr, Awaited{cmd::submit_sm, 9}, buffer, 5, ClientMode(),
                                nullptr, nullptr),
            0);
}

TEST(CorvaleReadLoop, PeerClosingEndsTheWaitWithoutASocketError) {
  Pair p;
  ::shutdown(p.peer, SHUT_WR);
  PduBuffer buffer;
  int error = 0;
  EXPECT_EQ(WaitForResponseSMPP(p.ours, nullptr, nullptr, Awaited{cmd::submit_sm, 9}, buffer, 5, ClientMode(),
                                nullptr, &error),
            0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(CheckLinkStatus(p.ours), 0);
}

TEST(CorvaleReadLoop, BindWaitModeTakesTheBindAndRefusesSubmissions) {
  Pair p;
  p.Send(HeaderOnlyPdu(cmd::submit_sm, 0, 2));
  PduWriter w(cmd::bind_transmitter, 0, 3);
  Pack(w, BindBody{"client", "pw", "", 0x34, 0, 0, ""});
  p.Send(w.Finish());
  PduBuffer buffer;
  EXPECT_EQ(WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 5, BindWaitMode(), nullptr,
                                nullptr),
            1);
  EXPECT_EQ(buffer.header().commandId, cmd::bind_transmitter);
  auto answers = p.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].commandId, cmd::generic_nack);
  EXPECT_EQ(answers[0].status, 4u);
}

TEST(CorvaleReadLoop, APollHandlesAtMostFourCountedPdus) {
  Pair p;
  PduWriter w(cmd::deliver_sm, 0, 1);
  Pack(w, SubmitSmBody{});
  for (int i = 0; i < 6; ++i) p.Send(w.Finish());
  PduBuffer buffer;
  WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
  EXPECT_EQ(p.Answers().size(), 4u);
  EXPECT_EQ(p.Waiting(), static_cast<int>(2 * w.size()));
}

// A look at the socket (the link check) sees several PDUs at once; the reader
// then takes them without looking again, whole and in order, leaves a PDU
// still in transit for later, and never takes what it saw for a connection
// whose socket number was given to another since.
TEST(CorvaleReadLoop, WhatALookSawIsReadWholeAndNeverOnAnotherConnection) {
  Pair p;
  const auto first = HeaderOnlyPdu(cmd::enquire_link, 0, 1);
  std::vector<uint8_t> sent(first.begin(), first.end());
  const auto header = HeaderOnlyPdu(0x00000777, 0, 2);  // a longer one: refused with generic_nack
  std::vector<uint8_t> unknown(header.begin(), header.end());
  unknown.resize(24, 0x41);
  StoreU32(unknown.data(), 24);
  sent.insert(sent.end(), unknown.begin(), unknown.end());
  auto third = HeaderOnlyPdu(cmd::enquire_link, 0, 3);
  sent.insert(sent.end(), third.begin(), third.end());
  p.Send(std::span<const uint8_t>(sent).first(sent.size() - 14));  // the third's first two octets only
  EXPECT_EQ(CheckLinkStatus(p.ours), 1);
  PduBuffer buffer;
  WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
  auto answers = p.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].commandId, cmd::enquire_link_resp);
  EXPECT_EQ(answers[0].sequence, 1u);
  EXPECT_EQ(answers[1].commandId, cmd::generic_nack);
  EXPECT_EQ(answers[1].sequence, 2u);
  EXPECT_EQ(p.Waiting(), 2);
  p.Send(std::span<const uint8_t>(sent).last(14));
  WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
  answers = p.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].sequence, 3u);

  // Seen and left unread, then the number stands for another connection.
  p.Send(HeaderOnlyPdu(cmd::enquire_link, 0, 7));
  EXPECT_EQ(CheckLinkStatus(p.ours), 1);
  Pair next;
  StoreU32(unknown.data() + 12, 8);
  next.Send(unknown);
  ASSERT_EQ(::dup2(next.ours, p.ours), p.ours);
  WaitForResponseSMPP(p.ours, nullptr, nullptr, std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
  answers = next.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].commandId, cmd::generic_nack);
  EXPECT_EQ(answers[0].sequence, 8u);
  EXPECT_EQ(next.Waiting(), 0);
}

// A handle the caller already gave up (-1) must read as a dead link at once:
// poll would skip it and call the link quiet, hence alive, and a wait would
// sleep out its whole time without telling the caller of the socket error.
TEST(CorvaleReadLoop, InvalidSocketIsADeadLink) {
  EXPECT_EQ(CheckLinkStatus(-1), 0);
  PduBuffer buffer;
  int socketError = 0;
  EXPECT_EQ(WaitForResponseSMPP(-1, nullptr, "LinkA", Awaited{cmd::enquire_link, 7}, buffer, 30, ClientMode(),
                                nullptr, &socketError),
            0);
  EXPECT_EQ(socketError, 1);
  EXPECT_EQ(EnquireLink(-1, nullptr, "LinkA"), SMPP_ERR_SEND);
  EXPECT_EQ(Unbind(-1, nullptr, "LinkA"), SMPP_ERR_SEND);
}

// ---- Bounded random input over the decoders ------------------------------------------------
TEST(CorvaleFuzz, ReaderTlvsAndOptionDecoderStayInBounds) {
  std::mt19937 random(777);
  for (int round = 0; round < 20000; ++round) {
    // Each buffer is exactly its own size, so ASan sees any read past it.
    std::vector<uint8_t> pdu(random() % 300);
    for (auto& b : pdu) b = static_cast<uint8_t>(random() % 4 == 0 ? random() % 3 : random());
    if (round % 3 == 0 && pdu.size() > 20) {
      for (int i = 16; i < 20; ++i) pdu[i] = static_cast<uint8_t>(random() % 2 ? 0x14 : 0x05);
    }
    if (round % 2 == 0 && pdu.size() >= 4) StoreU32(pdu.data(), static_cast<uint32_t>(pdu.size()));
    SubmitSmBody s;
    DataSmBody d;
    BindBody b;
    std::string parms;
    for (const OptionalParameters* tlvs : {Unpack(pdu, s) ? &s.tlvs : nullptr, Unpack(pdu, d) ? &d.tlvs : nullptr}) {
      if (tlvs == nullptr) continue;
      for (const Tlv& t : tlvs->items) {
        DecodeSMPPOption(t.tag, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.value.data()), t.value.size()),
                         parms);
        (void)tlvs->Integer(t.tag);
      }
    }
    (void)Unpack(pdu, b);
    EXPECT_LE(parms.size(), kExtraParmsMax);
  }
}

// ---- Submission building and delivery decoding ------------------------------------
TEST(CorvaleContent, AddressingCodingAndHeaderAnalysis) {
  struct Addr {
    const char* sender;
    const char* recipient;
    int ton, npi, destTon;
    const char* source;
  };
  const Addr addrs[] = {
      {"+447700900123", "447700900456", 1, 1, 0, "447700900123"},
      {"12345", "+4477", 3, 0, 1, "12345"},
      {"123456", "4477", 0, 1, 0, "123456"},
      {"Info", "4477", 5, 0, 0, "Info"},
      {"", "4477", 0, 0, 0, ""},
  };
  for (const Addr& a : addrs) {
    Addressing r = ChooseAddressing(a.sender, a.recipient, kNotConfigured, kNotConfigured, kNotConfigured,
                                    kNotConfigured, 5);
    EXPECT_EQ(r.sourceTon, a.ton) << a.sender;
    EXPECT_EQ(r.sourceNpi, a.npi) << a.sender;
    EXPECT_EQ(r.destTon, a.destTon) << a.recipient;
    EXPECT_EQ(r.destNpi, 1);
    EXPECT_EQ(r.source, a.source);
  }
  EXPECT_EQ(OutgoingDcs(0x11, nullptr), 0xF1);
  EXPECT_EQ(OutgoingDcs(0x19, nullptr), 0x08);
  EXPECT_EQ(OutgoingDcs(0x04, nullptr), 0x04);

  UdhAnalysis u = AnalyseUdh("0B0504158200000003A70302");
  EXPECT_TRUE(u.portFound);
  EXPECT_EQ(u.destinationPort, 0x1582u);
  EXPECT_EQ(u.originatorPort, 0u);
  EXPECT_EQ(u.reference, 0xA7u);
  EXPECT_EQ(u.total, 3u);
  EXPECT_EQ(u.sequence, 2u);
  EXPECT_FALSE(u.otherElements);
  EXPECT_EQ(u.remainingHex, "");
  UdhAnalysis other = AnalyseUdh("0B0504158200000A03000102");
  EXPECT_TRUE(other.otherElements);
  EXPECT_EQ(other.remainingHex, "050A03000102");
  EXPECT_FALSE(AnalyseUdh("0705041582").portFound);  // length octet does not match
  EXPECT_EQ(AnalyseUdh("06080412340302").reference, 0x1234u);
}

TEST(CorvaleContent, AmbiguousPackedLengthGetsASpace) {
  OutgoingMessage m;
  m.section = "LinkC";
  m.sender = "Info";
  m.recipient = "4477";
  m.data = "41414141414100";  // 7 octets of packed data ending in 0: an 8th "@" or padding?
  m.binary = true;
  BuiltPdu pdu = BuildOutgoingPdu(-1, m, 7, BuildFor::Submit);
  ASSERT_TRUE(pdu.check) << pdu.check.reason;
  std::string hex = UpperHex(pdu.bytes);
  EXPECT_NE(hex.find("0741414141414140"), std::string::npos) << hex;
  EXPECT_EQ(pdu.commandId, cmd::submit_sm);
}

namespace {

struct Seen {
  std::string sender, recipient, udh, data, receipted, extra;
  int pid = -1, dcs = -1, flags = -1, binary = -1;
};
Seen g_seen;
int Remember(const char*, const char* sender, const char* recipient, int pid, int dcs, const char* udh,
             const char* data, int flags, int binary, const char* receipted, const char* extra) {
  g_seen = {sender, recipient, udh, data, receipted, extra, pid, dcs, flags, binary};
  return 1;
}

// A deliver_sm with the given coding, esm_class, short_message and TLVs.
std::vector<uint8_t> Deliver(uint8_t esm, uint8_t dcs, std::string shortMessage, std::vector<uint8_t> tlvs,
                             bool strayNul = false, uint32_t sequence = 9) {
  PduWriter w(cmd::deliver_sm, 0, sequence);
  SubmitSmBody b;
  b.service_type = "";
  b.source_addr_ton = 1;
  b.source_addr = "447700900123";
  b.destination_addr = "1234";
  b.esm_class = esm;
  b.data_coding = dcs;
  b.short_message = std::move(shortMessage);
  Pack(w, b);
  if (strayNul) w.U8(0);
  w.Octets(tlvs);
  return w.Finish();
}

}  // namespace

TEST(CorvaleContent, DeliveryDecodingTable) {
  SetClientReceiveCallback(&Remember);
  struct Case {
    const char* name;
    std::vector<uint8_t> pdu;
    int dcs, binary;
    const char* udh;
    std::string data;
  };
  const std::string gsmText = "Hello";
  const std::vector<Case> cases = {
      {"plain GSM text", Deliver(0, 0, gsmText, {}), 0, 0, "", "Hello"},
      {"IA5 arrives as 0", Deliver(0, 1, gsmText, {}), 0, 0, "", "Hello"},
      {"8-bit arrives as 4, hexadecimal", Deliver(0, 2, "\x01\x02", {}), 4, 1, "", "0102"},
      {"UDH and GSM text: packed after the header", Deliver(0x40, 0, std::string("\x05\x00\x03\x07\x02\x01", 6) + gsmText, {}),
       0, 1, "050003070201", sms_segments::PackAfterHeader(gsmText, 6)},
      {"ports as TLVs build a header", Deliver(0, 0, gsmText, {0x02, 0x0B, 0, 2, 0x0B, 0x84, 0x02, 0x0A, 0, 2, 0x23, 0xF0}),
       0, 1, "0605040B8423F0", sms_segments::PackAfterHeader(gsmText, 7)},
      {"stray NUL before the TLVs", Deliver(0, 0, gsmText, {0x02, 0x0B, 0, 2, 0x0B, 0x84}, true), 0, 1,
       "0605040B840000", sms_segments::PackAfterHeader(gsmText, 7)},
      {"8-bit receipt text is a text receipt", Deliver(0, 4, "id:55 sub:001 dlvrd:001 stat:DELIVRD", {}), 0, 0, "",
       "id:55 sub:001 dlvrd:001 stat:DELIVRD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = {};
    EXPECT_TRUE(DecodeDelivery("LinkC", c.pdu));
    EXPECT_EQ(g_seen.sender, "+447700900123");
    EXPECT_EQ(g_seen.dcs, c.dcs);
    EXPECT_EQ(g_seen.binary, c.binary);
    EXPECT_EQ(g_seen.udh, c.udh);
    EXPECT_EQ(g_seen.data, c.data);
  }
  EXPECT_EQ(g_seen.flags, 0x04);
  EXPECT_EQ(g_seen.receipted, "55");
  // A PDU cut anywhere is refused and reaches nobody.
  std::vector<uint8_t> full = Deliver(0x40, 0, std::string("\x05\x00\x03\x07\x02\x01", 6) + gsmText, {0x04, 0x24, 0, 1, 'x'});
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    g_seen = {};
    EXPECT_FALSE(DecodeDelivery("LinkC", cut)) << n;
    EXPECT_EQ(g_seen.flags, -1) << n;
  }
  SetClientReceiveCallback(nullptr);
}

// The link's character set decides data_coding and the octets of the text.
TEST(CorvaleContent, CharacterSetsTruncationAndReceiptSettings) {
  const std::string segmentUdh = "050003A70302";
  struct Case {
    const char* name;
    OutgoingMessage message;
    BuildFor mode;
    int dataCoding;
    std::string shortMessage;  // short_message, or message_payload when payload is set
    bool payload;
    int esmClass;
    int registeredDelivery;
  };
  OutgoingMessage asked = Text("Receipts", "x");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltPdu built = BuildOutgoingPdu(-1, c.message, 5, c.mode);
    ASSERT_TRUE(built.check) << built.check.reason;
    Parsed p = Parse(built.bytes);
    EXPECT_EQ(p.header.length, built.bytes.size());
    EXPECT_EQ(p.body.data_coding, c.dataCoding);
    EXPECT_EQ(p.body.esm_class, c.esmClass);
    EXPECT_EQ(p.body.registered_delivery, c.registeredDelivery);
    EXPECT_EQ(built.registeredDelivery, c.registeredDelivery);
    if (c.payload) {
      EXPECT_EQ(p.body.short_message, "");
      EXPECT_EQ(p.tlvs[tag::message_payload], c.shortMessage);
    } else {
      EXPECT_EQ(p.body.short_message, c.shortMessage);
      EXPECT_EQ(p.tlvs.count(tag::message_payload), 0u);
    }
  }
}

namespace {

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

TEST(CorvaleContent, ReceiptsCarriedByTlvsGetAReceiptText) {
  SetClientReceiveCallback(&Remember);
  struct Case {
    uint8_t state;
    int flags;
    const char* ending;
    int dlvrd;
  };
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
    EXPECT_EQ(g_seen.extra, "ResolveReceiptID=Yes");
    const std::string head = FormatText("id:77 sub:001 dlvrd:%03d submit date:0000000000 done date:", c.dlvrd);
    EXPECT_EQ(g_seen.data.rfind(head, 0), 0u) << g_seen.data;
    // done date: ten digits, then the state.
    ASSERT_EQ(g_seen.data.size(), head.size() + 10 + std::strlen(c.ending));
    EXPECT_EQ(g_seen.data.substr(head.size() + 10), c.ending);
  }

  // An id the store knows: our id, the swapped addresses, the submit date kept.
  ASSERT_EQ(SMSCMessageIdAdd("Plain", "S-9", "LOCAL9", "bob", "Info", "+4477"), 1);
  char stamp[32] = "";
  ASSERT_EQ(SMSCMessageIdGet2("Plain", "S-9", std::array<char, 256>{}.data(), std::array<char, 256>{}.data(),
                              std::array<char, 256>{}.data(), std::array<char, 256>{}.data(), stamp),
            1);
  g_seen = {};
  DecodeDelivery("Plain", DataSmReceipt(2, "S-9"));
  EXPECT_EQ(g_seen.receipted, "LOCAL9");
  EXPECT_EQ(g_seen.sender, "+4477");
  EXPECT_EQ(g_seen.recipient, "Info");
  EXPECT_EQ(g_seen.extra, "RouteToLocalUser=bob; ReceiptMsgIdOrig=S-9");
  const std::string submitDate = std::string(stamp).substr(2, 10);  // yymmddhhmm
  EXPECT_EQ(g_seen.data.rfind("id:LOCAL9 sub:001 dlvrd:001 submit date:" + submitDate + " done date:", 0), 0u)
      << g_seen.data;
  SetClientReceiveCallback(nullptr);
}

TEST(CorvaleContent, LongDeliveredTextIsCutOnACharacterBoundary) {
  SetClientReceiveCallback(&Remember);
  // 3000 Latin-1 euro signs: 9000 octets of UTF-8, more than the callback's 8191.
  PduWriter w(cmd::deliver_sm, 0, 5);
  SubmitSmBody b;
  b.source_addr = "4477";
  b.destination_addr = "Info";
  b.data_coding = 3;
  b.tlvs.Add(tag::message_payload, std::string(3000, '\x80'));
  Pack(w, b);
  g_seen = {};
  DecodeDelivery("Plain", w.Finish());
  EXPECT_EQ(g_seen.dcs, 0);
  EXPECT_EQ(g_seen.binary, 0);
  EXPECT_EQ(g_seen.data.size(), 8190u);
  EXPECT_EQ(g_seen.data.substr(g_seen.data.size() - 3), "\xE2\x82\xAC");
  SetClientReceiveCallback(nullptr);
}

// ---- Answers ready after their flush ------------------------------------------------------
namespace {

int g_flushToken = 0;
void* TakeSomething() { return &g_flushToken; }
int DurableAtOnce(void*) { return 0; }

// A socket pair whose link has a windowed submission outstanding (with
// window) and a delivery read by a poll whose flush is done: its answer is
// ready, and no poll has sent it yet.
struct ReadyAnswer {
  SocketPair p;
  SMPPSubmitAsyncJob job{};
  explicit ReadyAnswer(bool window) {
    if (window) {
      job.socket = p.ours;
      job.sequence = 3;
      job.timeout = 600;
      job.submitTime = static_cast<int64_t>(std::time(nullptr));
      AppendOutstandingJob(&job);
    }
    p.Send(Deliver(0, 0, "receipt", {}));
    Poll();
    // Stored aside first, then held for its flush.
    auto waiting = [this] { return DeliveriesPending(p.ours) || AnswersHeld(p.ours); };
    for (int i = 0; i < 2000 && waiting(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Poll();
    }
    EXPECT_FALSE(waiting());
  }
  ~ReadyAnswer() { FailOutstandingSubmits(p.ours); }
  void Poll() {
    PduBuffer buffer;
    WaitForResponseSMPP(p.ours, nullptr, "LinkC", std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
  }
};

}  // namespace

// An answer the SMSC does not answer, sent alone, holds the link's next
// submission under Nagle's algorithm until the SMSC's delayed
// acknowledgement. While the link submits, a ready answer rides with the next
// PDU sent, and goes alone only when none follows soon or the caller waits
// for the peer; a connection gone takes none of it.
TEST(CorvaleReadLoop, ReadyAnswersRideWithTheNextRequest) {
  SetClientReceiveCallback(&Remember);
  SetFlushCallbacks(&TakeSomething, &DurableAtOnce);
  const auto request = HeaderOnlyPdu(cmd::enquire_link, 0, 11);
  PduBuffer buffer;
  {
    SCOPED_TRACE("a link that submits: the next request carries it, first");
    ReadyAnswer r(true);
    EXPECT_TRUE(r.p.Received().empty()) << "sent alone by the poll that found it ready";
    ASSERT_EQ(SendData(r.p.ours, nullptr, request), static_cast<int>(request.size()));
    auto answers = r.p.Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].commandId, cmd::deliver_sm_resp);
    EXPECT_EQ(answers[0].sequence, 9u);
    EXPECT_EQ(answers[1].commandId, cmd::enquire_link);
  }
  {
    SCOPED_TRACE("a link that submits: later polls send it alone");
    ReadyAnswer r(true);
    std::vector<PduHeader> answers;
    for (int i = 0; i < 2000 && answers.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      r.Poll();
      answers = r.p.Answers();
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].commandId, cmd::deliver_sm_resp);
  }
  {
    SCOPED_TRACE("a link that submits: a wait for the peer sends it at once");
    ReadyAnswer r(true);
    r.p.Send(HeaderOnlyPdu(cmd::enquire_link_resp, 0, 11));
    EXPECT_EQ(WaitForResponseSMPP(r.p.ours, nullptr, "LinkC", Awaited{cmd::enquire_link, 11}, buffer, 5, ClientMode(),
                                  nullptr, nullptr),
              1);
    auto answers = r.p.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].commandId, cmd::deliver_sm_resp);
  }
  {
    SCOPED_TRACE("a link that does not submit: the poll sends it");
    ReadyAnswer r(false);
    auto answers = r.p.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].commandId, cmd::deliver_sm_resp);
  }
  {
    SCOPED_TRACE("a connection closed since takes none of it");
    auto old = std::make_unique<ReadyAnswer>(true);
    const int number = old->p.ours;
    old.reset();
    SocketPair now;
    const bool reused = now.ours == number;  // else given the old number below: a new connection
    if (!reused) {
      ASSERT_EQ(::dup2(now.ours, number), number);
    }
    ASSERT_EQ(SendData(number, nullptr, request), static_cast<int>(request.size()));
    if (!reused) ::close(number);
    auto answers = now.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].commandId, cmd::enquire_link);
  }
  SetFlushCallbacks(nullptr, nullptr);
  SetClientReceiveCallback(nullptr);
}

namespace {

// A receive callback that notes each text and holds its caller until let go.
std::mutex g_gateLock;
std::condition_variable g_gateChanged;
bool g_gateOpen = true;
std::vector<std::string> g_stored;

int Gated(const char*, const char*, const char*, int, int, const char*, const char* data, int, int, const char*,
          const char*) {
  std::unique_lock<std::mutex> lock(g_gateLock);
  g_stored.push_back(data);
  g_gateChanged.notify_all();
  // Bounded, so that a reader that stores deliveries itself fails the test rather than hangs.
  g_gateChanged.wait_for(lock, std::chrono::seconds(5), [] { return g_gateOpen; });
  return 1;
}

void SetGate(bool open) {
  std::lock_guard<std::mutex> lock(g_gateLock);
  g_gateOpen = open;
  g_gateChanged.notify_all();
}

}  // namespace

// Storing a delivery (a receipt, most often) holds up neither the link's
// submissions nor its reading: the answer to a submission read behind a run
// of deliveries (more than a flush batch) completes it while the first is
// still being stored. The deliveries reach the gateway in the order they
// came, and an unbind is answered only after them.
TEST(CorvaleReadLoop, SubmissionsCompleteWhileDeliveriesAreStored) {
  SetClientReceiveCallback(&Gated);
  SetFlushCallbacks(&TakeSomething, &DurableAtOnce);
  g_stored.clear();
  SetGate(false);
  SocketPair p;
  SMPPSubmitAsyncJob job{};
  job.socket = p.ours;
  job.sequence = 3;
  job.timeout = 600;
  job.submitTime = static_cast<int64_t>(std::time(nullptr));
  AppendOutstandingJob(&job);
  constexpr uint32_t kRun = 300;
  std::vector<std::string> texts;
  std::vector<std::pair<uint32_t, uint32_t>> expectedAnswers;
  std::vector<uint8_t> run;  // one write: as many small ones would fill the socket's buffer
  for (uint32_t i = 0; i < kRun; ++i) {
    texts.push_back(i == 0 ? "first" : "delivery " + std::to_string(i));
    expectedAnswers.emplace_back(cmd::deliver_sm_resp, 21 + i);
    const std::vector<uint8_t> pdu = Deliver(0, 0, texts.back(), {}, false, 21 + i);
    run.insert(run.end(), pdu.begin(), pdu.end());
  }
  expectedAnswers.emplace_back(cmd::unbind_resp, 1000);
  const std::vector<uint8_t> response = MessageIdResponse(cmd::submit_sm_resp, 0, 3, "smsc-3");
  run.insert(run.end(), response.begin(), response.end());
  p.Send(run);

  PduBuffer buffer;
  auto done = [&] { return std::atomic_ref<int32_t>(job.done).load() == 1; };
  for (int i = 0; i < 2000 && (!done() || p.Waiting() > 0); ++i) {
    WaitForResponseSMPP(p.ours, nullptr, "LinkC", std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done()) << "the submission waited for the deliveries to be stored";
  EXPECT_EQ(job.status, 0);
  {
    std::unique_lock<std::mutex> lock(g_gateLock);
    EXPECT_TRUE(g_gateChanged.wait_for(lock, std::chrono::seconds(10), [] { return !g_stored.empty(); }));
    EXPECT_EQ(g_stored, std::vector<std::string>{"first"});
  }
  EXPECT_TRUE(p.Answers().empty()) << "a delivery was answered before it was stored";

  p.Send(HeaderOnlyPdu(cmd::unbind, 0, 1000));
  std::thread reader([&] {
    WaitForResponseSMPP(p.ours, nullptr, "LinkC", std::nullopt, buffer, 5, ClientMode(), nullptr, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most often the unbind is read meanwhile
  SetGate(true);
  reader.join();
  EXPECT_EQ(g_stored, texts);
  std::vector<std::pair<uint32_t, uint32_t>> answers;
  for (const PduHeader& h : p.Answers()) answers.emplace_back(h.commandId, h.sequence);
  EXPECT_EQ(answers, expectedAnswers);
  SetFlushCallbacks(nullptr, nullptr);
  SetClientReceiveCallback(nullptr);
}

// A peer that sends deliveries without waiting for their answers gets them
// read only up to a bound while they wait to be stored: the reader stops
// taking them off the socket there, and goes on once they are stored.
TEST(CorvaleReadLoop, DeliveriesWaitingToBeStoredAreBounded) {
  SetClientReceiveCallback(&Gated);
  SetFlushCallbacks(&TakeSomething, &DurableAtOnce);
  g_stored.clear();
  SetGate(false);
  SocketPair p;
  std::vector<uint8_t> payload = {0x04, 0x24, 0x0B, 0xB8};  // message_payload, 3000 octets
  payload.resize(payload.size() + 3000, 'x');
  const std::vector<uint8_t> large = Deliver(0, 4, "", payload, false, 50);
  constexpr int kLarge = 600;  // some 1.8 MB
  std::atomic<size_t> written{0};
  const std::vector<uint8_t> first = Deliver(0, 0, "first", {}, false, 49);
  std::thread writer([&] {
    p.Send(first);
    written += first.size();
    for (int i = 0; i < kLarge; ++i) {
      p.Send(large);
      written += large.size();
    }
  });
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    PduBuffer buffer;
    while (!stop) {
      WaitForResponseSMPP(p.ours, nullptr, "LinkC", std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Both ends stall once the bound is reached: the writer on a full socket.
  size_t last = 0;
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (written == last && p.Waiting() > 0) break;
    last = written;
  }
  const size_t taken = written - static_cast<size_t>(p.Waiting());
  EXPECT_LT(written.load(), first.size() + kLarge * large.size()) << "the reader took every delivery off the socket";
  // 1 MiB queued, and on top the few read with the first, which wait with it.
  EXPECT_LE(taken, (size_t{1} << 20) + 16 * large.size());
  SetGate(true);
  writer.join();
  // Every answer is a 17-octet deliver_sm_resp.
  const size_t expected = (kLarge + 1) * (kPduHeaderSize + 1);
  size_t answered = 0;
  for (int i = 0; i < 2000 && answered < expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answered += p.Received().size();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(answered, expected);
  EXPECT_EQ(p.Waiting(), 0);
  SetFlushCallbacks(nullptr, nullptr);
  SetClientReceiveCallback(nullptr);
}

// A socket number is reused as soon as its connection closes: a delivery on
// the new connection is answered there, while the thread that stored the old
// one's is still about.
TEST(CorvaleReadLoop, ADeliveryOnASocketNumberReusedIsAnswered) {
  SetClientReceiveCallback(&Remember);
  SetFlushCallbacks(&TakeSomething, &DurableAtOnce);
  PduBuffer buffer;
  int number = -1;
  {
    SocketPair first;
    number = first.ours;
    first.Send(Deliver(0, 0, "one", {}));
    WaitForResponseSMPP(first.ours, nullptr, "LinkC", std::nullopt, buffer, 1, ClientMode(), nullptr, nullptr);
    ASSERT_EQ(first.Answers().size(), 1u);
  }
  SocketPair second;
  if (second.ours != number) {
    ASSERT_EQ(::dup2(second.ours, number), number);
  }
  second.Send(Deliver(0, 0, "two", {}));
  WaitForResponseSMPP(number, nullptr, "LinkC", std::nullopt, buffer, 1, ClientMode(), nullptr, nullptr);
  if (second.ours != number) ::close(number);
  auto answers = second.Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].commandId, cmd::deliver_sm_resp);
  EXPECT_EQ(answers[0].sequence, 9u);
  SetFlushCallbacks(nullptr, nullptr);
  SetClientReceiveCallback(nullptr);
}

// ---- The window ---------------------------------------------------------------------------
TEST(CorvaleSubmitWindow, AnsweredJobFirstThenTheOverdueOneBySweep) {
  constexpr int kSocket = 1000, kSameSlot = 1000 + 256;
  SMPPSubmitAsyncJob older{}, newer{}, other{};
  older.socket = newer.socket = kSocket;
  other.socket = kSameSlot;
  older.sequence = 1;
  newer.sequence = 2;
  other.sequence = 2;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  older.submitTime = now - 10;
  older.timeout = 1;
  newer.submitTime = other.submitTime = now;
  newer.timeout = other.timeout = 600;
  for (SMPPSubmitAsyncJob* job : {&older, &other, &newer}) AppendOutstandingJob(job);

  std::vector<uint8_t> response = MessageIdResponse(cmd::submit_sm_resp, 0, 2, "B-2");
  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, response), 1);
  EXPECT_EQ(newer.done, 1);
  EXPECT_STREQ(newer.messageId, "B-2");
  EXPECT_EQ(other.done, 0);  // same number, other socket of the slot
  EXPECT_EQ(older.done, 0);  // a response completes only the job it answers

  std::atomic_ref<int32_t>(other.cancel).store(1);
  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, {}), 1);
  EXPECT_EQ(older.done, 1);
  EXPECT_EQ(older.status, SMPP_ERR_TIMEOUT);
  EXPECT_EQ(other.done, 1);  // cancellation does not look at the socket
  EXPECT_EQ(other.status, SMPP_ERR_TIMEOUT);
  EXPECT_EQ(OutstandingSubmits(kSocket) + OutstandingSubmits(kSameSlot), 0);
}

// A generic_nack answering a windowed submit completes that job with the nack's
// status (and never as sent, even when the nack carries no status).
TEST(CorvaleSubmitWindow, GenericNackCompletesTheJobItAnswers) {
  constexpr int kSocket = 1001;
  SMPPSubmitAsyncJob refused{}, silent{};
  refused.socket = silent.socket = kSocket;
  refused.sequence = 7;
  silent.sequence = 8;
  refused.submitTime = silent.submitTime = static_cast<int64_t>(std::time(nullptr));
  refused.timeout = silent.timeout = 600;
  AppendOutstandingJob(&refused);
  AppendOutstandingJob(&silent);

  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, HeaderOnlyPdu(cmd::generic_nack, 0x03, 7)), 1);
  EXPECT_EQ(refused.done, 1);
  EXPECT_EQ(refused.status, 0x03);
  EXPECT_STREQ(refused.messageId, "");
  EXPECT_EQ(CheckSmppSubmitAsyncQ(kSocket, HeaderOnlyPdu(cmd::generic_nack, 0, 8)), 1);
  EXPECT_EQ(silent.done, 1);
  EXPECT_EQ(silent.status, 0x08);
  EXPECT_EQ(OutstandingSubmits(kSocket), 0);
}

TEST(CorvaleTrace, BindPasswordsNeverReachThePduDump) {
  // A PDU of command id with the body's octets.
  const auto pdu = [](uint32_t command, const std::string& body) {
    std::vector<uint8_t> p(16, 0);
    const uint32_t length = static_cast<uint32_t>(16 + body.size());
    for (int i = 0; i < 4; ++i) {
      p[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
      p[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(command >> (24 - 8 * i));
    }
    p.insert(p.end(), body.begin(), body.end());
    return p;
  };
  const std::string bind("gw\0s3cret\0\x34", 11);
  struct Case {
    const char* what;
    uint32_t command;
    std::string body, shown;
  } cases[] = {
      {"bind_transmitter", 0x02, bind, std::string("gw\0******\0\x34", 11)},
      {"bind_receiver", 0x01, bind, std::string("gw\0******\0\x34", 11)},
      {"bind_transceiver", 0x09, bind, std::string("gw\0******\0\x34", 11)},
      {"outbind", 0x0B, bind, std::string("gw\0******\0\x34", 11)},
      {"cut after the password's start", 0x09, std::string("gw\0s3c", 6), std::string("gw\0***", 6)},
      {"a bind's answer", 0x80000009, std::string("gw\0", 3), std::string("gw\0", 3)},
      {"submit_sm", 0x04, bind, bind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> given = pdu(c.command, c.body);
    const std::vector<uint8_t> shown = PduForTrace(given);
    EXPECT_EQ(std::string(shown.begin() + 16, shown.end()), c.shown);
    EXPECT_TRUE(std::equal(given.begin(), given.begin() + 16, shown.begin()));  // the header as it was
  }
}
