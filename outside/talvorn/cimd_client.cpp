// The CIMD2 client sessions.
#include "outside/talvorn/cimd_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/hex.h"
#include "outside/smsc_client/receipts.h"
#include "outside/smsc_client/session.h"
#include "outside/smsc_client/trace.h"
#include "outside/talvorn/cimd_error_text.h"
#include "outside/talvorn/cimd_frame.h"
#include "outside/talvorn/cimd_text.h"
#include "codec/gsm_alphabet.h"
#include "shared/queue/queue_file.h"
#include "shared/text/text_util.h"

namespace talvorn {
namespace {

using smsc_client::HeldSession;
using smsc_client::Received;
using Params = std::vector<std::pair<unsigned, std::string>>;

constexpr auto kResponseWait = std::chrono::seconds(30);
// A response's operation is the request's plus 50, so login 01 is answered with 51 and submit 03
// with 53.
constexpr unsigned kResponseOffset = 50;
// Operations 98 and 99 answer any request. Drain accepts them for the awaited packet, and
// ResultCode turns them into an error code.
constexpr unsigned kGeneralError = 98;
constexpr unsigned kNack = 99;
// Parameters.
enum : unsigned {
  kUserId = 10, kPassword = 11, kDestination = 21, kOriginator = 23, kAlphaOriginator = 27, kDcs = 30,
  kUdh = 32, kUserData = 33, kBinaryData = 34, kPid = 52, kStatusReportRequest = 56, kTimestamp = 60,
  kStatusCode = 61, kStatusError = 62, kErrorCode = 900, kErrorText = 901
};
// Status report requests: every report, or those of failures only.
constexpr const char* kReportAll = "62";
constexpr const char* kReportFailures = "54";

// Both callbacks are atomics because they can be set while other threads are serving sockets and
// reading them.
std::atomic<CIMDReceiveMessageCallbackFn> g_callback{nullptr};
std::atomic<CIMDReceiveMessageCallbackExFn> g_callbackEx{nullptr};
// One table holds the sessions of every CIMD socket of the library.
smsc_client::SessionTable g_sessions;

std::string Text(const char* s) { return s != nullptr ? s : ""; }

// An address or number value: printable, bounded.
std::string Value(std::string_view text, size_t limit) {
  // The limit counts kept bytes, so control bytes and DEL are dropped first: "12\r34" with limit 3
  // gives "123".
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= limit) break;
    if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
  }
  return out;
}

// Every frame is traced before it is sent, even one whose send then fails.
bool Send(int socket, HeldSession& s, const std::string& frame) {
  smsc_client::TraceFrame(socket, true, frame);
  return smsc_client::SendFrame(socket, *s, frame);
}

Received DecodeDelivery(const CimdFrame& f) {
  Received m;
  m.recipient = Value(f.Param(kDestination), 20);
  std::string alpha = f.Param(kAlphaOriginator);
  // An alphanumeric originator takes precedence over a numeric one and is converted from CIMD text
  // to UTF-8.
  m.sender = !alpha.empty() ? UTF8OfCimdText(Value(alpha, 33)) : Value(f.Param(kOriginator), 20);
  // The first three characters go through atoi and are masked to a byte: "300" gives 44, and a
  // non-number gives 0.
  m.pid = std::atoi(f.Param(kPid).substr(0, 3).c_str()) & 0xFF;
  m.dcs = std::atoi(f.Param(kDcs).substr(0, 3).c_str()) & 0xFF;
  std::string udh = Value(f.Param(kUdh), 280);
  // A UDH that is not hex text is left out rather than refusing the message.
  if (IsHexText(udh)) m.udhHex = udh;
  bool found = false;
  // found tells an absent binary parameter from an empty one. An empty but present one still takes
  // the binary path.
  std::string binary = Value(f.Param(kBinaryData, &found), 280);
  if (found && IsHexText(binary)) {
    // UCS-2 without a UDH becomes UTF-8 text. With a UDH the hex octets pass through as binary.
    if (IsUCS2DCS(static_cast<uint8_t>(m.dcs)) && m.udhHex.empty()) {
      m.data = UCS2HexToUTF8(binary);
    } else {
      m.binary = true;
      m.data = binary;
    }
  } else {
    m.data = UTF8OfCimdText(f.Param(kUserData).substr(0, 640));
  }
  // Any UDH makes the message binary, even when its body arrived as user data.
  if (!m.udhHex.empty()) m.binary = true;
  return m;
}

int Deliver(const char* link, const Received& m) {
  // The extended callback wins when both are set. Only it receives flags, receipted id and extra
  // text.
  if (CIMDReceiveMessageCallbackExFn ex = g_callbackEx.load()) {
    return ex(link, m.sender.c_str(), m.recipient.c_str(), m.pid, m.dcs, m.udhHex.c_str(), m.data.c_str(), m.flags,
              m.binary ? 1 : 0, m.receiptedId.c_str(), m.extra.c_str());
  }
  CIMDReceiveMessageCallbackFn cb = g_callback.load();
  // -1 is not 1, so with no callback every delivery and report is refused and left for the SMSC to
  // resend.
  if (cb == nullptr) return -1;
  return cb(link, m.sender.c_str(), m.recipient.c_str(), m.pid, m.dcs, m.udhHex.c_str(), m.data.c_str(),
            m.binary ? 1 : 0);
}

smsc_client::ReceiptState StateOf(const std::string& statusCode) {
  // Status "4" maps to delivered and "1" or "5" to buffered. Anything else, including an empty
  // value that atoi reads as 0, maps to failed.
  int code = std::atoi(statusCode.substr(0, 3).c_str());
  if (code == 4) return smsc_client::ReceiptState::kDelivered;
  if (code == 1 || code == 5) return smsc_client::ReceiptState::kBuffered;
  return smsc_client::ReceiptState::kFailed;
}

void ServeOperation(int socket, HeldSession& s, const char* link, const CimdFrame& op) {
  unsigned answer = op.op + kResponseOffset;
  switch (op.op) {
    case 20:
    case 23: {
      Received m;
      if (op.op == 20) {
        m = DecodeDelivery(op);
      } else {
        // The id takes the same destination:timestamp form Submit stores, so the store lookup in
        // MakeReceipt can match it.
        std::string smscId = Value(op.Param(kDestination), 20) + ":" + Value(op.Param(kTimestamp), 12);
        // The report's destination becomes the receipt's sender and its recipient starts empty.
        // MakeReceipt fills both from the store when it knows the submission.
        m = smsc_client::MakeReceipt(kStoreKey, smscId, StateOf(op.Param(kStatusCode)),
                                     std::atoi(op.Param(kStatusError).substr(0, 4).c_str()),
                                     Value(op.Param(kDestination), 20), "");
      }
      // Answered only once the gateway holds it; otherwise the SMSC delivers it again.
      if (Deliver(link, m) == 1) {
        Send(socket, s, EncodeFrame(answer, op.packet, {}));
      } else {
        smsc_client::Trace("CIMDYield", "message not taken, refused for a later delivery");
        // Error code 9 is the refusal. ErrorText gives its text as "Requested operation failed".
        Send(socket, s, EncodeFrame(answer, op.packet, {{kErrorCode, "9"}, {kErrorText, "Requested operation failed"}}));
      }
      return;
    }
    // A login or alive from the SMSC is answered with an empty response.
    case 1:
    case 40:
      Send(socket, s, EncodeFrame(answer, op.packet, {}));
      return;
    case 2:
      Send(socket, s, EncodeFrame(answer, op.packet, {}));
      // Operation 2 is answered, then the session is marked broken, which ends the calling loop.
      s->broken = true;
      return;
    default:
      // Other operations below 50 are refused with error code 1. Responses that are not the
      // awaited one are ignored.
      if (op.op < kResponseOffset) Send(socket, s, EncodeFrame(answer, op.packet, {{kErrorCode, "1"}}));
  }
}

// Frames on pending: operations are served; the response (or refusal) to
// the packet waited for is returned (true).
bool Drain(int socket, HeldSession& s, const char* link, int packet, unsigned op, CimdFrame& result) {
  // The loop runs until pending holds no full frame, the session breaks, or the awaited response
  // arrives.
  for (;;) {
    CimdFrame f;
    std::string raw, why;
    Take take = TakeFrame(s->pending, f, &raw, &why);
    if (take == Take::kNeedMore) return false;
    if (take == Take::kOverflow) {
      smsc_client::Trace("CIMD", "connection dropped: " + why);
      s->broken = true;
      return false;
    }
    if (take == Take::kDropped) {
      smsc_client::Trace("CIMD", "frame dropped: " + why);
      if (!raw.empty()) smsc_client::TraceFrame(socket, false, raw);
      if (s->NoteDamaged()) {
        smsc_client::Trace("CIMD", "connection dropped: the peer sends no frames of the protocol");
        return false;
      }
      continue;
    }
    s->NoteGood();
    smsc_client::TraceFrame(socket, false, raw);
    // Serve passes packet -1, which no frame matches, so every frame is served or ignored there.
    bool ours = packet >= 0 && f.packet == static_cast<unsigned>(packet);
    if (ours && (f.op == op + kResponseOffset || f.op == kGeneralError || f.op == kNack)) {
      result = std::move(f);
      return true;
    }
    if (f.op < kResponseOffset) {
      ServeOperation(socket, s, link, f);
      // Serving can break the session through a failed send or operation 2, and then no further
      // frames are taken.
      if (s->broken) return false;
    }
  }
}

int Exchange(int socket, HeldSession& s, const char* link, unsigned op, const Params& params, CimdFrame& result) {
  if (s->broken) return kNoConnection;
  // This yields odd packet numbers 1 to 255: counter 0 gives 1, 127 gives 255, and 128 wraps to 1.
  // The counter advances even when the send fails.
  int packet = static_cast<int>((s->counter++ % 128) * 2 + 1);
  if (!Send(socket, s, EncodeFrame(op, static_cast<unsigned>(packet), params))) return kSendFailed;
  // The deadline is set once. Operations served while waiting do not extend it.
  Deadline deadline = Deadline::After(kResponseWait);
  for (;;) {
    if (Drain(socket, s, link, packet, op, result)) return 0;
    if (s->broken) return kSendFailed;
    smsc_client::Fill fill = smsc_client::ReadMore(socket, *s, deadline, 2 * kMaxFrame);
    if (fill == smsc_client::Fill::kClosed) return kSendFailed;
    if (fill == smsc_client::Fill::kTimedOut) return kNoResponse;
  }
}

// 0, or the error code of the response.
int ResultCode(const CimdFrame& r) {
  // At most four leading digits are read, stopping at the first non-digit: "300x" gives 300 and
  // "abc" gives 0.
  bool found = false;
  std::string code = r.Param(kErrorCode, &found);
  int value = 0;
  for (char c : code.substr(0, 4)) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  // An error or refusal response without a usable code still yields 2, so it is never mistaken for
  // success.
  if (r.op == kGeneralError || r.op == kNack) return value > 0 ? value : 2;
  // A normal response carrying an error code returns that code, and one without the parameter
  // returns 0.
  return found ? value : 0;
}

}  // namespace

void SetCallback(CIMDReceiveMessageCallbackFn callback) { g_callback.store(callback); }
void SetCallbackEx(CIMDReceiveMessageCallbackExFn callback) { g_callbackEx.store(callback); }

int Connect(int socket, const char* host, unsigned port) {
  return smsc_client::ConnectSession(g_sessions, socket, host, port);
}

int Login(const char* link, int socket, const char* user, const char* password) {
  HeldSession s = g_sessions.Hold(socket);
  CimdFrame r;
  // User and password each go as at most 32 printable characters.
  int status = Exchange(socket, s, link, 1, {{kUserId, Value(Text(user), 32)}, {kPassword, Value(Text(password), 32)}}, r);
  if (status == 0) status = ResultCode(r);
  // Only codes from the SMSC, which are positive, are traced. The library's own negative ones are
  // not.
  if (status > 0) smsc_client::Trace("CIMDBind", "login refused: " + r.Param(kErrorCode) + " " + r.Param(kErrorText));
  return status;
}

int Submit(const char* link, int socket, const char* sender, const char* extraText, const char* recipient, int pid,
           int dcs, const char* udhHex, const char* data, int messageFlags, int binary) {
  HeldSession s = g_sessions.Hold(socket);
  std::string from = Text(sender), to = Text(recipient), udh = Text(udhHex), text = Text(data);
  Params p;
  p.emplace_back(kDestination, Value(to, 20));
  if (!from.empty()) {
    // Any character other than '+' or a digit makes the sender alphanumeric: "+4412" stays
    // numeric, "Shop" does not. Alphanumeric senders are cut to 11.
    bool alpha = from.find_first_not_of("+0123456789") != std::string::npos;
    if (alpha) {
      p.emplace_back(kAlphaOriginator, CimdTextOfUTF8(from, 11));
    } else {
      p.emplace_back(kOriginator, Value(from, 20));
    }
  }
  // A UDH or a UCS-2 coding forces binary data even when the caller passed text.
  bool asBinary = binary || !udh.empty() || IsUCS2DCS(static_cast<uint8_t>(dcs));
  if (!udh.empty()) p.emplace_back(kUdh, Value(udh, 280));
  if (dcs != 0) p.emplace_back(kDcs, std::to_string(dcs & 0xFF));
  // Text forced to binary is sent as at most 70 UCS-2 units, four hex digits each, so 'A' becomes
  // "0041".
  if (asBinary && !binary) {
    // UCS-2 text goes as its octets.
    std::string hex;
    for (char16_t v : UTF8ToUCS2(text, 70)) {
      for (int shift : {12, 8, 4, 0}) hex.push_back(HexDigitChar((v >> shift) & 0x0F));
    }
    p.emplace_back(kBinaryData, hex);
  } else if (asBinary) {
    // Data the caller flagged binary is taken as hex already, up to 280 characters.
    p.emplace_back(kBinaryData, Value(text, 280));
  } else {
    size_t replaced = 0;
    // Plain text goes as CIMD text of at most 160 characters. The replaced count is only traced.
    p.emplace_back(kUserData, CimdTextOfUTF8(text, 160, &replaced));
    if (replaced != 0) smsc_client::Trace("CIMDSubmitMessage", ReplacedGSMTraceText(replaced));
  }
  if (pid != 0) p.emplace_back(kPid, std::to_string(pid & 0xFF));
  // The all-reports request wins when both receipt flags are set.
  if (messageFlags & kMsgReceiptRequested) {
    p.emplace_back(kStatusReportRequest, kReportAll);
  } else if (messageFlags & kMsgNonDelReceiptRequested) {
    p.emplace_back(kStatusReportRequest, kReportFailures);
  }
  smsc_client::Trace("CIMDSubmitMessage", "to " + Value(to, 20) + ", extra: " + Text(extraText));
  CimdFrame r;
  int status = Exchange(socket, s, link, 3, p, r);
  if (status == 0) status = ResultCode(r);
  if (status == 0) {
    // The destination echoed in the response is preferred, falling back to the submitted one, to
    // build the id that status reports will carry.
    std::string dest = Value(r.Param(kDestination), 20);
    if (dest.empty()) dest = Value(to, 20);
    std::string id = dest + ":" + Value(r.Param(kTimestamp), 12);
    // RememberSubmission stores only when the flags ask for a receipt and the extra text carries
    // OurMsgId.
    smsc_client::RememberSubmission(kStoreKey, id, Text(extraText), messageFlags, from.c_str(), to.c_str());
  }
  return status;
}

int LinkUsable(int socket) { return smsc_client::SessionUsable(g_sessions, socket, 2 * kMaxFrame); }

int Alive(const char* link, int socket) {
  HeldSession s = g_sessions.Hold(socket);
  CimdFrame r;
  int status = Exchange(socket, s, link, 40, {}, r);
  // A transport failure is returned as is. Otherwise the response's own code is returned.
  return status != 0 ? status : ResultCode(r);
}

int Serve(const char* link, int socket, int seconds) {
  HeldSession s = g_sessions.Hold(socket);
  CimdFrame unused;
  // Packet -1 means nothing is awaited, so the result frame is never filled.
  return smsc_client::ServeSession(socket, *s, seconds, 2 * kMaxFrame,
                                   [&] { Drain(socket, s, link, -1, 0, unused); });
}

}  // namespace talvorn
