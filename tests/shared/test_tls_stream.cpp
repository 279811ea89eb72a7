// The TLS stream over Halvec against openssl s_client and s_server: lines
// from a client sending one byte at a time, a line over its limit, a silent
// peer, the client side, and handshakes that never complete, dropped at
// their deadline however slowly the peer drips.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/net.h"
#include "shared/http/http_ssl.h"
#include "shared/http/tls_stream.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/moved_clock.h"

using namespace http_test;
using namespace std::chrono_literals;
using net::Status;

namespace {

net::IoLimits Within(std::chrono::milliseconds span) { return {Deadline::After(span)}; }

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProgramFolder();
    ASSERT_TRUE(MakeTestCertificate(data_.root()));
    if (!HttpSslApi()) GTEST_SKIP() << "libHalvec.so not found";
    Set("CertificateFile", data_.Path("test.crt"));
    Set("PrivateKeyFile", data_.Path("test.key"));
    Set("CAFile", data_.Path("test.crt"));
    listener_ = ListenLoopback(port_);
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
  }
  // A client stream to s_server on connection c; null, the reason reported, when there is none.
  std::unique_ptr<TlsStream> ConnectTo(TlsServer& server, net::Opened& c) {
    if (!server.Ready()) {
      ADD_FAILURE() << "openssl s_server did not start";
      return nullptr;
    }
    c = net::Connect("127.0.0.1", static_cast<uint16_t>(server.port), Deadline::After(10s));
    EXPECT_TRUE(c);
    if (!c) return nullptr;
    std::string diagnostic;
    auto stream = TlsStream::Connect(c.fd.get(), "localhost", Deadline::After(20s), diagnostic);
    EXPECT_TRUE(stream) << diagnostic;
    return stream;
  }
  void Set(const char* key, const std::string& value) {
    IniWriteProfileString(data_.Path("SSL.INI").c_str(), "SSL", key, value.c_str());
  }

  DataFolder data_;
  int port_ = 0;
  int listener_ = -1;
};

TEST_F(TlsStreamTest, ServerSideReadsLinesWritesAndWaitsWithinItsLimits) {
  Peer client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port_), "-quiet", "-no_ign_eof"});
  UniqueFd socket(AcceptWithin(listener_, 20));
  ASSERT_TRUE(socket);
  std::string diagnostic;
  auto stream = TlsStream::Accept(socket.get(), Deadline::After(20s), diagnostic);
  ASSERT_TRUE(stream) << diagnostic;
  EXPECT_NE(diagnostic.find("TLS"), std::string::npos);

  // One record per byte.
  for (char c : std::string("ping\n")) {
    client.Write(std::string(1, c));
    std::this_thread::sleep_for(20ms);
  }
  std::string line;
  ASSERT_TRUE(stream->ReadLine(line, 16, Within(10s)).ok());
  EXPECT_EQ(line, "ping");

  client.Write(std::string(200, 'x') + "\nafter\n");
  net::IoResult r = stream->ReadLine(line, 64, Within(10s));
  EXPECT_EQ(r.status, Status::kFailed);
  EXPECT_EQ(r.error, EMSGSIZE);

  ASSERT_TRUE(stream->WriteAll(std::string_view("pong\n"), Within(10s)).ok());
  EXPECT_EQ(client.ReadLine(), "pong");

  // A client that sends nothing more: the read ends at its limit (time
  // moved, not waited for), and not before.
  char buffer[16];
  {
    MovedClockForTests clock;
    const auto read = moved_clock::RunToLimit(clock, 30s, [&] { return stream->ReadSome(buffer, Within(30s)); });
    EXPECT_FALSE(read.early);
    EXPECT_EQ(read.result.status, Status::kTimedOut);
  }

  client.CloseInput();  // s_client ends: so does the stream
  r = stream->ReadSome(buffer, Within(10s));
  EXPECT_NE(r.status, Status::kOk);
  EXPECT_NE(r.status, Status::kTimedOut);
}

TEST_F(TlsStreamTest, ClientSideAgainstOpensslServer) {
  TlsServer server(data_.Path("test.crt"), data_.Path("test.key"));
  net::Opened c;
  auto stream = ConnectTo(server, c);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->WriteAll(std::string_view("GET / HTTP/1.0\r\n\r\n"), Within(10s)).ok());
  std::string line;
  ASSERT_TRUE(stream->ReadLine(line, 200, Within(10s)).ok());
  EXPECT_EQ(line.rfind("HTTP/1.0 200", 0), 0u) << line;
  // The status page, to its end.
  std::string page;
  char buffer[4096];
  net::IoResult r;
  while ((r = stream->ReadSome(buffer, Within(10s))).ok()) page.append(buffer, r.done);
  EXPECT_EQ(r.status, Status::kClosed);
  EXPECT_NE(page.find("s_server"), std::string::npos);
}

// The SMPP reader's look at a TLS link between its waits: a read under a
// passed deadline takes what the session has, reads the server's session
// tickets as nothing yet rather than an error or a wait, and leaves the socket
// as blocking as it found it.
TEST_F(TlsStreamTest, ReadThatMayNotWaitTakesOnlyWhatIsThere) {
  TlsServer server(data_.Path("test.crt"), data_.Path("test.key"));
  net::Opened c;
  auto stream = ConnectTo(server, c);
  ASSERT_TRUE(stream);
  char buffer[4096];
  const net::IoLimits now{Deadline::Now()};
  for (int look = 0; look < 3; ++look) {  // before, with and after the tickets
    const net::IoResult r = stream->ReadSome(buffer, now);
    EXPECT_EQ(r.status, Status::kTimedOut);
    EXPECT_EQ(r.done, 0u);
    (void)stream->WaitReadable(Deadline::After(300ms));
  }
  EXPECT_TRUE(net::IsBlocking(c.fd.get()));

  ASSERT_TRUE(stream->WriteAll(std::string_view("GET / HTTP/1.0\r\n\r\n"), Within(10s)).ok());
  std::string page;
  net::IoResult r;
  while (stream->WaitReadable(Deadline::After(10s)) == Status::kOk) {
    r = stream->ReadSome(buffer, now);
    if (r.ok()) page.append(buffer, r.done);
    else if (r.status != Status::kTimedOut) break;
  }
  EXPECT_EQ(r.status, Status::kClosed);
  EXPECT_EQ(page.rfind("HTTP/1.0 200", 0), 0u) << page.substr(0, 80);
  EXPECT_NE(page.find("s_server"), std::string::npos);
  EXPECT_TRUE(net::IsBlocking(c.fd.get()));
}

TEST_F(TlsStreamTest, HandshakeThatNeverCompletesIsDroppedAtItsDeadline) {
  struct Case {
    const char* name;
    bool drip;  // a byte of a hello every 100 ms, else nothing at all
  } cases[] = {{"silent", false}, {"dripping", true}};
  for (const Case& c : cases) {
    UniqueFd client(ConnectLoopback(port_));
    ASSERT_TRUE(client);
    UniqueFd socket(AcceptWithin(listener_, 20));
    ASSERT_TRUE(socket);
    std::atomic<bool> done{false};
    std::thread dripper([&, fd = client.get()] {
      const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
      for (size_t i = 0; c.drip && !done; ++i) {
        const unsigned char byte = i < sizeof hello ? hello[i] : 0x41;
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
        for (int w = 0; w < 10 && !done; ++w) std::this_thread::sleep_for(10ms);
      }
    });
    const auto start = Deadline::Clock::now();
    std::string diagnostic;
    auto stream = TlsStream::Accept(socket.get(), Deadline::After(600ms), diagnostic);
    const auto took = Deadline::Clock::now() - start;
    done = true;
    dripper.join();
    EXPECT_FALSE(stream) << c.name;
    EXPECT_FALSE(diagnostic.empty()) << c.name;
    EXPECT_GE(took, 550ms) << c.name;
    EXPECT_LT(took, 2s) << c.name;
    // The socket is as the caller gave it: blocking.
    EXPECT_TRUE(net::IsBlocking(socket.get()));
  }
}

}  // namespace
