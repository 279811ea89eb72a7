// The HTTP server frame over the listener runner, with curl and a raw socket
// client: requests parsed once, the dispatch table, fixed and filled-in
// heads, persistent and pipelined HTTP/1.1 with chunked bodies, one-request
// listeners, oversized heads, requests split over many writes, idle
// connections past the caps and TLS on the same frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/descriptor_limit.h"
#include "platform/net.h"
#include "platform/safe_open.h"
#include "shared/http/buffer_budget.h"
#include "shared/http/http_form.h"
#include "shared/http/http_server.h"
#include "shared/http/http_ssl.h"
#include "shared/http/listener_runner.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/http_test_server.h"
#include "tests/test_support/run_command.h"
#include "tests/test_support/temp_folder.h"

using namespace http_test;
using namespace std::chrono_literals;

namespace {

// Tells what arrived: method, path, query, a header asked for in another case, the body.
void Echo(const HttpServerRequest& r, HttpAnswer& a) {
  const std::string text = r.Form().Value("name", 99);
  a.contentType = "text/plain";
  a.body = std::string(r.Method()) + "|" + std::string(r.Path()) + "|" + std::string(r.Query()) + "|" +
           std::string(r.Header("x-test")) + "|" + text + "|" + std::string(r.Body());
}

void Fixed(const HttpServerRequest&, HttpAnswer& a) {
  a.status = HttpStatus::kRedirect;
  a.Header("Location", "/elsewhere").Header("Content-length", "0");
  a.headAsGiven = true;
}

// A file of its own, which the answer owns: the frame closes it.
void File(const HttpServerRequest&, HttpAnswer& a) {
  a.File(UniqueFd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC)));
  a.contentType = "text/plain";
}

constexpr HttpRoute kRoutes[] = {
    {"", "/echo", true, false, &Echo},
    {"GET", "/Fixed", false, true, &Fixed},
    {"GET", "/file", false, false, &File},
};

HttpServerOptions Options(bool persistent) {
  HttpServerOptions o;
  o.routes = kRoutes;
  o.persistent = persistent;
  o.requestWait = 10s;
  o.silenceSeconds = 10;
  o.keptIdle = 5s;
  return o;
}

// Sends the pieces (each its own write) and reads until the server closes.
std::string Exchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds gap = 0ms) {
  UniqueFd s(ConnectLoopback(port));
  for (const std::string& p : pieces) {
    if (!net::WriteAll(s.get(), p, {Deadline::After(10s)}).ok()) return "(write failed)";
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
  }
  return ReadUntilClosed(s.get(), 20s);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HttpServerRequest, IsParsedOnceWithItsPartsAndParameters) {
  HttpServerRequest r;
  ASSERT_TRUE(r.Parse("POST /echo/a?name=Jo+Smith&x=1 HTTP/1.1\r\nHost: h\r\nX-TEST:  v 1 \r\n"
                      "Authorization: Basic dXNlcjpwYXNzOndvcmQ=\r\nConnection: Close\r\n\r\nname=body",
                      "192.0.2.1"));
  EXPECT_EQ(r.Method(), "POST");
  EXPECT_EQ(r.Target(), "/echo/a?name=Jo+Smith&x=1");
  EXPECT_EQ(r.Path(), "/echo/a");
  EXPECT_EQ(r.Query(), "name=Jo+Smith&x=1");
  EXPECT_EQ(r.Version(), "HTTP/1.1");
  EXPECT_EQ(r.Header("x-test"), "v 1");
  EXPECT_TRUE(r.HasHeader("HOST"));
  EXPECT_FALSE(r.HasHeader("Cookie"));
  EXPECT_EQ(r.Body(), "name=body");
  EXPECT_EQ(r.User(), "user");
  EXPECT_EQ(r.Password(), "pass:word");
  EXPECT_EQ(r.Peer(), "192.0.2.1");
  EXPECT_FALSE(r.WantsKeepAlive());
  EXPECT_EQ(r.Form().Value("NAME", 99), "Jo Smith");  // the request line before the body
  EXPECT_EQ(r.Form().Values("name", 99), (std::vector<std::string>{"Jo Smith", "body"}));
  EXPECT_EQ(r.Form().BodyValue("x", 99), "");  // only in the request line

  struct Case {
    const char* raw;
    bool parsed;
    bool keepAlive;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true, true},
      {"GET / HTTP/1.0\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\nconnection: Keep-Alive\r\n\r\n", true, true},
      {"GET /\r\n\r\n", true, false},
      {"GET\r\n\r\n", false, false},
      {"GET / HTTP/1.1 more\r\n\r\n", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    HttpServerRequest q;
    EXPECT_EQ(q.Parse(c.raw), c.parsed);
    if (c.parsed) {
      EXPECT_EQ(q.WantsKeepAlive(), c.keepAlive);
    }
  }
}

TEST(HttpServerRequest, TheTargetEndsAtTheFirstCharacterAtOrBelowABlank) {
  const struct {
    const char* raw;
    const char* path;
    const char* query;
    bool parsed;  // what follows the target must still be the version alone
  } cases[] = {
      {"GET /send?PhoneNumber=1\rInjected=1 HTTP/1.0\r\n\r\n", "/send", "PhoneNumber=1", false},
      {"GET /a\tb HTTP/1.0\r\n\r\n", "/a", "", false},
      {"GET /x\x01y?q=1 HTTP/1.0\r\n\r\n", "/x", "", false},
      {"GET /x?q=\xC3\xA9 HTTP/1.0\r\n\r\n", "/x", "q=\xC3\xA9", true},  // octets above a blank belong to it
      {"GET /a?q=1\r\n\r\n", "/a", "q=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    HttpServerRequest r;
    EXPECT_EQ(r.Parse(c.raw), c.parsed);
    EXPECT_EQ(r.Path(), c.path);
    EXPECT_EQ(r.Query(), c.query);
  }
}

TEST(HttpServerFrame, TheTableTakesTheFirstRowThatMatches) {
  struct Case {
    const char* request;
    const HttpRoute* row;
  } cases[] = {
      {"GET /echo HTTP/1.0\r\n\r\n", &kRoutes[0]},
      {"PUT /echo/deeper?x HTTP/1.0\r\n\r\n", &kRoutes[0]},
      {"GET /ECHO HTTP/1.0\r\n\r\n", nullptr},  // that row minds case
      {"GET /fixed HTTP/1.0\r\n\r\n", &kRoutes[1]},
      {"GET /FIXED?a=b HTTP/1.0\r\n\r\n", &kRoutes[1]},
      {"POST /fixed HTTP/1.0\r\n\r\n", nullptr},  // GET only
      {"GET /fixed/more HTTP/1.0\r\n\r\n", nullptr},  // whole path only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    HttpServerRequest r;
    ASSERT_TRUE(r.Parse(c.request));
    EXPECT_EQ(FindHttpRoute(kRoutes, r), c.row);
  }
}

TEST(HttpServerFrame, AFixedHeadGoesOutAsGivenAndTheWriterFillsInOnlyWhatIsLeft) {
  HttpAnswer fixed;
  Fixed(HttpServerRequest(), fixed);
  EXPECT_EQ(HttpAnswerHead(fixed, "HTTP/1.0", false),
            "HTTP/1.0 302 Redirect\r\nLocation: /elsewhere\r\nContent-length: 0\r\n\r\n");

  HttpAnswer filled;
  filled.status = HttpStatus::kNotFound;
  filled.contentName = "page.html";
  filled.body = "none";
  EXPECT_EQ(HttpAnswerHead(filled, "HTTP/1.1", true),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\n");
  filled.Header("content-type", "text/x-own").Header("Connection", "keep-alive");
  EXPECT_EQ(HttpAnswerHead(filled, "HTTP/1.0", false),
            "HTTP/1.0 404 Not Found\r\ncontent-type: text/x-own\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\n");
}

// Open descriptors of this process.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(HttpServerFrame, AnAnswersFileIsClosedAndEveryAnswerCountedByItsStatus) {
  HttpAnswerCounts counts;
  HttpServerOptions options = Options(false);
  options.counts = &counts;
  Server server(options);
  const std::string file = "GET /file HTTP/1.0\r\n\r\n";
  EXPECT_NE(Exchange(server.port, {file}).find("Name:"), std::string::npos);
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) EXPECT_NE(Exchange(server.port, {file}).find("Name:"), std::string::npos);
  EXPECT_LT(OpenDescriptors(), before + 5) << "the files served stay open";
  EXPECT_EQ(Exchange(server.port, {"GET /none HTTP/1.0\r\n\r\n"}).rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u);
  EXPECT_EQ(Exchange(server.port, {"GET /Fixed HTTP/1.0\r\n\r\n"}).rfind("HTTP/1.0 302 Redirect\r\n", 0), 0u);
  for (int i = 0; i < 1000 && counts.Of(4) + counts.Of(3) < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counts.Of(2), 21u);
  EXPECT_EQ(counts.Of(3), 1u);
  EXPECT_EQ(counts.Of(4), 1u);
  EXPECT_EQ(counts.Of(5), 0u);
}

TEST(HttpServerFrame, CurlGetsAndPostsWithBodiesAndHeadersInAnyCase) {
  Server server(Options(false));
  const std::string base = "timeout 20 curl -s -i http://127.0.0.1:" + std::to_string(server.port);
  std::string got = RunCommand(base + "/echo/x?name=a%20b -H 'X-TeSt: yes'");
  EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("\r\n\r\nGET|/echo/x|name=a%20b|yes|a b|"), std::string::npos) << got;

  got = RunCommand("head -c 100000 /dev/zero | tr '\\0' b | " + base + "/echo --data-binary @-");
  EXPECT_NE(got.find("\r\n\r\nPOST|/echo||||" + std::string(100000, 'b')), std::string::npos) << got.substr(0, 300);

  got = RunCommand(base + "/nothing");
  EXPECT_EQ(got.rfind("HTTP/1.0 404 Not Found\r\n", 0), 0u) << got;
}

TEST(HttpServerFrame, APersistentListenerAnswersPipelinedRequestsInOrder) {
  Server server(Options(true));
  const std::string got =
      Exchange(server.port, {"GET /echo/1 HTTP/1.1\r\nHost: h\r\n\r\n"
                             "POST /echo/2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n"
                             "POST /echo/3 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nConnection: close\r\n\r\nfg"});
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK\r\n"), 3u) << got;
  const size_t first = got.find("GET|/echo/1||||");
  const size_t second = got.find("POST|/echo/2||||abcde");
  const size_t third = got.find("POST|/echo/3||||fg");
  ASSERT_NE(third, std::string::npos) << got;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(Count(got, "Connection: close"), 1u) << got;  // only the last answer ends it
}

TEST(HttpServerFrame, AOneRequestListenerClosesAfterTheFirst) {
  Server server(Options(false));
  const std::string got = Exchange(server.port, {"GET /echo/1 HTTP/1.1\r\nHost: h\r\n\r\n"
                                                 "GET /echo/2 HTTP/1.1\r\nHost: h\r\n\r\n"});
  EXPECT_EQ(Count(got, "HTTP/1.0 200 OK\r\n"), 1u) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("/echo/2"), std::string::npos) << got;
}

// A client that keeps its side open gets the answer whole, never a reset. A
// request read whole closes the server's socket at once (a late byte is
// answered with a reset); bytes left unread (a second request, a head past
// the bound) are drained first, and a late byte is taken quietly.
TEST(HttpServerFrame, ClosesAtOnceWhenAllWasReadAndDrainsWhatWasNot) {
  HttpServerOptions options = Options(false);
  options.closeDrain = 5s;
  Server server(options);
  const struct {
    const char* name;
    std::string request;
    const char* expect;
    bool atOnce;
  } cases[] = {
      {"whole", "GET /echo/1 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n", true},
      {"second request", "GET /echo/1 HTTP/1.0\r\n\r\nGET /echo/2 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n",
       false},
      {"head past the bound", "GET /echo HTTP/1.0\r\nX-Big: " + std::string(3 * kMaxRequestHeaderBytes, 'h'),
       "HTTP/1.0 431 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd s(ConnectLoopback(server.port));
    ASSERT_TRUE(net::WriteAll(s.get(), c.request, {Deadline::After(10s)}).ok());
    std::string got;
    char buffer[4096];
    net::IoResult r;
    while ((r = net::ReadSome(s.get(), buffer, {Deadline::After(10s)})).ok()) got.append(buffer, r.done);
    EXPECT_EQ(r.status, net::Status::kClosed) << "no reset";
    EXPECT_EQ(got.rfind(c.expect, 0), 0u) << got.substr(0, 200);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(net::WriteAll(s.get(), "x", {Deadline::After(10s)}).ok());
    std::this_thread::sleep_for(200ms);
    // The reset, if one came, makes the next write fail.
    EXPECT_EQ(net::WriteAll(s.get(), "y", {Deadline::After(10s)}).ok(), !c.atOnce);
  }
}

TEST(HttpServerFrame, AHeadOverTheBoundIsAnsweredWithAnErrorAndClosed) {
  Server server(Options(true));
  const std::string got = Exchange(
      server.port, {"GET /echo HTTP/1.1\r\nX-Big: " + std::string(kMaxRequestHeaderBytes + 10, 'h') + "\r\n\r\n"});
  EXPECT_EQ(got.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << got.substr(0, 200);
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
}

TEST(HttpServerFrame, ARequestSplitOverManyWritesIsReadWhole) {
  Server server(Options(false));
  const std::string request = "POST /echo?name=n HTTP/1.0\r\nx-test: split\r\nContent-Length: 5\r\n\r\nhello";
  std::vector<std::string> pieces;
  for (char c : request) pieces.emplace_back(1, c);
  const std::string got = Exchange(server.port, pieces, 2ms);
  EXPECT_NE(got.find("POST|/echo|name=n|split|n|hello"), std::string::npos) << got;
}

TEST(HttpServerFrame, IdleConnectionsNeverHoldMoreThreadsThanTheCap) {
  RaiseDescriptorLimit();
  if (DescriptorLimit() < 7000) GTEST_SKIP() << "descriptor limit " << DescriptorLimit();
  const ListenerLimits limits{32, 32, 16};
  Server server(Options(false), limits);
  std::vector<UniqueFd> idle;
  int most = 0;
  for (int i = 0; i < 3000; ++i) {
    idle.emplace_back(ConnectLoopback(server.port));
    ASSERT_TRUE(idle.back().valid()) << i;
    if (i % 2 == 0) (void)!::write(idle.back().get(), "GET /echo HT", 12);  // half a request line
    most = std::max(most, server.runner().ThreadsAlive());
  }
  // A real client meanwhile is answered at once.
  const auto start = std::chrono::steady_clock::now();
  const std::string got = Exchange(server.port, {"GET /echo?name=real HTTP/1.0\r\n\r\n"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(got.find("|real|"), std::string::npos) << got;
  EXPECT_LT(took, 1s);
  most = std::max(most, server.runner().ThreadsAlive());
  EXPECT_LE(most, limits.threadCap);
  EXPECT_LE(server.runner().PendingCount(), limits.pendingPerAddress);  // every client is 127.0.0.1
  // Once the idle clients are gone nothing is counted pending any more.
  idle.clear();
  for (int i = 0; i < 500 && server.runner().PendingCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.runner().PendingCount(), 0);
}

// A listener's threads outlive its Run, but none may accept once Run has
// returned: the caller closes the listening socket, and its number may come
// back as another listener's.
TEST(ListenerRunner, ThreadsOfAnEndedListenerNeverAcceptOnItsNumberAgain) {
  // Each connection answers the listener's mark once its client has spoken.
  const auto serve = [](char mark) {
    return [mark](ListenerConnection& c) {
      char byte = 0;
      (void)net::ReadSome(c.socket(), {&byte, 1}, {Deadline::After(10s)});
      (void)net::WriteAll(c.socket(), std::string_view(&mark, 1), {Deadline::After(10s)});
      UniqueFd socket = c.Release();
    };
  };
  const auto refuse = [](UniqueFd) {};
  const auto ask = [](int fd) {
    char mark = 0;
    if (!net::WriteAll(fd, "x", {Deadline::After(10s)}).ok()) return mark;
    (void)net::ReadSome(fd, {&mark, 1}, {Deadline::After(10s)});
    return mark;
  };
  const auto askNew = [&ask](uint16_t port) {
    UniqueFd c(ConnectLoopback(port));
    return ask(c.get());
  };

  ListenerRunner first("First", {4, 4, 4});
  net::Opened one = net::Listen(*net::Address::Numeric("127.0.0.1", 0), 16);
  ASSERT_TRUE(one);
  std::thread runFirst([&] { first.Run(one.fd.get(), serve('1'), refuse); });
  // One of its threads kept busy, another left waiting for the next connection.
  UniqueFd held(ConnectLoopback(one.peer.Port()));
  for (int i = 0; i < 500 && first.ThreadsAlive() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(askNew(one.peer.Port()), '1');
  ::shutdown(one.fd.get(), SHUT_RDWR);
  runFirst.join();

  // The same number, now another listener's.
  net::Opened two = net::Listen(*net::Address::Numeric("127.0.0.1", 0), 16);
  ASSERT_TRUE(two);
  ASSERT_EQ(::dup2(two.fd.get(), one.fd.get()), one.fd.get());
  two.fd.reset();
  ListenerRunner second("Second", {4, 4, 4});
  std::thread runSecond([&] { second.Run(one.fd.get(), serve('2'), refuse); });

  EXPECT_EQ(ask(held.get()), '1');  // the busy thread finishes, then must leave
  for (int i = 0; i < 5; ++i) EXPECT_EQ(askNew(two.peer.Port()), '2') << i;
  for (int i = 0; i < 500 && first.ThreadsAlive() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(first.ThreadsAlive(), 0);

  ::shutdown(one.fd.get(), SHUT_RDWR);
  runSecond.join();
  for (int i = 0; i < 500 && second.ThreadsAlive() > 0; ++i) std::this_thread::sleep_for(10ms);
}

TEST(HttpServerFrame, TlsRunsOnTheSameFrame) {
  UseProgramFolder();
  DataFolder data;
  ASSERT_TRUE(MakeTestCertificate(data.root()));
  if (!HttpSslApi()) GTEST_SKIP() << "libHalvec.so not found";
  IniWriteProfileString(data.Path("SSL.INI").c_str(), "SSL", "CertificateFile", data.Path("test.crt").c_str());
  IniWriteProfileString(data.Path("SSL.INI").c_str(), "SSL", "PrivateKeyFile", data.Path("test.key").c_str());
  HttpServerOptions options = Options(true);
  options.tls = true;
  options.handshakeWait = 10s;
  Server server(options);
  const std::string url = "https://localhost:" + std::to_string(server.port);
  const std::string got = RunCommand("timeout 20 curl -s -i --cacert " + data.Path("test.crt") + " '" + url +
                                     "/echo?name=a' '" + url + "/echo?name=b' -d body");
  EXPECT_EQ(Count(got, "HTTP/1.1 200 OK\r\n"), 2u) << got;
  EXPECT_NE(got.find("POST|/echo|name=a||a|body"), std::string::npos) << got;
  EXPECT_NE(got.find("POST|/echo|name=b||b|body"), std::string::npos) << got;
}

}  // namespace

// ---- Bodies: a request checked by its head, a large body kept on disk ------------------------------

namespace {

std::atomic<int> g_headChecks{0};
std::atomic<size_t> g_memorySeen{0}, g_diskSeen{0};
std::atomic<int> g_spoolFilesSeen{0};
std::string g_spoolFolder;
std::atomic<int> g_spoolFolderAsked{0};
std::string SpoolFolder() {
  ++g_spoolFolderAsked;
  return g_spoolFolder;
}

// Files in the folder (unnamed ones included) this process holds open or mapped.
int FilesOpenIn(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with(folder)) ++n;
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(" " + folder) != std::string::npos) ++n;
  }
  return n;
}

void NoteMost(std::atomic<size_t>& most, size_t value) {
  size_t seen = most.load();
  while (value > seen && !most.compare_exchange_weak(seen, value)) {
  }
}

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Lets only requests with "X-Key: good" read on, and tells the handler it did.
bool CheckKey(HttpServerRequest& head, HttpAnswer& answer) {
  ++g_headChecks;
  if (head.Header("X-Key") == "good") {
    head.HeadState() = std::string("checked");
    return true;
  }
  answer.status = HttpStatus::kForbidden;
  answer.body = "refused\n";
  return false;
}

// The body's (or first upload's) length and digest, the form's "name", what
// the head check left; the budgets and spool files seen meanwhile.
void Digest(const HttpServerRequest& r, HttpAnswer& a) {
  NoteMost(g_memorySeen, buffer_budget::InUse());
  NoteMost(g_diskSeen, buffer_budget::InUse(buffer_budget::Pool::kDisk));
  if (!g_spoolFolder.empty()) g_spoolFilesSeen = FilesOpenIn(g_spoolFolder);
  std::string_view content = r.Body();
  if (!r.Form().uploads().empty()) content = r.Form().uploads().front().content;
  const std::string* state = std::any_cast<std::string>(&r.HeadState());
  a.contentType = "text/plain";
  a.body = std::to_string(content.size()) + " " + std::to_string(Fnv1a(content)) + " " + r.Form().Value("name", 99) +
           " " + (state ? *state : "-");
}

constexpr HttpRoute kBodyRoutes[] = {
    {"", "/guarded", false, false, &Digest, &CheckKey},
    {"", "/digest", false, false, &Digest},
};

class HttpServerBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    g_spoolFolder = folder_.path();
    g_headChecks = 0;
    g_memorySeen = g_diskSeen = 0;
    g_spoolFilesSeen = 0;
    g_spoolFolderAsked = 0;
    buffer_budget::SetLimitForTests(2u << 20);
  }
  void TearDown() override {
    buffer_budget::SetLimitForTests(buffer_budget::kDefaultBytes);
    buffer_budget::SetLimitForTests(buffer_budget::kDefaultDiskBytes, buffer_budget::Pool::kDisk);
    g_spoolFolder.clear();
  }
  static HttpServerOptions BodyOptions() {
    HttpServerOptions o = Options(false);
    o.routes = kBodyRoutes;
    o.spoolFolder = &SpoolFolder;
    return o;
  }
  // Waits up to 10 s for the condition, looking every 10 ms.
  template <class Condition>
  static bool Within10s(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }
  test_support::TempFolder folder_{"http-bodies"};
};

}  // namespace

TEST_F(HttpServerBodies, ARefusedHeadIsAnsweredBeforeItsBodyIsReadAndAPassedOneIsCheckedOnce) {
  Server server(BodyOptions());
  // 50 MB announced, 1 KB sent, and the answer comes without the rest.
  UniqueFd s(ConnectLoopback(server.port));
  const std::string head = "POST /guarded HTTP/1.0\r\nX-Key: bad\r\nContent-Length: 52428800\r\n\r\n";
  ASSERT_TRUE(net::WriteAll(s.get(), head + std::string(1024, 'x'), {Deadline::After(10s)}).ok());
  const std::string answer = ReadUntilClosed(s.get(), 10s);
  EXPECT_EQ(answer.rfind("HTTP/1.0 403 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nrefused\n"), std::string::npos) << answer;
  EXPECT_LT(buffer_budget::InUse(), 1u << 20);
  EXPECT_EQ(buffer_budget::InUse(buffer_budget::Pool::kDisk), 0u);
  EXPECT_EQ(g_headChecks.load(), 1);

  // A passed head: the check ran once, before the body; its state reaches the handler.
  const std::string got = RunCommand("head -c 300000 /dev/zero | timeout 20 curl -s -H 'X-Key: good' "
                                     "--data-binary @- http://127.0.0.1:" + std::to_string(server.port) + "/guarded");
  EXPECT_EQ(got, "300000 " + std::to_string(Fnv1a(std::string(300000, '\0'))) + "  checked");
  EXPECT_EQ(g_headChecks.load(), 2);
  // No check on a row without one.
  EXPECT_EQ(RunCommand("timeout 20 curl -s http://127.0.0.1:" + std::to_string(server.port) + "/digest?name=n"),
            "0 " + std::to_string(Fnv1a("")) + " n -");
  EXPECT_EQ(g_headChecks.load(), 2);
  // Only the 300 KB body went to disk: the bodies kept in memory never asked for the folder.
  EXPECT_EQ(g_spoolFolderAsked.load(), 1);
}

TEST_F(HttpServerBodies, LargeBodiesAreKeptOnDiskAndReadByteExactUnderASmallMemoryBudget) {
  Server server(BodyOptions());
  // 20 MB of varied bytes, as a multipart upload beside a field and as a raw body.
  const std::string file = folder_ / "upload.bin";
  ASSERT_EQ(RunCommand("head -c 20971520 /dev/urandom > " + file + " && echo ok"), "ok\n");
  std::string bytes;
  ASSERT_TRUE(ReadRegularFile(file, bytes));
  const std::string digest = std::to_string(bytes.size()) + " " + std::to_string(Fnv1a(bytes));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/digest";
  EXPECT_EQ(RunCommand("timeout 60 curl -s -F name=field -F 'file=@" + file + "' " + url), digest + " field -");
  EXPECT_EQ(RunCommand("timeout 60 curl -s --data-binary '@" + file + "' -H 'Content-Type: application/octet-stream' " +
                       url + "?name=raw"),
            digest + " raw -");
  // Chunked, the same bytes are decoded as they come and kept on disk the same way.
  EXPECT_EQ(RunCommand("timeout 60 curl -s -H 'Transfer-Encoding: chunked' --data-binary '@" + file + "' " + url +
                       "?name=chunked"),
            digest + " chunked -");
  EXPECT_LE(g_memorySeen.load(), 2u << 20);
  EXPECT_GE(g_diskSeen.load(), bytes.size());
  EXPECT_EQ(g_spoolFilesSeen.load(), 1);  // while the handler ran, its body was one file there
  EXPECT_TRUE(Within10s([] { return buffer_budget::InUse(buffer_budget::Pool::kDisk) == 0; }));
  EXPECT_EQ(FilesOpenIn(folder_.path()), 0);

  // Four at once, with disk room for three: each is answered whole or 503, none over a budget.
  buffer_budget::SetLimitForTests(3 * bytes.size() + 1, buffer_budget::Pool::kDisk);
  std::vector<std::string> answers(4);
  std::vector<std::thread> posts;
  for (std::string& answer : answers) {
    posts.emplace_back([&] { answer = RunCommand("timeout 60 curl -s --data-binary '@" + file + "' " + url); });
  }
  for (std::thread& t : posts) t.join();
  int whole = 0;
  for (const std::string& answer : answers) {
    if (answer == digest + "  -") {
      ++whole;
    } else {
      EXPECT_EQ(answer, "Service Unavailable\n");
    }
  }
  EXPECT_GE(whole, 3);
  EXPECT_LE(g_memorySeen.load(), 2u << 20);
  EXPECT_LE(g_diskSeen.load(), 3 * bytes.size() + 1);
  EXPECT_TRUE(Within10s([] { return buffer_budget::InUse(buffer_budget::Pool::kDisk) == 0; }));
  EXPECT_EQ(FilesOpenIn(folder_.path()), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);  // upload.bin alone
}

TEST_F(HttpServerBodies, AClientThatLeavesMidBodyLeavesNoFileAndGivesItsShareBack) {
  Server server(BodyOptions());
  UniqueFd s(ConnectLoopback(server.port));
  const std::string head = "POST /digest HTTP/1.0\r\nContent-Length: 20971520\r\n\r\n";
  ASSERT_TRUE(net::WriteAll(s.get(), head + std::string(5u << 20, 'y'), {Deadline::After(20s)}).ok());
  ASSERT_TRUE(Within10s([] { return buffer_budget::InUse(buffer_budget::Pool::kDisk) > 0; }));
  EXPECT_EQ(FilesOpenIn(folder_.path()), 1);
  s.reset();
  EXPECT_TRUE(Within10s([] { return buffer_budget::InUse(buffer_budget::Pool::kDisk) == 0; }));
  EXPECT_TRUE(Within10s([&] { return FilesOpenIn(folder_.path()) == 0; }));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
  EXPECT_EQ(g_spoolFilesSeen.load(), 0);  // never handled
}
