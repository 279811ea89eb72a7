// The UCP/EMI client sessions.
#include "outside/brevik/ucp_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "outside/brevik/ucp_error_text.h"
#include "outside/brevik/ucp_fields.h"
#include "outside/brevik/ucp_frame.h"
#include "outside/smsc_client/receipts.h"
#include "outside/smsc_client/session.h"
#include "outside/smsc_client/trace.h"
#include "codec/gsm_alphabet.h"
#include "codec/ucs2.h"
#include "shared/queue/queue_file.h"

namespace brevik {
namespace {

using smsc_client::HeldSession;
using smsc_client::Received;

// Exchange's wait for the matching result, counted from the send. One deadline covers every
// ReadMore of that wait.
constexpr auto kResponseWait = std::chrono::seconds(30);
// Room for one frame of the longest LEN and what follows it.
constexpr size_t kPendingBound = 2 * kMaxFrame;
// Positions of the fields of the 5x operations.
enum Field5x : size_t {
  // Indexes into a 5x operation's fields. kFields5x is the size Submit allocates, so every other
  // index must stay below it.
  kAdC = 0, kOAdC = 1, kNRq = 3, kNT = 5, kNPID = 6, kRPID = 13, kSCTS = 14, kDst = 15, kRsn = 16, kMT = 18,
  kNB = 19, kMsg = 20, kOTOA = 28, kXSer = 30, kFields5x = 33
};

// SetCallback stores it, and Deliver loads it for each received message; while it is null no
// message is taken, and the SMSC is told to deliver again.
std::atomic<UCPReceiveMessageCallbackFn> g_callback{nullptr};
smsc_client::SessionTable g_sessions;

// Turns a null C string into an empty one, so no std::string is built from null.
std::string Text(const char* s) { return s != nullptr ? s : ""; }

bool Send(int socket, HeldSession& s, const std::string& frame) {
  // Traced as outgoing before it is sent. The result of SendFrame is returned, and Respond ignores
  // it.
  smsc_client::TraceFrame(socket, true, frame);
  return smsc_client::SendFrame(socket, *s, frame);
}

void Respond(int socket, HeldSession& s, const UcpFrame& op, std::vector<std::string> fields) {
  // A response reuses the operation's TRN and OT with the kind 'R'.
  Send(socket, s, EncodeFrame(op.trn, 'R', op.ot, fields));
}

// A delivery (52) as the callback takes it.
Received DecodeDelivery(const UcpFrame& f) {
  Received m;
  m.recipient = SafeField(f.Field(kAdC), 20);
  // When OTOA is "5039", the value Submit sets for a sender that is not all digits, OAdC is
  // unpacked; otherwise it is cut to 20 characters.
  m.sender = f.Field(kOTOA) == "5039" ? UnpackAlphaAddress(f.Field(kOAdC)) : SafeField(f.Field(kOAdC), 20);
  const std::string& rpid = f.Field(kRPID);
  // An empty RPID, or one longer than 4 characters, keeps the default pid. atoi's value is masked
  // to a byte, so "0127" gives 127.
  if (!rpid.empty() && rpid.size() <= 4) m.pid = std::atoi(rpid.c_str()) & 0xFF;
  XSer x = ParseXSer(f.Field(kXSer));
  m.udhHex = x.udhHex;
  // The DCS from XSer replaces the default only when ParseXSer found one (a value of 0 or more).
  if (x.dcs >= 0) m.dcs = x.dcs;
  const std::string& mt = f.Field(kMT);
  const std::string& msg = f.Field(kMsg);
  // MT "2" keeps the message as text up to 640 characters, MT "4" reads up to 140 hex octets, and
  // every other MT reads hex GSM octets and converts them to UTF-8.
  if (mt == "2") {
    m.data = SafeField(msg, 640);
  } else if (mt == "4") {
    std::string octets = OctetsOfHex(msg, 140);
    // UCS-2 octets become UTF-8 text only without a UDH; with one they stay hex and are marked
    // binary.
    if (IsUCS2DCS(static_cast<uint8_t>(m.dcs)) && m.udhHex.empty()) {
      m.data = UCS2HexToUTF8(HexOf(octets));
    } else {
      m.binary = true;
      m.data = HexOf(octets);
    }
  } else {
    m.data = GSMToUTF8(OctetsOfHex(msg, 640));
  }
  // A UDH makes any delivery binary. For an MT other than "4", the data is re-read as at most 140
  // hex octets, replacing the text decoded above.
  if (!m.udhHex.empty()) {
    m.binary = true;
    if (mt != "4") m.data = HexOf(OctetsOfHex(msg, 140));
  }
  return m;
}

// The SMSC names a message by its recipient and the time stamp of its
// submission (the ACK's "AdC:SCTS"); an operation 53 gives the same pair as
// its OAdC and SCTS. The submission's id is stored under this key.
std::string NotificationKey(std::string_view recipient, std::string_view scts) {
  // The address is cut to 16 characters, then loses a leading plus. "+4412" and "4412" with SCTS
  // "010203040506" both give "4412:010203040506", so the two sides match.
  std::string address = SafeField(recipient, 16);
  if (!address.empty() && address[0] == '+') address.erase(0, 1);
  return address + ":" + SafeField(scts, 12);
}

// The SCTS of an ACK's SM field "AdC:SCTS"; "" when it has none.
std::string AckTimeStamp(const std::string& sm) {
  // The text after the last colon is taken: "4412:010203040506" gives "010203040506". An SM
  // without a colon gives "", and then Submit stores nothing.
  size_t colon = sm.rfind(':');
  return colon == std::string::npos ? std::string() : sm.substr(colon + 1);
}

int Deliver(const char* link, const Received& m) {
  UCPReceiveMessageCallbackFn cb = g_callback.load();
  // -1 without a callback, which ServeOperation treats as not taken.
  if (cb == nullptr) return -1;
  return cb(link, m.sender.c_str(), m.recipient.c_str(), m.pid, m.dcs, m.udhHex.c_str(), m.data.c_str(), m.flags,
            m.binary ? 1 : 0, m.receiptedId.c_str(), m.extra.c_str());
}

// An operation the SMSC sent: served, and answered.
void ServeOperation(int socket, HeldSession& s, const char* link, const UcpFrame& op) {
  switch (op.ot) {
    case 52:
    case 53: {
      // A 52 or 53 needs fields up to kMsg. A shorter one gets a NACK and is never delivered.
      if (op.fields.size() < kMsg + 1) {
        Respond(socket, s, op, {"N", "02", "Syntax error"});
        return;
      }
      Received m;
      if (op.ot == 52) {
        m = DecodeDelivery(op);
      } else {
        const std::string& dst = op.Field(kDst);
        // Dst "0" is delivered, "1" is buffered, and any other value, empty included, is failed.
        smsc_client::ReceiptState state = dst == "0"   ? smsc_client::ReceiptState::kDelivered
                                          : dst == "1" ? smsc_client::ReceiptState::kBuffered
                                                       : smsc_client::ReceiptState::kFailed;
        // AdC is where the notification goes (the message's sender), OAdC the
        // message's recipient, whom the receipt comes from.
        m = smsc_client::MakeReceipt(kStoreKey, NotificationKey(op.Field(kOAdC), op.Field(kSCTS)), state,
                                     std::atoi(op.Field(kRsn).substr(0, 4).c_str()), SafeField(op.Field(kOAdC), 20),
                                     SafeField(op.Field(kAdC), 20));
      }
      // The ACK's SM echoes AdC:SCTS, the form that AckTimeStamp reads in Submit.
      std::string sm = SafeField(op.Field(kAdC), 20) + ":" + SafeField(op.Field(kSCTS), 12);
      // Acknowledged only once the gateway holds it; otherwise the SMSC delivers it again.
      if (Deliver(link, m) == 1) {
        Respond(socket, s, op, {"A", "", sm});
      } else {
        smsc_client::Trace("UCPYield", "message not taken, refused for a later delivery");
        Respond(socket, s, op, {"N", "04", "Temporary failure"});
      }
      return;
    }
    // The SMSC's 31 and 60 are acknowledged and nothing else is done; any other OT is refused with
    // "03".
    case 31:
    case 60:
      Respond(socket, s, op, {"A", ""});
      return;
    default:
      Respond(socket, s, op, {"N", "03", ""});
  }
}

// Frames on pending: operations are served; a result with the TRN and OT
// waited for is returned (true).
bool Drain(int socket, HeldSession& s, const char* link, int trn, unsigned ot, UcpFrame& result) {
  // Loops until pending holds no whole frame. Each dropped frame is traced and counted by
  // NoteDamaged, and Drain gives up once that reports the peer as failing. Results with another
  // TRN or OT are passed over.
  for (;;) {
    UcpFrame f;
    std::string raw, why;
    Take take = TakeFrame(s->pending, f, &raw, &why);
    if (take == Take::kNeedMore) return false;
    if (take == Take::kDropped) {
      smsc_client::Trace("UCP", "frame dropped: " + why);
      if (!raw.empty()) smsc_client::TraceFrame(socket, false, raw);
      if (s->NoteDamaged()) {
        smsc_client::Trace("UCP", "connection dropped: the peer sends no frames of the protocol");
        return false;
      }
      continue;
    }
    s->NoteGood();
    smsc_client::TraceFrame(socket, false, raw);
    if (f.kind == 'O') {
      ServeOperation(socket, s, link, f);
      // Sending the response may have broken the session; stopping here lets the caller see
      // s->broken.
      if (s->broken) return false;
    } else if (trn >= 0 && f.trn == static_cast<unsigned>(trn) && f.ot == ot) {
      result = std::move(f);
      return true;
    }
  }
}

// Sends one operation and waits for its result; 0, or a negative code.
int Exchange(int socket, HeldSession& s, const char* link, unsigned ot, const std::vector<std::string>& fields,
             UcpFrame& result) {
  if (s->broken) return kNoConnection;
  // The TRN cycles through 0 to 99 with the session's counter; a counter of 137 gives 37.
  int trn = static_cast<int>(s->counter++ % 100);
  if (!Send(socket, s, EncodeFrame(static_cast<unsigned>(trn), 'O', ot, fields))) return kSendFailed;
  Deadline deadline = Deadline::After(kResponseWait);
  for (;;) {
    // Drains before reading, since bytes read during an earlier call may already hold the result.
    if (Drain(socket, s, link, trn, ot, result)) return 0;
    if (s->broken) return kSendFailed;
    // Each read is bounded by kPendingBound. A closed socket returns kSendFailed and a passed
    // deadline returns kNoResponse; any other outcome loops back to Drain.
    smsc_client::Fill fill = smsc_client::ReadMore(socket, *s, deadline, kPendingBound);
    if (fill == smsc_client::Fill::kClosed) return kSendFailed;
    if (fill == smsc_client::Fill::kTimedOut) return kNoResponse;
  }
}

// 0 for an ACK, the NACK's error code otherwise.
int ResultCode(const UcpFrame& r) {
  if (r.Field(0) == "A") return 0;
  const std::string& ec = r.Field(1);
  int code = 0;
  // Reads up to four leading digits: "04" gives 4, while "" or "X1" gives 0 and so returns 2.
  for (char c : ec.substr(0, 4)) {
    if (c < '0' || c > '9') break;
    code = code * 10 + (c - '0');
  }
  return code > 0 ? code : 2;  // a NACK without a readable code counts as a syntax error
}

}  // namespace

void SetCallback(UCPReceiveMessageCallbackFn callback) { g_callback.store(callback); }

int Connect(int socket, const char* host, unsigned port) {
  return smsc_client::ConnectSession(g_sessions, socket, host, port);
}

int Login(int socket, const char* link, const char* user, const char* password) {
  HeldSession s = g_sessions.Hold(socket);
  UcpFrame r;
  // The user is cut to 16 characters, and at most the first 16 characters of the password are sent
  // as hex. The other fields are fixed.
  std::vector<std::string> fields{SafeField(Text(user), 16), "6", "5", "1", HexOf(Text(password).substr(0, 16)),
                                  "", "0100", "", "", "", "", ""};
  int status = Exchange(socket, s, link, 60, fields, r);
  return status != 0 ? status : ResultCode(r);
}

int Submit(int socket, const char* link, const char* sender, const char* recipient, int pid, int dcs,
           const char* udhHex, const char* data, int messageFlags, int binary, const char* extraText) {
  HeldSession s = g_sessions.Hold(socket);
  std::vector<std::string> f(kFields5x);
  std::string from = Text(sender), to = Text(recipient), udh = Text(udhHex), text = Text(data);
  f[kAdC] = SafeField(to, 16);
  // Any character besides "+" and digits makes the sender alphanumeric: it is packed, and OTOA is
  // set to the value DecodeDelivery tests.
  bool alpha = from.find_first_not_of("+0123456789") != std::string::npos;
  if (alpha) {
    f[kOAdC] = PackAlphaAddress(from);
    f[kOTOA] = "5039";
  } else {
    f[kOAdC] = SafeField(from, 16);
  }
  // Either receipt flag sets NRq. NT is "7" when a delivery receipt is requested and "2" when only
  // the non-delivery one is.
  if (messageFlags & (kMsgReceiptRequested | kMsgNonDelReceiptRequested)) {
    f[kNRq] = "1";
    f[kNT] = (messageFlags & kMsgReceiptRequested) ? "7" : "2";
    f[kNPID] = "0539";
  }
  if (pid != 0) {
    char rpid[8];
    // The pid is masked to a byte and written as four digits, so 65 gives "0065"; a pid of 0
    // leaves RPID empty.
    std::snprintf(rpid, sizeof rpid, "%04d", pid & 0xFF);
    f[kRPID] = rpid;
  }
  std::string xser;
  // The UDH goes in as XSer item 0x01 and the DCS as a one-octet item 0x02. A dcs of 0 adds no
  // item.
  if (!udh.empty()) xser += XSerItem(0x01, OctetsOfHex(udh, 140));
  if (dcs != 0) xser += XSerItem(0x02, std::string(1, static_cast<char>(dcs & 0xFF)));
  f[kXSer] = xser;
  // Binary data or a UDH sends MT "4" with up to 140 octets, and NB is their bit count: 10 octets
  // give "80".
  if (binary || !udh.empty()) {
    std::string octets = OctetsOfHex(text, 140);
    f[kMT] = "4";
    f[kNB] = std::to_string(octets.size() * 8);
    f[kMsg] = HexOf(octets);
  } else if (IsUCS2DCS(static_cast<uint8_t>(dcs))) {
    // Up to 70 UCS-2 units, each sent as two octets with the high one first. 70 units give 140
    // octets, so NB is "1120".
    std::u16string ucs2 = UTF8ToUCS2(text, 70);
    std::string octets;
    for (char16_t v : ucs2) {
      octets.push_back(static_cast<char>(v >> 8));
      octets.push_back(static_cast<char>(v & 0xFF));
    }
    f[kMT] = "4";
    f[kNB] = std::to_string(octets.size() * 8);
    f[kMsg] = HexOf(octets);
  } else {
    f[kMT] = "3";
    size_t replaced = 0;
    // Up to 160 GSM characters; the count of characters UTF8ToGSM replaced is traced.
    f[kMsg] = HexOf(UTF8ToGSM(text, 160, &replaced));
    if (replaced != 0) smsc_client::Trace("UCPSubmitMessage", ReplacedGSMTraceText(replaced));
  }
  smsc_client::Trace("UCPSubmitMessage", "to " + f[kAdC] + ", extra: " + Text(extraText));
  UcpFrame r;
  int status = Exchange(socket, s, link, 51, f, r);
  if (status == 0) status = ResultCode(r);
  // Only an ACK that names an SCTS stores the submission, under the same key a later 53 builds
  // from its OAdC and SCTS.
  if (status == 0) {
    std::string scts = AckTimeStamp(r.Field(2));
    if (!scts.empty()) {
      smsc_client::RememberSubmission(kStoreKey, NotificationKey(f[kAdC], scts), Text(extraText), messageFlags,
                                      from.c_str(), to.c_str());
    } else {
      smsc_client::Trace("UCPSubmitMessage", "the ACK names no SCTS, a notification cannot find the message");
    }
  }
  return status;
}

int LinkUsable(int socket) { return smsc_client::SessionUsable(g_sessions, socket, kPendingBound); }

int Alert(int socket, const char* link, const UcpSet* settings) {
  HeldSession s = g_sessions.Hold(socket);
  // firstSender is read up to its array size even without a terminating NUL. Null settings give an
  // empty AdC.
  std::string adc = settings != nullptr ? SafeField(std::string(settings->firstSender, strnlen(settings->firstSender, sizeof settings->firstSender)), 16) : "";
  UcpFrame r;
  // Operation 31 carries the AdC and a fixed second field; the result code is read as for the
  // other operations.
  int status = Exchange(socket, s, link, 31, {adc, "0539"}, r);
  return status != 0 ? status : ResultCode(r);
}

int Serve(int socket, const char* link, int seconds) {
  HeldSession s = g_sessions.Hold(socket);
  UcpFrame unused;
  // Passes a trn of -1, so Drain serves operations and never stops on a result.
  return smsc_client::ServeSession(socket, *s, seconds, kPendingBound,
                                   [&] { Drain(socket, s, link, -1, 0, unused); });
}

}  // namespace brevik
