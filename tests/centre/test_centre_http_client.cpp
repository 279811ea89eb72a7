// The centre's HTTP client on its own parameters: against the scripted
// Python server (framing, trailers, interim answers, redirects, credentials,
// the ceiling), nginx through the keep-alive pools, openssl s_server directly
// and through tinyproxy, a listener that sees the centre's local address, and
// the push-proxy reader's silence limit on a moved clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/centre_http_client.h"
#include "shared/http/http_headers.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_ssl.h"
#include "shared/http/keepalive_pool.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/moved_clock.h"
#include "tests/test_support/peers.h"

using namespace http_test;
using namespace std::chrono_literals;

namespace {

struct Fetched {
  int ok = 0;
  std::string response, contentType, body;
  size_t headerLength = 0, bodyLength = 0;
};

Fetched Fetch(const std::string& url, int seconds = 10, const char* proxy = nullptr, UniqueFd* slot = nullptr,
              HalvecSession* session = nullptr) {
  Fetched r;
  r.ok = centre::RetrieveURL(url, proxy, r.response, r.contentType, r.headerLength, r.bodyLength, 0, slot, session,
                             seconds);
  if (r.ok) r.body = r.response.substr(r.headerLength);
  return r;
}

class CentreClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProgramFolder();
    ASSERT_TRUE(server_.started());
    port_ = std::stoi("0" + server_.ReadLine());
    ASSERT_GT(port_, 0);
  }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  DataFolder data_;
  Peer server_{{"python3", SourcePath("tests/shared/http_peers/scripted_server.py")}};
  int port_ = 0;
};

TEST_F(CentreClientTest, AnswersAsTheCentreTakesThem) {
  struct Case {
    const char* path;
    int seconds;
    int ok;
    const char* body;
  } cases[] = {
      {"/plain", 10, 1, "hello"},
      {"/chunked", 10, 1, "hello"},           // framing removed
      {"/chunked-trailer", 1, 0, ""},         // trailer lines: never whole, ends at the limit
      {"/chunked-bad", 10, 0, ""},            // broken framing is a failure, never a short answer
      {"/chunked-cut", 10, 0, ""},
      {"/continue", 10, 1, "hello"},          // only the answer after "100 Continue"
      {"/close", 10, 1, "until close"},
      {"/204", 10, 1, ""},
      {"/304", 30, 0, ""},                    // done at its header block, but no 2xx
      {"/cut", 10, 0, ""},
      {"/huge", 30, 0, ""},                   // announced above the ceiling: refused at once
      {"/missing", 10, 0, ""},                // the centre takes 2xx answers only
      {"/redirect/9", 10, 1, "done"},
      {"/redirect/10", 10, 0, ""},            // a chain of ten fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto started = std::chrono::steady_clock::now();
    const Fetched r = Fetch(Url(c.path), c.seconds);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.body, c.body);
    if (r.ok) {
      EXPECT_EQ(r.headerLength + r.bodyLength, r.response.size());
    }
    if (c.seconds == 30) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "never waits for the limit";
    }
  }
  // HEAD: the answer ends with its header block.
  HttpRequest head = centre::Request(Url("/plain"), 10);
  head.method = "HEAD";
  HttpResponse answer;
  ASSERT_TRUE(SendHttpRequest(head, answer));
  EXPECT_TRUE(answer.Body().empty());
  EXPECT_NE(answer.Header().find("Content-Length: 5"), std::string_view::npos);
}

TEST_F(CentreClientTest, UrlsWithoutSchemeAndCredentialsOnRedirects) {
  const Fetched bare = Fetch("127.0.0.1:" + std::to_string(port_) + "/echo   ");
  ASSERT_EQ(bare.ok, 1);
  EXPECT_NE(bare.body.find("GET /echo HTTP/1.1\r\n"), std::string::npos) << bare.body;
  EXPECT_NE(bare.body.find("Connection: close\r\n"), std::string::npos) << "no slot: the server closes";
  EXPECT_EQ(Fetch("ftp://127.0.0.1/x").ok, 0);

  const std::string cred = "http://user:pw@127.0.0.1:" + std::to_string(port_);
  const std::string basic = "Authorization: Basic dXNlcjpwdw==";
  struct Case {
    const char* path;
    bool sent;
  } cases[] = {{"/echo", true}, {"/redirect-same", true}, {"/redirect-other", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Fetched r = Fetch(cred + c.path);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.body.find(basic) != std::string::npos, c.sent) << r.body;
  }
}

// Credentials never reach the trace: a request's Authorization values and
// a password written in its URL.
TEST(CentreClient, CredentialsMaskedInTheTrace) {
  EXPECT_EQ(MaskedForTrace("GET / HTTP/1.1\r\nauthorization: Basic dXNlcjpwdw==\r\nProxy-Authorization: Basic eDp5\r\n"
                           "X-Authorization-Note: kept\r\nHost: h\r\n\r\n"),
            "GET / HTTP/1.1\r\nauthorization:*\r\nProxy-Authorization:*\r\n"
            "X-Authorization-Note: kept\r\nHost: h\r\n\r\n");
  struct Case {
    const char* url;
    const char* traced;
  } cases[] = {
      {"http://user:secret@host:8080/path?a=b@c", "http://user:****@host:8080/path?a=b@c"},
      {"https://user@host/", "https://user@host/"},
      {"http://host/x?mail=a:b@c", "http://host/x?mail=a:b@c"},
      {"user:pw@host/x", "user:****@host/x"},
      {"http://u:p@host/x?Password=y&z=1", "http://u:****@host/x?Password=*&z=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlForTrace(c.url), c.traced) << c.url;
}

// [PAVO] IPAddress names one of this host's addresses: connections leave from it.
TEST(CentreClient, LeavesFromTheCentresAddress) {
  DataFolder data;
  std::string local;
  for (const net::InterfaceAddress& i : net::InterfaceAddresses(AF_INET)) {
    const std::string text = i.address.Text();
    if (!text.starts_with("127.")) local = text;
  }
  if (local.empty()) GTEST_SKIP() << "no address besides loopback";
  net::Opened listener = net::Listen(net::Address::Ipv4(0, 0), 4);
  ASSERT_TRUE(listener);
  const uint16_t port = listener.peer.Port();
  std::string seen;
  std::thread server([&] {
    net::Opened c = net::Accept(listener.fd.get(), Deadline::After(20s));
    if (!c) return;
    seen = c.peer.Text();
    char buffer[4096];
    (void)!::read(c.fd.get(), buffer, sizeof buffer);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    (void)!::write(c.fd.get(), answer.data(), answer.size());
  });
  PavoIniWriteProfileString("PAVO", "IPAddress", local.c_str());
  const Fetched r = Fetch("http://127.0.0.1:" + std::to_string(port) + "/");
  server.join();
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(seen, local);
}

// The push-proxy reader: what came is the answer, whole or not, once the
// server closes or has been silent for 121 seconds.
TEST(CentreClient, PushProxyAnswerReadWithinItsSilence) {
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "answer after 120 s" : "silent for 125 s");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd ours(fds[0]), theirs(fds[1]);
    MovedClockForTests clock;
    std::string response;
    int result = -1;
    std::thread reader([&] { result = ReadHttpResponse(ours.get(), nullptr, response); });
    ASSERT_TRUE(clock.AwaitLooks());
    clock.Advance(120s);
    ASSERT_TRUE(clock.AwaitLooks());
    if (answers) {
      const std::string answer = "HTTP/1.1 202 Accepted\r\nContent-Length: 4\r\n\r\nsent";
      ASSERT_EQ(::write(theirs.get(), answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    } else {
      clock.Advance(2s);  // 122 s without a byte
    }
    reader.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(response, answers ? "HTTP/1.1 202 Accepted\r\nContent-Length: 4\r\n\r\nsent" : "");
  }
  // A cut answer is still what came: the caller reads its status line.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd ours(fds[0]);
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal";
  ASSERT_EQ(::write(fds[1], cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
  ::close(fds[1]);
  std::string response;
  EXPECT_EQ(ReadHttpResponse(ours.get(), nullptr, response), 1);
  EXPECT_EQ(response, cut);
}

// nginx serving a file: calls through one pool share one TCP connection
// (nginx names it in a header); a connection nginx closed is replaced.
class CentreKeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARSK_NEED_PEERS(peers::kNginx);
    UseProgramFolder();
    dir_ = data_.root();
    port_ = FreePort();
    std::filesystem::create_directories(dir_ + "nginx/site");
    std::ofstream(dir_ + "nginx/site/answer.txt") << "Accepted\n";
    std::ofstream(dir_ + "nginx.conf")
        << "worker_processes 1;\npid " << dir_ << "nginx/nginx.pid;\nerror_log " << dir_ << "nginx/error.log;\n"
        << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << dir_ << "nginx;\n  proxy_temp_path " << dir_ << "nginx;\n"
        << "  fastcgi_temp_path " << dir_ << "nginx;\n  uwsgi_temp_path " << dir_ << "nginx;\n"
        << "  scgi_temp_path " << dir_ << "nginx;\n  keepalive_timeout 1s;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << dir_ << "nginx/site;\n"
        << "    location / { default_type text/plain; add_header X-Connection $connection; }\n  }\n}\n";
    nginx_ = std::make_unique<Peer>(std::vector<std::string>{"nginx", "-p", dir_ + "nginx", "-c", dir_ + "nginx.conf",
                                                             "-g", "daemon off; user root;"});
    ASSERT_TRUE(WaitForPort(port_));
  }
  void TearDown() override { ClearKeepAlivePools(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/answer.txt"; }
  // One routing callback through the pool; the connection number nginx gave.
  std::string Call() {
    UniqueFd slot;
    HalvecSession session = nullptr;
    (void)GetMmsRoutingKeepAlive(&slot, &session);  // none: a new connection
    const Fetched r = Fetch(Url(), 20, nullptr, &slot, &session);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.body, "Accepted\n");
    PutMmsRoutingKeepAlive(std::move(slot), session);
    return GetHeaderValue(r.response.substr(0, r.headerLength), "X-Connection:", 32);
  }
  // Waits until nginx has closed the pooled connection (watched through a copy).
  void AwaitServerClose() {
    UniqueFd slot;
    HalvecSession session = nullptr;
    ASSERT_EQ(GetMmsRoutingKeepAlive(&slot, &session), 1);
    UniqueFd watch(::dup(slot.get()));
    PutMmsRoutingKeepAlive(std::move(slot), session);
    ASSERT_EQ(net::WaitReadable(watch.get(), Deadline::After(20s)), net::Status::kOk);
  }
  DataFolder data_;
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<Peer> nginx_;
};

TEST_F(CentreKeepAliveTest, TenCallsOneConnectionAndAClosedOneReplaced) {
  const std::string first = Call();
  ASSERT_FALSE(first.empty());
  for (int i = 1; i < 10; ++i) EXPECT_EQ(Call(), first) << "call " << i;
  EXPECT_EQ(MmsRoutingKeepAlivePool().Size(), 1u);
  // nginx ends the idle connection: the pool gives it up, the next call opens a new one.
  AwaitServerClose();
  UniqueFd slot;
  HalvecSession session = nullptr;
  EXPECT_EQ(GetMmsRoutingKeepAlive(&slot, &session), 0);
  const std::string second = Call();
  EXPECT_NE(second, first);
  // A closed connection handed to the client in its slot is replaced without an error.
  ASSERT_EQ(GetMmsRoutingKeepAlive(&slot, &session), 1);
  ASSERT_EQ(net::WaitReadable(slot.get(), Deadline::After(20s)), net::Status::kOk);
  const Fetched r = Fetch(Url(), 20, nullptr, &slot, &session);
  EXPECT_EQ(r.ok, 1);
  const std::string third = GetHeaderValue(r.response.substr(0, r.headerLength), "X-Connection:", 32);
  EXPECT_NE(third, second);
  EXPECT_TRUE(slot.valid()) << "the new connection is kept for the next call";
}

// HTTPS against openssl s_server, directly and through tinyproxy's tunnel.
TEST(CentreHttps, DirectAndThroughTinyproxy) {
  TARSK_NEED_PEERS(peers::kTinyproxy, peers::kOpenssl);
  UseProgramFolder();
  DataFolder data;
  if (!HttpSslApi()) GTEST_SKIP() << "libHalvec.so not found";
  ASSERT_TRUE(MakeTestCertificate(data.root()));
  IniWriteProfileString(data.Path("SSL.INI").c_str(), "SSL", "CAFile", data.Path("test.crt").c_str());
  TlsServer tls(data.Path("test.crt"), data.Path("test.key"));
  ASSERT_TRUE(tls.Ready());
  const int proxyPort = FreePort();
  std::ofstream(data.Path("tinyproxy.conf")) << "Port " << proxyPort << "\nListen 127.0.0.1\nTimeout 30\n"
                                             << "MaxClients 20\nAllow 127.0.0.1\nConnectPort " << tls.port << "\n";
  Peer proxy({"tinyproxy", "-d", "-c", data.Path("tinyproxy.conf")});
  ASSERT_TRUE(WaitForPort(proxyPort));
  const std::string url = "https://localhost:" + std::to_string(tls.port) + "/";
  const std::string via = "127.0.0.1:" + std::to_string(proxyPort);
  for (const char* proxyAt : {static_cast<const char*>(nullptr), via.c_str()}) {
    SCOPED_TRACE(proxyAt ? "through tinyproxy" : "direct");
    const Fetched r = Fetch(url, 20, proxyAt);
    ASSERT_EQ(r.ok, 1);
    EXPECT_NE(r.body.find("s_server"), std::string::npos) << r.body;
  }
}

}  // namespace
