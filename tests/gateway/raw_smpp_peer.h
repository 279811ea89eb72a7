// An SMPP peer written out by hand on a loopback socket, for the tests that
// must see exactly when the other side answers: what it sends is in this
// socket's queue once its send returns, so "no answer yet" can be read
// directly instead of waited for. The SMSC and client tests connect it their way.
#pragma once

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace raw_smpp {

struct Pdu {
  uint32_t id = 0, status = 0, sequence = 0;
  std::string body;
};

class Peer {
 public:
  Peer() = default;
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Send(uint32_t id, uint32_t sequence, const std::string& body) {
    std::string pdu;
    for (uint32_t v : {static_cast<uint32_t>(16 + body.size()), id, 0u, sequence})
      for (int shift = 24; shift >= 0; shift -= 8) pdu.push_back(static_cast<char>(v >> shift));
    pdu += body;
    return ::send(fd_, pdu.data(), pdu.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(pdu.size());
  }
  // The next PDU, its first octet waited for up to timeoutMs.
  std::optional<Pdu> Read(int timeoutMs = 10000) {
    unsigned char head[16];
    if (!ReadExactly(head, sizeof head, timeoutMs)) return std::nullopt;
    auto word = [&](int at) {
      return static_cast<uint32_t>(head[at]) << 24 | static_cast<uint32_t>(head[at + 1]) << 16 |
             static_cast<uint32_t>(head[at + 2]) << 8 | head[at + 3];
    };
    Pdu pdu{word(4), word(8), word(12), std::string(word(0) > 16 ? word(0) - 16 : 0, '\0')};
    if (!ReadExactly(reinterpret_cast<unsigned char*>(pdu.body.data()), pdu.body.size(), 10000)) return std::nullopt;
    return pdu;
  }
  bool NothingSent() {
    char b;
    return ::recv(fd_, &b, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }

 protected:
  int fd_ = -1;

 private:
  bool ReadExactly(unsigned char* out, size_t size, int timeoutMs) {
    for (size_t got = 0; got < size;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t n = ::recv(fd_, out + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }
};

}  // namespace raw_smpp
