// Orbell's WSP client: WSPConnect, WSPRequest and WSPDisconnect on the
// caller's socket. Connection-oriented WSP over WTP class 2 (segmented
// results put together) to port 9201, connectionless WSP to port 9200, or
// plain HTTP through a proxy when the gateway address begins "http:". Used by
// the gateway's inbound MMS fetch and the centre's MM1 route.
//
// Settings, [Orbell] of TARSK.INI:
//   WSPMaxResponseSize  the largest response taken, in octets (default 2097152)
//   WSPTimeout          seconds a request may take in all (default 60)
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "outside/dorvane/dorvane.h"
#include "outside/orbell/orbell.h"
#include "outside/orbell/wsp_pdu.h"
#include "platform/net.h"

namespace orbell {
namespace {

using Clock = std::chrono::steady_clock;

// Set last by WSPConnect and cleared by WSPDisconnect, so SessionOf refuses a block that never
// connected, failed to connect or was disconnected.
constexpr uint32_t kSessionMagic = 0x4F57535Au;
// With a 4 s interval and 4 retransmissions, an unanswered invoke is given up after five waits,
// about 20 s, unless the request deadline comes first.
constexpr auto kRetransmitInterval = std::chrono::seconds(4);
constexpr int kMaxRetransmissions = 4;

enum class Mode : uint8_t { kConnectionOriented = 1, kConnectionless = 2, kHttpProxy = 3 };

// What lives in the caller's session block between the calls.
struct Session {
  uint32_t magic;
  Mode mode;
  // Set when a response ended with the stream or announced Connection: close; ProxyRequest then
  // reconnects before the next request.
  bool streamClosed;  // proxy mode: the last answer ended with the connection
  // Connection-oriented transactions keep this within 15 bits; the connectionless path uses only
  // its low 8 bits as the one-octet id.
  uint16_t nextTid;
  uint32_t serverSession;
  // False until the first invoke of the session, which alone carries the new-TID flag.
  bool tidSent;
};
// The state is copied in and out of the caller's block with memcpy, so it must fit
// kOrbellSessionSize.
static_assert(sizeof(Session) <= kOrbellSessionSize);

size_t MaxResponseSize() {
  // atoll yields 0 for a missing or non-numeric value, which falls back to the default like any
  // non-positive value.
  const long long n = std::atoll(SMSIniGetString("Orbell", "WSPMaxResponseSize", "2097152").c_str());
  return n > 0 ? static_cast<size_t>(n) : 2097152;
}

// Each call starts a fresh deadline, so the timeout bounds one connect or one request, not the
// whole session.
Deadline RequestDeadline() {
  long long n = std::atoll(SMSIniGetString("Orbell", "WSPTimeout", "60").c_str());
  if (n <= 0) n = 60;
  return Deadline::After(std::chrono::seconds(n));
}

Session* SessionOf(void* block) {
  auto* s = static_cast<Session*>(block);
  return s && s->magic == kSessionMagic ? s : nullptr;
}

// Only the first resolved address is used; every datagram is sent to it and only datagrams from it
// are accepted.
std::optional<net::Address> Resolve(const GatewayAddress& gateway) {
  const auto addresses = net::Resolve(gateway.host, gateway.port);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

// A partial send counts as failure; sending does not wait on any deadline.
bool SendTo(int socket, const net::Address& to, const Bytes& data) {
  const net::IoResult sent = net::SendDatagram(socket, data, to, Deadline::Never());
  return sent.ok() && sent.done == data.size();
}

// One datagram from the gateway before until; nothing on time-out or error.
// Datagrams from other senders are dropped.
std::optional<Bytes> Receive(int socket, const net::Address& from, Deadline until) {
  // 65536 octets holds any UDP payload; the buffer is then cut to the received length.
  Bytes buffer(65536);
  for (;;) {
    const net::Datagram d = net::ReceiveDatagram(socket, std::span<uint8_t>(buffer), until);
    if (!d.result.ok()) return std::nullopt;
    // A foreign datagram is skipped without extending the wait, since until is an absolute
    // deadline.
    if (!net::SameAddress(d.from, from)) continue;
    buffer.resize(d.result.done);
    return buffer;
  }
}

uint16_t FirstTid() {
  std::random_device rd;
  return static_cast<uint16_t>(rd() & 0x7FFF);
}

// One class 2 WTP transaction: the invoke, retransmitted until the gateway
// answers, then the result put together from its segments and acknowledged.
std::optional<Bytes> Transaction(int socket, const net::Address& to, Session& session, const Bytes& payload,
                                 Deadline deadline, size_t limit) {
  const uint16_t tid = session.nextTid;
  // The counter wraps within 15 bits, e.g. 0x7FFF is followed by 0.
  session.nextTid = static_cast<uint16_t>((session.nextTid + 1) & 0x7FFF);
  const bool tidNew = !session.tidSent;
  session.tidSent = true;
  if (!SendTo(socket, to, WtpInvoke(tid, tidNew, 2, false, payload))) return std::nullopt;
  Reassembly reassembly(limit);
  // Once the gateway has acknowledged or sent a result, a silent interval asks for missing
  // segments instead of repeating the invoke.
  bool heard = false;
  int retransmissions = 0;
  // Every wait is cut to the overall deadline, so the last retry never runs past it.
  Deadline nextTry = Deadline::After(kRetransmitInterval).Sooner(deadline);
  for (;;) {
    auto datagram = Receive(socket, to, nextTry);
    if (!datagram) {
      if (deadline.Expired()) return std::nullopt;
      if (!heard) {
        // The counter reaches 5 on the fifth silent interval and the transaction ends there.
        if (++retransmissions > kMaxRetransmissions) return std::nullopt;
        // The same invoke is sent again with its fourth argument true, unlike the first send.
        if (!SendTo(socket, to, WtpInvoke(tid, tidNew, 2, true, payload))) return std::nullopt;
      } else if (const auto missing = reassembly.Missing(); !missing.empty()) {
        (void)SendTo(socket, to, WtpNack(tid, missing));
      }
      nextTry = Deadline::After(kRetransmitInterval).Sooner(deadline);
      continue;
    }
    const auto packet = DecodeWtp(*datagram);
    // Undecodable datagrams and those of other transactions, such as late answers to an earlier
    // one, are ignored.
    if (!packet || packet->tid != tid) continue;
    switch (packet->type) {
      case kWtpAck:
        heard = true;
        // An ack carrying tveTok asks whether the transaction is known, and is answered with an
        // ack whose flag is true.
        if (packet->tveTok) (void)SendTo(socket, to, WtpAck(tid, true, std::nullopt));
        continue;
      case kWtpAbort:
        return std::nullopt;
      case kWtpResult:
      case kWtpSegResult:
        break;
      default:
        continue;
    }
    heard = true;
    switch (reassembly.Add(*packet)) {
      // An over-limit result aborts the transaction at the gateway as well as here.
      case Reassembly::Step::kTooLarge:
        (void)SendTo(socket, to, WtpAbort(tid, 0));
        return std::nullopt;
      // Acknowledging each finished group, by its last packet sequence number, lets the gateway
      // send the next group.
      case Reassembly::Step::kGroupDone:
        (void)SendTo(socket, to, WtpAck(tid, false, reassembly.GroupEndPsn()));
        break;
      // A single unsegmented result is acknowledged without a sequence number; a segmented one
      // names its last.
      case Reassembly::Step::kMessageDone: {
        const std::optional<uint8_t> psn =
            reassembly.Segmented() ? std::optional<uint8_t>(reassembly.LastPsn()) : std::nullopt;
        (void)SendTo(socket, to, WtpAck(tid, false, psn));
        return reassembly.Message();
      }
      case Reassembly::Step::kWaiting:
        // Only a packet that closes a group or the transmission triggers a request for the
        // segments still missing.
        if (packet->gtr || packet->ttr) {
          if (const auto missing = reassembly.Missing(); !missing.empty())
            (void)SendTo(socket, to, WtpNack(tid, missing));
        }
        break;
    }
    // Any accepted packet restarts the retransmission interval.
    nextTry = Deadline::After(kRetransmitInterval).Sooner(deadline);
  }
}

std::optional<Reply> ConnectionlessRequest(int socket, const net::Address& to, Session& session,
                                           const RequestText& request, Deadline deadline) {
  // Post-increment without a mask: the id is the low octet, so 0x1234 gives 0x34 and nextTid
  // becomes 0x1235.
  const uint8_t tid = static_cast<uint8_t>(session.nextTid++);
  Bytes pdu{tid};
  const Bytes method = EncodeMethod(request);
  pdu.insert(pdu.end(), method.begin(), method.end());
  // 65507 octets is the largest UDP payload over IPv4.
  if (pdu.size() > 65507) return std::nullopt;
  if (!SendTo(socket, to, pdu)) return std::nullopt;
  int retransmissions = 0;
  for (;;) {
    const Deadline nextTry = Deadline::After(kRetransmitInterval).Sooner(deadline);
    auto datagram = Receive(socket, to, nextTry);
    if (!datagram) {
      // A GET may be asked again; a POST is sent once.
      if (deadline.Expired() || request.method != "GET" || ++retransmissions > kMaxRetransmissions) return std::nullopt;
      if (!SendTo(socket, to, pdu)) return std::nullopt;
      continue;
    }
    // A reply must echo the transaction octet and carry at least one more octet, which DecodeReply
    // reads.
    if (datagram->size() < 2 || (*datagram)[0] != tid) continue;
    return DecodeReply(std::span<const uint8_t>(*datagram).subspan(1));
  }
}

// ---- Plain HTTP through a proxy --------------------------------------------------------

size_t FindHeaderEnd(const std::string& data) {
  // Returns the offset just past the blank line, so the head keeps its final CR LF pair.
  const size_t crlf = data.find("\r\n\r\n");
  return crlf == std::string::npos ? std::string::npos : crlf + 4;
}

std::string HeaderValue(std::string_view head, std::string_view name) {
  // The first header whose name matches without regard to case wins; an absent header gives an
  // empty string.
  for (const auto& [n, v] : ParseHeaderLines(head)) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return {};
}

// Reads one response: headers, then a body by Content-Length, chunks, or up
// to the end of the stream. The answer is rebuilt with a Content-Length.
std::optional<std::string> ReadHttpResponse(int socket, Session& session, Deadline deadline, size_t limit) {
  const net::IoLimits limits{deadline, std::chrono::milliseconds(0), nullptr};
  std::string data;
  char chunk[16384];
  size_t headerEnd = std::string::npos;
  while ((headerEnd = FindHeaderEnd(data)) == std::string::npos) {
    // A head over 64 KiB without an end is refused.
    if (data.size() > 65536) return std::nullopt;
    const auto r = net::ReadSome(socket, chunk, limits);
    if (!r.ok()) return std::nullopt;
    data.append(chunk, r.done);
  }
  const std::string head = data.substr(0, headerEnd);
  std::string body = data.substr(headerEnd);
  // The extra 64 KiB of slack lets chunk framing overshoot the body limit before reading is
  // stopped.
  auto readMore = [&]() -> int {  // 1 data, 0 end of stream, -1 failure
    const auto r = net::ReadSome(socket, chunk, limits);
    if (r.status == net::Status::kClosed) return 0;
    if (!r.ok()) return -1;
    body.append(chunk, r.done);
    return body.size() > limit + 65536 ? -1 : 1;
  };
  const std::string length = HeaderValue(head, "Content-Length");
  const std::string coding = HeaderValue(head, "Transfer-Encoding");
  // Matching "hunked" accepts "chunked" and "Chunked" alike.
  if (coding.find("hunked") != std::string::npos) {
    std::string out;
    size_t pos = 0;
    for (;;) {
      size_t eol;
      while ((eol = body.find("\r\n", pos)) == std::string::npos)
        if (readMore() <= 0) return std::nullopt;
      // strtoul stops at a ';', so chunk extensions are skipped; a line with no hex digits reads
      // as 0 and ends the body.
      const unsigned long size = std::strtoul(body.c_str() + pos, nullptr, 16);
      // The per-chunk check comes first so that out.size() + size cannot overflow for a huge
      // declared size.
      if (size > limit || out.size() + size > limit) return std::nullopt;
      pos = eol + 2;
      if (size == 0) break;
      // The chunk's data and the CR LF after it must both be buffered, hence size + 2.
      while (body.size() < pos + size + 2)
        if (readMore() <= 0) return std::nullopt;
      out.append(body, pos, size);
      pos += size + 2;
    }
    body = std::move(out);
  } else if (!length.empty()) {
    const unsigned long long n = std::strtoull(length.c_str(), nullptr, 10);
    if (n > limit) return std::nullopt;
    while (body.size() < n)
      if (readMore() <= 0) return std::nullopt;
    // Octets read beyond the declared length are dropped.
    body.resize(n);
  } else {
    int r;
    while ((r = readMore()) > 0) {
    }
    if (r < 0) return std::nullopt;
    // A body read to end of stream leaves the connection closed, so the next request needs a new
    // one.
    session.streamClosed = true;
  }
  if (body.size() > limit) return std::nullopt;
  if (HeaderValue(head, "Connection").starts_with("close")) session.streamClosed = true;
  std::string out;
  // Dropping the last two octets leaves each line ended by CR LF, so the loop ends with rest
  // empty.
  for (std::string_view rest = std::string_view(head).substr(0, headerEnd - 2); !rest.empty();) {
    const size_t eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const std::string lower = [&] {
      // Eighteen characters are just enough to recognise "transfer-encoding:".
      std::string l(line.substr(0, 18));
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }();
    if (lower.starts_with("content-length:") || lower.starts_with("transfer-encoding:")) continue;
    out.append(line);
    out += "\r\n";
  }
  // The original length and coding headers are replaced by one Content-Length for the decoded
  // body, e.g. three chunks of 10 octets give "Content-Length: 30".
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

// The caller's socket connected again to the proxy (under the same number).
bool Reconnect(int socket, const net::Address& to, Deadline deadline) {
  const auto opened = net::Connect(to, deadline);
  if (!opened) return false;
  // dup2 puts the new connection under the caller's socket number, so later calls with the same
  // number use it.
  return ::dup2(opened.fd.get(), socket) == socket;
}

std::optional<std::string> ProxyRequest(int socket, const net::Address& to, Session& session, std::string_view request,
                                        Deadline deadline, size_t limit) {
  if (session.streamClosed) {
    if (!Reconnect(socket, to, deadline)) return std::nullopt;
    session.streamClosed = false;
  }
  const net::IoLimits limits{deadline, std::chrono::milliseconds(0), nullptr};
  if (!net::WriteAll(socket, request, limits).ok()) return std::nullopt;
  return ReadHttpResponse(socket, session, deadline, limit);
}

bool HandOver(const std::string& text, char** responseOut, uint32_t* responseLengthOut) {
  // The limit keeps the length, plus the extra NUL, within the uint32_t the caller receives.
  if (text.size() > UINT32_MAX - 1) return false;
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (!block) return false;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = 0;
  *responseOut = block;
  *responseLengthOut = static_cast<uint32_t>(text.size());
  return true;
}

}  // namespace
}  // namespace orbell

using namespace orbell;

extern "C" {

int WSPConnect(int socket, const char* wapGateway, const char* requestHeaders, void* sessionBlock,
               const char* /*entryName*/) {
  try {
    if (!sessionBlock) return 0;
    // The block is zeroed first, so any failing path leaves it without the magic and WSPRequest
    // refuses it.
    std::memset(sessionBlock, 0, kOrbellSessionSize);
    const auto gateway = ParseGatewayAddress(wapGateway ? wapGateway : "");
    if (!gateway) return 0;
    const auto to = Resolve(*gateway);
    if (!to) return 0;
    Session session{};
    session.nextTid = FirstTid();
    if (gateway->httpProxy) {
      session.mode = Mode::kHttpProxy;
      // Proxy mode connects the caller's own socket here; later requests write to it directly.
      if (net::ConnectSocket(socket, *to, RequestDeadline()) != net::Status::kOk) return 0;
    } else if (gateway->Connectionless()) {
      session.mode = Mode::kConnectionless;
    } else {
      session.mode = Mode::kConnectionOriented;
      const Bytes connect = EncodeConnect(ParseHeaderLines(requestHeaders ? requestHeaders : ""),
                                          static_cast<uint32_t>(MaxResponseSize()));
      // The connect reply carries only a session id and headers, so 64 KiB is its limit.
      const auto result = Transaction(socket, *to, session, connect, RequestDeadline(), 65536);
      if (!result) return 0;
      const auto id = DecodeConnectReply(*result);
      if (!id) return 0;
      session.serverSession = *id;
    }
    // The magic is set only after every step succeeded, just before the state is copied into the
    // block.
    session.magic = kSessionMagic;
    std::memcpy(sessionBlock, &session, sizeof session);
    return 1;
  } catch (...) {
    return 0;
  }
}

int WSPRequest(int socket, const char* wapGateway, void* sessionBlock, const char* request, uint32_t requestLength,
               char** responseOut, uint32_t* responseLengthOut, const char* /*entryName*/) {
  try {
    // Outputs are cleared before any check, so every failure leaves a null response and zero
    // length.
    if (responseOut) *responseOut = nullptr;
    if (responseLengthOut) *responseLengthOut = 0;
    Session* session = SessionOf(sessionBlock);
    if (!session || !request || !responseOut || !responseLengthOut) return 0;
    const auto gateway = ParseGatewayAddress(wapGateway ? wapGateway : "");
    if (!gateway) return 0;
    const auto to = Resolve(*gateway);
    if (!to) return 0;
    // The request is taken by its length and need not be NUL-ended.
    const std::string_view text(request, requestLength);
    const size_t limit = MaxResponseSize();
    const Deadline deadline = RequestDeadline();
    if (session->mode == Mode::kHttpProxy) {
      const auto answer = ProxyRequest(socket, *to, *session, text, deadline, limit);
      return answer && HandOver(*answer, responseOut, responseLengthOut) ? 1 : 0;
    }
    const auto parsed = ParseRequestText(text);
    if (!parsed) return 0;
    std::optional<Reply> reply;
    if (session->mode == Mode::kConnectionless) {
      reply = ConnectionlessRequest(socket, *to, *session, *parsed, deadline);
    } else {
      // The limit is raised by 64 KiB for the encoded status and headers; the body alone is
      // checked against the limit below.
      const auto result = Transaction(socket, *to, *session, EncodeMethod(*parsed), deadline, limit + 65536);
      if (result) reply = DecodeReply(*result);
    }
    if (!reply || reply->body.size() > limit) return 0;
    return HandOver(ReplyText(*reply), responseOut, responseLengthOut) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int WSPDisconnect(int socket, const char* wapGateway, void* sessionBlock, const char* /*entryName*/) {
  try {
    Session* session = SessionOf(sessionBlock);
    if (!session) return 0;
    // The disconnect reuses nextTid without advancing it, since the session ends here.
    if (session->mode == Mode::kConnectionOriented) {
      const auto gateway = ParseGatewayAddress(wapGateway ? wapGateway : "");
      const auto to = gateway ? Resolve(*gateway) : std::nullopt;
      // Disconnect goes as a class 0 invoke: nothing answers it.
      if (to)
        (void)SendTo(socket, *to,
                     WtpInvoke(session->nextTid, false, 0, false, EncodeDisconnect(session->serverSession)));
    } else if (session->mode == Mode::kHttpProxy) {
      (void)net::Shutdown(socket, net::Shut::kBoth);
    }
    // Clearing the magic makes any later call with this block fail at SessionOf.
    session->magic = 0;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
