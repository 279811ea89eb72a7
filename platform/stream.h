// A byte stream over one connected socket, plain here or TLS (shared/http's
// TlsStream): reads of what is there, of an exact count and of one bounded
// line, and whole writes, each under one set of limits (net::IoLimits: the
// deadline, the idle limit and the stop flag). The servers and clients of the
// gateway, the centre and Corvale read and write through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace net {

class Stream {
 public:
  explicit Stream(int fd) : fd_(fd) {}
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The socket (still the caller's to close).
  int Socket() const { return fd_; }

  // Waits for data and takes what is there, at most into.size() bytes (at
  // least one on kOk); kClosed at the end of the stream. Under a deadline
  // already passed it never waits: kTimedOut with nothing taken when nothing
  // is there yet (on TLS, also when only records without data had come).
  [[nodiscard]] IoResult ReadSome(std::span<char> into, const IoLimits& limits);
  // Reads exactly into.size() bytes, never more; done tells how far it got.
  [[nodiscard]] IoResult ReadExact(std::span<char> into, const IoLimits& limits);
  [[nodiscard]] IoResult ReadExact(std::span<uint8_t> into, const IoLimits& limits);
  // Reads one line ended by LF (CR LF or a bare LF) into line, without its
  // end; done counts the bytes taken, the end included. A line longer than
  // maxLength is an error, never cut: kFailed with EMSGSIZE (its first bytes
  // are then taken). kClosed when the stream ends inside a line (line holds
  // its start). Bytes after the line stay for the next read.
  [[nodiscard]] IoResult ReadLine(std::string& line, size_t maxLength, const IoLimits& limits);
  // Sends every byte (never raising SIGPIPE).
  [[nodiscard]] IoResult WriteAll(std::string_view data, const IoLimits& limits);
  [[nodiscard]] IoResult WriteAll(std::span<const uint8_t> data, const IoLimits& limits);
  // Waits for room and sends what goes at once (at least one byte on kOk).
  [[nodiscard]] IoResult WriteSome(std::string_view data, const IoLimits& limits);

  // True when a read would find bytes without waiting on the socket (read
  // ahead by ReadLine, or decrypted and waiting in a TLS session).
  bool HasBuffered() const { return aheadStart_ < ahead_.size() || TransportBuffered(); }
  // Waits until a read would not block: bytes buffered, or the socket
  // readable (data, end of stream or an error).
  [[nodiscard]] Status WaitReadable(Deadline deadline, StopFlag stop = nullptr) const;

 protected:
  // One read and one write on the connection itself (at least one byte on
  // kOk), within limits; the idle limit counts from the call.
  virtual IoResult Receive(std::span<char> into, const IoLimits& limits) = 0;
  virtual IoResult Send(std::string_view data, const IoLimits& limits) = 0;
  virtual bool TransportBuffered() const { return false; }

 private:
  size_t TakeAhead(std::span<char> into);

  int fd_;
  std::string ahead_;  // read past a line's end, from aheadStart_ on
  size_t aheadStart_ = 0;
};

// A plain socket.
class SocketStream final : public Stream {
 public:
  explicit SocketStream(int fd) : Stream(fd) {}

 protected:
  IoResult Receive(std::span<char> into, const IoLimits& limits) override;
  IoResult Send(std::string_view data, const IoLimits& limits) override;
};

}  // namespace net
