// Orbell's WSP and WTP PDUs: the HTTP-style request text of the callers made
// into WSP method PDUs, WSP replies made back into HTTP-style text, and the
// WTP packets of class 2 transactions with reassembly of segmented results.
// Used by Orbell's WSP client; every reader is given the whole datagram and
// never reads past it (the bytes come from the network).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/wsp_tables.h"
#include "outside/orbell/wtp_numbers.h"

namespace orbell {

using Bytes = std::vector<uint8_t>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// ---- The WAP gateway address ----------------------------------------------------------
// "host[:port]" (UDP, 9201 when no port) or "http://host[:port]" (TCP to a
// plain HTTP proxy, 8080 when no port); "http:" in any case.
struct GatewayAddress {
  std::string host;
  uint16_t port = 0;
  bool httpProxy = false;
  bool Connectionless() const { return !httpProxy && port == wsp::kConnectionlessPort; }
};
std::optional<GatewayAddress> ParseGatewayAddress(std::string_view text);

// ---- The callers' request text -----------------------------------------------------------
// Request line, header lines, empty line, body; lines ended by CR LF (a bare
// LF is taken too). Only GET and POST.
struct RequestText {
  std::string method;
  std::string uri;
  HeaderList headers;
  std::string body;
};
std::optional<RequestText> ParseRequestText(std::string_view text);
// "Name: value" lines ended by CR LF, as WSPConnect takes them.
HeaderList ParseHeaderLines(std::string_view text);

// ---- WSP ----------------------------------------------------------------------------------
void AppendUintvar(uint32_t value, Bytes& out);
// A Get or Post PDU (from its type octet on). Content-Type of a POST is the
// PDU's own field; Content-Length is implied by the datagram and left out.
Bytes EncodeMethod(const RequestText& request);
// Connect PDU: version 1.0, the client SDU size offered, headers as text.
Bytes EncodeConnect(const HeaderList& headers, uint32_t clientSduSize);
Bytes EncodeDisconnect(uint32_t sessionId);
// The server session id of a ConnectReply PDU (from its type octet on).
std::optional<uint32_t> DecodeConnectReply(std::span<const uint8_t> pdu);

struct Reply {
  int status = 0;  // HTTP status
  std::string contentType;
  HeaderList headers;
  std::string body;
};
// A Reply PDU (from its type octet on); nothing when it is malformed.
std::optional<Reply> DecodeReply(std::span<const uint8_t> pdu);
// "HTTP/1.1 <status> <reason>", Content-Type, the other headers, empty line, body.
std::string ReplyText(const Reply& reply);
// WSP status octet to HTTP status; 0 when not assigned.
int HttpStatusOf(uint8_t wspStatus);

// ---- WTP ----------------------------------------------------------------------------------
struct WtpPacket {
  uint8_t type = 0;
  uint16_t tid = 0;        // 15 bits, direction flag removed
  bool responder = false;  // direction flag: sent by the responder
  bool gtr = false, ttr = false, rid = false;
  bool tveTok = false;  // Ack: TID verification
  uint8_t psn = 0;      // segment number (0 for a Result)
  uint8_t abortReason = 0;
  std::span<const uint8_t> data;
};
std::optional<WtpPacket> DecodeWtp(std::span<const uint8_t> datagram);
// Invoke of the initiator (wtp::kClass0 or kClass2); rid on retransmission.
Bytes WtpInvoke(uint16_t tid, bool tidNew, uint8_t transactionClass, bool rid, std::span<const uint8_t> data);
// Ack of the initiator; tok answers a TID verification; psn adds the
// segment-number TPI (for a group of segmented results).
Bytes WtpAck(uint16_t tid, bool tok, std::optional<uint8_t> psn);
Bytes WtpNack(uint16_t tid, std::span<const uint8_t> missing);
Bytes WtpAbort(uint16_t tid, uint8_t reason);

// The segments of one result, put together.
class Reassembly {
 public:
  explicit Reassembly(size_t limit) : limit_(limit) {}
  enum class Step { kWaiting, kGroupDone, kMessageDone, kTooLarge };
  // Takes a Result or Segmented Result; a repeated segment replaces nothing.
  Step Add(const WtpPacket& packet);
  // The segment numbers below the last one seen that are still missing.
  std::vector<uint8_t> Missing() const;
  uint8_t LastPsn() const { return last_; }
  // The last segment of the newest complete group (to acknowledge).
  uint8_t GroupEndPsn() const { return groupEndPsn_; }
  bool Segmented() const { return segmented_; }
  Bytes Message() const;

 private:
  size_t limit_;
  size_t total_ = 0;
  std::map<uint8_t, Bytes> parts_;
  uint8_t last_ = 0;
  bool haveTrailer_ = false;
  uint8_t trailerPsn_ = 0;
  bool haveGroupEnd_ = false;
  uint8_t groupEndPsn_ = 0;
  bool segmented_ = false;
};

}  // namespace orbell
