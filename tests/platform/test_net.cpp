// The networking module against real loopback sockets: refused and
// unanswered connects, addresses tried in turn, local binding, accepting
// within a deadline, a peer that trickles or stalls, and the stop flag.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "tests/test_support/moved_clock.h"

namespace {

using namespace std::chrono_literals;
using net::Status;

// Port 0 leaves the choice of port to the system when the address is used for listening.
net::Address Loopback(uint16_t port = 0) { return *net::Address::Numeric("127.0.0.1", port); }

net::Opened ListenLoopback(int backlog = 8) {
  // If Listen fails, the expectation prints the failed step's name and errno. The result is
  // returned either way.
  net::Opened l = net::Listen(Loopback(), backlog);
  EXPECT_TRUE(l) << net::StepName(l.failedStep) << " " << l.error;
  return l;
}

// A loopback port nobody listens on.
uint16_t ClosedPort() {
  // Listening on port 0 binds a port the system picked; l.peer holds the bound address, including
  // that port.
  net::Opened l = ListenLoopback();
  return l.peer.Port();  // closed again when l goes
}

// A connected loopback pair.
struct Pair {
  UniqueFd client, server;
};

// Connect completes against the listen queue before Accept runs, so one thread can make both ends
// in this order.
Pair Connected() {
  net::Opened l = ListenLoopback();
  net::Opened c = net::Connect(l.peer, Deadline::After(10s));
  net::Opened s = net::Accept(l.fd.get(), Deadline::After(10s));
  EXPECT_TRUE(c && s);
  return {std::move(c.fd), std::move(s.fd)};
}

// A listener whose accept queue is full: Linux drops further SYNs, so a
// connect to it stays unanswered until its deadline. Nothing leaves the host.
struct Blackhole {
  // The backlog of 0 lets the single filler connection fill the queue, which is what this helper
  // relies on.
  net::Opened listener = ListenLoopback(0);
  UniqueFd filler;
  Blackhole() {
    // The filler is never accepted, so it stays queued and keeps the queue full for the
    // Blackhole's whole life.
    filler = net::Connect(listener.peer, Deadline::After(10s)).fd;
    // The filler is in the queue once the listener turns readable.
    EXPECT_EQ(net::WaitReadable(listener.fd.get(), Deadline::After(10s)), Status::kOk);
  }
  const net::Address& address() const { return listener.peer; }
};

void SendByteByByte(int fd, std::string_view text) {
  // No-delay makes each one-byte send go out as its own segment. The 1 ms pause lets the reader
  // see the bytes arrive over time.
  net::SetNoDelay(fd, true);
  for (char c : text) {
    ASSERT_EQ(::send(fd, &c, 1, MSG_NOSIGNAL), 1);
    std::this_thread::sleep_for(1ms);
  }
}

TEST(NetDeadline, WaitsDerivedFromADeadline) {
  EXPECT_TRUE(Deadline::Never().IsNever());
  EXPECT_FALSE(Deadline::Never().Expired());
  // Never maps to -1, poll's endless wait, unless a cap is given. With a cap, the caller wakes to
  // check other things at least every 100 ms.
  EXPECT_EQ(Deadline::Never().PollMs(), -1);
  EXPECT_EQ(Deadline::Never().PollMs(100), 100);
  EXPECT_TRUE(Deadline::Now().Expired());
  EXPECT_EQ(Deadline::Now().PollMs(), 0);
  EXPECT_TRUE(Deadline::After(-5s).Expired());
  // The cap also applies to a far finite deadline: one hour is cut to 100 ms.
  EXPECT_EQ(Deadline::After(1h).PollMs(100), 100);
  // Rounded up: a poll of PollMs() never wakes before the deadline.
  MovedClockForTests clock;
  // 1500 µs rounds up to 2 ms. After 1499 µs, 1 µs is left and rounds up to 1. At exactly 1500 µs
  // the deadline has expired and the result is 0.
  const Deadline soonish = Deadline::After(1500us);
  EXPECT_EQ(soonish.PollMs(), 2);
  clock.Advance(1499us);
  EXPECT_EQ(soonish.PollMs(), 1);
  EXPECT_FALSE(soonish.Expired());
  clock.Advance(1us);
  EXPECT_TRUE(soonish.Expired());
  EXPECT_EQ(soonish.PollMs(), 0);
  const Deadline soon = Deadline::After(1s), late = Deadline::After(1h);
  // Sooner keeps whichever deadline comes first, whichever side it is called on. Never always
  // yields to a finite deadline.
  EXPECT_EQ(soon.Sooner(late).When(), soon.When());
  EXPECT_EQ(late.Sooner(soon).When(), soon.When());
  EXPECT_EQ(Deadline::Never().Sooner(soon).When(), soon.When());
}

TEST(NetAddress, NumericNamesAndTexts) {
  const auto v4 = net::Address::Numeric("192.0.2.7", 2775);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->Family(), AF_INET);
  EXPECT_EQ(v4->Text(), "192.0.2.7");
  EXPECT_EQ(v4->Port(), 2775);
  const auto v6 = net::Address::Numeric("::1", 80);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Family(), AF_INET6);
  EXPECT_EQ(v6->Text(), "::1");
  // Numeric takes only literal addresses and does no name lookup, so a host name and an empty text
  // both give nothing.
  EXPECT_FALSE(net::Address::Numeric("localhost", 80));
  EXPECT_FALSE(net::Address::Numeric("", 80));
  // Ipv4 takes the address in network byte order, hence htonl.
  EXPECT_EQ(net::Address::Ipv4(htonl(INADDR_LOOPBACK), 1).Text(), "127.0.0.1");

  // "localhost" comes from the hosts file: no query leaves the machine.
  const auto local = net::Resolve("localhost", 8800);
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(local[0].Text(), "127.0.0.1");
  EXPECT_EQ(local[0].Port(), 8800);
  // A numeric text passed to Resolve comes back as that same address, and an empty name resolves
  // to nothing.
  EXPECT_EQ(net::Resolve("10.1.2.3", 1).at(0).Text(), "10.1.2.3");
  EXPECT_TRUE(net::Resolve("", 1).empty());
}

// The pauses and condition waits end when moved time passes their limits,
// and a stop ends them sooner; no real interval is timed.
TEST(MovedClock, PausesAndConditionWaitsEndAtTheirLimitOrStop) {
  MovedClockForTests clock;
  // RunToLimit moves the clock to the limit. early false means the call did not return before that
  // moved time. SleepUntil returns true only when a stop ended it.
  auto slept = moved_clock::RunToLimit(clock, 1h, [] { return SleepUntil(Deadline::After(1h)); });
  EXPECT_FALSE(slept.early);
  EXPECT_FALSE(slept.result) << "no stop";
  std::atomic<int> stop{0};
  slept = moved_clock::RunToLimit(clock, 10min, [&] { return SleepUntil(Deadline::After(10min), &stop); });
  EXPECT_FALSE(slept.early);
  EXPECT_FALSE(slept.result);

  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;
  // The lambda holds the mutex and waits up to 2 minutes on changed for ready, with an optional
  // stop flag. It returns which of the three ended the wait.
  const auto wait = [&](net::StopFlag flag) {
    std::unique_lock<std::mutex> held(lock);
    return WaitCondition(changed, held, Deadline::After(2min), flag, [&] { return ready; });
  };
  const auto waited = moved_clock::RunToLimit(clock, 2min, [&] { return wait(nullptr); });
  EXPECT_FALSE(waited.early);
  EXPECT_EQ(waited.result, WaitEnd::kTimedOut);

  // A stop, or the condition, ends them with time standing still.
  stop = 1;
  // With stop already set, the hour-long sleep returns true at once, without moving the clock.
  EXPECT_TRUE(SleepUntil(Deadline::After(1h), &stop));
  EXPECT_EQ(wait(&stop), WaitEnd::kStopped);
  ready = true;
  // Once ready is true, kReady wins even though stop is still set, so the condition is looked at
  // before the flag.
  EXPECT_EQ(wait(&stop), WaitEnd::kReady);
}

TEST(NetConnect, RefusedPortFailsAtOnceWithTheReason) {
  // A refusal on loopback comes back at once, long before the 30 s deadline. It is reported at the
  // connect step with ECONNREFUSED.
  const net::Opened c = net::Connect(Loopback(ClosedPort()), Deadline::After(30s));
  EXPECT_FALSE(c);
  EXPECT_EQ(c.status, Status::kFailed);
  EXPECT_EQ(c.failedStep, net::Step::kConnect);
  EXPECT_EQ(c.error, ECONNREFUSED);

  // An empty host name fails at the lookup step, before any socket is made.
  const net::Opened unknown = net::Connect(std::string(), 80, Deadline::After(1s));
  EXPECT_EQ(unknown.failedStep, net::Step::kLookup);
}

TEST(NetConnect, UnansweredConnectEndsAtItsDeadline) {
  Blackhole hole;
  MovedClockForTests clock;
  // The SYN to the full queue gets no answer, so only the deadline can end the connect. It must
  // not give up before the moved time reaches 30 s.
  const auto ended = moved_clock::RunToLimit(clock, 30s, [&] { return net::Connect(hole.address(), Deadline::After(30s)); });
  EXPECT_FALSE(ended.early) << "given up before its deadline";
  EXPECT_FALSE(ended.result);
  EXPECT_EQ(ended.result.status, Status::kTimedOut);
  EXPECT_EQ(ended.result.error, ETIMEDOUT);
}

TEST(NetConnect, AddressesAreTriedInTurnWithinOneDeadline) {
  Blackhole hole;
  net::Opened live = ListenLoopback();
  // The order is: refused, unanswered, then live. Only the third can succeed.
  const std::vector<net::Address> addresses = {Loopback(ClosedPort()), hole.address(), live.peer};

  // Each address gets its share; the live one at the end answers.
  net::ConnectOptions options;
  // The refused address fails at once. The unanswered one is dropped after its 200 ms share, which
  // leaves most of the 30 s for the live one.
  options.perAddress = 200ms;
  net::Opened c = net::Connect(addresses, Deadline::After(30s), options);
  ASSERT_TRUE(c);
  EXPECT_EQ(c.peer.Port(), live.peer.Port());
  // The socket a caller gets is blocking and closed on exec, whatever went before.
  EXPECT_EQ(::fcntl(c.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(c.fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // A pending connection on the live listener confirms that the connect reached it.
  EXPECT_TRUE(net::Accept(live.fd.get(), Deadline::After(10s)));

  // Without a share, the unanswered address uses up the whole deadline and
  // the live one is never tried.
  c = net::Connect(addresses, Deadline::After(300ms));
  EXPECT_EQ(c.status, Status::kTimedOut);
  EXPECT_EQ(c.peer.Port(), hole.address().Port());
  // A deadline of Now turns this into a check that the live listener has no queued connection.
  EXPECT_EQ(net::WaitReadable(live.fd.get(), Deadline::Now()), Status::kTimedOut);
}

TEST(NetConnect, BindsTheLocalAddressFirst) {
  net::Opened live = ListenLoopback();
  net::ConnectOptions options;
  options.bindAddress = "127.0.0.1";
  // ClosedPort supplies a free local port to bind. The server then sees that port as the client's.
  options.bindPort = ClosedPort();
  const net::Opened c = net::Connect(live.peer, Deadline::After(10s), options);
  ASSERT_TRUE(c);
  EXPECT_EQ(::fcntl(c.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  const net::Opened s = net::Accept(live.fd.get(), Deadline::After(10s));
  ASSERT_TRUE(s);
  EXPECT_EQ(s.peer.Port(), options.bindPort);

  // Not an address of this host, not an address at all: the bind step fails
  // before anything is sent.
  struct Case {
    const char* address;
    int error;
  };
  for (const Case& k : {Case{"192.0.2.1", EADDRNOTAVAIL}, Case{"no.such.address", EINVAL}}) {
    options.bindAddress = k.address;
    options.bindPort = 0;
    const net::Opened bad = net::Connect(live.peer, Deadline::After(10s), options);
    EXPECT_EQ(bad.failedStep, net::Step::kBind) << k.address;
    EXPECT_EQ(bad.error, k.error) << k.address;
  }
}

TEST(NetConnect, CallersSocketIsFreedForTheNextAddressAndKeepsItsMode) {
  Blackhole hole;
  net::Opened live = ListenLoopback();
  UniqueFd own(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int error = 0;
  // The caller's socket times out on the unanswered address after 200 ms. The same descriptor is
  // then connected to the live listener, and it must still be blocking afterwards.
  EXPECT_EQ(net::ConnectSocket(own.get(), hole.address(), Deadline::After(200ms), nullptr, &error),
            Status::kTimedOut);
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_EQ(net::ConnectSocket(own.get(), live.peer, Deadline::After(10s), nullptr, &error), Status::kOk);
  EXPECT_EQ(::fcntl(own.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(net::PeerAddressText(own.get()), "127.0.0.1");
}

TEST(NetAccept, TakesAClientWithinItsDeadline) {
  net::Opened l = ListenLoopback();
  ASSERT_NE(l.peer.Port(), 0);  // the port the system chose
  // With no client within 100 ms, the result is kTimedOut and tests false.
  net::Opened none = net::Accept(l.fd.get(), Deadline::After(100ms));
  EXPECT_EQ(none.status, Status::kTimedOut);
  EXPECT_FALSE(none);

  net::Opened c = net::Connect(l.peer, Deadline::After(10s));
  net::Opened s = net::Accept(l.fd.get(), Deadline::After(10s));
  ASSERT_TRUE(s);
  EXPECT_EQ(s.peer.Text(), "127.0.0.1");
  // The port the server sees for its peer equals the client socket's own local port.
  EXPECT_EQ(s.peer.Port(), net::LocalAddress(c.fd.get())->Port());
  EXPECT_EQ(net::PeerAddressText(s.fd.get()), "127.0.0.1");
  EXPECT_EQ(::fcntl(s.fd.get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(s.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(net::PeerAddressText(l.fd.get()), "");  // a listener has no peer

  // The second listener on a live port fails at bind.
  const net::Opened twice = net::Listen(l.peer, 8);
  EXPECT_EQ(twice.failedStep, net::Step::kBind);
  EXPECT_EQ(twice.error, EADDRINUSE);
}

TEST(NetAccept, ShuttingTheListenerDownEndsAWaitWithoutDeadline) {
  net::Opened l = ListenLoopback();
  net::Opened result;
  // With a Never deadline, only the shutdown below can end this wait.
  std::thread waiter([&] { result = net::Accept(l.fd.get(), Deadline::Never()); });
  std::this_thread::sleep_for(50ms);  // most likely already waiting; either way it must end
  // Shutting the listening socket down wakes the blocked accept. The accept reports kFailed with
  // EINVAL.
  EXPECT_TRUE(net::Shutdown(l.fd.get(), net::Shut::kBoth));
  waiter.join();
  EXPECT_EQ(result.status, Status::kFailed);
  EXPECT_EQ(result.error, EINVAL);
}

// Several threads waiting on one listener, each with its own waiter: every
// connection is taken, and by one of them only.
TEST(NetAcceptWaiter, ThreadsWaitingTogetherTakeEachConnectionOnce) {
  // A backlog of 64 lets all 40 clients queue while the four threads take them.
  net::Opened l = ListenLoopback(64);
  constexpr int kThreads = 4;
  constexpr int kClients = 40;
  std::mutex lock;
  std::multiset<uint16_t> taken;  // the clients' ports as the server saw them
  std::vector<UniqueFd> served;
  const Deadline end = Deadline::After(20s);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Each thread has its own AcceptWaiter on the same listener.
      net::AcceptWaiter waiter(l.fd.get());
      EXPECT_TRUE(waiter.valid());
      while (!end.Expired()) {
        {
          std::lock_guard<std::mutex> hold(lock);
          // The count is read under the same lock as the inserts, so every thread stops once all
          // 40 are taken.
          if (taken.size() == kClients) return;
        }
        // Short 50 ms waits let each thread check the count and the overall 20 s end again between
        // attempts.
        net::Opened s = waiter.Accept(Deadline::After(50ms));
        if (s.status == Status::kTimedOut) continue;
        ASSERT_TRUE(s) << s.error;
        std::lock_guard<std::mutex> hold(lock);
        taken.insert(s.peer.Port());
        served.push_back(std::move(s.fd));
      }
    });
  }
  std::multiset<uint16_t> clientPorts;
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kClients; ++i) {
    net::Opened c = net::Connect(l.peer, Deadline::After(10s));
    ASSERT_TRUE(c);
    clientPorts.insert(net::LocalAddress(c.fd.get())->Port());
    clients.push_back(std::move(c.fd));
  }
  for (std::thread& t : threads) t.join();
  // The multisets are equal only if each client port was taken exactly once: none missed and none
  // taken twice.
  EXPECT_EQ(taken, clientPorts);
}

// The wake flag wakes every waiter until it is cleared (a waiting connection
// still comes first); a listener shut down ends every wait.
TEST(NetAcceptWaiter, WakeFlagAndShutDownListener) {
  net::Opened l = ListenLoopback();
  net::WakeFlag flag;
  ASSERT_TRUE(flag.valid());
  net::AcceptWaiter a(l.fd.get(), &flag);
  net::AcceptWaiter b(l.fd.get(), &flag);
  ASSERT_TRUE(a.valid() && b.valid());
  // Before the flag is set, a wait with no connection times out.
  EXPECT_EQ(a.Accept(Deadline::After(50ms)).status, Status::kTimedOut);

  flag.Set();
  // While the flag is set, every Accept returns kOk without a connection. Waiting on a twice shows
  // that one wake does not use the flag up.
  for (net::AcceptWaiter* w : {&a, &b, &a}) {
    const net::Opened r = w->Accept(Deadline::After(1s));
    EXPECT_EQ(r.status, Status::kOk);
    EXPECT_FALSE(r);
  }
  net::Opened c = net::Connect(l.peer, Deadline::After(10s));
  // A queued connection comes before the still-set flag, so b gets the client's connection.
  const net::Opened first = b.Accept(Deadline::After(1s));
  EXPECT_TRUE(first);
  EXPECT_EQ(first.peer.Port(), net::LocalAddress(c.fd.get())->Port());
  // After Clear, waits time out again.
  flag.Clear();
  EXPECT_EQ(a.Accept(Deadline::After(50ms)).status, Status::kTimedOut);

  net::Opened ends[2];
  std::thread wa([&] { ends[0] = a.Accept(Deadline::After(10s)); });
  std::thread wb([&] { ends[1] = b.Accept(Deadline::After(10s)); });
  std::this_thread::sleep_for(50ms);  // most likely both waiting; either way both must end
  ::shutdown(l.fd.get(), SHUT_RDWR);
  wa.join();
  wb.join();
  for (const net::Opened& e : ends) {
    EXPECT_EQ(e.status, Status::kFailed);
    EXPECT_EQ(e.error, EINVAL);
  }
}

// Each case waits with no deadline for something that never comes. A setter raises stop after 50
// ms, and every case must return kStopped.
TEST(NetWait, StopFlagEndsEveryKindOfWait) {
  Pair p = Connected();
  net::Opened l = ListenLoopback();
  struct Case {
    const char* name;
    std::function<Status(net::StopFlag)> wait;
  };
  char buffer[4];
  const std::vector<Case> cases = {
      {"readable", [&](net::StopFlag f) { return net::WaitReadable(p.client.get(), Deadline::Never(), f); }},
      {"accept", [&](net::StopFlag f) { return net::Accept(l.fd.get(), Deadline::Never(), f).status; }},
      {"accept waiter", [&](net::StopFlag f) { return net::AcceptWaiter(l.fd.get()).Accept(Deadline::Never(), f).status; }},
      {"read", [&](net::StopFlag f) { return net::ReadExact(p.client.get(), buffer, {Deadline::Never(), 0ms, f}).status; }},
      {"drain", [&](net::StopFlag f) { return net::Drain(p.client.get(), {Deadline::Never(), 0ms, f}).status; }},
      {"connect", [&](net::StopFlag f) {
         // The Blackhole is built inside the lambda, so the connect meets a full queue.
         Blackhole hole;
         net::ConnectOptions o;
         o.stop = f;
         return net::Connect(hole.address(), Deadline::Never(), o).status;
       }},
  };
  for (const Case& k : cases) {
    std::atomic<int> stop{0};
    std::thread setter([&] {
      std::this_thread::sleep_for(50ms);
      stop = 1;
    });
    EXPECT_EQ(k.wait(&stop), Status::kStopped) << k.name;
    setter.join();
  }
  std::atomic<int> already{1};
  // A flag set before the call ends the wait at once rather than after the hour.
  EXPECT_EQ(net::WaitReadable(p.client.get(), Deadline::After(1h), &already), Status::kStopped);
}

TEST(NetConnect, CallersBoundSocketTriesAddressesInTurnAndTellsEachAttempt) {
  net::Opened live = ListenLoopback();
  const uint16_t localPort = ClosedPort();
  net::Opened own = net::OpenSocket(AF_INET, "127.0.0.1", localPort);
  ASSERT_TRUE(own);
  const std::vector<net::Address> addresses = {Loopback(ClosedPort()), live.peer};
  std::vector<std::pair<uint16_t, Status>> attempts;
  net::ConnectOptions options;
  options.perAddress = 5s;
  // onAttempt is called once for each address tried, with that attempt's status.
  options.onAttempt = [&](const net::Address& a, Status s) { attempts.emplace_back(a.Port(), s); };
  int error = -1;
  EXPECT_EQ(net::ConnectSocket(own.fd.get(), addresses, Deadline::After(20s), options, &error), Status::kOk);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(attempts.size(), 2u);
  // The first address is refused, giving kFailed. The second connects, giving kOk, and leaves
  // error at 0.
  EXPECT_EQ(attempts[0], std::make_pair(addresses[0].Port(), Status::kFailed));  // refused
  EXPECT_EQ(attempts[1], std::make_pair(live.peer.Port(), Status::kOk));
  const net::Opened s = net::Accept(live.fd.get(), Deadline::After(10s));
  ASSERT_TRUE(s);
  EXPECT_EQ(s.peer.Port(), localPort);  // the peer sees the bound port

  // A local address that is not on the host fails at the bind step.
  EXPECT_EQ(net::OpenSocket(AF_INET, "192.0.2.1", 0).failedStep, net::Step::kBind);
}

TEST(NetDatagram, LongerThanTheBufferIsReportedCutWithItsSender) {
  const net::Address any = Loopback(0);
  // Both sockets are bound to loopback ports the system chose. The sender's bound address is what
  // the receiver should report as the source.
  net::Opened receiver = net::OpenDatagram(AF_INET, &any, /*reuseAddress=*/true);
  ASSERT_TRUE(receiver);
  net::Opened sender = net::OpenDatagram(AF_INET, &any);
  ASSERT_TRUE(sender);
  struct Case {
    size_t sent;
    bool cut;
  } cases[] = {{8193, true}, {8192, false}, {1, false}};
  std::vector<char> buffer(8192);
  for (const Case& c : cases) {
    const std::string data(c.sent, 'd');
    const net::IoResult sent = net::SendDatagram(sender.fd.get(), data, receiver.peer, Deadline::After(5s));
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent.done, c.sent);
    const net::Datagram d = net::ReceiveDatagram(receiver.fd.get(), buffer, Deadline::After(5s));
    ASSERT_TRUE(d.result.ok()) << c.sent;
    EXPECT_EQ(d.cut, c.cut) << c.sent;
    // length is the full datagram size while done is capped at the buffer. For 8193 bytes that
    // gives length 8193 and done 8192.
    EXPECT_EQ(d.length, c.sent);
    EXPECT_EQ(d.result.done, std::min<size_t>(c.sent, buffer.size()));
    EXPECT_TRUE(net::SameAddress(d.from, sender.peer));
    EXPECT_FALSE(net::SameAddress(d.from, receiver.peer));
    // Sender and receiver differ only by port, so a comparison without ports finds them equal.
    EXPECT_TRUE(net::SameAddress(d.from, receiver.peer, /*withPort=*/false));
  }
  // Every datagram sent has been received, so a further receive times out after 100 ms.
  const net::Datagram none = net::ReceiveDatagram(receiver.fd.get(), buffer, Deadline::After(100ms));
  EXPECT_EQ(none.result.status, Status::kTimedOut);
}

TEST(NetDatagram, ReceiveEndsOnStopWithin100Ms) {
  const net::Address any = Loopback(0);
  net::Opened receiver = net::OpenDatagram(AF_INET, &any);
  ASSERT_TRUE(receiver);
  std::atomic<int> stop{0};
  Deadline::Clock::time_point stoppedAt;
  std::thread setter([&] {
    std::this_thread::sleep_for(150ms);
    // The setter writes stoppedAt before raising stop. It is read only after join.
    stoppedAt = Deadline::Clock::now();
    stop = 1;
  });
  char buffer[16];
  // With a Never deadline, only the stop flag can end this receive.
  const net::Datagram d = net::ReceiveDatagram(receiver.fd.get(), buffer, Deadline::Never(), &stop);
  const auto ended = Deadline::Clock::now();
  setter.join();
  EXPECT_EQ(d.result.status, Status::kStopped);
  // The flag is looked at every 100 ms; a little more for a loaded machine.
  EXPECT_LE(ended - stoppedAt, 100ms + 50ms);
}

TEST(NetInterfaces, LoopbackIsListedUpWithItsMask) {
  bool seen = false;
  for (const net::InterfaceAddress& i : net::InterfaceAddresses(AF_INET)) {
    EXPECT_EQ(i.address.Family(), AF_INET);
    if (i.address.Text() != "127.0.0.1") continue;
    seen = true;
    EXPECT_TRUE(i.loopback);
    EXPECT_TRUE(i.up);
    ASSERT_TRUE(i.netmask);
    EXPECT_EQ(i.netmask->Text(), "255.0.0.0");
  }
  EXPECT_TRUE(seen);
}

TEST(NetWait, ClosedOrNegativeDescriptorFails) {
  // Both descriptors must fail at once with EBADF rather than wait the 10 s.
  for (int fd : {-1, 100000}) {
    errno = 0;
    EXPECT_EQ(net::WaitReadable(fd, Deadline::After(10s)), Status::kFailed) << fd;
    EXPECT_EQ(errno, EBADF) << fd;
  }
}

TEST(NetRead, PeerSendingOneByteAtATime) {
  Pair p = Connected();
  // The two literals join into 15 bytes, sent one at a time.
  std::thread peer([&] { SendByteByByte(p.server.get(), "HELLO WORLD" "NEXT"); });
  char first[11], second[4];
  // Each byte restarts the idle limit; the read takes exactly its length.
  const net::IoResult r = net::ReadExact(p.client.get(), first, {Deadline::After(30s), 10s, nullptr});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.done, sizeof first);
  EXPECT_EQ(std::string(first, sizeof first), "HELLO WORLD");
  // The first read took exactly 11 bytes, so this one gets the remaining 4.
  EXPECT_TRUE(net::ReadExact(p.client.get(), second, {Deadline::After(30s)}).ok());
  EXPECT_EQ(std::string(second, sizeof second), "NEXT");
  peer.join();
}

TEST(NetRead, ShortReadEndsWithHowFarItGot) {
  struct Case {
    const char* name;
    net::IoLimits limits;
    bool closePeer;
    Status status;
  };
  // Each case sends 5 bytes into a 10-byte read. It then ends by the overall deadline, by 150 ms
  // without a byte, or by the peer's close, and done reports 5 in each case.
  const Case cases[] = {
      {"deadline", {Deadline::After(150ms)}, false, Status::kTimedOut},
      {"idle limit", {Deadline::Never(), 150ms}, false, Status::kTimedOut},
      {"peer closed", {Deadline::After(30s)}, true, Status::kClosed},
  };
  for (const Case& k : cases) {
    Pair p = Connected();
    SendByteByByte(p.server.get(), "12345");
    if (k.closePeer) p.server.reset();
    uint8_t buffer[10];
    const net::IoResult r = net::ReadExact(p.client.get(), buffer, k.limits);
    EXPECT_EQ(r.status, k.status) << k.name;
    EXPECT_EQ(r.done, 5u) << k.name;
  }
}

TEST(NetRead, SomeTakesWhatIsThereAndDrainCountsToTheEnd) {
  Pair p = Connected();
  ASSERT_TRUE(net::WriteAll(p.server.get(), "abc", {Deadline::After(10s)}).ok());
  char buffer[64];
  // ReadSome returns the 3 bytes that arrived without waiting to fill the 64-byte buffer.
  net::IoResult r = net::ReadSome(p.client.get(), buffer, {Deadline::After(10s)});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(std::string(buffer, r.done), "abc");
  EXPECT_EQ(net::ReadSome(p.client.get(), buffer, {Deadline::After(50ms)}).status, Status::kTimedOut);

  // Drain reads until the peer ends the stream, so with the peer still open it times out.
  EXPECT_EQ(net::Drain(p.client.get(), {Deadline::After(100ms)}).status, Status::kTimedOut);
  ASSERT_TRUE(net::WriteAll(p.server.get(), std::string(3000, 'x'), {Deadline::After(10s)}).ok());
  p.server.reset();
  // After 3000 bytes and the peer's close, Drain succeeds and counts all 3000.
  r = net::Drain(p.client.get(), {Deadline::After(10s)});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.done, 3000u);
}

// A graceful close sends the end of the stream first and takes what the peer
// still sends: a close with bytes unread would answer the peer with a reset.
TEST(NetClose, GracefulCloseEndsTheStreamAndTakesWhatThePeerSent) {
  struct Case {
    const char* name;
    bool peerAnswersTheEnd;  // the peer sends "bye" once it reads the end, then closes
    std::chrono::milliseconds drain;
    Status status;
    size_t drained;
  };
  // In the first case the peer reads the end, sends "bye" (3 bytes) and shuts, so the result is
  // kOk with 3 drained. In the second, the 6 bytes of "unread" are taken although the deadline has
  // already passed, so the result is kTimedOut with 6.
  const Case cases[] = {
      {"peer closes after its last words", true, 10s, Status::kOk, 3},
      // Nothing is waited for: what already arrived is taken, so the peer sees an end, not a reset.
      {"passed deadline, unread bytes", false, 0ms, Status::kTimedOut, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p = Connected();
    int peer = p.server.get();
    if (!c.peerAnswersTheEnd) {
      ASSERT_TRUE(net::WriteAll(peer, "unread", {Deadline::After(10s)}).ok());
      char byte;  // the bytes are in the closing side's buffer before it closes
      // Waiting and peeking ensure that the 6 bytes are in the client's receive buffer before the
      // close starts.
      ASSERT_EQ(net::WaitReadable(p.client.get(), Deadline::After(10s)), Status::kOk);
      ASSERT_EQ(net::PeekNow(p.client.get(), {&byte, 1}), 1);
    }
    std::thread answering([&] {
      if (!c.peerAnswersTheEnd) return;
      char buffer[16];
      // The peer's read ends with kClosed once the graceful close has sent the end of the stream.
      EXPECT_EQ(net::ReadSome(peer, buffer, {Deadline::After(10s)}).status, Status::kClosed);
      EXPECT_TRUE(net::WriteAll(peer, "bye", {Deadline::After(10s)}).ok());
      EXPECT_TRUE(net::Shutdown(peer, net::Shut::kSending));
    });
    const net::IoResult r = net::CloseGracefully(std::move(p.client), {Deadline::After(c.drain)});
    answering.join();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.done, c.drained);
    char buffer[16];
    const net::IoResult end = net::ReadSome(peer, buffer, {Deadline::After(10s)});
    // A reset would show up here as a failure with its error instead of kClosed.
    EXPECT_EQ(end.status, Status::kClosed) << "an end, not a reset: " << end.error;
  }
  // An empty descriptor fails at once.
  EXPECT_EQ(net::CloseGracefully(UniqueFd()).status, Status::kFailed);
}

TEST(NetClose, PeerAddressOfAConnectionAndNoneOfAListener) {
  Pair p = Connected();
  const std::optional<net::Address> server = net::LocalAddress(p.server.get());
  const std::optional<net::Address> peer = net::PeerAddress(p.client.get());
  ASSERT_TRUE(server && peer);
  EXPECT_EQ(peer->Text(), "127.0.0.1");
  EXPECT_EQ(peer->Port(), server->Port());
  // Ipv4NetworkOrder gives the address in network byte order. For an IPv6 address it gives 0, as
  // the last check shows.
  EXPECT_EQ(peer->Ipv4NetworkOrder(), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(net::PeerAddressText(p.client.get()), "127.0.0.1");
  net::Opened l = ListenLoopback();
  EXPECT_FALSE(net::PeerAddress(l.fd.get()));
  EXPECT_EQ(net::PeerAddressText(l.fd.get()), "");
  EXPECT_EQ(net::Address::Numeric("::1", 0)->Ipv4NetworkOrder(), 0u);
}

TEST(NetWrite, StalledPeerEndsTheWriteAndALaterReaderGetsEveryByte) {
  Pair p = Connected();
  // Far more than the two socket buffers hold while nobody reads.
  std::string data(16 * 1024 * 1024, '\0');
  // The i * 7 pattern, cut to a char, makes any lost, repeated or reordered byte show up in the
  // final comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);

  // With no overall deadline, the write ends when 200 ms pass with no progress once both buffers
  // are full. done counts the bytes that were accepted.
  const net::IoResult stalled = net::WriteAll(p.client.get(), data, {Deadline::Never(), 200ms});
  EXPECT_EQ(stalled.status, Status::kTimedOut);
  EXPECT_GT(stalled.done, 0u);
  EXPECT_LT(stalled.done, data.size());

  std::string received;
  std::thread reader([&] {
    std::vector<char> piece(65536);
    while (received.size() < data.size()) {
      const net::IoResult r = net::ReadSome(p.server.get(), piece, {Deadline::After(30s)});
      if (!r.ok()) break;
      received.append(piece.data(), r.done);
    }
  });
  const net::IoResult rest =
      net::WriteAll(p.client.get(), std::string_view(data).substr(stalled.done), {Deadline::After(60s), 10s});
  reader.join();
  EXPECT_TRUE(rest.ok());
  EXPECT_EQ(stalled.done + rest.done, data.size());
  EXPECT_TRUE(received == data);
}

TEST(NetWrite, VanishedPeerFailsWithoutSignal) {
  Pair p = Connected();
  p.server.reset();
  // The first send may still go; the peer's reset makes a later one fail.
  net::IoResult r;
  // The loop writes until one write fails, at most 100 times. The test process must live through
  // it, so a write to the closed peer raises no SIGPIPE and comes back as EPIPE or ECONNRESET.
  for (int i = 0; i < 100 && r.ok(); ++i) r = net::WriteAll(p.client.get(), "data", {Deadline::After(10s)});
  EXPECT_EQ(r.status, Status::kFailed);
  EXPECT_TRUE(r.error == EPIPE || r.error == ECONNRESET) << r.error;
}

TEST(NetOptions, TakenAndReadBack) {
  Pair p = Connected();
  const int fd = p.client.get();
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
  };
  // Each setting is set on and off and read back. SetBlocking gets the opposite value, so
  // O_NONBLOCK is set when on is true.
  for (bool on : {true, false}) {
    EXPECT_TRUE(net::SetNoDelay(fd, on));
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY) != 0, on);
    EXPECT_TRUE(net::SetKeepAlive(fd, on));
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE) != 0, on);
    EXPECT_TRUE(net::SetBlocking(fd, !on));
    EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, on);
  }
  EXPECT_TRUE(net::SetReceiveBuffer(fd, 32768));
  EXPECT_GE(option(SOL_SOCKET, SO_RCVBUF), 32768);  // Linux keeps double for its own books
  EXPECT_TRUE(net::SetSendBuffer(fd, 16384));
  EXPECT_GE(option(SOL_SOCKET, SO_SNDBUF), 16384);
  // Setters given the descriptor -1 return false.
  EXPECT_FALSE(net::SetNoDelay(-1, true));
  EXPECT_FALSE(net::SetBlocking(-1, true));
}

}  // namespace
