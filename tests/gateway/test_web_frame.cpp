// The web request frame in the process: address restrictions, SSL
// redirects, logins and their failure delay, the dispatch of paths and
// submission kinds, multipart forms with their uploads, the submission reply
// and the browser rule. Requests are parsed as the server frame parses them
// and handed to the route the listeners' tables choose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../shared/queue_test_util.h"
#include "codec/base64.h"
#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_tables.h"
#include "gateway/web/multipart_form.h"
#include "gateway/web/submission_reply.h"
#include "gateway/web/web_access.h"
#include "gateway/web/web_connection.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/accounts/send_pacing.h"
#include "shared/http/buffer_budget.h"
#include "shared/http/http_form.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/http_test_server.h"
#include "tests/test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Each pause the login code asks for is appended here in order, so tests compare the sequence of
// failure delays without waiting; SetUp clears it and installs RecordPause.
std::vector<unsigned> g_pauses;
void RecordPause(unsigned seconds) { g_pauses.push_back(seconds); }

// Every test starts with empty address lists, cleared login failure counts, the recording pause
// hook and a fresh data folder with WebMenu=No. TearDown puts back the four SSL settings and
// TARSK_PROGRAM_DIR that tests change, so later tests see the process as it was.
class WebFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    g_IPRestrictionLists = {};
    // Only these four fields are saved, because they are the only settings the tests here write
    // directly; TearDown restores exactly them.
    saved_ = {g_GatewaySettings.sslUsable, g_GatewaySettings.certificatePresent, g_GatewaySettings.webPortSSL,
              g_GatewaySettings.sslRedirect};
    g_pauses.clear();
    // The failure counts are process-wide (tests read WebAuthFailureCount and
    // WebAuthFailuresFrom), so without this reset the refusals of one test would lengthen the
    // pauses that the next test expects to start at 1.
    ResetWebAuthFailuresForTests();
    SetWebAuthPauseForTests(&RecordPause);
    const char* program = std::getenv("TARSK_PROGRAM_DIR");
    // An unset variable is remembered as empty, and TearDown then unsets it again. A variable set
    // to the empty string is also unset there.
    programDir_ = program ? program : "";
    // With the menu off, its place answers "Unknown Request", which shows
    // where a request went; the menu itself has tests of its own.
    data_.Ini("TARSK", "WebMenu", "No");
  }
  void TearDown() override {
    // The hook goes back to null before the globals are restored, so nothing after this test
    // appends to g_pauses.
    SetWebAuthPauseForTests(nullptr);
    g_IPRestrictionLists = {};
    g_GatewaySettings.sslUsable = saved_.sslUsable;
    g_GatewaySettings.certificatePresent = saved_.certificatePresent;
    g_GatewaySettings.webPortSSL = saved_.webPortSSL;
    g_GatewaySettings.sslRedirect = saved_.sslRedirect;
    if (programDir_.empty()) {
      ::unsetenv("TARSK_PROGRAM_DIR");
    } else {
      ::setenv("TARSK_PROGRAM_DIR", programDir_.c_str(), 1);
    }
  }

  // The answer's head and body as they go out, for a request from peer.
  static std::string Answer(const std::string& raw, const std::string& peer = "127.0.0.1", bool tls = false) {
    // Parses raw as the server frame does, with peer as the client address, picks the route from
    // the plain or TLS listener's table and runs its handler. The Parse result is ignored so even
    // a bad request still reaches route lookup.
    HttpServerRequest request;
    (void)request.Parse(raw, peer);
    const HttpRoute* route = FindHttpRoute(WebRoutes(tls), request);
    // A missing route shows up as a mismatching string rather than a null call.
    if (!route) return "no route";
    HttpAnswer answer;
    // Only the status, head fields and body are rendered; a hold set on the answer is not waited
    // for here, so a delayed refusal comes back at once.
    route->handler(request, answer);
    return HttpAnswerHead(answer, "HTTP/1.0", false) + answer.body;
  }
  static std::string Get(const std::string& target, const std::string& headers = "",
                         const std::string& peer = "127.0.0.1") {
    // The extra headers must each end in CRLF; the final CRLF closes the head, so an empty headers
    // string gives a request line and a blank line only.
    return Answer("GET " + target + " HTTP/1.0\r\n" + headers + "\r\n", peer);
  }
  // Everything up to the first CRLF; an answer with no CRLF, such as "no route", comes back whole.
  static std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

  // Appends one record to the account file opened for reading and writing. Copying at most size-1
  // bytes into a zeroed record keeps each field terminated even when the text is too long. An
  // ASSERT failure here leaves only this helper, not the test.
  void AddAccount(const char* name, const char* password, const char* allowed = "", const char* forced = "",
                  bool webDisabled = false, uint8_t menu = 0) {
    SMSUserFileHandle file = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&file, SMS_USERFILE_READWRITE));
    GatewayUserRecord r{};
    std::strncpy(r.userName, name, sizeof r.userName - 1);
    std::strncpy(r.password, password, sizeof r.password - 1);
    std::strncpy(r.allowedAddresses, allowed, sizeof r.allowedAddresses - 1);
    std::strncpy(r.forcedSender, forced, sizeof r.forcedSender - 1);
    r.webLoginDisabled = webDisabled ? 1 : 0;
    r.webMenuOptions = menu;
    EXPECT_TRUE(SMSAddUser(file, &r));
    SMSCloseUserFile(file);
  }

  // The test's own data folder; Ini and PavoIni write the settings that the code under test reads.
  QueueDataFolder data_;
  std::string programDir_;
  struct {
    bool sslUsable, certificatePresent;
    uint16_t webPortSSL;
    bool sslRedirect;
  } saved_{};
};

// With the menu off, a request that passes login and names no submission lands on the menu's place
// and gets this status, so it marks a login that went through.
constexpr const char* kUnknownRequest = "HTTP/1.0 400 Bad Request";
constexpr const char* kUnauthorized = "HTTP/1.0 401 Authorization Required";

TEST_F(WebFrame, IPRestrictions) {
  // Patterns use * for a whole octet; expected is 1 for a pass and 0 for a refusal.
  struct Case {
    std::vector<std::string> allowed, blocked;
    const char* address;
    int expected;
  } cases[] = {
      {{}, {}, "10.1.2.3", 1},
      {{}, {"*.*.*.*"}, "127.0.0.1", 1},  // the host itself always passes
      {{}, {"*.*.*.*"}, "127.0.0.2", 0},
      {{"10.*.*.*"}, {}, "10.1.2.3", 1},
      {{"10.*.*.*"}, {}, "11.1.2.3", 0},
      {{"10.*.*.*"}, {"10.1.*.*"}, "10.1.2.3", 0},  // blocked wins
      {{"10.*.*.*", "192.168.1.*"}, {}, "192.168.1.9", 1},
  };
  // Each case replaces both lists, so no case depends on the ones before it.
  for (const Case& c : cases) {
    g_IPRestrictionLists.allowed = c.allowed;
    g_IPRestrictionLists.blocked = c.blocked;
    EXPECT_EQ(CheckIPRestrictions(c.address), c.expected) << c.address;
  }

  // Through the frame, a blocked address gets the 403 page naming the address, without any login
  // check.
  g_IPRestrictionLists.blocked = {"127.0.0.2"};
  EXPECT_EQ(Get("/?PhoneNumber=1", "", "127.0.0.2"),
            "HTTP/1.0 403 Forbidden\r\nContent-type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nConnection not "
            "allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from 127.0.0.2.\r\n</BODY></HTML>\r\n");
}

TEST_F(WebFrame, SslRedirectsOnlyPlainRequestsWhileSslIsAvailable) {
  g_GatewaySettings.sslUsable = true;
  struct Case {
    const char* what;
    const char* target;
    const char* host;  // "" no Host header
    uint16_t sslPort;
    bool redirect;
    // An empty expected string only checks that neither a Location header nor the SSL-required
    // page came back; the exact answer is not compared.
    std::string expected;  // "" not redirected: the frame goes on
  } cases[] = {
      {"admin keeps no rest of the path", "/ADMIN/STATUS", "h:80", 4433, false,
       "HTTP/1.0 302 Redirect\r\nContent-length: 0\r\nLocation: https://h:4433/ADMIN\r\nConnection: close\r\n\r\n"},
      {"port 443 left out", "/admin", "h", 443, false,
       "HTTP/1.0 302 Redirect\r\nContent-length: 0\r\nLocation: https://h/ADMIN\r\nConnection: close\r\n\r\n"},
      {"admin without Host", "/ADMIN", "", 4433, false, ""},
      {"no SSL port", "/ADMIN", "h", 0, true, ""},
      {"SSLRedirect: to the root", "/?PhoneNumber=1", "gw.example:8800", 4433, true,
       "HTTP/1.0 302 Redirect\r\nContent-length: 0\r\nLocation: https://gw.example:4433/\r\nConnection: close\r\n\r\n"},
      {"SSLRedirect without Host", "/x", "", 4433, true,
       "HTTP/1.0 403 Forbidden\r\nContent-type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n"
       "</TITLE></HEAD><BODY>\r\nSSL must be used to access this server\r\n</BODY></HTML>\r\n"},
      {"SSLRedirect off", "/x", "h", 4433, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Port 0 stands for no SSL port; the case with SSLRedirect on and port 0 shows that nothing
    // redirects then.
    g_GatewaySettings.webPortSSL = c.sslPort;
    g_GatewaySettings.sslRedirect = c.redirect;
    // An empty host text means no Host header at all, which leaves the admin case unredirected and
    // turns the SSLRedirect case into the 403 page.
    const std::string host = *c.host ? std::string("Host: ") + c.host + "\r\n" : "";
    const std::string answer = Get(c.target, host);
    if (c.expected.empty()) {
      EXPECT_EQ(answer.find("Location:"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("SSL must be used"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, c.expected);
    }
  }
  // Never on the SSL port itself, and not while SSL is unavailable.
  g_GatewaySettings.webPortSSL = 4433;
  g_GatewaySettings.sslRedirect = true;
  // tls=true picks the SSL listener's routes; even with SSLRedirect on, the frame goes on to the
  // menu's place instead of redirecting.
  EXPECT_EQ(StatusLine(Answer("GET / HTTP/1.0\r\nHost: h\r\n\r\n", "127.0.0.1", true)), kUnknownRequest);
  g_GatewaySettings.sslUsable = false;
  // The same plain request, with SSL marked unusable, also goes on to the menu's place.
  EXPECT_EQ(StatusLine(Get("/", "Host: h\r\n")), kUnknownRequest);
}

TEST_F(WebFrame, LoginsAsTheAccountFileSaysWhenWebAuthIsOn) {
  data_.Ini("TARSK", "WebAuth", "Yes");
  // alice carries forced senders and menu options 0xB1, carol may log in only from 10.0.*.*, and
  // dave has web login disabled with options 0xB2.
  AddAccount("alice", "Secret", "", "111,222", false, 0xB1);
  AddAccount("carol", "pw", "10.0.*.*");
  AddAccount("dave", "pw", "", "999", true, 0xB2);
  // The loop-back key this installation made: private to its owner.
  ForgetLoopbackSecretForTests();
  // shortKey lacks the first character and lowerKey differs only in case, so together they show
  // that length counts and case does not.
  const std::string key = LoopbackSecret(), shortKey = key.substr(1);
  std::string lowerKey = key;
  for (char& c : lowerKey) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(key.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat((GetPrivateDataDirectory() + "LOCALSYSTEM.KEY").c_str(), &st), 0);
  // Only the owner may read or write the key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct Case {
    const char* what;
    const char* user;
    const char* password;
    bool basic;  // Basic credentials, else User and Password parameters
    const char* address;
    bool passes;
    const char* account;
    const char* forced;
    // menu shows that webMenuOption is filled from the record even when the login is refused for a
    // wrong password or a disabled web login (0xB1, 0xB2), and stays 0 when no account matched.
    uint8_t menu;
  } cases[] = {
      {"Basic", "alice", "Secret", true, "10.9.9.9", true, "alice", "111,222", 0xB1},
      {"parameters, any case", "ALICE", "secret", false, "10.9.9.9", true, "alice", "111,222", 0xB1},
      {"wrong password", "alice", "nope", true, "10.9.9.9", false, "", "", 0xB1},
      {"no credentials", "", "", true, "10.9.9.9", false, "", "", 0},
      {"unknown account", "bob", "x", true, "10.9.9.9", false, "", "", 0},
      {"allowed address", "carol", "pw", true, "10.0.3.4", true, "carol", "", 0},
      {"address not allowed", "carol", "pw", true, "10.1.3.4", false, "", "", 0},
      {"web login disabled", "dave", "pw", true, "127.0.0.1", false, "", "", 0xB2},
      {"local system from the host", "localsystem", key.c_str(), true, "127.0.0.1", true, "localsystem", "", 0},
      {"local system, key in any case", "LocalSystem", lowerKey.c_str(), false, "127.0.0.1", true, "localsystem", "",
       0},
      {"local system from elsewhere", "localsystem", key.c_str(), true, "10.9.9.9", false, "", "", 0},
      {"the old fixed password", "localsystem", "pavo", true, "127.0.0.1", false, "", "", 0},
      {"a key cut short", "localsystem", shortKey.c_str(), true, "127.0.0.1", false, "", "", 0},
      {"the centre's loop-back credentials", "iqeememqine", "kjtf", true, "127.0.0.1", false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerRequest request;
    std::string raw;
    if (c.basic) {
      raw = "GET /?PhoneNumber=1 HTTP/1.0\r\n";
      // With the user empty no Authorization header is sent at all, which is the no-credentials
      // case.
      if (*c.user) {
        raw += "Authorization: Basic " + EncodeBase64(std::string(c.user) + ":" + c.password) + "\r\n";
      }
      raw += "\r\n";
    } else {
      raw = std::string("GET /?PhoneNumber=1&User=") + c.user + "&Password=" + c.password + " HTTP/1.0\r\n\r\n";
    }
    // The same address goes into the parsed request and the context, since the address rules and
    // the local system rule are checked against it.
    ASSERT_TRUE(request.Parse(raw, c.address));
    WebRequestContext context;
    context.request = &request;
    context.clientAddress = c.address;
    EXPECT_EQ(AuthenticateWebRequest(context), c.passes);
    EXPECT_EQ(context.account, c.account);
    EXPECT_EQ(context.forcedSenders, c.forced);
    EXPECT_EQ(context.webMenuOption, c.menu);
    // A refusal writes its own answer into the context, so answered() is the opposite of a pass.
    EXPECT_EQ(context.answered(), !c.passes);
  }
}

TEST_F(WebFrame, RefusedLoginsWaitLongerUntilARequestPasses) {
  data_.Ini("TARSK", "WebAuth", "Yes");
  AddAccount("alice", "secret");
  const std::string wrong = "/?User=alice&Password=wrong";
  // No user named: no delay.
  EXPECT_EQ(StatusLine(Get("/?PhoneNumber=1")), kUnauthorized);
  EXPECT_TRUE(g_pauses.empty());
  EXPECT_EQ(StatusLine(Get(wrong)), kUnauthorized);
  EXPECT_EQ(StatusLine(Get(wrong)), kUnauthorized);
  // Two refusals in a row pause 1 s and then 2 s: the delay grows by one second with each failure.
  EXPECT_EQ(g_pauses, (std::vector<unsigned>{1, 2}));
  // A passed login resets the count, so the next refusal pauses 1 s again.
  EXPECT_EQ(StatusLine(Get("/?User=alice&Password=secret")), kUnknownRequest);
  EXPECT_EQ(StatusLine(Get(wrong)), kUnauthorized);
  EXPECT_EQ(g_pauses, (std::vector<unsigned>{1, 2, 1}));
  // The account's pacing record stays for its queue writers, held by nobody.
  const AccountThrottle* pacing = FindAccountThrottle("alice");
  ASSERT_NE(pacing, nullptr);
  EXPECT_EQ(AccountThrottleUsers(pacing), 0u);
  // With the count forced to 250, the pause stops at the cap instead of growing to 251 s.
  WebAuthFailureCount.store(250);
  EXPECT_EQ(StatusLine(Get(wrong)), kUnauthorized);
  EXPECT_EQ(g_pauses.back(), kWebAuthMaxDelaySeconds);
}

TEST_F(WebFrame, EachAddressCountsItsOwnRefusalsBesideTheTotal) {
  data_.Ini("TARSK", "WebAuth", "Yes");
  AddAccount("alice", "secret");
  const std::string wrong = "/?User=alice&Password=wrong", right = "/?User=alice&Password=secret";
  struct Step {
    const char* peer;
    const std::string* target;
    // Each pause is the expected one for that step alone, since g_pauses is cleared before every
    // step.
    unsigned pause;  // 0: passes
  } steps[] = {
      {"10.0.0.1", &wrong, 1}, {"10.0.0.1", &wrong, 2}, {"10.0.0.1", &wrong, 3},
      {"10.0.0.2", &wrong, 4},  // the total counts every address
      {"10.0.0.2", &right, 0},  // a pass resets the total and its own address
      {"10.0.0.2", &wrong, 1},
      {"10.0.0.1", &wrong, 4},  // the guesser's own count goes on
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.peer) + " " + *step.target);
    g_pauses.clear();
    const std::string status = StatusLine(Get(*step.target, "", step.peer));
    if (step.pause == 0) {
      EXPECT_EQ(status, kUnknownRequest);
      EXPECT_TRUE(g_pauses.empty());
    } else {
      EXPECT_EQ(status, kUnauthorized);
      EXPECT_EQ(g_pauses, std::vector<unsigned>{step.pause});
    }
  }
  EXPECT_EQ(WebAuthFailuresFrom("10.0.0.1"), 4u);
}

TEST_F(WebFrame, ARefusedLoginsAnswerIsHeldWithoutTheThread) {
  data_.Ini("TARSK", "WebAuth", "Yes");
  AddAccount("alice", "secret");
  // With no hook, the real delay path runs; it must mark the answer to be held, not sleep in the
  // handler.
  SetWebAuthPauseForTests(nullptr);
  HttpServerRequest request;
  ASSERT_TRUE(request.Parse("GET /?User=alice&Password=wrong HTTP/1.0\r\n\r\n", "10.0.0.3"));
  HttpAnswer answer;
  const auto start = std::chrono::steady_clock::now();
  FindHttpRoute(WebRoutes(false), request)->handler(request, answer);
  // A sleeping handler would take at least the 1 s pause, so 500 ms separates the two.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));  // no sleep in the handler
  EXPECT_EQ(HttpStatusCode(answer.status), 401);
  // The server holds this answer for one second without the thread, which is what lets many
  // refused clients wait at once.
  EXPECT_EQ(answer.hold, std::chrono::seconds(1));
}

// The web port's routes on a server of the test, bodies over 256 KB on disk.
HttpServerOptions WebPortOptions() {
  HttpServerOptions options;
  options.routes = WebRoutes(false);
  options.requestWait = std::chrono::seconds(10);
  options.silenceSeconds = 10;
  options.spoolFolder = &RequestBodyFolder;
  return options;
}

TEST_F(WebFrame, ALoginIsDecidedFromTheHeadOnceAndARefusedBodyIsNeverRead) {
  data_.Ini("TARSK", "WebAuth", "Yes");
  AddAccount("alice", "secret");
  http_test::Server server(WebPortOptions());
  const std::string wrongBasic = "Authorization: Basic " + EncodeBase64("alice:wrong") + "\r\n";
  // If the server waited for the whole announced body, ReadUntilClosed would run out its 10 s and
  // the status check would fail.
  const std::string huge = "Content-Length: 52428800\r\n";  // 50 MB announced, 1 KB sent
  struct Case {
    const char* what;
    std::string head, body;
    const char* status;
    // g_pauses is not cleared between cases, so the list grows by exactly one entry for each
    // refused login; a login checked both at the head and again after the body would add two.
    std::vector<unsigned> pauses;  // one more for each refused login, never two
  } cases[] = {
      {"Basic credentials", "POST /?PhoneNumber=1 HTTP/1.0\r\n" + wrongBasic + huge, std::string(1024, 'x'),
       kUnauthorized, {1}},
      {"both names in the query", "POST /?User=alice&Password=wrong HTTP/1.0\r\n" + huge, std::string(1024, 'x'),
       kUnauthorized, {1, 2}},
      {"credentials in the body, read first", "POST / HTTP/1.0\r\nContent-Length: 43\r\n",
       "User=alice&Password=wrong&PhoneNumber=1&x=y", kUnauthorized, {1, 2, 3}},
      {"a passed login, with a large body on disk", "POST /?User=alice&Password=secret HTTP/1.0\r\n" +
       std::string("Content-Length: 1048576\r\n"), std::string(1u << 20, 'z'), kUnknownRequest, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh connection for each case; UniqueFd closes it when the case ends.
    UniqueFd s(http_test::ConnectLoopback(server.port));
    ASSERT_TRUE(net::WriteAll(s.get(), c.head + "\r\n" + c.body, {Deadline::After(std::chrono::seconds(10))}).ok());
    const std::string answer = http_test::ReadUntilClosed(s.get(), std::chrono::seconds(10));
    EXPECT_EQ(StatusLine(answer), c.status);
    EXPECT_EQ(g_pauses, c.pauses);
    // The budget counts the buffers held by requests; staying under 1 MiB shows no room was made
    // for the 50 MB that were only announced.
    EXPECT_LT(buffer_budget::InUse(), 1u << 20);  // the announced 50 MB were never made room for
  }
  // The last case's passed login brought the total back to zero.
  EXPECT_EQ(WebAuthFailureCount.load(), 0u);  // the passed login reset the count
}

TEST_F(WebFrame, TheAdministratorsBasicLoginIsDecidedAtTheHead) {
  data_.Ini("TARSK", "AdminUser", "root");
  data_.Ini("TARSK", "AdminPasswordModify", "mod");
  http_test::Server server(WebPortOptions());
  const std::string huge = "Content-Length: 52428800\r\n";  // 50 MB announced, 1 KB sent
  const std::string wrong = "Authorization: Basic " + EncodeBase64("root:wrong") + "\r\n";
  const std::string good = "Authorization: Basic " + EncodeBase64("root:mod") + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    // The expected prefix ends after the status code, so any reason phrase is accepted.
    const char* status;  // nullptr: anything but a refused login
  } cases[] = {
      {"the admin pages", "POST /ADMIN HTTP/1.0\r\n" + wrong + huge, "HTTP/1.0 401 "},
      {"a page below them", "POST /ADMIN/USERS HTTP/1.0\r\n" + wrong + huge, "HTTP/1.0 401 "},
      {"provisioning of a given type", "POST /PROVISION?Type=SMS HTTP/1.0\r\n" + wrong + huge, "HTTP/1.0 401 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueFd s(http_test::ConnectLoopback(server.port));
    ASSERT_TRUE(net::WriteAll(s.get(), c.head + "\r\n" + std::string(1024, 'x'),
                              {Deadline::After(std::chrono::seconds(10))}).ok());
    // The answer comes although 50 MB were announced and never sent.
    const std::string answer = http_test::ReadUntilClosed(s.get(), std::chrono::seconds(10));
    // rfind from position 0 is 0 only when the answer starts with the expected status.
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_LT(buffer_budget::InUse(), 1u << 20);
    // Nothing went to the disk pool, so none of the refused bodies was spooled.
    EXPECT_EQ(buffer_budget::InUse(buffer_budget::Pool::kDisk), 0u);
  }
  // A good login reads on; a provisioning request without its type in the
  // request line may be an SDK link's, which needs no administrator.
  for (const std::string& head : {"GET /ADMIN/STATUS HTTP/1.0\r\n" + good,
                                  "POST /PROVISION HTTP/1.0\r\n" + wrong + "Content-Length: 4\r\n"}) {
    // Each request is sent with its 4-byte body in full, so it is judged on the whole request, not
    // only the head.
    UniqueFd s(http_test::ConnectLoopback(server.port));
    ASSERT_TRUE(net::WriteAll(s.get(), head + "\r\nx=yz", {Deadline::After(std::chrono::seconds(10))}).ok());
    const std::string answer = http_test::ReadUntilClosed(s.get(), std::chrono::seconds(10));
    // The admin status page with the good login must not be refused; the typeless provisioning
    // request with wrong credentials still ends in 401, but only after its body was read.
    EXPECT_EQ(answer.rfind("HTTP/1.0 401 ", 0), head.find("/PROVISION") == std::string::npos ? std::string::npos : 0u)
        << head << answer;
  }
}

TEST_F(WebFrame, UnauthorizedPageNamesTheRealm) {
  data_.Ini("TARSK", "WebAuth", "Yes");
  const std::string body =
      "<HTML>\r\n<HEAD>\r\n<TITLE>Authorization failed</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<PRE>\r\nInvalid username and "
      "password, or your web browser does not support authentication.\r\n</PRE>\r\n</BODY>\r\n</HTML>\r\n";
  // With no host name set, the realm is the built-in gateway name.
  EXPECT_EQ(Get("/"), std::string(kUnauthorized) +
                          "\r\nWWW-Authenticate: Basic realm=\"Qiv SMS/MMS Gateway\"\r\n\r\n" + body);
  // A HostName in the PAVO section becomes the realm instead.
  data_.PavoIni("PAVO", "HostName", "gw.example.net");
  EXPECT_EQ(Get("/"), std::string(kUnauthorized) + "\r\nWWW-Authenticate: Basic realm=\"gw.example.net\"\r\n\r\n" +
                          body);
}

TEST_F(WebFrame, WebAuthOffIgnoresCredentials) {
  AddAccount("alice", "secret", "", "111");
  HttpServerRequest request;
  ASSERT_TRUE(request.Parse("GET /?PhoneNumber=1&User=alice&Password=secret HTTP/1.0\r\n\r\n", "10.1.1.1"));
  WebRequestContext context;
  context.request = &request;
  context.clientAddress = "10.1.1.1";
  // With WebAuth off even correct credentials pass without an account or forced senders.
  EXPECT_TRUE(AuthenticateWebRequest(context));
  EXPECT_EQ(context.account, "");
  EXPECT_EQ(context.forcedSenders, "");
  // Any wrong password too: the request passes without an account.
  EXPECT_EQ(StatusLine(Get("/?User=alice&Password=wrong")), kUnknownRequest);
  EXPECT_TRUE(g_pauses.empty());
}

// Every path of the port has its handler now: none answers the 501 page.
TEST_F(WebFrame, EveryPathReachesItsHandler) {
  // These paths differ in case and in what follows them; each must find a handler other than the
  // 501 page.
  for (const char* target : {"/PAP", "/ppg/x", "/DLISTS?x=1", "/AddrBook", "/ADMIN/STATUS", "/Provision"}) {
    EXPECT_EQ(Get(target).find("501 Not Implemented"), std::string::npos) << target;
  }
}

// The push proxy's paths, any case and with more path, reach its handler
// after the login: a GET is its first refusal.
TEST_F(WebFrame, PushProxyPathsAnswerPapDocuments) {
  for (const char* target : {"/PAP", "/ppg/x?SMSCRoute=r"}) {
    const std::string answer = Get(target);
    // A GET carries no PAP document, so the handler answers 200 with a badmessage response rather
    // than an HTTP error.
    EXPECT_EQ(StatusLine(answer), "HTTP/1.0 200 OK") << target;
    EXPECT_NE(answer.find("\r\nContent-type: application/xml\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<badmessage-response code=\"2000\" desc=\"Unsupported or invalid Push Access Protocol "
                          "(PAP) request - missing content type\"/>"),
              std::string::npos)
        << answer;
  }
}

// The kind a submission goes to, " (501)" when it is not built yet.
std::string KindOf(const std::string& query) {
  // The parse result is ignored; only the query matters for the choice of kind.
  HttpServerRequest request;
  (void)request.Parse("GET /?" + query + " HTTP/1.0\r\n\r\n");
  const SubmissionKindRow& row = ChooseSubmissionKind(request);
  // A row without a kind function stands for a kind not built yet and is marked " (501)".
  return std::string(row.name) + (row.kind ? "" : " (501)");
}

TEST_F(WebFrame, SubmissionKindsInTableOrder) {
  struct Case {
    const char* query;
    const char* kind;
  } cases[] = {
      {"PhoneNumber=1&Text=hi", "text or binary short message"},
      {"PhoneNumber=1&WAPURL=http://x/&Text=hi", "service indication or loading"},
      {"PhoneNumber=1&RingToneDataText=", "text or binary short message"},  // empty: not a ring tone
      {"PhoneNumber=1&MMSFile=", "multimedia message"},  // present is enough
      {"PhoneNumber=1&MMSFile[]=a.jpg", "multimedia message"},
      {"PhoneNumber=1&EMSText=x&WAPURL=http://x/", "EMS text"},
      {"PhoneNumber=1&OTA_NAME=", "browser and MMS settings"},
      {"PhoneNumber=1&OTAOMA_NAPDEF_NAME=x", "OMA client provisioning"},
      {"PhoneNumber=1&VoiceMail=1", "message waiting indication"},
  };
  // The first row whose test matches wins, so a WAPURL with EMSText is an EMS text, not a service
  // indication.
  for (const Case& c : cases) EXPECT_EQ(KindOf(c.query), c.kind) << c.query;
  // The table has 15 rows; a row added or removed changes which row a query reaches first.
  ASSERT_EQ(SubmissionKindTable().size(), 15u);
}

TEST_F(WebFrame, BrowserRuleAndTheMenuPlace) {
  const std::string page =
      "Content-type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n\r\n"
      "<HTML><HEAD><TITLE>\r\nUnknown Request\r\n</TITLE></HEAD><BODY><H1>\r\nError: No valid parameters specified, "
      "menu not enabled\r\n</H1></BODY></HTML>\r\n";
  // Without a User-Agent the menu's place answers 400; a browser gets the same page with 200.
  EXPECT_EQ(Get("/"), std::string(kUnknownRequest) + "\r\n" + page);
  EXPECT_EQ(Get("/", "User-Agent: Mozilla/5.0 (X11)\r\n"), "HTTP/1.0 200 OK\r\n" + page);
  // A recipient parameter makes a submission, even empty; without one the menu's place answers.
  for (const char* target : {"/?PhoneNumber=", "/?Phone=1", "/?ReceiptMessageId=x"}) {
    // Each of these names a recipient, even an empty one, so the request counts as a submission
    // and never reaches the menu's place.
    EXPECT_EQ(Get(target).find("Unknown Request"), std::string::npos) << target;
  }
  // A sender alone is no recipient, so the menu's place answers.
  EXPECT_EQ(Get("/?Sender=1"), std::string(kUnknownRequest) + "\r\n" + page);
}

// An application must never read a 200 for a message that was not sent.
TEST_F(WebFrame, NoMenuAnswerForASubmissionWithoutRecipientOrAnUnknownPath) {
  struct Case {
    const char* target;
    const char* status;
    const char* text;
  } cases[] = {
      {"/?Text=hi&Sender=1", "HTTP/1.0 400 Bad Request", "PhoneNumber parameter missing"},
      {"/?Data=4142&UDH=", "HTTP/1.0 400 Bad Request", "PhoneNumber parameter missing"},
      {"/?RingToneDataText=x", "HTTP/1.0 400 Bad Request", "PhoneNumber parameter missing"},
      {"/cgi-bin/sendsms?to=1&text=hi", "HTTP/1.0 400 Bad Request", "PhoneNumber parameter missing"},
      {"/cgi-bin/sendsms?to=1", "HTTP/1.0 404 Not Found", "menu not enabled"},
      {"/sendsms?Text=hi", "HTTP/1.0 400 Bad Request", "PhoneNumber parameter missing"},
      {"/default.htm", "HTTP/1.0 404 Not Found", "menu not enabled"},
  };
  // A submission without a recipient gets 400 and names the missing PhoneNumber; a path that
  // carries no message text, such as /cgi-bin/sendsms?to=1 or /default.htm, gets 404 from the
  // menu's place.
  for (const Case& c : cases) {
    const std::string answer = Get(c.target);
    EXPECT_EQ(StatusLine(answer), c.status) << c.target;
    EXPECT_NE(answer.find(c.text), std::string::npos) << answer;
  }
}

// Content-Length is the exact size of parts, and the type goes in verbatim, so a misspelt type
// like multipart\form-data reaches the parser unchanged.
std::string MultipartRequest(const std::string& boundary, const std::string& parts, const char* type) {
  return "POST / HTTP/1.0\r\nContent-Type: " + std::string(type) + "; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(parts.size()) + "\r\n\r\n" + parts;
}

TEST_F(WebFrame, MultipartFieldsArriveUnchangedAndFilesAreSaved) {
  const std::string b = "----b0undary";
  // The parts check that percent signs and plus signs stay as sent. Trailing spaces of a value are
  // dropped, while a file keeps its inner CRLF. Only the file name after the last slash or
  // backslash is used, and a bare ".." saves no file.
  const std::string parts = "\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n+44 700%41\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\n50%41 a+b&c?d=e  \r\n--" + b +
                            "\r\nContent-Disposition: form-data; filename=\"C:\\pics\\a.jpg\"; name=\"MMSFile\"\r\n"
                            "Content-Type: image/jpeg\r\n\r\n\xFF\xD8--binary\r\n\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"Other\"; filename=\"/tmp/dir/b.txt\"\r\n\r\n"
                            "bee\r\n--" + b +
                            "\r\nContent-Disposition: form-data; name=\"Evil\"; filename=\"..\\..\"\r\n\r\nx\r\n--" + b +
                            "--\r\n";
  // Both spellings of the type are accepted as multipart.
  for (const char* type : {"multipart/form-data", "multipart\\form-data"}) {
    SCOPED_TRACE(type);
    HttpServerRequest request;
    (void)request.Parse(MultipartRequest(b, parts, type), "127.0.0.1");
    std::string folder;
    {
      // The folder exists only while uploads lives; leaving this block must remove it with its
      // files.
      UploadFolder uploads;
      ASSERT_TRUE(SaveUploads(request, uploads));
      folder = uploads.path();
      ASSERT_FALSE(folder.empty());
      // The path ends in a slash, so two parent_path steps lead to TEMP: the upload folder sits
      // directly inside it.
      EXPECT_EQ(fs::path(folder).parent_path().parent_path().string() + "/", GetPrivateDataDirectory() + "TEMP/");
      EXPECT_EQ(ReadFileText(folder + "a.jpg"), "\xFF\xD8--binary\r\n");
      EXPECT_EQ(ReadFileText(folder + "b.txt"), "bee");
      // A name that is no file name is not saved anywhere.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
      EXPECT_EQ(std::distance(fs::directory_iterator(GetPrivateDataDirectory() + "TEMP"), fs::directory_iterator()), 1);
    }
    EXPECT_FALSE(fs::exists(folder));  // the request's uploads go with it
    struct Field {
      const char* name;
      const char* value;
    } fields[] = {{"PhoneNumber", "+44 700%41"}, {"Text", "50%41 a+b&c?d=e"}, {"MMSFile", "a.jpg"}, {"Other", "b.txt"},
                      {"Evil", ".."}};
    for (const Field& f : fields) {
      EXPECT_TRUE(request.Form().Has(f.name)) << f.name;
      // Fields are read after the folder is gone: the form keeps the plain file names, not the
      // saved paths.
      EXPECT_EQ(request.Form().Value(f.name, 8191), f.value) << f.name;
    }
  }
  // Not multipart: nothing saved, no folder.
  HttpServerRequest plain;
  (void)plain.Parse("POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nboundary=x", "");
  UploadFolder uploads;
  // A form that is not multipart saves nothing and gets no folder, even when its body holds the
  // word boundary.
  EXPECT_FALSE(SaveUploads(plain, uploads));
  EXPECT_TRUE(uploads.path().empty());
}

TEST_F(WebFrame, ConcurrentUploadsOfOneNameKeepTheirContent) {
  // Saves the same request 50 times into one UploadFolder and reads the file back each time. It
  // stops at the first mismatch so saved holds the wrong content.
  auto upload = [](const std::string& content, std::string& saved) {
    const std::string parts = "--x\r\nContent-Disposition: form-data; name=\"MMSFile\"; filename=\"same.jpg\"\r\n\r\n" +
                              content + "\r\n--x--\r\n";
    HttpServerRequest request;
    (void)request.Parse(MultipartRequest("x", parts, "multipart/form-data"), "127.0.0.1");
    UploadFolder uploads;
    for (int i = 0; i < 50; ++i) {
      (void)SaveUploads(request, uploads);
      saved = ReadFileText(uploads.path() + "same.jpg");
      if (saved != content) return;
    }
  };
  std::string first, second;
  // The two threads upload files of one name with different contents and sizes; each must read
  // back only its own.
  std::thread a(upload, std::string(4000, 'a'), std::ref(first));
  std::thread b(upload, std::string(3000, 'b'), std::ref(second));
  a.join();
  b.join();
  EXPECT_EQ(first, std::string(4000, 'a'));
  EXPECT_EQ(second, std::string(3000, 'b'));
  // Both folders went with their requests.
  std::error_code ec;
  // Both UploadFolders ended with their threads, leaving TEMP empty.
  EXPECT_TRUE(fs::is_empty(GetPrivateDataDirectory() + "TEMP", ec));
}

TEST_F(WebFrame, UploadLeftoversOfACrashAreRemoved) {
  const std::string temp = GetPrivateDataDirectory() + "TEMP/";
  fs::create_directories(temp + "upload-abc123");
  WriteFileText(temp + "upload-abc123/a.jpg", "old");
  WriteFileText(temp + "00000001.TMP", "someone else's");
  // Only upload folders are removed; another file in TEMP stays.
  RemoveUploadLeftovers();
  EXPECT_FALSE(fs::exists(temp + "upload-abc123"));
  EXPECT_TRUE(fs::exists(temp + "00000001.TMP"));
}

TEST_F(WebFrame, SubmissionReplyFromTheTemplateAndBuiltIn) {
  // An empty program folder first, so no template is found and the built-in page is used.
  test_support::TempFolder program("program");
  ::setenv("TARSK_PROGRAM_DIR", program.path().c_str(), 1);
  DorvaneResetForTests();
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
      "no-cache\r\n\r\n";
  // The continue URL holds a question mark and a space, which come out as %3F and %20, while "="
  // is kept.
  auto reply = [](std::vector<std::string> entries) {
    WebRequestContext context;
    context.submitInfo = std::move(entries);
    SendSubmissionReply(context, "http://h/next?a=b c");
    HttpAnswer answer;
    EXPECT_TRUE(context.TakeAnswer(answer));
    return HttpAnswerHead(answer, "HTTP/1.0", false) + answer.body;
  };
  // The second entry holds <&> to show that entries are HTML-escaped.
  const std::vector<std::string> entries{"MessageID=GW1.req, Recipient=+111", "MessageID=GW2.req, Recipient=<&>"};

  // Without a template: the built-in page.
  EXPECT_EQ(reply(entries), head + "<HTML>\r\n<HEAD><TITLE>Message Submitted</TITLE></HEAD>\r\n<BODY>\r\n"
                                   "<p>Message Submitted<p>\r\n<a href=\"http://h/next%3Fa=b%20c\">Continue</a>\r\n"
                                   "MessageID=GW1.req, Recipient=+111\r\nMessageID=GW2.req, Recipient=&lt;&amp;&gt;\r\n"
                                   "<p>\r\n</BODY></HTML>\r\n");

  // The template, found whatever the case of its names; each entry line once per entry.
  WriteFileText(program.path() + "html/SubmitOK.htm",
                "<ul>\r\n<li>@@SubmitInfo@@</li>\r\n<a href=\"@@ContinueURL@@\">on</a>\r\n<i>@@SubmitInfo@@</i>\r\n"
                "</ul>\r\n");
  // Each template line holding @@SubmitInfo@@ is repeated once per entry, in entry order; the line
  // with @@ContinueURL@@ appears once.
  EXPECT_EQ(reply(entries), head + "<ul>\r\n<li>MessageID=GW1.req, Recipient=+111</li>\r\n"
                                   "<li>MessageID=GW2.req, Recipient=&lt;&amp;&gt;</li>\r\n"
                                   "<a href=\"http://h/next%3Fa=b%20c\">on</a>\r\n"
                                   "<i>MessageID=GW1.req, Recipient=+111</i>\r\n"
                                   "<i>MessageID=GW2.req, Recipient=&lt;&amp;&gt;</i>\r\n</ul>\r\n");
  // No entries: the entry lines go.
  EXPECT_EQ(reply({}), head + "<ul>\r\n<a href=\"http://h/next%3Fa=b%20c\">on</a>\r\n</ul>\r\n");
}

TEST_F(WebFrame, TracesMaskCredentials) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"/?User=a&Password=s3cret&x=1", "/?User=a&Password=*&x=1"},
      {"/?password=s3cret HTTP/1.0", "/?password=* HTTP/1.0"},
      {"GET / HTTP/1.0\r\nAuthorization: Basic YTpi\r\nHost: h\r\n", "GET / HTTP/1.0\r\nAuthorization:*\r\nHost: h\r\n"},
      {"/?Password=&a=1", "/?Password=&a=1"},
  };
  // A password value is replaced by * up to the next & or space, whatever the case of its name. An
  // Authorization header becomes "Authorization:*" up to its line end, and an empty password is
  // left as it is.
  for (const Case& c : cases) EXPECT_EQ(MaskedForTrace(c.text), c.masked);
}

}  // namespace
