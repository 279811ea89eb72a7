// The plain byte stream against a loopback peer: lines and exact reads from
// a peer sending one byte at a time, lines over their limit, bytes a line read
// took ahead handed to the next read, a silent peer, the stop flag.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/stream.h"
#include "tests/test_support/moved_clock.h"

namespace {

using namespace std::chrono_literals;
using net::Status;

struct Pair {
  UniqueFd client, server;
};

Pair Connected() {
  net::Opened l = net::Listen(*net::Address::Numeric("127.0.0.1", 0), 4);
  net::Opened c = net::Connect(l.peer, Deadline::After(10s));
  net::Opened s = net::Accept(l.fd.get(), Deadline::After(10s));
  EXPECT_TRUE(c && s);
  return {std::move(c.fd), std::move(s.fd)};
}

net::IoLimits Within(std::chrono::milliseconds span) { return {Deadline::After(span)}; }

TEST(SocketStream, LinesAndExactReadsFromAPeerSendingOneByteAtATime) {
  Pair p = Connected();
  std::thread peer([fd = p.client.get()] {
    net::SetNoDelay(fd, true);
    for (char c : std::string("HELO a\r\nbare\n\r\nBODY")) {
      if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(1ms);
    }
  });
  net::SocketStream stream(p.server.get());
  std::string line;
  net::IoResult r = stream.ReadLine(line, 6, Within(10s));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(line, "HELO a");  // exactly the limit, its CR LF not counted
  EXPECT_EQ(r.done, 8u);
  ASSERT_TRUE(stream.ReadLine(line, 6, Within(10s)).ok());
  EXPECT_EQ(line, "bare");
  ASSERT_TRUE(stream.ReadLine(line, 6, Within(10s)).ok());
  EXPECT_EQ(line, "");
  char body[4];
  r = stream.ReadExact(body, Within(10s));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(std::string(body, 4), "BODY");
  peer.join();
  p.client.reset();
  EXPECT_EQ(stream.ReadSome(body, Within(10s)).status, Status::kClosed);
}

TEST(SocketStream, BytesReadPastALineGoToTheNextReads) {
  Pair p = Connected();
  ASSERT_EQ(::send(p.client.get(), "A\r\nB\r\n12345", 11, MSG_NOSIGNAL), 11);
  net::SocketStream stream(p.server.get());
  std::string line;
  ASSERT_TRUE(stream.ReadLine(line, 100, Within(10s)).ok());
  EXPECT_EQ(line, "A");
  EXPECT_TRUE(stream.HasBuffered());
  EXPECT_EQ(stream.WaitReadable(Deadline::Now()), Status::kOk);
  char some[3];
  net::IoResult r = stream.ReadSome(some, Within(10s));  // "B\r\n", still from the buffer
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(some, r.done), "B\r\n");
  char rest[5];
  ASSERT_TRUE(stream.ReadExact(rest, Within(10s)).ok());
  EXPECT_EQ(std::string(rest, 5), "12345");
  EXPECT_FALSE(stream.HasBuffered());
}

TEST(SocketStream, LineOverItsLimitIsAnErrorNeverACut) {
  struct Case {
    std::string sent;
    size_t limit;
  } cases[] = {
      {"ABCDEFG\r\n", 6},              // ended, one byte too long
      {std::string(10000, 'x'), 64},   // no end in sight: given up without reading it all
      {"ABCDEFG\n", 6},
  };
  for (const Case& c : cases) {
    Pair p = Connected();
    ASSERT_EQ(::send(p.client.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.sent.size()));
    net::SocketStream stream(p.server.get());
    std::string line;
    const net::IoResult r = stream.ReadLine(line, c.limit, Within(10s));
    EXPECT_EQ(r.status, Status::kFailed) << c.sent.size();
    EXPECT_EQ(r.error, EMSGSIZE);
    EXPECT_LE(line.size(), c.limit);
  }
  // The same line a byte shorter is taken whole.
  Pair p = Connected();
  ASSERT_EQ(::send(p.client.get(), "ABCDEF\r\n", 8, MSG_NOSIGNAL), 8);
  net::SocketStream stream(p.server.get());
  std::string line;
  EXPECT_TRUE(stream.ReadLine(line, 6, Within(10s)).ok());
  EXPECT_EQ(line, "ABCDEF");
}

TEST(SocketStream, SilentPeerEndsEveryReadAtItsLimitAndStopEndsItSooner) {
  Pair p = Connected();
  ASSERT_EQ(::send(p.client.get(), "part", 4, MSG_NOSIGNAL), 4);
  net::SocketStream stream(p.server.get());
  std::string line;
  char buffer[8];
  {
    // Time is moved, not waited for: the read ends at its limit, not before.
    MovedClockForTests clock;
    const auto read = moved_clock::RunToLimit(clock, 20s, [&] { return stream.ReadLine(line, 100, Within(20s)); });
    EXPECT_FALSE(read.early);
    EXPECT_EQ(read.result.status, Status::kTimedOut);
    EXPECT_EQ(line, "part");

    // The idle limit: a deadline far off, no byte for 15 s.
    const auto idle =
        moved_clock::RunToLimit(clock, 15s, [&] { return stream.ReadExact(buffer, {Deadline::After(1h), 15s}); });
    EXPECT_FALSE(idle.early);
    EXPECT_EQ(idle.result.status, Status::kTimedOut);
  }

  std::atomic<int> stop{0};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(100ms);
    stop = 1;
  });
  const auto start = Deadline::Clock::now();
  const net::IoResult r = stream.ReadSome(buffer, {Deadline::Never(), std::chrono::milliseconds(0), &stop});
  stopper.join();
  EXPECT_EQ(r.status, Status::kStopped);
  EXPECT_LT(Deadline::Clock::now() - start, 1s);
}

TEST(SocketStream, WriteAllReachesTheReaderAndFailsOnAStalledOne) {
  Pair p = Connected();
  net::SetSendBuffer(p.server.get(), 4096);
  net::SocketStream writer(p.server.get());
  const std::string big(8 << 20, 'w');
  const net::IoResult stalled = writer.WriteAll(big, {Deadline::After(1h), 200ms});
  EXPECT_EQ(stalled.status, Status::kTimedOut);
  EXPECT_LT(stalled.done, big.size());
  EXPECT_TRUE(writer.WriteAll(std::string_view(), Within(1s)).ok());
}

}  // namespace
