// A connected socket pair for the tests that drive Corvale's read loop: the
// library reads and answers on `ours`, the test plays the peer on `peer`.
// Used by the units, server-side and read-loop answer tests.
#pragma once

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "smpp/pdu.h"

namespace corvale_test {

struct SocketPair {
  int ours, peer;
  SocketPair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    ours = fds[0];
    peer = fds[1];
  }
  ~SocketPair() {
    ::close(ours);
    ::close(peer);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  void Send(std::span<const uint8_t> bytes) {
    ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The octets the library sent back (what is there now, up to 4096).
  std::vector<uint8_t> Received() {
    std::vector<uint8_t> out(4096);
    ssize_t n = ::recv(peer, out.data(), out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  // Everything the library sent back, as PDUs' headers.
  std::vector<corvale::PduHeader> Answers() {
    std::vector<corvale::PduHeader> out;
    uint8_t buf[8192];
    ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
    for (ssize_t at = 0; n > 0 && at + 16 <= n;) {
      corvale::PduHeader h = corvale::ReadHeader(std::span<const uint8_t>(buf + at, static_cast<size_t>(n - at)));
      out.push_back(h);
      if (h.length < 16) break;
      at += h.length;
    }
    return out;
  }
  // Octets still waiting on the library's side.
  int Waiting() {
    int n = 0;
    ::ioctl(ours, FIONREAD, &n);
    return n;
  }
};

}  // namespace corvale_test
