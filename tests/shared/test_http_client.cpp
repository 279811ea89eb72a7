// Tests of the HTTP client against a scripted Python server, a tunnelling
// proxy and openssl s_server: framing, interim answers, redirects,
// credentials, keep-alive reuse, time limits, CONNECT and HTTPS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "shared/http/http_client.h"
#include "shared/http/http_ssl.h"
#include "tests/shared/http_peers/peer_process.h"

using namespace http_test;

namespace {

class HttpClientTest : public ::testing::Test {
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
  struct Result {
    int ok = 0;
    std::string response, contentType, body;
    size_t headerLength = 0, bodyLength = 0;
  };
  static Result Fetch(const std::string& url, int seconds = 10, bool acceptErrors = false, const char* proxy = nullptr,
                      int* slot = nullptr, HalvecSession* session = nullptr) {
    Result r;
    r.ok = RetrieveURL(url, proxy, r.response, r.contentType, r.headerLength, r.bodyLength, 0, acceptErrors, slot,
                       session, seconds);
    if (r.ok) r.body = r.response.substr(r.headerLength);
    return r;
  }

  DataFolder data_;
  Peer server_{{"python3", SourcePath("tests/shared/http_peers/scripted_server.py")}};
  int port_ = 0;
};

TEST_F(HttpClientTest, FramingAndStatusTable) {
  struct Case {
    const char* path;
    int ok;
    const char* body;
  } cases[] = {
      {"/plain", 1, "hello"},
      {"/chunked", 1, "hello"},           // chunks arrive in pieces; framing removed
      {"/chunked-trailer", 1, "hello"},   // trailer lines after the last chunk
      {"/chunked-bad", 0, ""},            // data longer than its chunk size
      {"/chunked-cut", 0, ""},            // connection ends inside a chunk
      {"/continue", 1, "hello"},          // 100 interim answer skipped
      {"/close", 1, "until close"},       // body ended by the server closing
      {"/204", 1, ""},                    // no body, no length: done at the header block
      {"/cut", 0, ""},                    // 5 of 10 announced bytes, then close
      {"/missing", 0, ""},                // error status not accepted
      {"/redirect/3", 1, "done"},
      {"/redirect/9", 1, "done"},         // nine redirects are followed
      {"/redirect/10", 0, ""},            // the tenth ends the fetch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = Fetch(Url(c.path));
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.body, c.body);
    if (r.ok) {
      EXPECT_EQ(r.headerLength + r.bodyLength, r.response.size());
      EXPECT_EQ(r.response.rfind("HTTP/1.", 0), 0u) << r.response;
    }
  }
  const Result error = Fetch(Url("/missing"), 10, true);
  EXPECT_EQ(error.ok, 1);
  EXPECT_EQ(error.body, "nope");
  EXPECT_EQ(error.contentType, "text/plain");
  EXPECT_EQ(Fetch(Url("/nostatus"), 10, true).ok, 0) << "a status line without a code is never accepted";
}

TEST_F(HttpClientTest, SchemesAndRequestText) {
  EXPECT_EQ(Fetch("ftp://127.0.0.1/x").ok, 0);
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(port_) + "/echo\r\nX-Injected: 1").ok, 0);
  // Without a scheme "http://" is put in front.
  const Result r = Fetch("127.0.0.1:" + std::to_string(port_) + "/echo?a=1   ");
  ASSERT_EQ(r.ok, 1);
  EXPECT_NE(r.body.find("GET /echo?a=1 HTTP/1.1\r\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("User-Agent: Qiv SMS/MMS Gateway v2026.12.12\r\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Accept: */*\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(r.body.find("Host: 127.0.0.1:" + std::to_string(port_)), std::string::npos);
  EXPECT_EQ(r.body.find("Authorization"), std::string::npos);
}

TEST_F(HttpClientTest, CredentialsFollowOnlyToTheSameHost) {
  const std::string cred = "http://user:pw@127.0.0.1:" + std::to_string(port_);
  const std::string expected = "Authorization: Basic dXNlcjpwdw==";
  Result r = Fetch(cred + "/echo");
  ASSERT_EQ(r.ok, 1);
  EXPECT_NE(r.body.find(expected), std::string::npos) << r.body;
  r = Fetch(cred + "/redirect-same");
  ASSERT_EQ(r.ok, 1);
  EXPECT_NE(r.body.find(expected), std::string::npos) << r.body;
  r = Fetch(cred + "/redirect-other");  // to "localhost": another host name
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.body.find("Authorization"), std::string::npos) << r.body;
}

TEST_F(HttpClientTest, KeepAliveReusesOneConnection) {
  int slot = -1;
  HalvecSession session = nullptr;
  for (int i = 0; i < 3; ++i) {
    const Result r = Fetch(Url("/plain"), 10, false, nullptr, &slot, &session);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.body, "hello");
    EXPECT_GE(slot, 0);
  }
  const Result count = Fetch(Url("/count"), 10, false, nullptr, &slot, &session);
  ASSERT_EQ(count.ok, 1);
  EXPECT_EQ(count.body, "1");  // four requests, one TCP connection
  // A connection the server closes is not kept.
  const Result closed = Fetch(Url("/cut"), 10, false, nullptr, &slot, &session);
  EXPECT_EQ(closed.ok, 0);
  EXPECT_EQ(slot, -1);
  // Without a slot every call asks the server to close.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Fetch(Url("/plain")).ok, 1);
  const Result after = Fetch(Url("/count"));
  EXPECT_EQ(after.body, "5");
}

TEST_F(HttpClientTest, TimeLimitCountsFromTheLastData) {
  EXPECT_EQ(Fetch(Url("/silent"), 1).ok, 0);
  // Bytes every 0.4 s for 2.4 s in all: never silent for a whole second.
  const Result slow = Fetch(Url("/slow"), 1);
  EXPECT_EQ(slow.ok, 1);
  EXPECT_EQ(slow.body, "abcdef");
}

TEST_F(HttpClientTest, PlainRequestThroughProxyUsesAbsoluteForm) {
  Peer proxy({"python3", SourcePath("tests/shared/http_peers/connect_proxy.py")});
  const std::string proxyAddress = "127.0.0.1:" + proxy.ReadLine();
  const Result r = Fetch(Url("/x", "localhost"), 10, false, proxyAddress.c_str());
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.body, "GET http://localhost:" + std::to_string(port_) + "/x HTTP/1.1");
  // Hosts 127.0.0.* are fetched directly.
  EXPECT_EQ(Fetch(Url("/plain"), 10, false, proxyAddress.c_str()).body, "hello");
}

TEST(ConnectToServer, AddressesNamesAndLinkSuffixes) {
  int port = 0;
  const int listener = ListenLoopback(port);
  struct Case {
    std::string host;
    int port;
    int result;
  } cases[] = {
      {"127.0.0.1", port, 0},
      {"127.0.0.1#2", port, 0},  // several link entries may name one host
      {"localhost", port, 0},
      {"127.0.0.1#x", port, 1},  // not a link suffix: no such host
      {"127.0.0.1", port + 65536, 1},  // a port out of range never wraps round
      {"", port, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(ConnectToServer(s, c.host.c_str(), c.port), c.result);
    if (c.result == 0) {
      const int accepted = AcceptWithin(listener, 5);
      ASSERT_GE(accepted, 0);
      // The peer reads our end and closes: the graceful close ends with it.
      std::thread peer([accepted] {
        char b[16];
        while (::read(accepted, b, sizeof b) > 0) {
        }
        ::close(accepted);
      });
      EXPECT_EQ(CloseSocketGracefully(s, 10), 0);
      peer.join();
    } else {
      ::close(s);
    }
  }
  ::close(listener);
}

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProgramFolder();
    ASSERT_TRUE(MakeTestCertificate(data_.root()));
    if (!HttpSslApi()) GTEST_SKIP() << "libHalvec.so not found";
  }
  void TrustTestCertificate() {
    IniWriteProfileString(data_.Path("SSL.INI").c_str(), "SSL", "CAFile", data_.Path("test.crt").c_str());
  }
  int Fetch(const std::string& url, std::string& body, const char* proxy = nullptr) {
    std::string response, type;
    size_t header = 0, length = 0;
    const int ok = RetrieveURL(url, proxy, response, type, header, length, 0, false, nullptr, nullptr, 10);
    body = ok ? response.substr(header) : "";
    return ok;
  }
  DataFolder data_;
};

TEST_F(HttpsClientTest, VerifiedFetchAgainstOpensslServer) {
  TlsServer server(data_.Path("test.crt"), data_.Path("test.key"));
  ASSERT_TRUE(server.Ready());
  const std::string url = "https://localhost:" + std::to_string(server.port) + "/";
  std::string body;
  EXPECT_EQ(Fetch(url, body), 0) << "an untrusted certificate must be refused";
  TrustTestCertificate();
  ASSERT_EQ(Fetch(url, body), 1);
  EXPECT_NE(body.find("s_server"), std::string::npos) << body;
  // The certificate names "localhost" only: an address does not match it.
  EXPECT_EQ(Fetch("https://127.0.0.1:" + std::to_string(server.port) + "/", body), 0);
  // Through a proxy: CONNECT, then TLS inside the tunnel.
  Peer proxy({"python3", SourcePath("tests/shared/http_peers/connect_proxy.py")});
  const std::string proxyAddress = "127.0.0.1:" + proxy.ReadLine();
  ASSERT_EQ(Fetch(url, body, proxyAddress.c_str()), 1);
  EXPECT_NE(body.find("s_server"), std::string::npos);
}

TEST_F(HttpsClientTest, HttpsNeverFallsBackToPlainHttp) {
  // A plain HTTP server on the https URL's port: the handshake fails, nothing is fetched.
  int port = 0;
  const int listener = ListenLoopback(port);
  std::thread server([listener] {
    const int c = AcceptWithin(listener, 10);
    if (c < 0) return;
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nplain";
    (void)!::write(c, answer.data(), answer.size());
    ::close(c);
  });
  std::string body;
  EXPECT_EQ(Fetch("https://127.0.0.1:" + std::to_string(port) + "/", body), 0);
  EXPECT_EQ(body, "");
  server.join();
  ::close(listener);
}

}  // namespace
