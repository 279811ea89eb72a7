// Loopback TCP for the tests: a port free at the time of asking (for a
// program that must be told its port before it listens), a listener on a port
// of the system's choice and a bounded accept. Used in every test area.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstdio>

namespace test_support {

inline sockaddr_in Ipv4(uint32_t host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A TCP socket bound to host and port (0: the system's choice), the port it
// got in bound; -1 when the bind fails.
inline int BoundSocket(uint32_t host, int port, int& bound) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Ipv4(host, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return s;
}

// Taken below the system's range for outgoing connections: a port from that
// range can be handed to some test's connect between our asking and the
// program's bind. Each call moves on, so one test process never gets a port
// twice, and processes start at different places.
inline int FreePort() {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  constexpr int kFirst = 10000;
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u};
  const int span = low - kFirst;
  int bound = 0;
  for (int tries = 0; span > 0 && tries < span; ++tries) {
    const int port = kFirst + static_cast<int>(next++ % static_cast<unsigned>(span));
    if (const int s = BoundSocket(INADDR_ANY, port, bound); s >= 0) {
      ::close(s);
      return port;
    }
  }
  // No room below the range: the system's choice.
  ::close(BoundSocket(INADDR_LOOPBACK, 0, bound));
  return bound;
}

// A listening loopback socket on a port of the system's choice (put in port).
inline int ListenLoopback(int& port) {
  const int s = BoundSocket(INADDR_LOOPBACK, 0, port);
  ::listen(s, 16);
  return s;
}

// accept with a bound wait; -1 when nobody came.
inline int AcceptWithin(int listener, int seconds) {
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, seconds * 1000) <= 0) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// True once something accepts connections on the loopback port within limit.
inline bool Listening(int port, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Ipv4(INADDR_LOOPBACK, port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace test_support
