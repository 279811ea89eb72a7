// Tests of the server connection I/O: the request reader fed byte by byte,
// pipelined, chunked, oversized and malformed; the send routines; the
// keep-alive check; and a tiny server on the reader and SendData driven by
// curl, over plain TCP and over a Halvec session.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "shared/http/http_chunked.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_ssl.h"
#include "shared/http/tls_stream.h"
#include "tests/shared/http_peers/peer_process.h"

using namespace http_test;

namespace {

struct SocketPair {
  int server = -1, client = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      server = fds[0];
      client = fds[1];
    }
  }
  ~SocketPair() {
    if (server >= 0) ::close(server);
    CloseClient();
  }
  void Send(const std::string& bytes) const { (void)!::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void CloseClient() {
    if (client >= 0) ::close(client);
    client = -1;
  }
};

// The request reader over one connection, as the server frame holds it: what
// came after a request waits in carry for the next call. 1 for a whole request.
class Reader {
 public:
  Reader(int socket, HalvecSession session) : stream_(ConnectionStream(socket, session)) {}
  int Read(std::string& request, int seconds) {
    return ReadHttpRequest(*stream_, carry_, request, seconds, Deadline::Never()) == HttpReadEnd::kComplete ? 1 : 0;
  }

 private:
  std::unique_ptr<net::Stream> stream_;
  std::string carry_;
};

TEST(IsRequestComplete, Table) {
  struct Case {
    std::string request;
    int complete;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", 1},
      {"GET / HTTP/1.0\r\n", 0},
      {"GET / HTTP/1.0\n\n", 1},
      {"GET / HTTP/1.0\r\n   \r\n", 1},                                    // a line of blanks ends the block
      {"GET / HTTP/1.0\r\n\r", 0},                                         // the next byte decides
      {"POST / HTTP/1.0\r\nContent-length: 10\r\n\r\n123456789", 0},
      {"POST / HTTP/1.0\r\nContent-length: 10\r\n\r\n1234567890", 1},
      {"POST / HTTP/1.0\r\nX: 1\r\n\r\nContent-Length: 99", 1},             // body text is no header
      {"POST /?Content-Length:%2099 HTTP/1.0\r\n\r\n", 1},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 1},
      {"POST / HTTP/1.0\r\nContent-Length: abc\r\n\r\n", 0},               // malformed
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(IsRequestComplete(c.request), c.complete);
  }
  // NUL bytes of the header block become blanks, so C-string readers see it whole.
  std::string withNul("GET / HTTP/1.0\r\nX: a\0b\r\n\r\n", 26);
  EXPECT_EQ(IsRequestComplete(withNul), 1);
  EXPECT_EQ(withNul, "GET / HTTP/1.0\r\nX: a b\r\n\r\n");
}

TEST(RequestReader, ByteByByteThenPipelined) {
  SocketPair pair;
  Reader reader(pair.server, nullptr);
  const std::string first = "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nText=a%20b&";
  const std::string second = "GET /b?PhoneNumber=1 HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string third =
      "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nText\r\n3;e=1\r\n=ok\r\n0\r\nX-T: 1\r\n\r\n";
  std::thread writer([&] {
    for (char c : first) {
      pair.Send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pair.Send(second + third + "GET /d");  // pipelined, the last one cut short
    pair.CloseClient();
  });
  std::string request;
  EXPECT_EQ(reader.Read(request, 10), 1);
  EXPECT_EQ(request, first);
  EXPECT_EQ(reader.Read(request, 10), 1);
  EXPECT_EQ(request, second);
  EXPECT_EQ(reader.Read(request, 10), 1);
  // The chunked body arrives without its framing.
  EXPECT_EQ(request, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nText=ok");
  EXPECT_EQ(reader.Read(request, 10), 0);
  EXPECT_EQ(request, "GET /d");  // what came is handed back
  writer.join();
}

TEST(RequestReader, ChunkedBodyByteByByte) {
  SocketPair pair;
  Reader reader(pair.server, nullptr);
  const std::string request =
      "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nText=\r\n"
      "a\r\nhello%20yo\r\n0\r\nX-Trailer: 1\r\n\r\n";
  std::thread writer([&] {
    for (char c : request + "GET /next") {
      pair.Send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string got;
  EXPECT_EQ(reader.Read(got, 10), 1);
  EXPECT_EQ(got, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nText=hello%20yo");
  writer.join();
  pair.CloseClient();
  EXPECT_EQ(reader.Read(got, 10), 0);
  EXPECT_EQ(got, "GET /next");  // nothing of the next request was taken with the first
}

// The streaming decoder gives what the walker and the stripper give, in
// whatever pieces the bytes come, and stops at the body's end.
TEST(ChunkDecoder, AgreesWithTheWalkerInAnyPieces) {
  const std::string longLine = std::string(5000, '1');
  const char* bodies[] = {
      "5\r\nhello\r\n0\r\n\r\n",
      "5;name=value\r\nText=\r\na\r\nhello%20yo\r\n0\r\nX-Trailer: 1\r\n\r\n",
      "3\nabc\n0\n\n",                     // bare LF line ends
      "A \r\n0123456789\r\n0\r\n\r\n",     // a blank after the size
      "5\r\nhelloXX0\r\n\r\n",              // data longer than its size
      "g\r\nhello\r\n0\r\n\r\n",           // no hex digit
      "fffffffffffffffff\r\n",              // a size past 64 bits
      "5\r\nhel",                           // cut short
  };
  std::vector<std::string> cases(std::begin(bodies), std::end(bodies));
  cases.push_back(longLine + "\r\n");     // a size line past its bound
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    ChunkWalker walker;
    const ChunkWalker::State walked = walker.Walk(body + "NEXT");
    std::string stripped = body;
    const bool whole = StripChunkedBody(stripped, 0);
    for (size_t piece : {body.size() + 4, size_t{1}, size_t{7}}) {
      ChunkDecoder decoder;
      std::string data;
      size_t used = 0;
      const std::string in = body + "NEXT";
      for (size_t at = 0; at < in.size() && decoder.state() == ChunkDecoder::State::kIncomplete; at += piece) {
        const std::string_view part = std::string_view(in).substr(at, piece);
        used = at + decoder.Feed(part, [&](std::string_view d) {
          data.append(d);
          return true;
        });
      }
      EXPECT_EQ(decoder.state() == ChunkDecoder::State::kComplete, walked == ChunkWalker::State::kComplete) << piece;
      EXPECT_EQ(decoder.state() == ChunkDecoder::State::kMalformed, walked == ChunkWalker::State::kMalformed) << piece;
      if (whole) {
        EXPECT_EQ(data, stripped) << piece;
        EXPECT_EQ(used, walker.End()) << piece;  // "NEXT" is left for the next request
        EXPECT_EQ(decoder.DecodedLength(), data.size());
      }
    }
  }
  // A sink that cannot keep the data stops the decoding.
  ChunkDecoder refused;
  (void)refused.Feed("5\r\nhello\r\n0\r\n\r\n", [](std::string_view) { return false; });
  EXPECT_EQ(refused.state(), ChunkDecoder::State::kRefused);
}

TEST(RequestReader, LoneCRAfterALineEndEndsTheBlockAcrossReads) {
  // Old clients end the block with LF CR: the byte after the CR decides, and
  // it may come in a later read than the CR itself.
  const char* pieces[][3] = {
      {"GET / HTTP/1.0\r\n\r", "X", ""},
      {"GET / HTTP/1.0\r\n", "\rXYZ", ""},
      {"GET / HTTP/1.0\r", "\n", "\rX"},
  };
  for (const auto& parts : pieces) {
    SCOPED_TRACE(std::string(parts[0]) + parts[1] + parts[2]);
    SocketPair pair;
    Reader reader(pair.server, nullptr);
    std::thread writer([&] {
      for (const char* part : parts) {
        pair.Send(part);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::string request;
    EXPECT_EQ(reader.Read(request, 5), 1);
    EXPECT_EQ(request, "GET / HTTP/1.0\r\n\n");
    writer.join();
  }
}

TEST(RequestReader, RefusesOversizedAndMalformedRequests) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"huge announced body", "POST / HTTP/1.0\r\nContent-Length: 99999999999999\r\n\r\n"},
      {"body over the limit", "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(kMaxRequestBytes + 1) + "\r\n\r\n"},
      {"endless header", "GET / HTTP/1.0\r\nX: " + std::string(kMaxRequestHeaderBytes + 10, 'a')},
      {"negative length", "POST / HTTP/1.0\r\nContent-Length: -5\r\n\r\n"},
      {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"chunk longer than its size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    Reader reader(pair.server, nullptr);
    std::thread writer([&] { pair.Send(c.bytes); });  // the peer stays open: only the content may end the read
    std::string request;
    EXPECT_EQ(reader.Read(request, 2), 0);
    EXPECT_FALSE(request.empty());
    EXPECT_LE(request.size(), kMaxRequestHeaderBytes + 65536);
    writer.join();
  }
}

TEST(RequestReader, GivesUpAfterSilenceAndAtEndOfStream) {
  SocketPair pair;
  Reader reader(pair.server, nullptr);
  pair.Send("GET / HTTP/1.0\r\n");
  std::string request;
  EXPECT_EQ(reader.Read(request, 1), 0);
  EXPECT_EQ(request, "GET / HTTP/1.0\r\n");
  pair.CloseClient();
  EXPECT_EQ(reader.Read(request, 5), 0);
  EXPECT_EQ(request, "");
}

TEST(SendRoutines, LinesFilesAndAliveness) {
  SocketPair pair;
  EXPECT_EQ(IsSocketAlive(pair.server), 1);
  EXPECT_EQ(SendLine(pair.server, nullptr, "HTTP/1.0 200 OK"), 1);
  std::string path = test_support::TempPattern("sendafile");
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::unlink(path.c_str());
  // An empty file still sends its header.
  EXPECT_EQ(SendAFile(pair.server, nullptr, fd, "Header\r\n\r\n"), 1);
  std::string content(40000, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const std::string header(20000, 'h');  // longer than one 16 KB piece
  std::string received;
  std::thread reader([&] {
    char buf[8192];
    const size_t want = 17 + 10 + header.size() + content.size();
    while (received.size() < want) {
      const ssize_t n = ::recv(pair.client, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(SendAFile(pair.server, nullptr, fd, header.c_str()), 1);
  reader.join();
  ::close(fd);
  EXPECT_EQ(received, "HTTP/1.0 200 OK\r\nHeader\r\n\r\n" + header + content);
  // Bytes waiting: still usable; peer closed: not.
  pair.Send("x");
  EXPECT_EQ(IsSocketAlive(pair.server), 1);
  char drop;
  ASSERT_EQ(::recv(pair.server, &drop, 1, 0), 1);
  pair.CloseClient();
  EXPECT_EQ(IsSocketAlive(pair.server), 0);
  EXPECT_EQ(SendData(pair.server, nullptr, "x", 1), 0);
}

// One connection of a tiny echo server: answers each request with its
// request line and body until the client closes.
void ServeConnection(int socket, HalvecSession session) {
  Reader reader(socket, session);
  std::string request;
  while (reader.Read(request, 10) == 1) {
    const std::string line = request.substr(0, request.find('\r'));
    const std::string body = line + "|" + request.substr(GetRequestHeaderLength(request));
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!SendData(socket, session, head.data(), head.size()) || !SendData(socket, session, body.data(), body.size()))
      break;
  }
}

std::string Curl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "20"};
  argv.insert(argv.end(), args.begin(), args.end());
  Peer curl(argv);
  return curl.ReadAll(30);
}

TEST(CurlAgainstTheRequestReader, PlainKeepAliveAndChunkedUpload) {
  int port = 0;
  const int listener = ListenLoopback(port);
  std::thread server([listener] {
    const int c = AcceptWithin(listener, 20);
    if (c < 0) return;
    ServeConnection(c, nullptr);
    ::close(c);
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Two URLs on one connection, the second a chunked upload.
  const std::string out = Curl({base + "/first?a=1", "--next", "-H", "Transfer-Encoding: chunked", "--data-binary",
                                "Text=hello", base + "/second"});
  EXPECT_EQ(out, "GET /first?a=1 HTTP/1.1|POST /second HTTP/1.1|Text=hello");
  server.join();
  ::close(listener);
}

TEST(CurlAgainstTheRequestReader, OverHalvecSession) {
  UseProgramFolder();
  DataFolder data;
  ASSERT_TRUE(MakeTestCertificate(data.root()));
  if (!HttpSslApi()) GTEST_SKIP() << "libHalvec.so not found";
  IniWriteProfileString(data.Path("SSL.INI").c_str(), "SSL", "CertificateFile", data.Path("test.crt").c_str());
  IniWriteProfileString(data.Path("SSL.INI").c_str(), "SSL", "PrivateKeyFile", data.Path("test.key").c_str());
  int port = 0;
  const int listener = ListenLoopback(port);
  std::thread server([listener] {
    const int c = AcceptWithin(listener, 20);
    if (c < 0) return;
    std::vector<char> diagnostic(kHalvecDiagnosticSize);
    HalvecSession session = HttpSslApi()->sslAcceptSession(c, diagnostic.data());
    if (session) ServeConnection(c, session);
    FreeSession(session);
    ::close(c);
  });
  const std::string out = Curl({"--cacert", data.Path("test.crt"), "--data-binary", std::string(5000, 'z'),
                                "https://localhost:" + std::to_string(port) + "/tls"});
  EXPECT_EQ(out, "POST /tls HTTP/1.1|" + std::string(5000, 'z'));
  server.join();
  ::close(listener);
}

}  // namespace
