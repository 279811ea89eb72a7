// Orbell's WSP and WTP PDUs (see wsp_pdu.h). Readers keep a cursor and an
// end and fail rather than guess: a WAP gateway's datagram may be cut or
// hostile.
#include "outside/orbell/wsp_pdu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>

#include "codec/mms_message.h"
#include "codec/mms_writer.h"
#include "codec/wsp_numbers.h"

namespace orbell {
namespace {

// Compares ASCII letters without regard to case; each byte goes through unsigned char because
// std::tolower is undefined for negative values other than EOF.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// Equal sizes plus a matching prefix means the whole of both texts match.
bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

// Drops spaces and tabs at both ends, and a CR at the end only, so a line split on LF alone loses
// the CR of its CR LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The well-known content type the callers send; others go as text.
constexpr uint8_t kMmsMessageType = kWSPTypeAppWapMmsMessage;
// The name is used by AppendContentType to spot the MMS type in caller text and send its one-octet
// code instead.
constexpr std::string_view kMmsMessageName = WSPTypeName(kWSPTypeAppWapMmsMessage);


// A cursor p_ over the bytes up to end_; every read checks what is left and returns false rather
// than reading past end_.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : p_(data.data()), end_(data.data() + data.size()) {}
  bool AtEnd() const { return p_ >= end_; }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* Position() const { return p_; }
  // On failure the cursor stays where it was.
  bool Octet(uint8_t& out) {
    if (AtEnd()) return false;
    out = *p_++;
    return true;
  }
  bool Peek(uint8_t& out) const {
    if (AtEnd()) return false;
    out = *p_;
    return true;
  }
  bool Uintvar(uint32_t& out) {
    const std::optional<uint64_t> value = DecodeUintvarWide(p_, end_);
    if (!value || *value > UINT32_MAX) return false;  // cut, or more than 32 bits
    out = static_cast<uint32_t>(*value);
    return true;
  }
  // All n octets or none: a request longer than what is left fails and moves nothing.
  bool Take(size_t n, std::span<const uint8_t>& out) {
    if (n > Left()) return false;
    out = {p_, n};
    p_ += n;
    return true;
  }
  // A NUL-ended text; a leading quote (0x22 or 0x7F) is dropped.
  bool Text(std::string& out) {
    // The text must be NUL-ended within the remaining bytes; a text cut off at the end of the
    // datagram fails.
    const uint8_t* nul = std::find(p_, end_, 0);
    if (nul == end_) return false;
    const uint8_t* start = p_;
    // The quote is dropped only when it comes before the NUL, so a lone NUL gives an empty text.
    if (start < nul && (*start == kWSPQuotedString || *start == kWSPTextQuote)) ++start;
    out.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(nul - start));
    p_ = nul + 1;
    return true;
  }
  // Any one value: a short integer, a text, or a value-length block.
  bool SkipValue() {
    return mms::ReadValue(p_, end_).has_value();
  }
  // A Content-type-value; its parameters are dropped.
  bool ContentType(std::string& out) {
    // Parses from a copy so that a failed or empty type leaves the cursor unmoved; p_ advances
    // only on success.
    const uint8_t* at = p_;
    const auto type = mms::ReadContentType(at, end_);
    if (!type || type->Media().empty()) return false;
    out = type->Media();
    p_ = at;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Integer-value: short, or a long integer of up to four octets.
bool ReadInteger(Reader& r, uint32_t& out) {
  // A set high bit is a short integer, for example 0x81 gives 1. Otherwise the octet is a length
  // of 1 to 4, and that many big-endian octets follow: 0x02 0x01 0x2C gives 300. Lengths of 0 or
  // above 4 fail, so the result always fits in 32 bits.
  uint8_t b;
  if (!r.Octet(b)) return false;
  if (b >= 0x80) {
    out = b & 0x7F;
    return true;
  }
  std::span<const uint8_t> digits;
  if (b == 0 || b > 4 || !r.Take(b, digits)) return false;
  out = 0;
  for (uint8_t d : digits) out = (out << 8) | d;
  return true;
}

// Headers of a reply: well-known fields with a text or integer value become
// text; the rest (dates, encoded forms, code page shifts) are skipped.
bool ReadHeaders(Reader& r, HeaderList& out) {
  while (!r.AtEnd()) {
    uint8_t b;
    (void)r.Peek(b);
    if (b == kWSPShiftDelimiter) {  // shift to another code page and its number
      std::span<const uint8_t> ignored;
      // The delimiter and the page number octet after it are skipped together.
      if (!r.Take(2, ignored)) return false;
      continue;
    }
    if (b >= 1 && b <= kWSPLastShortCutShift) {  // short-cut shift
      (void)r.Octet(b);
      continue;
    }
    if (b >= 0x80) {
      (void)r.Octet(b);
      // The low seven bits are the well-known field code.
      const uint8_t code = b & 0x7F;
      const std::string_view name = GetWSPFieldName(code);
      uint8_t first;
      // A field code with no value after it ends the block too early, so the headers are rejected.
      if (!r.Peek(first)) return false;
      // These three fields carry integer values, so they are turned into decimal text, for example
      // Content-Length 0x82 gives "2".
      if (code == kWSPFieldContentLength || code == kWSPFieldAge || code == kWSPFieldMaxForwards) {
        uint32_t n;
        if (!ReadInteger(r, n)) return false;
        out.emplace_back(std::string(name), std::to_string(n));
      } else if (first >= 32 && first < 0x80 && !name.empty()) {
        std::string text;
        if (!r.Text(text)) return false;
        out.emplace_back(std::string(name), std::move(text));
      } else if (!r.SkipValue()) {
        return false;
      }
      continue;
    }
    // Any other octet starts an application header: a name text followed by a value text.
    std::string name, value;
    if (!r.Text(name) || !r.Text(value)) return false;
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

void AppendText(std::string_view text, Bytes& out) { mms::AppendTextString(text, out); }

// Header lines as application headers (name and value as texts), which every
// WAP gateway takes; a NUL or control octet in them is dropped.
void AppendHeaders(const HeaderList& headers, Bytes& out) {
  // Octets below 32 are dropped, which includes a NUL that would otherwise end the text early;
  // octets from 128 up, such as UTF-8, are kept.
  auto clean = [](std::string_view s) {
    std::string c;
    for (char ch : s)
      if (static_cast<unsigned char>(ch) >= 32) c += ch;
    return c;
  };
  for (const auto& [name, value] : headers) {
    const std::string n = clean(name);
    // A header whose name is empty after cleaning is left out together with its value.
    if (n.empty()) continue;
    AppendText(n, out);
    AppendText(clean(value), out);
  }
}

void AppendContentType(std::string_view type, Bytes& out) {
  // The MMS type, matched after trimming and without regard to case, goes as one short-integer
  // octet; any other type goes as cleaned, trimmed text.
  if (EqualsNoCase(Trim(type), kMmsMessageName)) {
    out.push_back(0x80 | kMmsMessageType);
    return;
  }
  std::string clean;
  for (char ch : type)
    if (static_cast<unsigned char>(ch) >= 32) clean += ch;
  AppendText(Trim(clean), out);
}

}  // namespace

std::optional<GatewayAddress> ParseGatewayAddress(std::string_view text) {
  GatewayAddress a;
  // Anything after the host in an "http:" address, from the first slash on, is dropped, so only
  // host and port remain.
  text = Trim(text);
  if (StartsWithNoCase(text, "http:")) {
    a.httpProxy = true;
    text.remove_prefix(5);
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) text = text.substr(0, slash);
  }
  // The default port depends on the form: 8080 for the proxy and the session port otherwise. For
  // example, "h:9200" keeps the UDP form on port 9200, which Connectionless reports as true.
  uint16_t port = a.httpProxy ? 8080 : wsp::kSessionPort;
  // The last colon splits off the port. The digits must fill the rest and lie in 1 to 65535, so
  // "h:" or "h:0" fails instead of using the default.
  const size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) return std::nullopt;
    port = static_cast<uint16_t>(value);
    text = text.substr(0, colon);
  }
  if (text.empty()) return std::nullopt;
  // A host with a space or control character is refused.
  for (char ch : text)
    if (static_cast<unsigned char>(ch) <= 32) return std::nullopt;
  a.host = std::string(text);
  a.port = port;
  return a;
}

HeaderList ParseHeaderLines(std::string_view text) {
  HeaderList headers;
  while (!text.empty()) {
    // Lines are split on LF; Trim then removes a trailing CR, so CR LF and a bare LF both work.
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    line = Trim(line);
    const size_t colon = line.find(':');
    // Lines with no colon, or with an empty name, are skipped. A value may itself hold colons,
    // since only the first one splits the line.
    if (colon == std::string_view::npos || colon == 0) continue;
    headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  return headers;
}

std::optional<RequestText> ParseRequestText(std::string_view text) {
  // The head ends at the first CR LF CR LF, failing that at LF LF, and failing both the whole text
  // is the head with an empty body. bodyStart is worked out before the npos check, but it is
  // reassigned whenever headEnd is npos.
  size_t headEnd = text.find("\r\n\r\n");
  size_t bodyStart = headEnd + 4;
  if (headEnd == std::string_view::npos) {
    headEnd = text.find("\n\n");
    bodyStart = headEnd + 2;
  }
  if (headEnd == std::string_view::npos) {
    headEnd = text.size();
    bodyStart = text.size();
  }
  const std::string_view head = text.substr(0, headEnd);
  const size_t eol = head.find('\n');
  const std::string_view line = Trim(head.substr(0, eol));
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  RequestText r;
  r.method = std::string(line.substr(0, sp1));
  // The method is compared with case, so "get" is refused.
  if (r.method != "GET" && r.method != "POST") return std::nullopt;
  std::string_view rest = Trim(line.substr(sp1 + 1));
  const size_t sp2 = rest.find(' ');
  // The URI runs to the next space; an HTTP version after it is read past and ignored.
  r.uri = std::string(rest.substr(0, sp2));
  if (r.uri.empty()) return std::nullopt;
  if (eol != std::string_view::npos) r.headers = ParseHeaderLines(head.substr(eol + 1));
  r.body = std::string(text.substr(bodyStart));
  return r;
}

Bytes EncodeMethod(const RequestText& request) {
  Bytes out;
  HeaderList headers;
  std::string contentType;
  for (const auto& h : request.headers) {
    // Content-Length is left out, and Content-Type is taken out of the header list; a later
    // Content-Type replaces an earlier one.
    if (EqualsNoCase(h.first, "Content-Length")) continue;
    if (EqualsNoCase(h.first, "Content-Type")) {
      contentType = h.second;
      continue;
    }
    headers.push_back(h);
  }
  Bytes headerBytes;
  AppendHeaders(headers, headerBytes);
  // A Get PDU has no headers-length field, so its headers run to the end of the PDU; a GET's body
  // and Content-Type are not sent.
  if (request.method == "GET") {
    out.push_back(kWSPGetPDU);
    EncodeUintvar(static_cast<uint32_t>(request.uri.size()), out);
    out.insert(out.end(), request.uri.begin(), request.uri.end());
    out.insert(out.end(), headerBytes.begin(), headerBytes.end());
    return out;
  }
  Bytes typeBytes;
  AppendContentType(contentType.empty() ? std::string_view("application/octet-stream") : contentType, typeBytes);
  out.push_back(kWSPPostPDU);
  EncodeUintvar(static_cast<uint32_t>(request.uri.size()), out);
  // Post layout: type, URI length, then one length that covers the content type and headers
  // together, then URI, content type, headers and body.
  EncodeUintvar(static_cast<uint32_t>(typeBytes.size() + headerBytes.size()), out);
  out.insert(out.end(), request.uri.begin(), request.uri.end());
  out.insert(out.end(), typeBytes.begin(), typeBytes.end());
  out.insert(out.end(), headerBytes.begin(), headerBytes.end());
  out.insert(out.end(), request.body.begin(), request.body.end());
  return out;
}

Bytes EncodeConnect(const HeaderList& headers, uint32_t clientSduSize) {
  Bytes caps;
  Bytes sdu;
  // One capability: the client SDU size identifier and its uintvar value, preceded by the length
  // of both. For example, 1400 encodes as 0x8A 0x78, so sdu is 3 octets and caps is 0x03 followed
  // by those 3.
  sdu.push_back(wsp::kCapabilityClientSduSize);
  EncodeUintvar(clientSduSize, sdu);
  EncodeUintvar(static_cast<uint32_t>(sdu.size()), caps);
  caps.insert(caps.end(), sdu.begin(), sdu.end());
  Bytes headerBytes;
  AppendHeaders(headers, headerBytes);
  // Order: type, version, capabilities length, headers length, then the two blocks.
  Bytes out{kWSPConnectPDU, wsp::kVersion10};
  EncodeUintvar(static_cast<uint32_t>(caps.size()), out);
  EncodeUintvar(static_cast<uint32_t>(headerBytes.size()), out);
  out.insert(out.end(), caps.begin(), caps.end());
  out.insert(out.end(), headerBytes.begin(), headerBytes.end());
  return out;
}

Bytes EncodeDisconnect(uint32_t sessionId) {
  Bytes out{kWSPDisconnectPDU};
  EncodeUintvar(sessionId, out);
  return out;
}

std::optional<uint32_t> DecodeConnectReply(std::span<const uint8_t> pdu) {
  Reader r(pdu);
  uint8_t type;
  uint32_t session;
  // Only the type and the session id are read; any capabilities and headers after them are
  // ignored.
  if (!r.Octet(type) || type != kWSPConnectReplyPDU || !r.Uintvar(session)) return std::nullopt;
  return session;
}

int HttpStatusOf(uint8_t s) {
  // The high nibble picks the class and the low nibble is added to it. For example, 0x20 gives 200
  // and 0x44 gives 404. Class 5 carries on the 400s from 416 (0x50 gives 416), class 6 maps to the
  // 500s, and a high nibble of 0 or 7 and up gives 0.
  const int low = s & 0x0F;
  switch (s >> 4) {
    case 1:
      return 100 + low;
    case 2:
      return 200 + low;
    case 3:
      return 300 + low;
    case 4:
      return 400 + low;
    case 5:
      return 416 + low;
    case 6:
      return 500 + low;
    default:
      return 0;
  }
}

std::optional<Reply> DecodeReply(std::span<const uint8_t> pdu) {
  Reader r(pdu);
  uint8_t type, status;
  uint32_t headersLength;
  if (!r.Octet(type) || type != kWSPReplyPDU || !r.Octet(status) || !r.Uintvar(headersLength)) return std::nullopt;
  Reply reply;
  reply.status = HttpStatusOf(status);
  if (reply.status == 0) return std::nullopt;
  std::span<const uint8_t> block;
  // The headers block must fit inside the PDU. It is read through its own Reader, so header
  // parsing stops at the block's end and never reads into the body.
  if (!r.Take(headersLength, block)) return std::nullopt;
  if (!block.empty()) {
    Reader h(block);
    // A non-empty block must start with a Content-type value; an empty block leaves contentType
    // empty.
    if (!h.ContentType(reply.contentType)) return std::nullopt;
    if (!ReadHeaders(h, reply.headers)) return std::nullopt;
  }
  const uint8_t* body = r.Position();
  // Whatever follows the headers block is the body, possibly empty.
  reply.body.assign(reinterpret_cast<const char*>(body), r.Left());
  return reply;
}

std::string ReplyText(const Reply& reply) {
  // The reason text depends only on the status range, so statuses below 200 are also given "OK".
  const char* reason = reply.status < 300   ? "OK"
                       : reply.status < 400 ? "Redirect"
                       : reply.status < 500 ? "Client Error"
                                            : "Server Error";
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
  if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
  bool haveLength = false;
  for (const auto& [name, value] : reply.headers) {
    // Content-Type was already written from reply.contentType, so a copy among the headers is
    // skipped.
    if (EqualsNoCase(name, "Content-Type")) continue;
    if (EqualsNoCase(name, "Content-Length")) {
      haveLength = true;
      // The gateway's length is replaced with the real size of the body that follows.
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      continue;
    }
    // Values came from a datagram: a CR or LF would add header lines.
    std::string v;
    for (char ch : value)
      if (ch != '\r' && ch != '\n') v += ch;
    out += name + ": " + v + "\r\n";
  }
  // When the gateway sent no length, one is added so the text always states the body size.
  if (!haveLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "\r\n";
  out += reply.body;
  return out;
}

// ---- WTP ----------------------------------------------------------------------------------

std::optional<WtpPacket> DecodeWtp(std::span<const uint8_t> datagram) {
  Reader r(datagram);
  uint8_t b0, t1, t2;
  // The fixed header is three octets: flags and type, then a 16-bit TID whose top bit marks the
  // responder.
  if (!r.Octet(b0) || !r.Octet(t1) || !r.Octet(t2)) return std::nullopt;
  WtpPacket p;
  const bool con = b0 & wtp::kContinue;
  // For example, b0 = 0x12 gives type 2 (Result) with TTR set; t1 = 0x80, t2 = 0x05 gives
  // responder true and tid 5.
  p.type = (b0 >> wtp::kTypeShift) & wtp::kTypeMask;
  p.rid = b0 & wtp::kRetransmission;
  p.responder = t1 & wtp::kResponderFlag;
  p.tid = static_cast<uint16_t>(((t1 << 8) | t2) & wtp::kTidMask);
  switch (p.type) {
    case kWtpInvoke: {
      uint8_t b3;
      // An Invoke's fourth octet is required but its contents are not kept.
      if (!r.Octet(b3)) return std::nullopt;
      p.gtr = b0 & wtp::kGroupTrailer;
      p.ttr = b0 & wtp::kTransmissionTrailer;
      break;
    }
    case kWtpResult:
      p.gtr = b0 & wtp::kGroupTrailer;
      p.ttr = b0 & wtp::kTransmissionTrailer;
      break;
    case kWtpAck:
      p.tveTok = b0 & wtp::kTidVerification;
      break;
    case kWtpAbort:
      if (!r.Octet(p.abortReason)) return std::nullopt;
      break;
    case kWtpSegInvoke:
    case kWtpSegResult:
      p.gtr = b0 & wtp::kGroupTrailer;
      p.ttr = b0 & wtp::kTransmissionTrailer;
      if (!r.Octet(p.psn)) return std::nullopt;
      break;
    case kWtpNack: {
      uint8_t count;
      std::span<const uint8_t> ignored;
      // The count octet says how many missing-packet numbers follow; they are skipped.
      if (!r.Octet(count) || !r.Take(count, ignored)) return std::nullopt;
      break;
    }
    default:
      return std::nullopt;
  }
  // Transport information items follow while the continue flag is set.
  bool more = con;
  // Each item's length comes from its low two bits, or in the long form from the octet after it;
  // the item is skipped whole, and a cut item fails the packet.
  while (more) {
    uint8_t tpi;
    if (!r.Octet(tpi)) return std::nullopt;
    more = tpi & wtp::kTpiContinue;
    uint32_t length = tpi & wtp::kTpiLengthMask;
    if (tpi & wtp::kTpiLong) {
      uint8_t longLength;
      if (!r.Octet(longLength)) return std::nullopt;
      length = longLength;
    }
    std::span<const uint8_t> ignored;
    if (!r.Take(length, ignored)) return std::nullopt;
  }
  (void)r.Take(r.Left(), p.data);
  return p;
}

namespace {
void AppendTid(uint16_t tid, Bytes& out) {
  // The TID goes big-endian, with bit 15 cleared.
  const uint16_t id = tid & wtp::kTidMask;  // the initiator's: no direction flag
  out.push_back(static_cast<uint8_t>(id >> 8));
  out.push_back(static_cast<uint8_t>(id));
}
}  // namespace

Bytes WtpInvoke(uint16_t tid, bool tidNew, uint8_t transactionClass, bool rid, std::span<const uint8_t> data) {
  // A single packet: group and transmission trailer both set.
  Bytes out{static_cast<uint8_t>((kWtpInvoke << wtp::kTypeShift) | wtp::kGroupTrailer | wtp::kTransmissionTrailer |
                                 (rid ? wtp::kRetransmission : 0))};
  AppendTid(tid, out);
  // The fourth octet holds the TIDnew flag and the class in its low two bits; higher class bits
  // are masked off.
  out.push_back(static_cast<uint8_t>((tidNew ? wtp::kTidNew : 0) | (transactionClass & wtp::kClassMask)));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes WtpAck(uint16_t tid, bool tok, std::optional<uint8_t> psn) {
  // With a segment number, the continue flag is set and one one-octet TPI carrying it is appended.
  Bytes out{static_cast<uint8_t>((psn ? wtp::kContinue : 0) | (kWtpAck << wtp::kTypeShift) |
                                 (tok ? wtp::kTidVerification : 0))};
  AppendTid(tid, out);
  if (psn) {
    out.push_back(wtp::kTpiPacketSequenceNumber);
    out.push_back(*psn);
  }
  return out;
}

Bytes WtpNack(uint16_t tid, std::span<const uint8_t> missing) {
  Bytes out{static_cast<uint8_t>(kWtpNack << wtp::kTypeShift)};
  AppendTid(tid, out);
  // The count has to fit in one octet, so numbers past the 255th are left out.
  const size_t n = std::min<size_t>(missing.size(), 255);
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), missing.begin(), missing.begin() + static_cast<ptrdiff_t>(n));
  return out;
}

Bytes WtpAbort(uint16_t tid, uint8_t reason) {
  Bytes out{static_cast<uint8_t>((kWtpAbort << wtp::kTypeShift) | wtp::kAbortTypeUser)};
  AppendTid(tid, out);
  out.push_back(reason);
  return out;
}

Reassembly::Step Reassembly::Add(const WtpPacket& packet) {
  // A plain Result counts as segment 0, so an unsegmented reply is complete on its own.
  const uint8_t psn = packet.type == kWtpResult ? 0 : packet.psn;
  if (packet.type == kWtpSegResult) segmented_ = true;
  // A repeated segment neither replaces the stored one nor adds to total_. The limit is checked
  // before a new segment is stored.
  if (!parts_.contains(psn)) {
    total_ += packet.data.size();
    if (total_ > limit_) return Step::kTooLarge;
    parts_.emplace(psn, Bytes(packet.data.begin(), packet.data.end()));
  }
  last_ = std::max(last_, psn);
  // TTR marks the last segment of the whole message. Otherwise, GTR records the highest group end
  // seen.
  if (packet.ttr) {
    haveTrailer_ = true;
    trailerPsn_ = psn;
  } else if (packet.gtr) {
    haveGroupEnd_ = true;
    groupEndPsn_ = std::max(groupEndPsn_, psn);
  }
  // Counts in unsigned so that a segment number of 255 does not wrap the loop.
  auto allUpTo = [this](unsigned upTo) {
    for (unsigned i = 0; i <= upTo; ++i)
      if (!parts_.contains(static_cast<uint8_t>(i))) return false;
    return true;
  };
  // Completion of the message is checked before the group. For example: segments 0 to 2 with GTR
  // on 2 give kGroupDone; then 3 and 4 with TTR on 4 give kMessageDone once 0 to 4 are all
  // present.
  if (haveTrailer_ && allUpTo(trailerPsn_)) return Step::kMessageDone;
  if (haveGroupEnd_ && allUpTo(groupEndPsn_)) return Step::kGroupDone;
  return Step::kWaiting;
}

std::vector<uint8_t> Reassembly::Missing() const {
  std::vector<uint8_t> missing;
  // Gaps are counted up to the trailer when one is known, otherwise up to the highest segment
  // seen. For example, parts {0, 2} with no trailer give {1}.
  const unsigned upTo = haveTrailer_ ? trailerPsn_ : last_;
  for (unsigned i = 0; i <= upTo; ++i)
    if (!parts_.contains(static_cast<uint8_t>(i))) missing.push_back(static_cast<uint8_t>(i));
  return missing;
}

Bytes Reassembly::Message() const {
  Bytes out;
  out.reserve(total_);
  // std::map iterates in ascending segment number, so the parts join in order.
  for (const auto& [psn, part] : parts_) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace orbell
