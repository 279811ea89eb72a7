// PDU transport of Corvale: sending whole PDUs and the link check. Every
// wait on a session's socket goes through platform/net.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "smpp/corvale.h"

namespace corvale {

// Octets of data sent, or -1. With a usable SSL session one sslSend carries
// it all. The socket's kept answers (KeepAnswer) go first, in the same write.
int SendData(int socket, SMPPSession session, std::span<const uint8_t> data);

// What the socket number stands for now: a socket closed and its number
// given to a new connection has another inode (0: not open).
uint64_t ConnectionOf(int socket);

// For the length of a library call on the socket, on the calling thread: the
// caller holds the socket open meanwhile, so its connection is looked up
// once rather than for every PDU the call reads or sends.
class SocketCall {
 public:
  explicit SocketCall(int socket);
  ~SocketCall();
  SocketCall(const SocketCall&) = delete;
  SocketCall& operator=(const SocketCall&) = delete;

 private:
  int socket_;
  uint64_t connection_;
  bool known_;
};

// Answers ready to go, kept back to leave in one write with the next PDU sent
// on the socket: an answer the peer does not answer, sent alone, holds the
// next request under Nagle's algorithm until the peer's delayed
// acknowledgement. SendKeptAnswers sends them alone: with now, at once,
// otherwise only once the oldest has been kept a few milliseconds (a caller
// that polls and then sends a request lets them ride with it). Answers kept
// for a connection that has since been closed are dropped.
void KeepAnswer(int socket, std::span<const uint8_t> pdu);
void SendKeptAnswers(int socket, SMPPSession session, bool now);

// One look at a plain socket that never waits: the octets waiting are copied
// into `into` (up to its size) and counted (0: the peer has closed); Nothing
// when there are none yet. After another recv failure the count comes from
// FIONREAD (Failed when that fails too). What the look saw is kept as the
// socket's seen head (below).
enum class Peek { Seen, Nothing, BadSocket, Failed };
Peek PeekSocket(int socket, std::span<uint8_t> into, int* count);

// The octets a look saw at the head of a plain socket's stream, kept while
// they are still there, so that the PDU reader's next look needs no system
// call. Only the PDU reader takes octets from a plain socket: it says how
// many it took from the head, or that it read otherwise (forget). SeenHead
// copies what is known into `into` (up to its size) and returns how many
// octets are known (0: none, or seen on a connection since closed).
size_t SeenHead(int socket, std::span<uint8_t> into);
void TookFromHead(int socket, size_t count);
void ForgetHead(int socket);

// 1 while the connection looks alive, 0 when it failed or the peer closed it
// (then the sending direction is shut down).
int CheckLinkStatus(int socket);

// The same check, telling an idle socket from one with octets waiting.
enum class LinkState { Down, Idle, Readable };
LinkState CheckLinkState(int socket);

// A request or answer sent with its dump in the debug log. False, traced
// under tag as failText, when not all of it went.
[[nodiscard]] bool SendTraced(int socket, SMPPSession session, std::span<const uint8_t> pdu, const char* tag,
                              const char* failText);

// The read loop's answer to a PDU it read (dumped when asked). It goes out
// even when the peer has half-closed meanwhile.
void SendAnswer(int socket, SMPPSession session, std::span<const uint8_t> pdu, bool dump);

}  // namespace corvale
