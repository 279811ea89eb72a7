// The centre's connection-level routines: where a whole HTTP message ends,
// requests read on the centre's limits from curl and from scripted writes
// (a chunked file upload, pipelining, garbled framing), form values read by
// whole names, and connecting to a host by address or name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "centre/core/server_connect.h"
#include "platform/net.h"
#include "platform/stream.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_form.h"
#include "shared/http/http_headers.h"
#include "tests/shared/http_peers/peer_process.h"
#include "tests/test_support/temp_folder.h"

using namespace http_test;
using namespace std::chrono_literals;

namespace {

// HttpMessageComplete returns the byte length of the first whole message in the buffer, or 0 while
// it is incomplete or broken. It sets the flag only for broken framing.
TEST(HttpMessageComplete, LengthOfTheFirstWholeMessage) {
  const std::string get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  const std::string chunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* name;
    std::string buffer;
    size_t whole;
    bool malformed;
  } cases[] = {
      {"no body", get, get.size(), false},
      {"body by length", post, post.size(), false},
      {"answer", answer, answer.size(), false},
      {"chunked, framing kept", chunked, chunked.size(), false},
      {"pipelined: the first only", post + get, post.size(), false},
      {"body still coming", post.substr(0, post.size() - 1), 0, false},
      {"head still coming", get.substr(0, get.size() - 2), 0, false},
      {"last chunk still coming", chunked.substr(0, chunked.size() - 2), 0, false},
      // Broken framing never reads as whole (readers would stop on garbage).
      {"chunk longer than its size", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n", 0,
       true},
      {"size that is no number", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, true},
      {"length that is no number", "POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 0, true},
      {"length over the bound", "POST /p HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 0, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag starts opposite to the expected value, so each case proves the function writes it.
    bool malformed = !c.malformed;
    EXPECT_EQ(HttpMessageComplete(c.buffer, malformed), c.whole);
    EXPECT_EQ(malformed, c.malformed);
  }
}

// One connection served as the centre's servers read: each whole request
// answered with its request line and body.
void Serve(int socket) {
  // carry keeps bytes read past one request, so the next request, when pipelined, is taken from it
  // first. The loop ends on any result other than kComplete or on a failed send.
  net::SocketStream stream(socket);
  std::string carry, request;
  while (ReadHttpRequest(stream, carry, request, kProcessReadTimeoutSeconds, Deadline::After(30s)) ==
         HttpReadEnd::kComplete) {
    // The answer echoes the request line, "|", and everything after the head. For the chunked
    // upload the expectation needs that part to be exactly the file's bytes, with no chunk
    // framing.
    const std::string body =
        request.substr(0, request.find('\r')) + "|" + request.substr(GetRequestHeaderLength(request));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!SendData(socket, nullptr, answer.data(), answer.size())) break;
  }
}

TEST(CentreRequests, CurlUploadsAFileChunked) {
  test_support::TempFolder folder("upload");
  std::string content;
  // This makes 300,000 varied bytes, so a dropped, repeated or misplaced chunk shows as a
  // mismatch.
  for (uint32_t i = 0; content.size() < 300000; ++i) content += static_cast<char>((i * 7919u) >> 3);
  const std::string file = folder / "upload.bin";
  std::ofstream(file, std::ios::binary) << content;
  int port = 0;
  const int listener = ListenLoopback(port);
  std::thread server([listener] {
    const int c = AcceptWithin(listener, 20);
    if (c < 0) return;
    Serve(c);
    ::close(c);
  });
  Peer curl({"curl", "-s", "-S", "--max-time", "20", "-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file,
             "http://127.0.0.1:" + std::to_string(port) + "/mm7"});
  const std::string got = curl.ReadAll(30);
  server.join();
  ::close(listener);
  // The strings are compared with == so that 300 KB is not printed on failure. The 19 is the
  // length of "POST /mm7 HTTP/1.1|".
  EXPECT_TRUE(got == "POST /mm7 HTTP/1.1|" + content) << got.size() << " of " << content.size() + 19;
}

TEST(CentreRequests, PipelinedByteByByteAndGarbled) {
  const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\none";
  const std::string second = "GET /b HTTP/1.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string written;
    bool byteByByte;
    // ends lists the result expected from each read in turn. Once the writer has closed, a further
    // read finds only the end of the stream and gives kIncomplete.
    std::vector<HttpReadEnd> ends;
  } cases[] = {
      // The second request comes from what was read with the first: the
      // writer has closed, so no further read could have given it.
      {"two in one write", first + second, false, {HttpReadEnd::kComplete, HttpReadEnd::kComplete,
                                                   HttpReadEnd::kIncomplete}},
      {"byte by byte", first, true, {HttpReadEnd::kComplete, HttpReadEnd::kIncomplete}},
      {"garbled chunk framing", "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", false,
       {HttpReadEnd::kMalformed}},
      {"over the limit", "POST /c HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxRequestBytes + 1) + "\r\n\r\n",
       false, {HttpReadEnd::kBodyTooLarge}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd ours(fds[0]);
    // Closing this end after the writes is what lets the reads see the end of the stream.
    std::thread writer([&k, theirs = fds[1]] {
      if (k.byteByByte) {
        for (char c : k.written) {
          (void)!::write(theirs, &c, 1);
          std::this_thread::sleep_for(1ms);
        }
      } else {
        (void)!::write(theirs, k.written.data(), k.written.size());
      }
      ::close(theirs);
    });
    net::SocketStream stream(ours.get());
    std::string carry, request;
    std::vector<HttpReadEnd> ends;
    // It reads exactly as many times as results are expected, so extra pipelined requests would go
    // unnoticed.
    for (size_t i = 0; i < k.ends.size(); ++i)
      ends.push_back(ReadHttpRequest(stream, carry, request, kProcessReadTimeoutSeconds, Deadline::After(10s)));
    writer.join();
    EXPECT_EQ(ends, k.ends);
  }
}

// A file answer to a client that goes away part-way: a failure, never
// reported as sent.
TEST(CentreRequests, FileToAPeerThatLeavesFails) {
  test_support::TempFolder folder("sendafile");
  const std::string path = folder / "big.bin";
  // 8 << 20 is 8,388,608 bytes, the Content-Length in the head sent.
  std::ofstream(path, std::ios::binary) << std::string(8 << 20, 'm');
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd ours(fds[0]);
  std::thread client([theirs = fds[1]] {
    char buffer[65536];
    size_t got = 0;
    // The client takes about 200,000 bytes and closes, so the rest of the send must fail and
    // SendAFile must return 0.
    while (got < 200000) {
      const ssize_t n = ::read(theirs, buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(theirs);
  });
  const int sent = SendAFile(ours.get(), nullptr, file.get(), "HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n",
                             SendFileLimits{UINT64_MAX, Deadline::After(30s), false});
  client.join();
  EXPECT_EQ(sent, 0);
}

// Form values by whole names, "%XX" and "+" decoded, as the centre's
// handlers read them.
TEST(CentreRequests, PostValuesByWholeNames) {
  const HttpForm form = HttpForm::OfText("POST /x HTTP/1.1\r\n\r\nText=a%20b+c&x=1&OldPassword=old&Password=new");
  // Values are matched by whole name, so "Password" never matches inside "OldPassword". The second
  // argument caps the decoded length: "a b c" at 3 gives "a b".
  EXPECT_EQ(form.BodyValue("Text", 1000), "a b c");
  EXPECT_EQ(form.BodyValue("x", 1000), "1");
  EXPECT_EQ(form.BodyValue("Password", 1000), "new");  // never OldPassword's value
  EXPECT_EQ(form.BodyValue("Text", 3), "a b");
}

TEST(InetServerConnect, AddressesAndNames) {
  int port = 0;
  const int listener = ListenLoopback(port);
  struct Case {
    std::string host;
    int port;
    int result;
    std::string rewritten;
  } cases[] = {
      {"127.0.0.1", port, 0, "127.0.0.1"},
      {"0127.000.0.001", port, 0, "127.0.0.1"},  // decimal octets, never octal
      {"localhost", port, 0, "localhost"},
      {"no-such-host.invalid", port, 1, "no-such-host.invalid"},
      {"127.0.0.1", port + 65536, 1, "127.0.0.1"},
      {"", port, 1, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.host);
    net::Opened socket = net::OpenSocket(AF_INET);
    ASSERT_TRUE(socket);
    EXPECT_EQ(InetServerConnect(socket.fd.get(), c.host, c.port), c.result);
    EXPECT_EQ(c.host, c.rewritten);
    // Accepting each connection shows it reached this listener, and closing it keeps the backlog
    // from filling.
    if (c.result == 0) {
      const int accepted = AcceptWithin(listener, 5);
      EXPECT_GE(accepted, 0);
      if (accepted >= 0) ::close(accepted);
    }
  }
  ::close(listener);
}

}  // namespace
