// Tests of the HTTP client against a scripted Python server, Python's
// http.server, a tunnelling proxy and openssl s_server: framing, interim
// answers, redirects, credentials, keep-alive reuse, time limits, requests
// with methods, headers and bodies, CONNECT and HTTPS.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "shared/http/http_client.h"
#include "shared/http/http_ssl.h"
#include "shared/http/keepalive_pool.h"
#include "tests/shared/http_peers/peer_process.h"

using namespace http_test;

namespace {

// A data folder and a Python server from http_peers/ that prints its port first.
class PythonServerTest : public ::testing::Test {
 protected:
  explicit PythonServerTest(const char* script)
      : server_({"python3", SourcePath(std::string("tests/shared/http_peers/") + script)}) {}
  void SetUp() override {
    UseProgramFolder();
    ASSERT_TRUE(server_.started());
    port_ = std::stoi("0" + server_.ReadLine());
    ASSERT_GT(port_, 0);
  }

  DataFolder data_;
  Peer server_;
  int port_ = 0;
};

class HttpClientTest : public PythonServerTest {
 protected:
  HttpClientTest() : PythonServerTest("scripted_server.py") {}
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  struct Result {
    int ok = 0;
    std::string response, contentType, body;
    size_t headerLength = 0, bodyLength = 0;
  };
  static Result Fetch(const std::string& url, int seconds = 10, bool acceptErrors = false, const char* proxy = nullptr,
                      UniqueFd* slot = nullptr, HalvecSession* session = nullptr) {
    Result r;
    r.ok = RetrieveURL(url, proxy, r.response, r.contentType, r.headerLength, r.bodyLength, 0, acceptErrors, slot,
                       session, seconds);
    if (r.ok) r.body = r.response.substr(r.headerLength);
    return r;
  }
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
  UniqueFd slot;
  HalvecSession session = nullptr;
  for (int i = 0; i < 3; ++i) {
    const Result r = Fetch(Url("/plain"), 10, false, nullptr, &slot, &session);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.body, "hello");
    EXPECT_TRUE(slot.valid());
  }
  const Result count = Fetch(Url("/count"), 10, false, nullptr, &slot, &session);
  ASSERT_EQ(count.ok, 1);
  EXPECT_EQ(count.body, "1");  // four requests, one TCP connection
  // A connection the server closes is not kept.
  const Result closed = Fetch(Url("/cut"), 10, false, nullptr, &slot, &session);
  EXPECT_EQ(closed.ok, 0);
  EXPECT_FALSE(slot.valid());
  // Without a slot every call asks the server to close.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Fetch(Url("/plain")).ok, 1);
  const Result after = Fetch(Url("/count"));
  EXPECT_EQ(after.body, "5");
}

// A pooled callback's console lines, whole and in order: a first request on
// a new connection, then one on the connection the pool kept.
TEST_F(HttpClientTest, PooledCallbackTracesItsLinesInOrder) {
  KeepAlivePool pool;
  const std::string url = Url("/plain");
  const auto fetch = [&] {
    HttpRequest r = UrlRequest(url, 10);
    r.keepAlivePool = &pool;
    r.keepAlivePoolTag = "GetMmsRoutingKeepAlive";
    std::string response, type;
    size_t header = 0, body = 0;
    testing::internal::CaptureStderr();
    const int ok = RetrieveURL(r, 0, response, type, header, body);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(response.substr(header), "hello");
    return trace;
  };
  const std::string sent = "RetrieveURL: Retrieving plain\nRetrieveURL: GET /plain HTTP/1.1\r\nUser-Agent: " +
                           std::string(kHttpUserAgent) + "\r\nAccept: */*\r\nHost: 127.0.0.1:" +
                           std::to_string(port_) + "\r\n\r\n\n";
  const std::string answered =
      "HttpResponseWait: Ok\n"
      "RetrieveURL: HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello\n"
      "RetrieveURL: Saving keep-alive socket\nRetrieveURL: got success response\nRetrieveURL: Content-Type: text/plain\n";
  EXPECT_EQ(fetch(), "RetrieveURL: Retrieving " + url + "\n" + sent + answered);
  EXPECT_EQ(fetch(), "GetMmsRoutingKeepAlive: Re-using keep-alive socket\nRetrieveURL: Retrieving " + url +
                         "\nRetrieveURL: Using keep-alive socket\n" + sent + answered);
  EXPECT_EQ(pool.Size(), 1u);
}

// Where a kept connection waits between requests: the caller's slot, or a
// pool the request names.
struct Keeper {
  explicit Keeper(bool inPool) : pooled(inPool) {}
  bool pooled;
  UniqueFd slot;
  HalvecSession session = nullptr;
  KeepAlivePool pool;
  void Use(HttpRequest& r) {
    if (pooled) {
      r.keepAlivePool = &pool;
    } else {
      r.keepAliveSocket = &slot;
      r.keepAliveSession = &session;
    }
  }
  void Keep(UniqueFd socket) {
    if (pooled) pool.Put(std::move(socket), nullptr);
    else slot = std::move(socket);
  }
  bool Holds() { return pooled ? pool.Size() == 1 : slot.valid(); }
};

// A kept connection the server ends gets the request once more on a new
// connection: a GET always, a POST only when no byte of its answer came.
// The server keeps HTTP/1.1 answers, and HTTP/1.0 ones that say Keep-Alive.
TEST_F(HttpClientTest, LostKeptConnectionIsRetriedOnce) {
  const auto send = [this](const char* method, const std::string& path, Keeper& keeper) {
    HttpRequest r;
    r.method = method;
    r.url = Url(path);
    r.silenceSeconds = 10;
    keeper.Use(r);
    HttpResponse answer;
    return SendHttpRequest(r, answer) ? answer.status : -static_cast<int>(answer.failure);
  };
  const auto connections = [&] { return std::stoi(Fetch(Url("/count")).body); };
  struct Case {
    const char* name;
    const char* method;
    const char* second;   // sent on the kept connection
    bool answered;
    int newConnections;   // besides the first and the count's own
  };
  const Case cases[] = {
      // The server ends the kept connection at its second request: a new one answers.
      {"GET, no answer", "GET", "/link/dropsecond", true, 1},
      {"POST, no answer", "POST", "/link/dropsecond", true, 1},
      // A cut answer fails again on the new connection: once, never more.
      {"GET, cut answer", "GET", "/cut", false, 1},
      // Part of a POST's answer came: the server may have acted on it.
      {"POST, cut answer", "POST", "/cut", false, 0},
  };
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pool" : "slot");
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      Keeper keeper(pooled);
      const int before = connections();
      ASSERT_EQ(send(k.method, "/link/dropsecond", keeper), 200);
      ASSERT_TRUE(keeper.Holds());
      EXPECT_EQ(send(k.method, k.second, keeper), k.answered ? 200 : -static_cast<int>(HttpFailure::kAnswer));
      EXPECT_EQ(connections() - before, 2 + k.newConnections);
    }
    struct Kept {
      const char* path;
      bool kept;
    };
    for (const Kept& k : {Kept{"/plain", true}, Kept{"/link/http10keep", true}, Kept{"/link/http10", false}}) {
      SCOPED_TRACE(k.path);
      Keeper keeper(pooled);
      EXPECT_EQ(send("GET", k.path, keeper), 200);
      EXPECT_EQ(keeper.Holds(), k.kept);
    }
  }
}

// A kept connection whose server has ended its side is never sent on: the
// request goes out on a new connection at once. The other end stays open to
// read whatever would have been sent.
TEST_F(HttpClientTest, EndedKeptConnectionIsNeverSentOn) {
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pool" : "slot");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    UniqueFd server(pair[1]);
    ASSERT_EQ(shutdown(server.get(), SHUT_WR), 0);
    Keeper keeper(pooled);
    keeper.Keep(UniqueFd(pair[0]));
    HttpRequest r;
    r.url = Url("/plain");
    r.silenceSeconds = 10;
    keeper.Use(r);
    HttpResponse answer;
    ASSERT_TRUE(SendHttpRequest(r, answer));
    EXPECT_EQ(answer.Body(), "hello");
    char byte = 0;
    EXPECT_LE(recv(server.get(), &byte, 1, MSG_DONTWAIT), 0) << "the request went out on the ended connection";
    EXPECT_TRUE(keeper.Holds()) << "the new connection is kept";
  }
}

TEST_F(HttpClientTest, TimeLimitBoundsSilenceAndTheWholeAnswer) {
  EXPECT_EQ(Fetch(Url("/silent"), 1).ok, 0);
  // Bytes every 0.4 s for 2.4 s in all: never silent for a whole second, but
  // a fetch is over a second after its limit, however steadily bytes come.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(Url("/slow"), 1).ok, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2300));
  const Result slow = Fetch(Url("/slow"), 3);
  EXPECT_EQ(slow.ok, 1);
  EXPECT_EQ(slow.body, "abcdef");
  // The same drip read by a link on its own connection, with a limit for the
  // whole answer: over when the limit is, however steadily the bytes come.
  for (const bool bounded : {false, true}) {
    SCOPED_TRACE(bounded ? "whole answer within 1 s" : "silence only");
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(ConnectToServer(s, "127.0.0.1", port_), 0);
    const std::string request = "GET /slow HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::write(s, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    const size_t got = HttpResponseWait(s, nullptr, answer, false, 1,
                                        bounded ? Deadline::After(std::chrono::seconds(1)) : Deadline::Never());
    ::close(s);
    EXPECT_EQ(got != 0, !bounded);
    EXPECT_EQ(answer.ends_with("abcdef"), !bounded);
  }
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

// Requests with a method, header lines and a body, read back as Python's
// http.server parsed them.
class HttpRequestTest : public PythonServerTest {
 protected:
  HttpRequestTest() : PythonServerTest("echo_server.py") {}
  HttpRequest Request(const std::string& method, const std::string& path, std::string body = "") const {
    HttpRequest r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    r.body = std::move(body);
    r.silenceSeconds = 10;
    return r;
  }
  // What the server saw: its request line and header lines, and the body.
  struct Seen {
    bool ok = false;
    std::string head, body;
    bool Has(const std::string& line) const { return head.find(line + "\r\n") != std::string::npos; }
  };
  static Seen Send(const HttpRequest& r) {
    HttpResponse answer;
    Seen seen;
    seen.ok = SendHttpRequest(r, answer);
    const std::string_view body = answer.Body();
    const size_t end = body.find("\r\n\r\n");
    if (end != std::string_view::npos) {
      seen.head = std::string(body.substr(0, end + 2));
      seen.body = std::string(body.substr(end + 4));
    }
    return seen;
  }
  static std::string PeerPort(const Seen& s) {
    const size_t at = s.head.find("Peer-Port: ");
    return at == std::string::npos ? "" : s.head.substr(at, s.head.find('\r', at) - at);
  }
};

TEST_F(HttpRequestTest, MethodHeadersAndBodyAsTheServerReadsThem) {
  std::string binary(100000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31 + (i >> 8));
  struct Case {
    const char* name;
    HttpRequest request;
    std::vector<std::string> lines;  // expected among the lines the server saw
  };
  HttpRequest form = Request("POST", "/submit?x=1", "to=4412345&text=hi+there");
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Link", "smsc 1"}};
  HttpRequest xml = Request("POST", "/mm7", binary);
  xml.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", "\"\""}};
  HttpRequest agent = Request("PUT", "/empty");
  agent.headers = {{"User-Agent", "Callback/1"}, {"Accept", "text/plain"}};
  const Case cases[] = {
      {"form", form,
       {"POST /submit?x=1 HTTP/1.1", "Content-Type: application/x-www-form-urlencoded", "X-Link: smsc 1",
        "Content-Length: 24", "Connection: close", "Host: 127.0.0.1:" + std::to_string(port_)}},
      {"binary body", xml, {"POST /mm7 HTTP/1.1", "SOAPAction: \"\"", "Content-Length: 100000"}},
      {"empty PUT, caller's agent", agent,
       {"PUT /empty HTTP/1.1", "User-Agent: Callback/1", "Accept: text/plain", "Content-Length: 0"}},
      {"GET", Request("GET", "/echo"), {"GET /echo HTTP/1.1", "Accept: */*"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Seen seen = Send(k.request);
    ASSERT_TRUE(seen.ok);
    for (const std::string& line : k.lines) EXPECT_TRUE(seen.Has(line)) << line << "\n" << seen.head;
    EXPECT_TRUE(seen.body == k.request.body) << seen.body.size();
  }
  // The caller's own lines replace the client's, never add a second one.
  const Seen replaced = Send(agent);
  EXPECT_EQ(replaced.head.find("User-Agent: Qiv"), std::string::npos) << replaced.head;
  EXPECT_EQ(replaced.head.find("Accept: */*"), std::string::npos) << replaced.head;
  // A GET without body has no Content-Length.
  EXPECT_EQ(Send(Request("GET", "/echo")).head.find("Content-Length"), std::string::npos);

  // HEAD: the answer ends with its header block.
  HttpResponse head;
  ASSERT_TRUE(SendHttpRequest(Request("HEAD", "/echo"), head));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.Body().empty());
  EXPECT_NE(head.Header().find("Content-Length: "), std::string_view::npos);
}

// A head given whole goes out as the caller wrote it, in its version: the
// centre and the MMS relays take fixed request heads.
TEST_F(HttpRequestTest, VersionAndAGivenHeadGoOutAsWritten) {
  HttpRequest r = Request("POST", "/notify", std::string("\x8c\x83\x98", 3));
  r.version = "HTTP/1.0";
  r.headAsGiven = true;
  r.headers = {{"Host", "mmsc:9"}, {"Content-length", "3"}, {"Content-type", "application/vnd.wap.mms-message"}};
  const Seen seen = Send(r);
  ASSERT_TRUE(seen.ok);
  const std::string port = PeerPort(seen);
  EXPECT_EQ(seen.head, "POST /notify HTTP/1.0\r\nHost: mmsc:9\r\nContent-length: 3\r\n"
                       "Content-type: application/vnd.wap.mms-message\r\n" + port + "\r\n");
  EXPECT_EQ(seen.body, r.body);
  // The client's own head carries the version too.
  HttpRequest plain = Request("GET", "/echo");
  plain.version = "HTTP/1.0";
  EXPECT_TRUE(Send(plain).Has("GET /echo HTTP/1.0"));

  struct Case {
    const char* name;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case refused[] = {
      {"length that is not the body's", "HTTP/1.0", {{"Content-Length", "2"}}},
      {"body without a length", "HTTP/1.0", {{"Host", "mmsc"}}},
      {"two lengths", "HTTP/1.0", {{"Content-Length", "3"}, {"content-length", "3"}}},
      {"other framing", "HTTP/1.1", {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}}},
      {"no version", "HTTP/", {{"Content-Length", "3"}}},
      {"version with a line break", "HTTP/1.0\r\nX: 1", {{"Content-Length", "3"}}},
  };
  for (const Case& k : refused) {
    SCOPED_TRACE(k.name);
    HttpRequest bad = r;
    bad.version = k.version;
    bad.headers = k.headers;
    HttpResponse answer;
    EXPECT_FALSE(SendHttpRequest(bad, answer));
    EXPECT_EQ(answer.failure, HttpFailure::kRequest);
  }
}

TEST_F(HttpRequestTest, RequestsThatCannotGoOutAsGivenFail) {
  struct Case {
    const char* name;
    std::string method;
    std::pair<std::string, std::string> header;
  };
  const Case cases[] = {
      {"line break in a value", "POST", {"X-Note", "a\r\nX-Injected: 1"}},
      {"blank in a name", "POST", {"X Note", "a"}},
      {"client's own Host", "POST", {"Host", "elsewhere"}},
      {"client's own length", "POST", {"Content-Length", "1"}},
      {"client's own framing", "POST", {"Transfer-Encoding", "chunked"}},
      {"method with a blank", "GET /x", {"X-Note", "a"}},
      {"empty method", "", {"X-Note", "a"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HttpRequest r = Request(k.method, "/echo", "body");
    r.headers = {k.header};
    HttpResponse answer;
    EXPECT_FALSE(SendHttpRequest(r, answer));
    EXPECT_TRUE(answer.raw.empty());
  }
}

// A head another carrier takes: the target stays as given, and what could
// forge or misframe a request is refused as it is for SendHttpRequest.
TEST(RequestHead, GivenTargetAndLinesOrNothing) {
  HttpRequest r;
  r.method = "POST";
  r.headers = {{"Content-length", "4"}, {"Host", "centre:8002"}};
  r.body = "body";
  std::string head;
  ASSERT_TRUE(BuildRequestHead(r, "http://centre:8002/a b?x=1", head));
  EXPECT_EQ(head, "POST http://centre:8002/a b?x=1 HTTP/1.1\r\nContent-length: 4\r\nHost: centre:8002\r\n\r\n");
  struct Case {
    const char* name;
    std::string target;
    std::pair<std::string, std::string> header;
  } cases[] = {
      {"line break in the target", "/a HTTP/1.1\r\nX-Injected: 1\r\nX:", {"Content-length", "4"}},
      {"line break in a value", "/a", {"Content-length", "4\r\nX-Injected: 1"}},
      {"length that is not the body's", "/a", {"Content-length", "5"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    r.headers = {k.header};
    EXPECT_FALSE(BuildRequestHead(r, k.target, head));
  }
}

TEST_F(HttpRequestTest, RedirectsKeepTheBodyOnlyWhenAskedTo) {
  struct Case {
    int status;
    const char* line;
    std::string body;
  };
  const Case cases[] = {
      {301, "GET /echo HTTP/1.1", ""},
      {302, "GET /echo HTTP/1.1", ""},
      {303, "GET /echo HTTP/1.1", ""},
      {307, "POST /echo HTTP/1.1", "payload"},
      {308, "POST /echo HTTP/1.1", "payload"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    HttpRequest r = Request("POST", "/redirect/" + std::to_string(k.status), "payload");
    r.headers = {{"Authorization", "Bearer secret"}};
    const Seen seen = Send(r);
    ASSERT_TRUE(seen.ok);
    EXPECT_TRUE(seen.Has(k.line)) << seen.head;
    EXPECT_EQ(seen.body, k.body);
    EXPECT_TRUE(seen.Has("Authorization: Bearer secret")) << "same host: the caller's credentials go on";
  }
  // Not followed when the caller reads 3xx answers itself.
  HttpRequest asked = Request("POST", "/redirect/302", "payload");
  asked.followRedirects = false;
  asked.acceptErrorStatus = true;
  HttpResponse redirect;
  ASSERT_TRUE(SendHttpRequest(asked, redirect));
  EXPECT_EQ(redirect.status, 302);
  EXPECT_NE(redirect.Header().find("Location: /echo"), std::string_view::npos);
  // To another host name the caller's credentials are not sent.
  HttpRequest r = Request("POST", "/redirect/307?to=http://localhost:" + std::to_string(port_) + "/echo", "payload");
  r.headers = {{"Authorization", "Bearer secret"}, {"X-Link", "1"}};
  const Seen other = Send(r);
  ASSERT_TRUE(other.ok);
  EXPECT_TRUE(other.Has("X-Link: 1"));
  EXPECT_EQ(other.head.find("Authorization"), std::string::npos) << other.head;
}

TEST_F(HttpRequestTest, KeptConnectionCarriesSeveralPosts) {
  UniqueFd slot;
  HalvecSession session = nullptr;
  std::string port;
  for (int i = 0; i < 3; ++i) {
    HttpRequest r = Request("POST", "/echo", "message " + std::to_string(i));
    r.keepAliveSocket = &slot;
    r.keepAliveSession = &session;
    const Seen seen = Send(r);
    ASSERT_TRUE(seen.ok);
    EXPECT_EQ(seen.body, r.body);
    EXPECT_FALSE(seen.Has("Connection: close"));
    if (i == 0) port = PeerPort(seen);
    EXPECT_EQ(PeerPort(seen), port) << "one TCP connection for all";
    EXPECT_TRUE(slot.valid());
  }
}

TEST_F(HttpRequestTest, DeadlineBoundsTheWholeExchange) {
  // The answer comes after 2 s: well within the silence allowed, past the deadline.
  HttpRequest r = Request("POST", "/echo?sleep=2", "late");
  EXPECT_TRUE(Send(r).ok);
  r.deadline = Deadline::After(std::chrono::milliseconds(300));
  EXPECT_FALSE(Send(r).ok);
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
      CloseSocketGracefully(UniqueFd(s), 10);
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
  // Each step that fails says so: a tunnel the proxy cannot open, a proxy
  // that is not there, a name the certificate does not carry inside the tunnel.
  const int closed = FreePort();
  struct Case {
    std::string url, proxy;
    HttpFailure failure;
  };
  const Case cases[] = {
      {"https://localhost:" + std::to_string(closed) + "/", proxyAddress, HttpFailure::kProxy},
      {url, "127.0.0.1:" + std::to_string(closed), HttpFailure::kConnect},
      {"https://127.0.0.1:" + std::to_string(server.port) + "/", proxyAddress, HttpFailure::kTls},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url + " via " + k.proxy);
    HttpRequest r;
    r.url = k.url;
    r.proxy = k.proxy;
    r.proxyLoopback = true;
    r.silenceSeconds = 10;
    HttpResponse answer;
    EXPECT_FALSE(SendHttpRequest(r, answer));
    EXPECT_EQ(answer.failure, k.failure);
  }
}

TEST_F(HttpsClientTest, HostCheckCanBeLeftOutForAnAddress) {
  TlsServer server(data_.Path("test.crt"), data_.Path("test.key"));
  ASSERT_TRUE(server.Ready());
  TrustTestCertificate();
  // The certificate names "localhost" only; the chain is trusted.
  HttpRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(server.port) + "/";
  r.silenceSeconds = 10;
  HttpResponse answer;
  EXPECT_FALSE(SendHttpRequest(r, answer));
  EXPECT_EQ(answer.failure, HttpFailure::kTls);
  EXPECT_FALSE(answer.diagnostic.empty());
  r.checkTlsHost = false;
  ASSERT_TRUE(SendHttpRequest(r, answer));
  EXPECT_NE(answer.Body().find("s_server"), std::string_view::npos);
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
