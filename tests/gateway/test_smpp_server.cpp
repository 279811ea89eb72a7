// The gateway's SMPP server in this process (listener, session threads,
// intake, the real SMPP library), with node-smpp clients as the client
// applications and a hand-written client where the exact moment of an
// answer matters: binds and their refusals, the queue files submissions
// become, answers held until their sync, delivery of an account's queue,
// revalidation, the idle limit and the session flag files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../smpp/corvale_peer_support.h"
#include "tests/gateway/link_process_util.h"
#include "gateway/core/gateway_threads.h"
#include "gateway/core/listeners.h"
#include "gateway/links/smpp_library.h"
#include "gateway/links/smpp_server.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/net.h"
#include "shared/accounts/credit.h"
#include "shared/accounts/quota.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/counter_file.h"
#include "codec/gsm_alphabet.h"
#include "shared/queue/queue_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/flush_seam.h"
#include "tests/gateway/raw_smpp_peer.h"
#include "tests/gateway/smpp_account.h"
#include "tests/shared/account_limits_fixture.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/moved_clock.h"

namespace fs = std::filesystem;
using corvale_test::JsonField;
using corvale_test::JsonNumber;
using corvale_test::NodePeer;

// Returns the settings text the test library writes as TARSK.INI. The two-second
// SMPPServerValidateUserInterval lets the revalidation test see its session end well inside its
// 15-second wait. Billing under [SMPPOptions] is the one optional parameter the options case
// expects to find in a queue file.
std::string corvale_test::CorvaleTestIni() {
  return "[TARSK]\r\nDebug=Yes\r\nSMPPServerValidateUserInterval=2\r\n[SMPP]\r\nCommandTimeout=5\r\n"
         "[SMPPOptions]\r\nbilling=1401,String\r\n";
}

namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, so a
// search for text in it simply finds nothing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on CR LF only, so a lone LF stays inside its line. A trailing CR LF adds no empty last
// line, because the loop stops once `at` reaches the end. For example, "a\r\nb\r\n" gives {"a",
// "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

using smpp_account::PutAccount;

// The server of the whole program: one listener for every test.
class Server {
 public:
  // Order matters here: the INI path is set before the settings are read, and the SMPP library is
  // bound before the listener thread starts. Port 0 lets the kernel pick a free loopback port,
  // which is read back. A failed open or bind is not reported directly; it shows up as ok() being
  // false.
  Server() {
    data_ = corvale_test::Library().data;  // the data folder, TARSK.INI written
    DorvaneResetForTests();
    SMSIniSetFilename((data_ + "TARSK.INI").c_str());
    ResetUniqueIDForTests();
    TarskStartSettingsForTests() = TarskSettings{};
    ReadTarskSettings(TarskStartSettingsForTests());
    g_Trace.debug = true;
    SetDebugLogName("SMSDEBUG", data_);
    InitStatisticsCounters();
    ok_ = BindSmppLibrary(0);
    const char* step = nullptr;
    int error = 0;
    listener_ = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, &step, &error);
    port_ = SocketPort(listener_.get());
    thread_ = std::thread([fd = listener_.get()] { ThreadListenForSMPPConnections(fd); });
  }
  // Shutting the listener down releases ThreadListenForSMPPConnections so the join can return. The
  // loop then waits up to 3000 × 10 ms = 30 s for session threads to end, since they may still
  // write to the statistics counters and debug log closed afterwards.
  ~Server() {
    ShutdownListener(listener_.get());
    thread_.join();
    for (int i = 0; i < 3000 && LaunchedThreadCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CloseStatisticsCounters();
    CloseDebugLog();
  }
  bool ok() const { return ok_ && port_ != 0; }
  int port() const { return port_; }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  bool ok_ = false;
  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
};

// A function-local static, so the first SetUp builds the server and every later test shares it
// (same port, data folder and log) until the process exits.
Server& TheServer() {
  static Server server;
  return server;
}

// Reads the whole debug log, so a search in it also matches lines left by earlier tests.
std::string Trace() { return ReadText(TheServer().data() + "SMSDEBUG.LOG"); }

// The queue files of an account's outbound queue, oldest name first.
std::vector<std::string> QueueFiles(const std::string& account) {
  // The walk is recursive, so queue files in subfolders count too. The error_code makes a missing
  // folder give an empty list rather than throw. An empty account walks all of Q/, which the
  // shared-queue test relies on.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(TheServer().data() + "Q/" + account, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".req") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Starts every node client's arguments with the shared server's port, the account and the password
// "pw", then appends the test's own flags.
std::vector<std::string> Args(const std::string& account, std::initializer_list<std::string> more) {
  std::vector<std::string> a{"--port", std::to_string(TheServer().port()), "--system-id", account, "--password",
                             "pw"};
  a.insert(a.end(), more);
  return a;
}

// Each wait has its own timeout and the first timeout stops the collection. A vector shorter than
// `count` therefore means events were missing, and callers assert on its size.
std::vector<std::string> Events(NodePeer& peer, const std::string& event, size_t count, int timeoutMs = 20000) {
  std::vector<std::string> out;
  while (out.size() < count) {
    auto line = peer.NextEvent(event, timeoutMs);
    if (!line) break;
    out.push_back(*line);
  }
  return out;
}

class SmppServerTest : public ::testing::Test {
 protected:
  // The first call here constructs the shared server; a failed library bind or listener stops each
  // test at this point.
  void SetUp() override { ASSERT_TRUE(TheServer().ok()); }
};

// ---- Binds ------------------------------------------------------------------------

TEST_F(SmppServerTest, RefusedBindsAreAnsweredAfterAGrowingDelayAndAnAcceptedOneResetsIt) {
  // The account names and passwords below are longer than SMPP 3.4 allows, yet the server accepts
  // them.
  PutAccount({"binder"});
  // Longer than SMPP 3.4's 15 and 8 characters: the login steps judge them.
  PutAccount({"client-application-1", "Twelve-Chars"});
  PutAccount({"noaccess", "pw", false});
  PutAccount({"masked", "pw", true, "10.1.*.*"});
  struct Case {
    const char* name;
    const char* account;
    const char* password;
    long status;
    double minSeconds;
  };
  // minSeconds follows the server's refusal delay. Consecutive refusals grow it by one second (6,
  // then 7), an accepted bind resets it to 6, and later refusals grow it again (6, 7, 8).
  const Case cases[] = {
      {"wrong password", "binder", "nope", 0x0D, 6},
      {"wrong again: one second more", "binder", "nope", 0x0D, 7},
      {"right password, any case", "binder", "PW", 0, 0},
      {"long name, wrong long password", "client-application-1", "Twelve-Charz", 0x0D, 6},
      {"long name, its 12-character password", "client-application-1", "Twelve-Chars", 0, 0},
      {"long name, the password in another case", "client-application-1", "tWELVE-cHARS", 0, 0},
      {"access off (count reset)", "noaccess", "pw", 0x0D, 6},
      {"unknown account", "nobody", "pw", 0x0D, 7},
      {"address outside the mask list", "masked", "pw", 0x0D, 8},
  };
  // The delay is moved, not waited for: once the refusal is counted, time
  // moves a second at a time, and the answer may come only once the delay's
  // seconds have passed.
  MovedClockForTests clock;
  // `refused` is taken before the client starts, so a rise in FailedSMPPLoginCount marks this
  // case's own refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t refused = FailedSMPPLoginCount();
    NodePeer client("server_client.js",
                    {"--port", std::to_string(TheServer().port()), "--system-id", c.account, "--password",
                     c.password, "--bind", "transmitter"},
                    false);
    std::optional<std::string> bind;
    if (c.status == 0) {
      bind = client.NextEvent("bind_resp", 30000);
    } else {
      // Waits up to 30 s for the refusal to be counted before moving the clock. Advancing earlier
      // could pass time before the server starts its delay.
      for (int i = 0; i < 3000 && FailedSMPPLoginCount() == refused; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_NE(FailedSMPPLoginCount(), refused) << "the refusal was not counted";
      int second = 0;
      // Each pass moves the clock one second, then listens 250 ms for the answer. `second` ends as
      // the number of seconds moved before the answer came; for the second wrong password it must
      // reach at least 7.
      while (!bind && second < 30) {
        clock.Advance(std::chrono::seconds(1));
        ++second;
        bind = client.NextEvent("bind_resp", 250);
      }
      // Gives a slow machine 30 more seconds if 30 moved seconds did not bring the answer.
      if (!bind) bind = client.NextEvent("bind_resp", 30000);
      EXPECT_GE(second, c.minSeconds) << "answered before its delay";
    }
    ASSERT_TRUE(bind);
    EXPECT_EQ(JsonNumber(*bind, "command_status"), c.status);
    if (c.status != 0) {
      // After a refusal the server also closes the connection.
      EXPECT_TRUE(client.NextEvent("close", 10000));
    }
  }
}

TEST_F(SmppServerTest, SessionsPerAccountAreLimitedByTheSettingOrTheSpeedText) {
  // "four" takes its session limit from the settings. "eight" takes it from the last field of its
  // speed text "10/1/8"; the trace message checked below names both numbers.
  PutAccount({"four"});
  PutAccount({"eight", "pw", true, "", "", "10/1/8"});
  struct Case {
    const char* account;
    int allowed;
  };
  for (const Case& c : {Case{"four", 4}, Case{"eight", 8}}) {
    SCOPED_TRACE(c.account);
    std::vector<std::unique_ptr<NodePeer>> held;
    // Each held client keeps its session open, so after the loop the account is at its limit.
    for (int i = 0; i < c.allowed; ++i) {
      held.push_back(std::make_unique<NodePeer>("server_client.js", Args(c.account, {"--bind", "transmitter", "--hold", "1"}),
                                                false));
      auto bind = held.back()->NextEvent("bind_resp");
      ASSERT_TRUE(bind);
      EXPECT_EQ(JsonNumber(*bind, "command_status"), 0);
    }
    // One session over the limit is refused with 0x0D, the same status as a failed bind.
    NodePeer extra("server_client.js", Args(c.account, {"--bind", "transmitter"}), false);
    auto bind = extra.NextEvent("bind_resp", 30000);
    ASSERT_TRUE(bind);
    EXPECT_EQ(JsonNumber(*bind, "command_status"), 0x0D);
    EXPECT_NE(Trace().find("connection count for user " + std::string(c.account) + " exceeds maximum of " +
                           std::to_string(c.allowed)),
              std::string::npos);
  }
  // An accepted bind resets the delay the refusals above grew.
  NodePeer reset("server_client.js", Args("four", {"--bind", "transmitter", "--unbind-after-submits", "1"}), false);
  ASSERT_TRUE(reset.NextEvent("bind_resp"));
}

TEST_F(SmppServerTest, SpeedTextSpacesTheAccountsSubmissions) {
  // Under the speed text "10/1/8", submissions are spaced at 100 ms, as the comment further down
  // states.
  PutAccount({"paced", "pw", true, "", "", "10/1/8"});
  NodePeer client("server_client.js", Args("paced", {"--bulk", "6", "--window", "6", "--unbind-after-submits", "1"}),
                  false);
  auto bound = client.NextEvent("bind_resp");
  ASSERT_TRUE(bound);
  auto resps = Events(client, "resp", 6);
  ASSERT_EQ(resps.size(), 6u);
  for (const auto& r : resps) EXPECT_EQ(JsonNumber(r, "command_status"), 0);
  // Six submissions at 100 ms intervals: the sixth is queued half a second
  // after the first (answers of one window may go out together).
  EXPECT_GE(JsonNumber(resps.back(), "t") - JsonNumber(*bound, "t"), 450);
  EXPECT_TRUE(client.NextEvent("close"));
}

TEST_F(SmppServerTest, AConnectionWithoutABindIsClosedWithoutAnAnswer) {
  // A one-second bind wait. The client connects and sends no bind, so the first event of interest
  // must be the close, with no bind_resp before it.
  SetSMPPBindWaitForTests(1);
  NodePeer client("server_client.js", Args("binder", {"--no-bind", "1"}), false);
  auto first = client.Next([](const std::string& l) {
    auto e = JsonField(l, "event");
    return e == "bind_resp" || e == "close";
  });
  // The wait is set back before the assertions, so a failure here does not leave the short wait in
  // place for later tests.
  SetSMPPBindWaitForTests(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(JsonField(*first, "event"), "close");
}

// More idle connections than the caps of connections not yet bound: the
// oldest give way, their threads end, and a bind still succeeds.
TEST_F(SmppServerTest, IdleConnectionsPastTheCapGiveWayAndABindStillSucceeds) {
  PutAccount({"binder"});
  // A separate listener with its own limits, so the shared server's limits and connections stay
  // untouched.
  const ListenerLimits limits{64, 8, 4};
  SetSMPPListenerLimitsForTests(&limits);
  const char* step = nullptr;
  int error = 0;
  UniqueFd listener = OpenTcpListener(htonl(INADDR_LOOPBACK), 0, &step, &error);
  const int port = SocketPort(listener.get());
  std::thread listening([fd = listener.get()] { ThreadListenForSMPPConnections(fd); });
  // Guard object: the shutdown, join and limit reset still run when an ASSERT returns early.
  // `listening` is declared first, so it is joined before it is destroyed.
  struct Stop {
    int fd;
    std::thread& thread;
    ~Stop() {
      ShutdownListener(fd);
      thread.join();
      SetSMPPListenerLimitsForTests(nullptr);
    }
  } stop{listener.get(), listening};

  std::vector<UniqueFd> idle;
  // Forty plain TCP connections that never send a byte.
  for (int i = 0; i < 40; ++i) {
    idle.push_back(net::Connect(*net::Address::Numeric("127.0.0.1", static_cast<uint16_t>(port)),
                                Deadline::After(std::chrono::seconds(10)))
                       .fd);
    ASSERT_TRUE(idle.back().valid());
  }
  // Waits until the server has ended `want` of the idle connections (they
  // read end of file): the count shows the listener caught up with all of
  // them, however slowly a loaded machine lets it accept.
  std::vector<bool> ended(idle.size(), false);
  size_t endedCount = 0;
  auto awaitEnded = [&](size_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (endedCount < want && std::chrono::steady_clock::now() < deadline) {
      std::vector<pollfd> polled;
      std::vector<size_t> which;
      for (size_t i = 0; i < idle.size(); ++i) {
        if (ended[i]) continue;
        polled.push_back({idle[i].get(), POLLIN, 0});
        which.push_back(i);
      }
      // A 100 ms poll timeout lets the loop recheck the deadline and rebuild the list without the
      // connections already ended.
      if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
      for (size_t k = 0; k < polled.size(); ++k) {
        char byte;
        // MSG_DONTWAIT keeps a spurious wakeup from blocking. recv returning 0 (end of file) or -1
        // (reset) marks the connection as ended; a byte of data does not.
        if (polled[k].revents != 0 && ::recv(polled[k].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
          ended[which[k]] = true;
          ++endedCount;
        }
      }
    }
    return endedCount;
  };
  // Four may wait for a bind from one address: the 36 older ones gave way, the
  // first long before its bind wait was over.
  ASSERT_EQ(awaitEnded(36), 36u);
  EXPECT_TRUE(ended.front());
  // No --bind flag is given; the bind kind is left to the client script's default.
  NodePeer client("server_client.js",
                  {"--port", std::to_string(port), "--system-id", "binder", "--password", "pw", "--hold", "1"}, false);
  auto bound = client.NextEvent("bind_resp", 30000);
  ASSERT_TRUE(bound);
  EXPECT_EQ(JsonNumber(*bound, "command_status"), 0);
  // The bind's connection made the oldest idle one left give way, not itself.
  EXPECT_EQ(awaitEnded(37), 37u);
  EXPECT_FALSE(ended.back());
}

// ---- Flag files -----------------------------------------------------------------------

// The account's flag files of one bind kind.
std::vector<std::string> FlagFiles(const std::string& kindAndAccount) {
  // Matches by substring anywhere in the file name, so a suffix such as "-S-Flagged.FLG" picks one
  // bind kind of one account. A missing folder gives an empty list.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(GetActiveSmppUsersDirectory(), ec)) {
    if (e.path().filename().string().find(kindAndAccount) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

// Polls for up to 1000 × 10 ms = 10 s, since removal follows the session's end asynchronously.
bool WaitNoFlagFiles(const std::string& kindAndAccount) {
  for (int i = 0; i < 1000; ++i) {
    if (FlagFiles(kindAndAccount).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(SmppServerTest, AFlagFileIsHeldWhileTheSessionLivesAndRemovedWhenItEnds) {
  PutAccount({"Flagged"});
  for (const char* kind : {"transmitter", "receiver", "transceiver"}) {
    SCOPED_TRACE(kind);
    // Bind kinds map to the letters S, R and T in the flag name.
    const std::string letter = std::string(kind) == "transmitter" ? "S" : std::string(kind) == "receiver" ? "R" : "T";
    // The name holds the account as stored, whatever case the client bound with.
    const std::string suffix = "-" + letter + "-Flagged.FLG";
    {
      // Binds as "flagged", while the account is stored as "Flagged".
      NodePeer held("server_client.js", Args("flagged", {"--bind", kind, "--hold", "1"}), false);
      ASSERT_TRUE(held.NextEvent("bind_resp"));
      std::vector<std::string> flags;
      // The flag may appear just after bind_resp, so the loop polls for up to 5 s.
      for (int i = 0; i < 500 && flags.empty(); ++i) {
        flags = FlagFiles(suffix);
        if (flags.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_EQ(flags.size(), 1u);
      // The name starts with the client's address, as the path test at the end shows: address,
      // port, letter, account.
      EXPECT_EQ(fs::path(flags[0]).filename().string().rfind("127.0.0.1-", 0), 0u);
      // Held: while the session lives the server keeps the file claimed, so it cannot be deleted
      // from outside.
      EXPECT_EQ(DeleteIfUnheld(flags[0]), DeleteResult::Held);
    }  // the client is stopped without an unbind: the server sees the socket close
    EXPECT_TRUE(WaitNoFlagFiles(suffix));
    // The second round ends the session with a proper unbind rather than a dropped socket; the
    // flag must go in both cases.
    NodePeer unbinding("server_client.js", Args("flagged", {"--bind", kind, "--unbind-after-submits", "1"}), false);
    auto unbound = unbinding.NextEvent("unbind_resp");
    ASSERT_TRUE(unbound);
    EXPECT_EQ(JsonNumber(*unbound, "command_status"), 0);
    EXPECT_TRUE(unbinding.NextEvent("close"));
    EXPECT_TRUE(WaitNoFlagFiles(suffix));
  }
}

// ---- Submissions ------------------------------------------------------------------------

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// What one part's queue file holds, line by line, in the order the file keeps.
std::vector<std::string> Part(const std::string& account, const std::string& sender, const std::string& recipient,
                              const std::string& data, const std::string& udh, const char* dcs, bool binary,
                              std::vector<std::string> tail = {}) {
  // Tests compare whole line vectors, so order matters. UDH appears only when given and sits
  // between Data and pid, and any tail lines follow Binary.
  std::vector<std::string> lines{"[SMS]",         "SubmittedBy=127.0.0.1", "SubmitUser=" + account,
                                 "Sender=" + sender, "PhoneNumber=" + recipient, "Data=" + data};
  if (!udh.empty()) lines.push_back("UDH=" + udh);
  lines.push_back("pid=00");
  lines.push_back(std::string("dcs=") + dcs);
  lines.push_back(binary ? "Binary=1" : "Binary=0");
  lines.insert(lines.end(), tail.begin(), tail.end());
  return lines;
}

// The concatenation reference of a part file's UDH ("050003" + reference ...).
std::string ReferenceOf(const std::string& file, size_t at) {
  // `at` is a hex-character offset into the UDH value. At 6 it skips the "050003" or "0B0003" lead
  // and returns the reference's two hex characters. A file with no UDH line gives "".
  for (const std::string& l : Lines(ReadText(file)))
    if (l.rfind("UDH=", 0) == 0) return l.substr(4 + at, 2);
  return "";
}

TEST_F(SmppServerTest, EachSubmissionBecomesQueueFilesWithTheLinesInOrder) {
  PutAccount({"subm"});
  PutAccount({"forced", "pw", true, "", "Alpha,Beta"});
  // The dcs written to long-text parts; the multi-part cases expect F0.
  TarskStartSettingsForTests().longTextDCS = 0xF0;
  const std::string text161 = Repeat('a', 161);
  struct Case {
    const char* name;
    const char* account;
    bool altLongText;
    std::string submit;  // JSON array of one PDU's fields
    // Expected files, given the reference the gateway chose ("RR" in the UDH).
    std::vector<std::vector<std::string>> (*expected)(const std::string& ref);
  };
  const Case cases[] = {
      {"short text with receipt, service type and validity", "subm", false,
       R"([{"source_addr":"447700900123","destination_addr":"5678","registered_delivery":1,"data_coding":0,
           "service_type":"CMT","validity_period":"000001000000000R","short_message":"Hello server"}])",
       [](const std::string&) {
         // registered_delivery 1 becomes ReceiptRequested=Yes, and the relative validity of one
         // day becomes Validity=1D.
         return std::vector<std::vector<std::string>>{Part("subm", "447700900123", "5678", "Hello server", "", "00",
                                                           false, {"ReceiptRequested=Yes", "ServiceType=CMT",
                                                                   "Validity=1D"})};
       }},
      {"161 GSM characters: two parts of 153 and 8", "subm", false,
       R"([{"source_addr":"1","destination_addr":"2","data_coding":0,"short_message":")" + text161 + R"("}])",
       [](const std::string& ref) {
         // 161 septets exceed one part's 160. A 6-octet concatenation header leaves 153 septets
         // per part, so 161 = 153 + 8, each packed after 6 header octets.
         return std::vector<std::vector<std::string>>{
             Part("subm", "1", "2", PackGSM7Hex(Repeat('a', 153), 6), "050003" + ref + "0201", "F0", true),
             Part("subm", "1", "2", PackGSM7Hex(Repeat('a', 8), 6), "050003" + ref + "0202", "F0", true)};
       }},
      {"161 GSM characters with AltLongText: a carriage return, then 152 and 9", "subm", true,
       R"([{"source_addr":"1","destination_addr":"2","data_coding":0,"short_message":")" + text161 + R"("}])",
       [](const std::string& ref) {
         // The carriage return fills the septet after the six header octets: 0x0D << 1.
         return std::vector<std::vector<std::string>>{
             Part("subm", "1", "2", "1A" + PackGSM7Hex(Repeat('a', 152), 0), "050003" + ref + "0201", "F0", true),
             Part("subm", "1", "2", "1A" + PackGSM7Hex(Repeat('a', 9), 0), "050003" + ref + "0202", "F0", true)};
       }},
      {"140 binary octets with a port element: two parts, concatenation element first", "subm", false,
       R"([{"source_addr":"1","destination_addr":"2","data_coding":4,"esm_class":64,
           "short_message":{"udh":"0605040B8423F0","hex":")" + Repeat('7', 278) + R"("}}])",
       [](const std::string& ref) {
         // A part holds 140 octets. Its header takes 12 (length octet, 5-octet concatenation
         // element, 6-octet port element), leaving 128 for data. The 139 data octets (278 hex)
         // split as 128 (256 hex) and 11 (22 hex).
         return std::vector<std::vector<std::string>>{
             Part("subm", "1", "2", Repeat('7', 256), "0B0003" + ref + "020105040B8423F0", "04", true),
             Part("subm", "1", "2", Repeat('7', 22), "0B0003" + ref + "020205040B8423F0", "04", true)};
       }},
      {"data_sm", "subm", false,
       R"([{"command":"data_sm","source_addr":"3","destination_addr":"4","data_coding":4,
           "message_payload":{"hex":"CAFE"}}])",
       [](const std::string&) {
         // The data_sm payload is kept as hex with dcs 04 and Binary=1.
         return std::vector<std::vector<std::string>>{Part("subm", "3", "4", "CAFE", "", "04", true)};
       }},
      {"options: only those named in [SMPPOptions] are kept", "subm", false,
       R"([{"source_addr":"5","destination_addr":"6","data_coding":0,"short_message":"opt","service_type":"WAP",
           "billing":"b1","other_option":"o1"}])",
       [](const std::string&) {
         return std::vector<std::vector<std::string>>{Part("subm", "5", "6", "opt", "", "00", false,
                                                           {"ServiceType=WAP", "SMPPOptions=SMPPOption_billing=b1"})};
       }},
      {"a sender outside the forced list becomes its first name", "forced", false,
       R"([{"source_addr":"Gamma","destination_addr":"7","data_coding":0,"short_message":"f"}])",
       [](const std::string&) {
         // The account's forced-sender list "Alpha,Beta" is the fifth field given to PutAccount.
         return std::vector<std::vector<std::string>>{Part("forced", "Alpha", "7", "f", "", "00", false)};
       }},
      {"a sender inside the forced list stays", "forced", false,
       R"([{"source_addr":"Beta","destination_addr":"7","data_coding":0,"short_message":"g"}])",
       [](const std::string&) {
         return std::vector<std::vector<std::string>>{Part("forced", "Beta", "7", "g", "", "00", false)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the queue first makes the file count below this case's alone.
    fs::remove_all(TheServer().data() + "Q/" + c.account);
    TarskStartSettingsForTests().altLongText = c.altLongText;
    NodePeer client("server_client.js", Args(c.account, {"--submit", c.submit, "--unbind-after-submits", "1"}),
                    false);
    auto resp = client.NextEvent("resp");
    ASSERT_TRUE(resp);
    EXPECT_EQ(JsonNumber(*resp, "command_status"), 0);
    ASSERT_TRUE(client.NextEvent("close"));
    const std::vector<std::string> files = QueueFiles(c.account);
    // Cases without a UDH get an empty reference, which their expected lists ignore.
    const std::string ref = files.empty() ? "" : ReferenceOf(files[0], 6);
    const auto expected = c.expected(ref);
    ASSERT_EQ(files.size(), expected.size());
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Lines(ReadText(files[i])), expected[i]) << files[i];
    // The client gets the first part's id.
    const std::string stem = fs::path(files[0]).stem().string();
    // The message_id answered equals the first part's file stem.
    EXPECT_EQ(JsonField(*resp, "message_id"), stem);
  }
  TarskStartSettingsForTests().altLongText = false;
}

// Raw submit_sm bodies, for fields node-smpp would not send as they are.
std::string SubmitBody(const std::string& source, const std::string& destination, const std::string& text,
                       uint8_t esmClass = 0, uint8_t dcs = 0) {
  // Builds fields in submit_sm order: service_type, source TON/NPI/address, destination
  // TON/NPI/address, esm_class and the fixed octets. sm_length is a single octet ahead of the
  // text.
  std::string b;
  b += std::string("") + '\0';  // service_type
  b += '\0';
  b += '\0';
  b += source + '\0';
  b += '\0';
  b += '\0';
  b += destination + '\0';
  b += static_cast<char>(esmClass);
  b += '\0';  // protocol_id
  b += '\0';  // priority
  b += '\0';  // schedule
  b += '\0';  // validity
  b += '\0';  // registered_delivery
  b += '\0';  // replace
  b += static_cast<char>(dcs);
  b += '\0';  // sm_default_msg_id
  // One octet for the length, so the texts passed here stay under 256 octets; the longest is the
  // 145-octet header case.
  b += static_cast<char>(text.size());
  b += text;
  return b;
}

// A client application written out by hand (raw_smpp_peer.h).
class RawClient : public raw_smpp::Peer {
 public:
  // Connects straight to the shared server. A failed connect leaves connected_ false, so Bind
  // returns false and the test stops there.
  RawClient() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(TheServer().port()));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // As a transmitter unless another bind command is given.
  bool Bind(const std::string& account, uint32_t command = 0x00000002) {
    // System id, password "pw", empty system_type, then the interface version 0x34 (SMPP 3.4),
    // address TON and NPI of 0, and the empty address_range's terminator. Sequence 1.
    std::string body = account + '\0' + "pw" + '\0' + '\0' + std::string("\x34\0\0\0", 4);
    if (!connected_ || !Send(command, 1, body)) return false;
    auto r = Read(10000);
    // Succeeds only on the matching response id (command with the high bit set) and status 0.
    return r && r->id == (command | 0x80000000u) && r->status == 0;
  }

 private:
  bool connected_ = false;
};

// The account's credit file, holding balance messages.
void GiveCredit(const std::string& account, int32_t balance) {
  // Overwrites the credit file with the balance as four raw bytes in host order.
  CreateUserCredit(account);
  std::ofstream(CreditFileName(account), std::ios::binary).write(reinterpret_cast<const char*>(&balance), 4);
}

TEST_F(SmppServerTest, RefusedSubmissionsLeaveNoFileAndNoCharge) {
  PutAccount({"refused"});
  struct Case {
    const char* name;
    std::string body;
    uint32_t status;
  };
  const Case cases[] = {
      {"a sender holding CR LF", SubmitBody("12\r\nPhoneNumber=999", "5", "x"), 0x0A},
      {"a recipient holding LF", SubmitBody("1", "5\nUDH=00", "x"), 0x0B},
      // 134 octets of header elements besides concatenation: no room for data in a part.
      {"a header that leaves no room for data",
       SubmitBody("1", "5", std::string("\x86\x70\x84", 3) + std::string(132, 'U') + std::string(10, 'x'), 0x40, 4),
       0x01},
  };
  GiveCredit("refused", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client;
    ASSERT_TRUE(client.Bind("refused"));
    // 0x00000004 is submit_sm, with sequence 7.
    ASSERT_TRUE(client.Send(0x00000004, 7, c.body));
    auto resp = client.Read(10000);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->id, 0x80000004u);
    EXPECT_EQ(resp->status, c.status);
  }
  EXPECT_TRUE(QueueFiles("refused").empty());
  // The balance still reads the 10 given above: refusals charge nothing.
  EXPECT_EQ(CheckUserCredit("refused", nullptr, 0, true), 10);
}

// Today's count in the account's quota file.
uint32_t CountedToday(const std::string& account) {
  // Uses the local date, as the quota file does: the year picks the file and month and day pick
  // the slot.
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return ReadQuotaFile(QuotaFileName(account, local.tm_year + 1900))[CounterSlot(local.tm_year + 1900, local.tm_mon + 1,
                                                                                 local.tm_mday)];
}

// What a hostile client sends that would be stored other than it was sent,
// or could never be delivered: refused, with nothing queued or charged.
TEST_F(SmppServerTest, SubmissionsThatWouldBeCutOrCannotBeDeliveredAreRefusedUncharged) {
  PutAccount({"hostile"});
  fs::remove_all(TheServer().data() + "Q/hostile");
  GiveCredit("hostile", 10);
  std::string cp1252Euros;  // 4,000 octets 0x80: 12,000 octets in UTF-8, 8,000 GSM characters
  for (int i = 0; i < 4000; ++i) cp1252Euros += "80";
  struct Case {
    const char* name;
    std::string pdu;  // node-smpp submit_sm fields
    long status;
  };
  const Case cases[] = {
      {"an empty destination", R"({"source_addr":"1","destination_addr":"","short_message":"x"})", 0x0B},
      {"a destination without a digit", R"({"source_addr":"1","destination_addr":"abc","short_message":"x"})", 0x0B},
      {"a destination of a plus alone", R"({"source_addr":"1","destination_addr":"+","short_message":"x"})", 0x0B},
      {"a header longer than the message",
       R"({"source_addr":"1","destination_addr":"2","esm_class":64,"short_message":{"hex":"0B0003010201"}})", 0x01},
      {"Latin-1 text past 8,191 octets of UTF-8",
       R"({"source_addr":"1","destination_addr":"2","data_coding":3,"message_payload":{"hex":")" + cp1252Euros +
           R"("}})",
       0x01},
      {"Latin-1 text after a header, past 4,095 GSM characters",
       R"({"source_addr":"1","destination_addr":"2","data_coding":3,"esm_class":64,"message_payload":{"hex":")"
       "050003010101" + cp1252Euros + R"("}})",
       0x01},
  };
  std::string pdus = "[";
  // Joins the cases into one JSON array, with a comma before every element except the first.
  for (const Case& c : cases) pdus += (pdus.size() > 1 ? "," : "") + c.pdu;
  pdus += "]";
  // A window of 1 makes the answers come back in case order, so resps[i] belongs to cases[i].
  NodePeer client("server_client.js",
                  Args("hostile", {"--bind", "transmitter", "--window", "1", "--unbind-after-submits", "1", "--submit",
                                   pdus}),
                  false);
  auto resps = Events(client, "resp", std::size(cases));
  ASSERT_EQ(resps.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(JsonNumber(resps[i], "command_status"), cases[i].status) << cases[i].name;
  }
  EXPECT_TRUE(client.NextEvent("close"));
  EXPECT_TRUE(QueueFiles("hostile").empty());
  EXPECT_EQ(CheckUserCredit("hostile", nullptr, 0, true), 10);
  // The quota's count for today stays zero as well.
  EXPECT_EQ(CountedToday("hostile"), 0u);
}

TEST_F(SmppServerTest, AnUnwritableQueueIsMessageQueueFullWithNothingCharged) {
  PutAccount({"nowrite"});
  GiveCredit("nowrite", 3);
  // A file where the account's queue folder would be.
  fs::remove_all(TheServer().data() + "Q/nowrite");
  fs::create_directories(TheServer().data() + "Q");
  std::ofstream(TheServer().data() + "Q/nowrite") << "in the way";
  RawClient client;
  ASSERT_TRUE(client.Bind("nowrite"));
  ASSERT_TRUE(client.Send(0x00000004, 9, SubmitBody("1", "2", "lost?")));
  auto resp = client.Read(10000);
  ASSERT_TRUE(resp);
  // 0x14 is message queue full, and the credit of 3 is untouched.
  EXPECT_EQ(resp->status, 0x14u);
  EXPECT_EQ(CheckUserCredit("nowrite", nullptr, 0, true), 3);
  // Removed so later tests can create the account's queue folder.
  fs::remove(TheServer().data() + "Q/nowrite");
}

TEST_F(SmppServerTest, TwoAccountsPartsWithOneReferenceToOneNumberAreBothKeptApart) {
  TarskSettings& settings = TarskStartSettingsForTests();
  const bool separate = settings.separateUserQueues;
  // Both accounts write into one queue, where parts from different accounts can meet.
  settings.separateUserQueues = false;  // one queue for every account
  fs::remove_all(TheServer().data() + "Q");
  for (const char* account : {"parta", "partb"}) {
    PutAccount({account});
    RawClient client;
    ASSERT_TRUE(client.Bind(account));
    for (char seq : {'\x01', '\x02'}) {
      // A 5-octet UDH: concatenation element 00, length 03, reference 0x2A, two parts, then part
      // `seq`. Both accounts use the same reference and the same recipient.
      const std::string text = std::string("\x05\x00\x03\x2A\x02", 5) + seq + account;
      // esm_class 0x40 marks the UDH and dcs 4 marks binary data. Sequences 31 and 32.
      ASSERT_TRUE(client.Send(0x00000004, 30 + seq, SubmitBody("1", "447700900301", text, 0x40, 4)));
      auto resp = client.Read(10000);
      ASSERT_TRUE(resp);
      EXPECT_EQ(resp->status, 0u) << account << " part " << int(seq);
    }
  }
  // Four parts, each group holding only its own account's two.
  std::map<std::string, std::vector<std::string>> groups;
  for (const std::string& file : QueueFiles("")) {
    const std::string name = fs::path(file).filename().string();
    // Keeps what comes before the second-to-last dash, so a name "a-b-c.req" gives group "a".
    const std::string group = name.substr(0, name.rfind('-', name.rfind('-') - 1));
    for (const std::string& l : Lines(ReadText(file)))
      if (l.rfind("SubmitUser=", 0) == 0) groups[group].push_back(l.substr(11));
  }
  // Two groups, each holding two parts from one account, mean the shared reference did not merge
  // the accounts.
  ASSERT_EQ(groups.size(), 2u);
  for (const auto& [group, users] : groups) {
    ASSERT_EQ(users.size(), 2u) << group;
    EXPECT_EQ(users[0], users[1]) << group;
  }
  fs::remove_all(TheServer().data() + "Q");
  settings.separateUserQueues = separate;
}

TEST_F(SmppServerTest, TheAccountsLimitsRefuseWithTheirStatusAndLeaveNoFile) {
  // Limits of an account record count only while both defaults are limits.
  TarskSettings& settings = TarskStartSettingsForTests();
  // Both defaults are made limits, so the per-account daily limit below counts.
  settings.defaultMsgLimitPerDay = 1000;
  settings.defaultMsgLimitPerMonth = 100000;
  PutAccount({.name = "daily", .perDay = 1});
  PutAccount({"broke"});
  CreateUserCredit("broke");  // a balance of 0
  PutAccount({"preauth"});

  const std::string log = TheServer().data() + "accounting.log";
  // Starts the accounting stub, which logs requests to `log` and prints its port as its first
  // line.
  http_test::Peer accounting(std::vector<std::string>{
      "python3", std::string(std::getenv("TARSK_SOURCE")) + "/tests/shared/accounting_server.py", log});
  ASSERT_TRUE(accounting.started());
  const std::string port = accounting.ReadLine(20);
  ASSERT_FALSE(port.empty());

  struct Case {
    const char* name;
    const char* account;
    const char* accountingPath;  // "" for none
    int accepted;                // submissions accepted before the refusal
    long status;
  };
  // For "/code/69" the refusal carries the stub's own status, 69 = 0x45. "/deny" gives none and
  // falls back to 0x58, as do the quota and the empty credit.
  const Case cases[] = {
      {"over the daily quota", "daily", "", 1, 0x58},
      {"no credit left", "broke", "", 0, 0x58},
      {"the pre-authorisation's own status", "preauth", "/code/69", 0, 0x45},
      {"a pre-authorisation refusal without a status", "preauth", "/deny", 0, 0x58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.smsAccountingURL = *c.accountingPath ? "http://127.0.0.1:" + port + c.accountingPath : "";
    fs::remove_all(TheServer().data() + "Q/" + c.account);
    RawClient client;
    ASSERT_TRUE(client.Bind(c.account));
    // Sends accepted + 1 submissions: all accepted but the last, which must be refused.
    for (int i = 0; i <= c.accepted; ++i) {
      ASSERT_TRUE(client.Send(0x00000004, 20 + i, SubmitBody("1", "2", "limit")));
      auto resp = client.Read(10000);
      ASSERT_TRUE(resp);
      EXPECT_EQ(resp->status, i < c.accepted ? 0 : static_cast<uint32_t>(c.status)) << "submission " << i;
    }
    // Refused submissions leave no file, so only the accepted ones remain.
    EXPECT_EQ(QueueFiles(c.account).size(), static_cast<size_t>(c.accepted));
  }
  // Puts the settings back for later tests that share them.
  settings.smsAccountingURL.clear();
  settings.defaultMsgLimitPerDay = 0;
  settings.defaultMsgLimitPerMonth = 0;
}

// ---- Durability ------------------------------------------------------------------------

TEST_F(SmppServerTest, NoSubmissionIsAcceptedBeforeTheSyncThatCoversItsFile) {
  PutAccount({"durable"});
  const FlushCounts before = GetFlushCounts();
  // Holds the first sync until Release, so submissions wait for it.
  test_support::FlushSeam seam(/*hold=*/1);
  RawClient client;
  ASSERT_TRUE(client.Bind("durable"));
  // One window of three.
  for (uint32_t seq = 10; seq < 13; ++seq) ASSERT_TRUE(client.Send(0x00000004, seq, SubmitBody("1", "2", "w")));
  ASSERT_TRUE(seam.WaitEntered(1));
  // While the sync is held, no answer of any kind may reach the client.
  EXPECT_TRUE(client.NothingSent()) << "answered while its sync is held";
  seam.Release();
  std::set<uint32_t> sequences;
  for (int i = 0; i < 3; ++i) {
    auto resp = client.Read(10000);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, 0u);
    // Answers may come in any order, so sequences are compared as a set.
    sequences.insert(resp->sequence);
  }
  EXPECT_EQ(sequences, (std::set<uint32_t>{10, 11, 12}));
  EXPECT_EQ(QueueFiles("durable").size(), 3u);
  // Files published while one sync was held share the next one.
  EXPECT_LE(GetFlushCounts().syncs - before.syncs, 2u);
}

TEST_F(SmppServerTest, SessionsShareOneSync) {
  PutAccount({"shared"});
  RawClient first, second, third;
  ASSERT_TRUE(first.Bind("shared"));
  ASSERT_TRUE(second.Bind("shared"));
  ASSERT_TRUE(third.Bind("shared"));
  const FlushCounts before = GetFlushCounts();
  // Created after the three binds, so only the submissions' syncs are held and counted.
  test_support::FlushSeam seam(/*hold=*/1);
  ASSERT_TRUE(first.Send(0x00000004, 1, SubmitBody("1", "2", "a")));
  ASSERT_TRUE(seam.WaitEntered(1));  // the first session's sync, held
  ASSERT_TRUE(second.Send(0x00000004, 2, SubmitBody("1", "2", "b")));
  ASSERT_TRUE(third.Send(0x00000004, 3, SubmitBody("1", "2", "c")));
  // Waits until three files have asked for a sync: the second and third are written and waiting
  // behind the held one.
  ASSERT_TRUE(test_support::WaitFlushTickets(before.tickets, 3));
  EXPECT_TRUE(second.NothingSent());
  EXPECT_TRUE(third.NothingSent());
  seam.Release();
  for (RawClient* c : {&first, &second, &third}) {
    auto resp = c->Read(10000);
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->status, 0u);
  }
  // The second and third wait together for the sync after the held one.
  EXPECT_EQ(GetFlushCounts().syncs - before.syncs, 2u);
}

TEST_F(SmppServerTest, AFailedSyncIsMessageQueueFullAndWithdrawsTheFile) {
  PutAccount({"failing"});
  fs::remove_all(TheServer().data() + "Q/failing");
  RawClient client;
  ASSERT_TRUE(client.Bind("failing"));
  ASSERT_TRUE(client.Send(0x00000004, 4, SubmitBody("1", "2", "kept")));
  auto kept = client.Read(10000);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 0u);
  EXPECT_EQ(CountedToday("failing"), 1u);
  {
    // This seam makes the sync fail with EIO instead of holding it. It lives only in this block,
    // so the first submission's sync above is unaffected.
    test_support::FlushSeam seam(/*hold=*/0, /*error=*/EIO);
    ASSERT_TRUE(client.Send(0x00000004, 5, SubmitBody("1", "2", "x")));
    auto resp = client.Read(10000);
    ASSERT_TRUE(resp);
    // 0x14 is message queue full: the failed sync refuses the submission.
    EXPECT_EQ(resp->status, 0x14u);
  }
  // Only the "kept" file remains; the failed one was withdrawn.
  EXPECT_EQ(QueueFiles("failing").size(), 1u);
  EXPECT_EQ(CountedToday("failing"), 1u) << "the withdrawn message stays uncounted";
}

// ---- Delivery to receivers -----------------------------------------------------------------

std::string PutQueued(const std::string& account, const std::string& name, const std::string& extra = "") {
  const std::string path = GetUserQDirectory(account) + name;
  // Moved in whole: the server's delivery thread may scan the folder meanwhile.
  linktest::WriteWhole(path,
                       "[SMS]\r\nSender=4471\r\nPhoneNumber=4472\r\nData=queued text\r\nServiceType=svc\r\n" + extra);
  return path;
}

// A transceiver's submission waits for its sync; the delivery of a queued
// message to it, and the answer it gives, do not wait behind it.
TEST_F(SmppServerTest, ADeliveryToTheClientGoesOnWhileItsSubmissionWaitsForItsSync) {
  PutAccount({"both"});
  fs::remove_all(GetUserQDirectory("both"));
  RawClient client;
  // 0x00000009 binds as a transceiver, so the session both submits and receives deliveries.
  ASSERT_TRUE(client.Bind("both", 0x00000009));
  test_support::FlushSeam seam(/*hold=*/1);
  // The seam is already holding syncs when the message is queued. The delivery must get through
  // anyway.
  const std::string queued = PutQueued("both", "m1.req");
  auto deliver = client.Read(10000);
  ASSERT_TRUE(deliver);
  // 0x00000005 is deliver_sm.
  ASSERT_EQ(deliver->id, 0x00000005u);
  // The submission comes before the answer to the delivery.
  ASSERT_TRUE(client.Send(0x00000004, 30, SubmitBody("1", "2", "meanwhile")));
  ASSERT_TRUE(seam.WaitEntered(1));
  // Answers deliver_sm with status 0 and a body of one NUL (an empty message_id).
  ASSERT_TRUE(client.Send(0x80000005u, deliver->sequence, std::string(1, '\0')));
  // Waits up to 10 s for the accepted delivery's file to be deleted while the submission's sync is
  // still held.
  for (int i = 0; i < 1000 && fs::exists(queued); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(queued)) << "the delivery waited for the sync of the submission";
  EXPECT_TRUE(client.NothingSent()) << "the submission was answered before its sync";
  seam.Release();
  auto resp = client.Read(10000);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->id, 0x80000004u);
  EXPECT_EQ(resp->sequence, 30u);
  EXPECT_EQ(resp->status, 0u);
  EXPECT_EQ(QueueFiles("both").size(), 1u);
}

TEST_F(SmppServerTest, QueuedMessagesAreDeliveredAndTheAnswerDecidesTheirFile) {
  PutAccount({"rcv"});
  struct Case {
    const char* name;
    const char* bind;
    long answer;
    bool kept;
    const char* retryCount;  // in the kept file
    int deliveries = 1;      // offers the client takes before it unbinds
  };
  // 0 accepts, 0x58 is throttled, 0x14 is queue full and 0x08 is a system error. Only the
  // temporary refusals keep the file, with a retry record.
  const Case cases[] = {
      {"accepted: deleted", "receiver", 0, false, nullptr},
      {"throttled: kept with a retry record", "transceiver", 0x58, true, "RetryCount=1"},
      // The first retry is due at once by default: the next walk offers it again.
      {"throttled: offered again when due", "receiver", 0x58, true, "RetryCount=2", 2},
      {"queue full: kept with a retry record", "receiver", 0x14, true, "RetryCount=1"},
      {"refused for good: deleted", "receiver", 0x08, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(GetUserQDirectory("rcv"));
    const std::string path = PutQueued("rcv", "m1.req");
    NodePeer client("server_client.js",
                    Args("rcv", {"--bind", c.bind, "--answer", std::to_string(c.answer), "--deliveries",
                                 std::to_string(c.deliveries)}),
                    false);
    // With two deliveries, the client takes the same message twice, so the last offer is checked.
    auto offers = Events(client, "deliver", static_cast<size_t>(c.deliveries));
    ASSERT_EQ(offers.size(), static_cast<size_t>(c.deliveries));
    const std::optional<std::string> deliver = offers.back();
    EXPECT_EQ(JsonField(*deliver, "source_addr"), "4471");
    EXPECT_EQ(JsonField(*deliver, "destination_addr"), "4472");
    EXPECT_EQ(JsonField(*deliver, "text"), "queued text");
    EXPECT_EQ(JsonField(*deliver, "service_type"), "svc");
    ASSERT_TRUE(client.NextEvent("close"));
    // Waits up to 5 s for the file's existence to match the case, since the server deletes or
    // rewrites it after the answer.
    for (int i = 0; i < 500 && fs::exists(path) != c.kept; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fs::exists(path), c.kept);
    if (c.retryCount) {
      EXPECT_NE(ReadText(path).find(c.retryCount), std::string::npos);
    }
  }
}

TEST_F(SmppServerTest, AMessageNotYetDueIsLeftAndATransmitterLeavesTheQueueAlone) {
  PutAccount({"waits"});
  fs::remove_all(GetUserQDirectory("waits"));
  // Retried a moment ago: not due for a while.
  const std::string notDue = PutQueued("waits", "late.req", "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=" +
                                                               FormatTimeStamp() + "\r\n");
  // A due file in a subfolder: the walk of the queue reaches subfolders.
  const std::string due = PutQueued("waits", "sub/due.req");
  {
    NodePeer transmitter("server_client.js",
                         Args("waits", {"--bind", "transmitter", "--submit",
                                        R"([{"source_addr":"1","destination_addr":"2","short_message":"t"}])",
                                        "--unbind-after-submits", "1"}),
                         false);
    ASSERT_TRUE(transmitter.NextEvent("resp"));
    ASSERT_TRUE(transmitter.NextEvent("close"));
  }
  // A transmitter session takes nothing from the queue.
  EXPECT_TRUE(fs::exists(due));
  NodePeer receiver("server_client.js", Args("waits", {"--bind", "receiver", "--deliveries", "1"}), false);
  ASSERT_TRUE(receiver.NextEvent("deliver"));
  ASSERT_TRUE(receiver.NextEvent("close"));
  for (int i = 0; i < 500 && fs::exists(due); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(due));
  // The message retried a moment ago is still waiting, not yet due.
  EXPECT_TRUE(fs::exists(notDue));
}

// Found without regard to case, the account is its stored self for the whole
// session: its quota and credit count, its queue fills and its receiver finds it.
TEST_F(SmppServerTest, ABindInAnotherCaseIsTheAccountAsStoredThroughout) {
  PutAccount({"casey"});
  fs::remove_all(TheServer().data() + "Q/casey");
  // Credit of one message, so the second submission is refused.
  GiveCredit("casey", 1);
  NodePeer sender("server_client.js",
                  Args("CASEY", {"--bind", "transmitter", "--window", "1", "--unbind-after-submits", "1", "--submit",
                                 R"([{"source_addr":"1","destination_addr":"2","short_message":"one"},)"
                                 R"({"source_addr":"1","destination_addr":"2","short_message":"two"}])"}),
                  false);
  auto resps = Events(sender, "resp", 2);
  ASSERT_EQ(resps.size(), 2u);
  EXPECT_EQ(JsonNumber(resps[0], "command_status"), 0);
  EXPECT_EQ(JsonNumber(resps[1], "command_status"), 0x58) << "the credit of one message is spent";
  ASSERT_TRUE(sender.NextEvent("close"));
  const std::vector<std::string> files = QueueFiles("casey");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(ReadText(files[0]).find("\r\nSubmitUser=casey\r\n"), std::string::npos);
  EXPECT_EQ(CountedToday("casey"), 1u);
  EXPECT_EQ(CheckUserCredit("casey", nullptr, 0, true), 0);
  // Everything the session touched uses the stored name "casey"; none of it uses the bound name
  // "CASEY".
  EXPECT_FALSE(fs::exists(GetUsersDirectory("CASEY"))) << "no second set of limits under the client's spelling";
  for (const auto& e : fs::directory_iterator(TheServer().data() + "Q")) {
    EXPECT_NE(e.path().filename(), "CASEY");
  }

  // The receiver bound as "Casey" takes what waits in casey's queue.
  fs::remove_all(GetUserQDirectory("casey"));
  const std::string queued = PutQueued("casey", "m1.req");
  NodePeer receiver("server_client.js", Args("Casey", {"--bind", "receiver", "--deliveries", "1"}), false);
  auto offer = receiver.NextEvent("deliver");
  ASSERT_TRUE(offer);
  EXPECT_EQ(JsonField(*offer, "text"), "queued text");
  ASSERT_TRUE(receiver.NextEvent("close"));
}

TEST_F(SmppServerTest, ARevalidationOrTheIdleLimitEndsTheSession) {
  PutAccount({"reval"});
  {
    // Changing the password while the session is held makes the periodic revalidation end the
    // session.
    NodePeer client("server_client.js", Args("reval", {"--bind", "transceiver", "--hold", "1"}), false);
    ASSERT_TRUE(client.NextEvent("bind_resp"));
    PutAccount({"reval", "changed"});
    ASSERT_TRUE(client.NextEvent("close", 15000));
    EXPECT_NE(Trace().find("Connection terminated - account password is no longer valid"), std::string::npos);
  }
  PutAccount({"idle"});
  // Lowers the idle limit to 2 in the INI for the receiver below, which sends nothing while held.
  SMSIniWriteProfileString("TARSK", "SMPPServerEnquireLink", "2");
  NodePeer client("server_client.js", Args("idle", {"--bind", "receiver", "--hold", "1"}), false);
  ASSERT_TRUE(client.NextEvent("bind_resp"));
  auto closed = client.NextEvent("close", 15000);
  // Restored before the assertion, so a failure does not leave the short limit in place for other
  // tests.
  SMSIniWriteProfileString("TARSK", "SMPPServerEnquireLink", "120");
  ASSERT_TRUE(closed);
  EXPECT_NE(Trace().find("Closing inactive connection"), std::string::npos);
}

TEST(SmppServerFlagPath, TheAccountNeverAddsAFolder) {
  const std::string base = GetActiveSmppUsersDirectory();
  // Slashes and backslashes in the account become dashes, so "a/../b\\c" stays a single name in
  // the base folder: "a-..-b-c".
  EXPECT_EQ(ActiveSMPPUserFlagPath("10.0.0.1", 4000, 'T', "a/../b\\c"), base + "10.0.0.1-4000-T-a-..-b-c.FLG");
}

}  // namespace
