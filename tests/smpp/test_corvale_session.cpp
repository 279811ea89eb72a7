// Corvale's client session against an independent SMSC (node-smpp, run as a
// child process by tests/smpp/smsc_peer.js). The library is loaded by name
// with dlopen and used through smpp/corvale.h only, as the gateway does; the
// bytes it puts on the wire are checked as node-smpp decoded them.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "outside/halvec/halvec.h"
#include "tests/smpp/corvale_peer_support.h"
#include "tests/test_support/peers.h"

namespace fs = std::filesystem;
using namespace corvale_test;

// [SMPP] gives TON 2, NPI 8 and range ^44; LinkA sets its own three; LinkB sets only the timeout,
// and the section-rules test reads the fallbacks from it.
std::string corvale_test::CorvaleTestIni() {
  return "[SMPP]\nBindTON=2\nBindNPI=8\nAddressRange=^44\nCommandTimeout=5\n\n"
         "[LinkA]\nBindTON=1\nBindNPI=1\nAddressRange=^1234\nCommandTimeout=5\n\n"
         "[LinkB]\nCommandTimeout=5\n";
}

namespace {

// The TLS test's SSL.INI, and a debug log from an earlier run that turning
// debug mode on must keep as SMPPDEBUG.BAK.
void PrepareDataFolder(const std::string& data) {
  // VerifyPeer=No is set for the TLS test's self-signed certificate.
  std::ofstream(data + "SSL.INI") << "[SSL]\nVerifyPeer=No\n";
  std::ofstream(data + "Logs/SMPPDEBUG.LOG") << "a line from an earlier run\n";
}
// The bool exists only for its initialiser, which installs PrepareDataFolder before any test runs.
[[maybe_unused]] const bool kDataFolderHook = (g_prepareDataFolder = &PrepareDataFolder, true);

// The node SMSC (tests/smpp/smsc_peer.js).
class NodeSmsc : public NodePeer {
 public:
  explicit NodeSmsc(std::vector<std::string> options) : NodePeer("smsc_peer.js", std::move(options)) {}
};

int g_deliveries = 0;
// Receive callback that only counts deliveries and returns 0 for each.
int CountDelivery(const char*, const char*, const char*, int, int, const char*, const char*, int, int, const char*,
                  const char*) {
  ++g_deliveries;
  return 0;
}

// Checks what the chatty SMSC saw while the client waited for its bind_resp.
void ExpectHousekeepingAnswered(NodeSmsc& smsc, bool withCallback) {
  // Each search starts after a Rewind, so the three checks do not depend on the order in which the
  // answers were logged.
  smsc.Rewind();
  EXPECT_TRUE(smsc.NextPdu("enquire_link_resp")) << "the SMSC's enquire_link was not answered";
  smsc.Rewind();
  // The chatty SMSC's unknown command uses sequence 0x7000; status 3 is SMPP's ESME_RINVCMDID.
  auto nack = smsc.Next([](const std::string& l) {
    return JsonField(l, "command") == "generic_nack" && JsonNumber(l, "sequence_number") == 0x7000;
  });
  ASSERT_TRUE(nack) << "the unknown command was not refused";
  EXPECT_EQ(JsonNumber(*nack, "command_status"), 3);
  smsc.Rewind();
  if (withCallback) {
    auto resp = smsc.NextPdu("deliver_sm_resp");
    ASSERT_TRUE(resp);
    EXPECT_EQ(JsonNumber(*resp, "command_status"), 0);
  } else {
    // Without a receive callback the SMSC's deliver_sm is refused with the same status, and any
    // sequence other than 0x7000 picks it out from the unknown-command nack.
    auto refused = smsc.Next([](const std::string& l) {
      return JsonField(l, "command") == "generic_nack" && JsonNumber(l, "sequence_number") != 0x7000;
    });
    ASSERT_TRUE(refused) << "a delivery without a receive callback must be refused";
    EXPECT_EQ(JsonNumber(*refused, "command_status"), 3);
  }
}

}  // namespace

TEST(CorvaleSession, ExportsEveryProcedure) {
  const CorvaleApi& api = Api();
// CORVALE_EXPORTS applies CHECK_ENTRY to every export, so each pointer in the Api table is
// checked; the required flag is not used here.
#define CHECK_ENTRY(name, required) EXPECT_NE(reinterpret_cast<void*>(api.name), nullptr) << #name;
  CORVALE_EXPORTS(CHECK_ENTRY)
#undef CHECK_ENTRY
}

TEST(CorvaleSession, BindsInEachModeAndAnswersTheSmscWhileWaiting) {
  struct Case {
    int command;
    int version;
    const char* name;
  };
  const Case cases[] = {
      {SMPP_BIND_RECEIVER, 0x34, "bind_receiver"},
      {SMPP_BIND_TRANSMITTER, 0x33, "bind_transmitter"},
      {SMPP_BIND_TRANSCEIVER, 0x34, "bind_transceiver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeSmsc smsc({"--chatty"});
    ASSERT_GT(smsc.port(), 0);
    Client client(smsc.port());
    ASSERT_TRUE(client.connected());
    // The section name LinkA picks the TON, NPI and address range the SMSC sees below.
    ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", c.version, c.command, "gateway", "secret", "VMA"), 0);

    auto bind = smsc.NextPdu(c.name);
    ASSERT_TRUE(bind);
    EXPECT_EQ(JsonNumber(*bind, "interface_version"), c.version);
    EXPECT_EQ(JsonNumber(*bind, "addr_ton"), 1);
    EXPECT_EQ(JsonNumber(*bind, "addr_npi"), 1);
    EXPECT_EQ(JsonField(*bind, "address_range"), "^1234");
    EXPECT_EQ(JsonField(*bind, "system_id"), "gateway");
    EXPECT_EQ(JsonField(*bind, "password"), "secret");
    EXPECT_EQ(JsonField(*bind, "system_type"), "VMA");
    EXPECT_EQ(JsonNumber(*bind, "sequence_number"), 1);
    // 16 header octets, three one-octet fields and four NULs make 23; the texts add gateway 7,
    // secret 6, VMA 3 and ^1234 5, so 44 in all.
    EXPECT_EQ(JsonNumber(*bind, "command_length"), 23 + 7 + 6 + 3 + 5);
    ExpectHousekeepingAnswered(smsc, false);

    // The SMSC sends its own enquire_link before it answers ours.
    EXPECT_EQ(Api().SMPPEnquireLink(client.fd(), nullptr, "LinkA", c.version), 0);
    auto enquire = smsc.NextPdu("enquire_link");
    ASSERT_TRUE(enquire);
    // The bind used sequence 1, so our enquire_link is 2.
    EXPECT_EQ(JsonNumber(*enquire, "sequence_number"), 2);

    EXPECT_EQ(Api().SMPPUnbind(client.fd(), nullptr, "LinkA", c.version), 0);
    EXPECT_TRUE(smsc.NextPdu("unbind"));
  }
}

TEST(CorvaleSession, DeliveryDuringBindIsAcknowledgedWhenACallbackIsRegistered) {
  // Setting the callback returns the one it replaces: null here, and CountDelivery when it is
  // cleared below.
  EXPECT_EQ(Api().SMPPSetReceiveMessageCallback(&CountDelivery), nullptr);
  NodeSmsc smsc({"--chatty"});
  Client client(smsc.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  ExpectHousekeepingAnswered(smsc, true);
  EXPECT_EQ(Api().SMPPSetReceiveMessageCallback(nullptr), &CountDelivery);
  EXPECT_EQ(Api().SMPPUnbind(client.fd(), nullptr, "LinkA", 0x34), 0);
}

TEST(CorvaleSession, SmscPasswordCheck) {
  NodeSmsc smsc({"--password", "right"});
  {
    // The first connection is closed at the end of this block, before the second connects.
    Client client(smsc.port());
    ASSERT_TRUE(client.connected());
    int status = Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSMITTER, "gw", "wrong", "");
    EXPECT_EQ(status, 0x0E);
    EXPECT_STREQ(Api().SMPPErrorText(status), "ERROR: Invalid Password - ESME_RINVPASWD (0x0E)");
  }
  Client client(smsc.port());
  EXPECT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSMITTER, "gw", "right", ""), 0);
  EXPECT_EQ(Api().SMPPUnbind(client.fd(), nullptr, "LinkA", 0x34), 0);
}

// Bind texts go out as configured, longer than SMPP 3.4's sizes too (many
// SMSCs take them); only a bind no PDU can hold stays here, and says so
// rather than pass for the SMSC's refusal.
TEST(CorvaleSession, BindTextsGoOutAtTheirLength) {
  // 20, 10 and 14 characters, each longer than SMPP 3.4 allows for these fields.
  const std::string systemId = "gateway-account-0001", password = "ten-chars!", systemType = "fourteen-chars";
  NodeSmsc smsc({"--password", password});
  {
    Client client(smsc.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, systemId.c_str(),
                             password.c_str(), systemType.c_str()),
              0);
    auto bind = smsc.NextPdu("bind_transceiver");
    ASSERT_TRUE(bind);
    EXPECT_EQ(JsonField(*bind, "system_id"), systemId);
    EXPECT_EQ(JsonField(*bind, "password"), password);
    EXPECT_EQ(JsonField(*bind, "system_type"), systemType);
    EXPECT_EQ(Api().SMPPUnbind(client.fd(), nullptr, "LinkA", 0x34), 0);
  }

  Client client(smsc.port());
  ASSERT_TRUE(client.connected());
  // A password of 4100 octets cannot fit any PDU the library builds, so the bind reports
  // SMPP_ERR_NOT_SENT, and its text carries no ESME_ name that could pass for an SMSC status.
  const std::string huge(4100, 'p');
  int status = Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSMITTER, "gw", huge.c_str(), "");
  EXPECT_EQ(status, SMPP_ERR_NOT_SENT);
  EXPECT_EQ(std::string(Api().SMPPErrorText(status)).find("ESME_"), std::string::npos);
  // Nothing went out: the next bind on the connection is the first the SMSC sees.
  EXPECT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSMITTER, "gw", password.c_str(), ""), 0);
  auto next = smsc.NextPdu("bind_transmitter");
  ASSERT_TRUE(next);
  EXPECT_EQ(JsonField(*next, "system_id"), "gw");
  EXPECT_EQ(Api().SMPPUnbind(client.fd(), nullptr, "LinkA", 0x34), 0);
}

TEST(CorvaleSession, BindSettingsFollowTheSectionRules) {
  struct Case {
    const char* section;
    long ton, npi;
    const char* range;
  };
  // No section: [SMPP]. LinkB has no bind keys: TON/NPI fall back to [SMPP],
  // the address range does not (it is read from the link's section only).
  const Case cases[] = {{nullptr, 2, 8, "^44"}, {"LinkB", 2, 8, ""}, {"LinkA", 1, 1, "^1234"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section ? c.section : "(none)");
    NodeSmsc smsc({});
    Client client(smsc.port());
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, c.section, 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
    auto bind = smsc.NextPdu("bind_transceiver");
    ASSERT_TRUE(bind);
    EXPECT_EQ(JsonNumber(*bind, "addr_ton"), c.ton);
    EXPECT_EQ(JsonNumber(*bind, "addr_npi"), c.npi);
    EXPECT_EQ(JsonField(*bind, "address_range"), c.range);
  }
}

// A second bind on the same socket starts again at sequence 1, even though the enquire_link in
// between used 2.
TEST(CorvaleSession, TwoBindsOnOneSocketRestartTheSequence) {
  NodeSmsc smsc({});
  Client client(smsc.port());
  ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  ASSERT_EQ(Api().SMPPEnquireLink(client.fd(), nullptr, "LinkA", 0x34), 0);
  ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  auto first = smsc.NextPdu("bind_transceiver");
  auto second = smsc.NextPdu("bind_transceiver");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(JsonNumber(*first, "sequence_number"), 1);
  EXPECT_EQ(JsonNumber(*second, "sequence_number"), 1);
}

// A generic_nack in answer to enquire_link comes back as SMPP_ERR_TIMEOUT, not as a command
// status.
TEST(CorvaleSession, EnquireLinkRefusedWithGenericNackIsATimeout) {
  NodeSmsc smsc({"--nack-enquire"});
  Client client(smsc.port());
  ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  EXPECT_EQ(Api().SMPPEnquireLink(client.fd(), nullptr, "LinkA", 0x34), SMPP_ERR_TIMEOUT);
}

TEST(CorvaleSession, UnbindFromTheSmscEndsTheSession) {
  NodeSmsc smsc({"--unbind-after", "100"});
  Client client(smsc.port());
  ASSERT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  int socketError = 0;
  // While this Yield runs, the SMSC's unbind arrives and is answered with unbind_resp; the link
  // then reads 0 and later sends fail with SMPP_ERR_SEND, while socketError stays 0.
  Api().SMPPYield(client.fd(), nullptr, "LinkA", 0x34, 3, &socketError);
  EXPECT_TRUE(smsc.NextPdu("unbind_resp"));
  EXPECT_EQ(socketError, 0);
  EXPECT_EQ(Api().SMPPCheckLinkStatus(client.fd(), nullptr, "LinkA"), 0);
  EXPECT_EQ(Api().SMPPEnquireLink(client.fd(), nullptr, "LinkA", 0x34), SMPP_ERR_SEND);
}

TEST(CorvaleSession, ConnectByNameAndFailures) {
  NodeSmsc smsc({});
  {
    Client byName(smsc.port(), "localhost#2");  // "#n" only numbers the connection
    EXPECT_TRUE(byName.connected());
  }
  // A port nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(probe);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(Api().SMPPConnect(fd, "", "127.0.0.1", ntohs(addr.sin_port)), SMPP_ERR_NO_CONNECTION);
  ::close(fd);
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Names under .invalid never resolve, so the failure comes from the lookup rather than from the
  // connect.
  EXPECT_EQ(Api().SMPPConnect(fd, "", "no-such-host.invalid", 2775), SMPP_ERR_NO_CONNECTION);
  ::close(fd);
}

TEST(CorvaleSession, BindOverTls) {
  std::string dir = Library().data;
  std::string key = dir + "smsc.key", cert = dir + "smsc.crt";
  // A self-signed key and certificate for CN=localhost, written to the data folder where the node
  // SMSC reads them.
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + key +
                        " -out " + cert + " >/dev/null 2>&1";
  TARSK_NEED_PEERS(peers::kOpenssl);
  ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
  std::string halvecPath = Env("TARSK_BIN") + "/libHalvec.so";
  void* halvec = ::dlopen(halvecPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(halvec, nullptr) << ::dlerror();
  // The casts take their types from the declarations in halvec.h, so the calls have the right
  // signatures.
  auto initSession = reinterpret_cast<decltype(&sslInitSession)>(::dlsym(halvec, "sslInitSession"));
  auto freeSession = reinterpret_cast<decltype(&sslFreeSession)>(::dlsym(halvec, "sslFreeSession"));
  ASSERT_TRUE(initSession && freeSession);

  NodeSmsc smsc({"--chatty", "--tls-key", key, "--tls-cert", cert});
  ASSERT_GT(smsc.port(), 0);
  Client client(smsc.port());
  ASSERT_TRUE(client.connected());
  char diagnostic[kHalvecDiagnosticSize] = "";
  HalvecSession session = initSession(client.fd(), diagnostic);
  ASSERT_NE(session, nullptr) << diagnostic;
  // Frees the session on every exit from the test, including an ASSERT that returns early.
  std::unique_ptr<void, decltype(freeSession)> sessionGuard(session, freeSession);
  EXPECT_EQ(Api().SMPPBind(client.fd(), session, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  auto bind = smsc.NextPdu("bind_transceiver");
  ASSERT_TRUE(bind);
  EXPECT_EQ(JsonNumber(*bind, "interface_version"), 0x34);
  ExpectHousekeepingAnswered(smsc, false);
  EXPECT_EQ(Api().SMPPEnquireLink(client.fd(), session, "LinkA", 0x34), 0);
  EXPECT_EQ(Api().SMPPUnbind(client.fd(), session, "LinkA", 0x34), 0);
}

TEST(CorvaleSession, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  };
  // Negative codes are the library's own, named SMPP statuses get their ESME_ name, 0x12 is
  // reserved, and unnamed ones print as eight hex digits.
  const Case cases[] = {
      {0, "Ok"},
      {-1, "ERROR: Unable to connect to server"},
      {-2, "ERROR: TCP/IP Error sending data to server"},
      {-3, "ERROR: Timeout waiting for response from server or lost connection"},
      {0x01, "ERROR: Message Length is invalid - ESME_RINVMSGLEN (0x01)"},
      {0x58, "ERROR: Throttling error (ESME has exceeded allowed message limits) - ESME_RTHROTTLED (0x58)"},
      {0x0F, "ERROR: Invalid username/system id - ESME_RINVSYSID (0x0F)"},
      {0x12, "ERROR: Reserved 0x12"},
      {0xC2, "ERROR: Invalid Parameter Length - ESME_RINVPARLEN (0xC2)"},
      {0xFE, "ERROR: Delivery Failure (used for data_sm_resp) - ESME_RDELIVERYFAILURE (0xFE)"},
      {0x09, "ERROR: SMS Provider Specific Error Code 0x00000009"},
      {0xFF, "ERROR: SMS Provider Specific Error Code 0x000000FF"},
      {0x400, "ERROR: SMS Provider Specific Error Code 0x00000400"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Api().SMPPErrorText(c.code), c.text) << c.code;
  // The formatted text belongs to the calling thread.
  const char* mine = Api().SMPPErrorText(0x10);
  // Another thread formats a different code; mine must keep its text, because each thread has its
  // own buffer.
  std::thread([] { Api().SMPPErrorText(0x11223344); }).join();
  EXPECT_STREQ(mine, "ERROR: SMS Provider Specific Error Code 0x00000010");
}

TEST(CorvaleSession, DebugModeWritesSmppDebugLog) {
  std::string logs = Library().data + "Logs/";
  // Turning debug mode on moves the earlier SMPPDEBUG.LOG to SMPPDEBUG.BAK; the client's block
  // ends before debug mode is turned off.
  EXPECT_EQ(Api().SMPPSetDebugMode(1), 1);
  NodeSmsc smsc({});
  {
    Client client(smsc.port());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(Api().SMPPBind(client.fd(), nullptr, "LinkA", 0x34, SMPP_BIND_TRANSCEIVER, "gw", "pw", ""), 0);
  }
  EXPECT_EQ(Api().SMPPSetDebugMode(0), 0);
  std::ifstream bak(logs + "SMPPDEBUG.BAK");
  std::string old((std::istreambuf_iterator<char>(bak)), {});
  EXPECT_NE(old.find("a line from an earlier run"), std::string::npos);
  std::ifstream log(logs + "SMPPDEBUG.LOG");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Connected to 127.0.0.1"), std::string::npos);
  EXPECT_NE(text.find("byte packet"), std::string::npos);
  // The library's lines carry no thread number: "hh:mm:ss:mmm tag:  text".
  std::string first = text.substr(0, text.find("\r\n"));
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{2}:\d{2}:\d{2}:\d{3} [A-Za-z0-9]+:  .*)"))) << first;
  EXPECT_EQ(fs::exists(logs + "SMSDEBUG.LOG"), false);
}

// Random PDUs (and random octets) from a peer must never crash the read loop
// or make it read outside its buffer (the library is built with ASan).
TEST(CorvaleSession, ReadLoopSurvivesRandomInput) {
  // A fixed seed makes every run send the same bytes, so a failure can be repeated.
  std::mt19937 random(12345);
  // Requests and responses SMPP defines, plus 0x12345678, which is not a command.
  const uint32_t commands[] = {0x00000004, 0x80000004, 0x00000005, 0x00000103, 0x80000103, 0x00000015,
                               0x00000006, 0x80000000, 0x00000009, 0x12345678, 0x80000009, 0x00000001};
  for (int round = 0; round < 400; ++round) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<uint8_t> bytes;
    int pdus = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < pdus; ++k) {
      // Every fifth round a length up to 5999, otherwise 16 to 315 octets.
      size_t length = round % 5 == 0 ? random() % 6000 : 16 + random() % 300;
      // At least four octets, so the length field always fits.
      std::vector<uint8_t> pdu(std::max<size_t>(length, 4));
      for (auto& b : pdu) b = static_cast<uint8_t>(random());
      uint32_t declared = static_cast<uint32_t>(length);
      // Every seventh round the declared length is random and unrelated to what is sent.
      if (round % 7 == 0) declared = static_cast<uint32_t>(random());
      uint32_t command = commands[random() % std::size(commands)];
      for (int i = 0; i < 4; ++i) pdu[i] = static_cast<uint8_t>(declared >> (24 - 8 * i));
      // The command id is written only where the PDU has room for it, since a length under 8
      // cannot hold it.
      for (int i = 0; i < 4 && 4 + i < static_cast<int>(pdu.size()); ++i) {
        pdu[4 + i] = static_cast<uint8_t>(command >> (24 - 8 * i));
      }
      // A PDU declared above 4096 octets is cut to 64, so for example a declared 5000 arrives with
      // only 64 octets behind it.
      if (length > 4096) pdu.resize(64);
      bytes.insert(bytes.end(), pdu.begin(), pdu.end());
    }
    ASSERT_EQ(::write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::shutdown(pair[1], SHUT_WR);  // a PDU cut short ends at once instead of waiting 15 s
    int socketError = 0;
    // Odd rounds run with a callback and even rounds without, so both the acknowledge and the
    // refuse paths read random input.
    SMPPReceiveMessageCallback cb = round % 2 ? &CountDelivery : nullptr;
    Api().SMPPSetReceiveMessageCallback(cb);
    // Three Yields with 0 each read whatever is still buffered after the earlier ones.
    for (int k = 0; k < 3; ++k) Api().SMPPYield(pair[0], nullptr, "LinkA", 0x34, 0, &socketError);
    Api().SMPPSetReceiveMessageCallback(nullptr);
    ::close(pair[0]);
    ::close(pair[1]);
  }
}
