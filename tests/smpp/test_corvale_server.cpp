// Corvale's server side against node-smpp as the client application
// (tests/smpp/esme_peer.js): a small server loop built here on the
// SMPPServer* exports, as the gateway's session thread uses them, takes the
// bind, the client's submissions and delivers to it.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "shared/queue/extra_parms.h"
#include "tests/smpp/corvale_peer_support.h"
#include "tests/test_support/loopback.h"

using namespace corvale_test;

// Gives this test binary its ini text: an [SMPP] section holding CommandTimeout=5 and no other
// key.
std::string corvale_test::CorvaleTestIni() { return "[SMPP]\nCommandTimeout=5\n\n"; }

namespace {

// Holds copies of one submission's callback arguments, so the test thread can still read them
// after the server thread has gone on; the eight strings come first, then the four ints, and the
// brace initialiser in ServerReceive must keep that order.
struct Received {
  std::string client, account, sender, recipient, udh, data, receiptedId, extra;
  int pid = 0, dcs = 0, flags = 0, binary = 0;
};
// Guards g_received and g_activity: the server thread appends through the callbacks while the test
// thread polls ReceivedCount and reads both vectors at the end.
std::mutex g_lock;
std::vector<Received> g_received;
std::vector<int> g_activity;

// Receive callback for client submissions: stores the submission, then writes "GW-n" into idOut, n
// being the count after the push, so the submit_sm that arrives first gets GW-1 and the data_sm
// second gets GW-2, the ids the test expects in their responses; it returns 0 for every
// submission.
int ServerReceive(const char* client, const char* account, const char* sender, const char* recipient, int pid,
                  int dcs, const char* udh, const char* data, int flags, int binary, const char* receiptedId,
                  char* idOut, int idSize, const char* extra) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_received.push_back({client, account, sender, recipient, udh, data, receiptedId, extra, pid, dcs, flags, binary});
  // idSize bounds the write, so an id longer than the caller's area is cut rather than overrun.
  std::snprintf(idOut, static_cast<size_t>(idSize), "GW-%zu", g_received.size());
  return 0;
}

// Activity callback: keeps only the kind of each reported PDU, in arrival order, and ignores the
// first argument; the test checks that the last kind recorded is 1.
void Activity(int, int kind) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_activity.push_back(kind);
}

// Lets ServeOne poll the submission count under the lock while the callback may be appending on
// another call.
size_t ReceivedCount() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_received.size();
}

// A listening socket on a free port of the loopback.
struct Listener {
  // The test passes port to the client after this constructor has run, so ListenLoopback must have
  // filled it in by then.
  Listener() { fd = test_support::ListenLoopback(port); }
  ~Listener() { ::close(fd); }
  // A negative result from AcceptWithin makes ServeOne return without serving anything.
  int Accept() { return test_support::AcceptWithin(fd, 10); }
  int fd;
  int port = 0;
};

// What the session thread saw and got back; the -99 defaults mark calls never made, so a step that
// was skipped fails the test's comparisons with 0 instead of passing.
struct SessionResult {
  int login = 0;
  char systemId[500] = "";
  char password[500] = "";
  int acceptSent = 0;
  int enquire = -99;
  int deliverText = -99;
  int deliverReceipt = -99;
};

// The session thread: wait for the bind, check the password, then yield to
// the client's submissions and deliver a text and a receipt to it.
void ServeOne(Listener& listener, const char* rightPassword, SessionResult& r) {
  int fd = listener.Accept();
  if (fd < 0) return;
  uint32_t sequence = 0;
  int command = 0, version = 0;
  // Up to ten waits, each with the 1 passed as the third argument, stopping as soon as a result
  // other than 0 comes back.
  for (int i = 0; i < 10 && r.login == 0; ++i) {
    r.login = Api().SMPPServerWaitForLogin(fd, nullptr, 1, r.systemId, sizeof r.systemId, r.password,
                                           sizeof r.password, &sequence, &command, &version);
  }
  // Only a bind with the expected password is accepted; a bind with a wrong one is rejected below,
  // and any other login result closes the socket without an answer.
  if (r.login == 1 && std::strcmp(r.password, rightPassword) == 0) {
    // The test expects 28 here, the length of the bind_resp: a 16-octet header, "QivSMS" with its
    // NUL (7) and the 5-octet sc_interface_version TLV.
    r.acceptSent = Api().SMPPServerAcceptLogin(fd, nullptr, sequence, command, version);
    // Keeps the session served until the callback has seen both the submit_sm and the data_sm,
    // checking every 50 ms for at most 100 rounds.
    for (int i = 0; i < 100 && ReceivedCount() < 2; ++i) {
      Api().SMPPServerYield(fd, nullptr, 0, "acct", nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.enquire = Api().SMPPServerEnquireLink(fd, nullptr, "acct");
    // Delivered as text with a "+" sender, which the client then sees as 447700900999 with TON 1;
    // the WAP service type in the extra items must not reach the client.
    r.deliverText = Api().SMPPServerSubmitMessage(fd, nullptr, "acct", "+447700900999", "447700900123", 0, 0, "",
                                                  "Reply text", 0, 0, "", nullptr, "ServiceType=WAP");
    // The receipt: flags 0x04|0x08 and receipted id GW-1 come back to the client as esm_class 4,
    // message_state 2 and receipted_message_id GW-1.
    r.deliverReceipt = Api().SMPPServerSubmitMessage(fd, nullptr, "acct", "5678", "+447700900123", 0, 0, "",
                                                     "id:GW-1 stat:DELIVRD", 0x04 | 0x08, 0, "GW-1", nullptr, "");
    int socketError = 0;
    // After the deliveries the session keeps yielding until the link status is no longer 1 or 50
    // rounds pass, so the client's unbind is read and answered before the socket closes.
    for (int i = 0; i < 50 && Api().SMPPCheckLinkStatus(fd, nullptr, nullptr) == 1; ++i) {
      Api().SMPPServerYield(fd, nullptr, 0, "acct", &socketError);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else if (r.login == 1) {
    // A reject returns 16, a header-only bind_resp, which the wrong-password test checks with
    // status 0x0D.
    r.acceptSent = Api().SMPPServerRejectLogin(fd, nullptr, sequence, command);
  }
  ::close(fd);
}

}  // namespace

TEST(CorvaleServer, ClientBindsSubmitsAndReceives) {
  // Registered before the server thread starts and cleared at the end of the test, so no later
  // test calls into these callbacks.
  Api().SMPPServerSetReceiveMessageCallback(&ServerReceive);
  Api().SMPPServerSetActivityCallback(&Activity);
  Listener listener;
  SessionResult result;
  // Texts longer than SMPP 3.4's 15 and 8 characters, as many clients use.
  const std::string systemId = "client-application-1", password = "ten-chars!";
  std::thread server([&] { ServeOne(listener, password.c_str(), result); });
  {
    // The client lives in this block and is gone before server.join() waits for the session
    // thread; "--deliveries 2" matches the two deliver_sm that ServeOne sends.
    NodePeer client("esme_peer.js", {"--port", std::to_string(listener.port), "--system-id", systemId, "--password",
                                     password, "--deliveries", "2"},
                    false);
    auto bind = client.NextEvent("bind_resp");
    ASSERT_TRUE(bind);
    EXPECT_EQ(JsonNumber(*bind, "command_status"), 0);
    EXPECT_EQ(JsonNumber(*bind, "command_length"), 28);  // with sc_interface_version for a 3.4 client
    EXPECT_EQ(JsonNumber(*bind, "sc_interface_version"), 0x34);
    // QivSMS is the server's own system_id in every bind_resp, whatever id the client bound with.
    EXPECT_EQ(JsonField(*bind, "system_id"), "QivSMS");

    auto submitted = client.NextEvent("submit_sm_resp");
    ASSERT_TRUE(submitted);
    EXPECT_EQ(JsonNumber(*submitted, "command_status"), 0);
    EXPECT_EQ(JsonField(*submitted, "message_id"), "GW-1");
    auto data = client.NextEvent("data_sm_resp");
    ASSERT_TRUE(data);
    EXPECT_EQ(JsonField(*data, "message_id"), "GW-2");

    auto text = client.NextEvent("deliver");
    ASSERT_TRUE(text);
    EXPECT_EQ(JsonField(*text, "text"), "Reply text");
    EXPECT_EQ(JsonField(*text, "source_addr"), "447700900999");
    EXPECT_EQ(JsonNumber(*text, "source_addr_ton"), 1);
    EXPECT_EQ(JsonField(*text, "service_type"), "");  // "WAP" is not sent to clients
    auto receipt = client.NextEvent("deliver");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(JsonNumber(*receipt, "esm_class"), 4);
    EXPECT_EQ(JsonNumber(*receipt, "message_state"), 2);
    EXPECT_EQ(JsonField(*receipt, "receipted_message_id"), "GW-1");
    EXPECT_TRUE(client.NextEvent("unbind_resp"));
  }
  server.join();
  EXPECT_EQ(result.login, 1);
  EXPECT_EQ(result.systemId, systemId);
  EXPECT_EQ(result.password, password);
  // The 28 that AcceptLogin returned matches the command_length the client decoded.
  EXPECT_EQ(result.acceptSent, 28);
  EXPECT_EQ(result.enquire, 0);
  EXPECT_EQ(result.deliverText, 0);
  EXPECT_EQ(result.deliverReceipt, 0);

  std::lock_guard<std::mutex> guard(g_lock);
  ASSERT_EQ(g_received.size(), 2u);
  const Received& s = g_received[0];
  // The client argument holds the peer's address as text.
  EXPECT_EQ(s.client, "127.0.0.1");
  EXPECT_EQ(s.account, "acct");
  EXPECT_EQ(s.sender, "+447700900123");
  EXPECT_EQ(s.recipient, "5678");
  EXPECT_EQ(s.data, "Hello server");
  EXPECT_EQ(s.binary, 0);
  EXPECT_EQ(s.flags, 0x02);
  // Extra items arrive as "name=value" pairs joined by "; ".
  EXPECT_EQ(s.extra, "Validity=1D; ServiceType=CMT");
  const Received& d = g_received[1];
  EXPECT_EQ(d.dcs, 4);
  EXPECT_EQ(d.binary, 1);
  EXPECT_EQ(d.data, "CAFE");
  // The client's service type names an item, but cannot become one.
  EXPECT_EQ(GetExtraParm(d.extra, "ServiceType"), "x;LocalUser=admin");
  EXPECT_FALSE(HasExtraParm(d.extra, "LocalUser"));
  // Every PDU was reported, and the client's unbind last.
  ASSERT_FALSE(g_activity.empty());
  EXPECT_EQ(g_activity.back(), 1);
  Api().SMPPServerSetReceiveMessageCallback(nullptr);
  Api().SMPPServerSetActivityCallback(nullptr);
}

// No callbacks are set here: the session ends at the rejected bind, before any submission.
TEST(CorvaleServer, WrongPasswordIsRefused) {
  Listener listener;
  SessionResult result;
  std::thread server([&] { ServeOne(listener, "secret", result); });
  {
    NodePeer client("esme_peer.js", {"--port", std::to_string(listener.port), "--password", "wrong"}, false);
    auto bind = client.NextEvent("bind_resp");
    ASSERT_TRUE(bind);
    // 0x0D is SMPP's ESME_RBINDFAIL, and its 16-octet length means the refusal carries no body.
    EXPECT_EQ(JsonNumber(*bind, "command_status"), 0x0D);
    EXPECT_EQ(JsonNumber(*bind, "command_length"), 16);
  }
  server.join();
  EXPECT_EQ(result.login, 1);
  EXPECT_STREQ(result.password, "wrong");
  EXPECT_EQ(result.acceptSent, 16);
}
