// SMPPConnect, SMPPBind, SMPPEnquireLink, SMPPUnbind and SMPPYield. The
// library keeps no session object: the socket's sequence counter, restarted
// at every bind, is all it remembers of a session.
#include "smpp/client_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "platform/net.h"
#include "platform/sleep.h"
#include "shared/text/text_util.h"
#include "smpp/debug_log.h"
#include "smpp/delivery.h"
#include "smpp/delivery_worker.h"
#include "smpp/library_frame.h"
#include "smpp/pdu.h"
#include "smpp/sequence.h"
#include "smpp/settings.h"
#include "smpp/submit_window.h"
#include "smpp/transport.h"

namespace corvale {

bool ConnectOnce(int socket, const sockaddr_in& addr, int timeoutMs) {
  const net::Address to = net::Address::Ipv4(addr.sin_addr.s_addr, ntohs(addr.sin_port));
  return net::ConnectSocket(socket, to, Deadline::After(std::chrono::milliseconds(timeoutMs))) == net::Status::kOk;
}

namespace {

// Caps the bind response wait at 30 seconds even when the section's command timeout is longer;
// unbind waits a fixed 10 seconds.
constexpr int kBindWaitMax = 30;
constexpr int kUnbindWait = 10;

// The bind goes out with its texts as configured, since many SMSCs take
// longer ones than SMPP 3.4 lists; the trace says so in case one refuses.
void NoteFieldsOverSmppSizes(int socket, const BindBody& b) {
  // Each field refers to the body's own string, so the table is only valid while b lives.
  struct Field {
    const char* name;
    const std::string& text;
    size_t smppMax;  // with its NUL
  };
  // smppMax counts the NUL: a system_id of 16 characters gives 17 > 16 and is traced as over SMPP
  // 3.4's 15, but is still sent.
  const Field fields[] = {{"system_id", b.system_id, 16},
                          {"password", b.password, 9},
                          {"system_type", b.system_type, 13},
                          {"address_range", b.address_range, 41}};
  for (const Field& f : fields) {
    if (f.text.size() + 1 > f.smppMax) {
      WriteSocketTrace(socket, "SMPPBind",
                       FormatText("%s of %zu characters is over SMPP 3.4's %zu, sent as configured", f.name,
                                  f.text.size(), f.smppMax - 1));
    }
  }
}

// A delivery is acknowledged only once the gateway has it; one that does not
// decode whole reaches nobody and is refused with why.
Handled ClientDelivery(const Received& r) {
  LoopTrace(r.socket, "SMPP Debug:  received a deliver message");
  TracePDU(Direction::Received, r.socket, r.pdu);
  // Without a receive callback nothing could take the delivery, so it is refused with an invalid
  // command id.
  if (ClientReceiveCallback() == nullptr) {
    Refuse(r, ESME_RINVCMDID);
    return Handled::Counted;
  }
  // The response mirrors the request: data_sm gets data_sm_resp, deliver_sm gets deliver_sm_resp.
  const uint32_t responseId = r.header.commandId == cmd::data_sm ? cmd::data_sm_resp : cmd::deliver_sm_resp;
  // Its answer waits for a flush anyway: stored aside, while this thread
  // reads on and submits (a receipt costs the link as much as a submission).
  if (RegisteredFlushCallbacks().take != nullptr) {
    // If the delivery cannot be queued in time, the SMSC gets a temporary application error with
    // no pause and can deliver again later.
    if (QueueDelivery(r.socket, r.session, r.section, responseId, r.header.sequence, r.pdu)) {
      r.answers->AddQueued(r.socket);
    } else {
      LoopTrace(r.socket, "SMPP Debug:  deliveries not stored in time, refused for now");
      r.answers->Add(r.socket, r.session, responseId, ESME_RX_T_APPN, r.header.sequence, "", ESME_RX_T_APPN, false);
    }
    return Handled::Counted;
  }
  // Decoded inline when no flush callbacks are registered; a temporary application error is
  // expected and is not traced.
  PduCheck taken = DecodeDelivery(r.section, r.pdu);
  if (!taken && taken.status != ESME_RX_T_APPN) {
    LoopTrace(r.socket, "SMPP Debug:  deliver message does not decode, refused: " + taken.reason);
  }
  // Answered once what the callback stored is durable; the SMSC delivers again otherwise.
  r.answers->Add(r.socket, r.session, responseId, taken.status, r.header.sequence, "", ESME_RX_T_APPN, false);
  return Handled::Counted;
}

// Client mode answers these four command ids through these handlers.
constexpr DispatchRow kClientRows[] = {
    {cmd::enquire_link, AnswerEnquireLink},
    {cmd::deliver_sm, ClientDelivery},
    {cmd::data_sm, ClientDelivery},
    {cmd::unbind, AnswerUnbind},
};

}  // namespace

// A function-local static is built once, on first call, and the same object is returned
// afterwards.
const SessionMode& ClientMode() {
  static const SessionMode mode{"client", kClientRows};
  return mode;
}

bool ParseDottedAddress(std::string& text) {
  std::string host;
  int port = 0;
  SplitHostPort(std::string_view(text), host, port);
  while (!host.empty() && static_cast<unsigned char>(host.back()) <= 0x20) host.pop_back();
  size_t i = 0;
  while (i < host.size() && host[i] == ' ') ++i;
  unsigned parts[4] = {0, 0, 0, 0};
  int part = 0;
  for (; i < host.size(); ++i) {
    char c = host[i];
    if (c >= '0' && c <= '9') {
      // Written digits stop at 255; 256 is how "*" (any) is kept.
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      // Written digits stop at 255, so "*5" (256 then 2565) is also rejected.
      if (parts[part] > 255) return false;
    } else if (c == '*') {
      parts[part] = 256;
    } else if (c == '.') {
      if (++part > 3) return false;
    } else {
      // Any other character stops the scan, and the check below then rejects the text.
      break;
    }
  }
  if (i != host.size()) return false;
  // A first part of 0 (also an empty one) is no address.
  if (parts[0] == 0) return false;
  std::string out;
  for (int k = 0; k < 4; ++k) {
    if (k) out += '.';
    out += parts[k] == 256 ? std::string("*") : std::to_string(parts[k]);
  }
  // Port 0, or no colon at all, leaves the port out.
  if (port != 0) out += ":" + std::to_string(port);
  text = out;
  return true;
}

int ConnectToServer(int socket, const char* hostText, int port) {
  constexpr const char* kTag = "ConnectToServer";
  // A null host counts as empty, and the host is cut to 249 characters.
  std::string host = std::string(hostText ? hostText : "").substr(0, 249);
  // A trailing "#" followed only by digits is dropped, so "smsc#2" connects to "smsc"; "smsc#" or
  // "smsc#a" stay as written.
  size_t hash = host.rfind('#');
  if (hash != std::string::npos && hash + 1 < host.size() &&
      host.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    host.resize(hash);
  }
  std::vector<net::Address> addresses;
  std::string dotted = host;
  if (ParseDottedAddress(dotted)) {
    // A pattern ("10.*.0.1") is no address: nothing to try.
    if (auto a = net::Address::Numeric(dotted.substr(0, dotted.find(':')), static_cast<uint16_t>(port))) {
      addresses.push_back(*a);
    }
  } else {
    // The addresses of a name take turns being first.
    addresses = net::ResolveInTurn(host, static_cast<uint16_t>(port));
    if (addresses.empty()) return 1;  // no trace for an unknown name
  }
  // Reached only when a dotted text parsed but net::Address::Numeric rejected it.
  if (addresses.empty()) {
    SmppTrace(kTag, FormatText("Connection to server %s (%s:%d) failed", host.c_str(), dotted.c_str(), port));
    return 1;
  }
  net::ConnectOptions options;
  options.perAddress = std::chrono::milliseconds(kConnectTimeoutMs);
  options.onAttempt = [&](const net::Address& a, net::Status status) {
    if (status == net::Status::kOk) {
      SmppTrace(kTag, FormatText("Connected to %s (%s:%d)", host.c_str(), a.Text().c_str(), port));
    } else {
      SmppTrace(kTag, FormatText("Connection to server %s (%s:%d) failed", host.c_str(), a.Text().c_str(), port));
    }
  };
  // There is no overall deadline; each address gets kConnectTimeoutMs. Returns 0 on success, 1 on
  // failure.
  return net::ConnectSocket(socket, addresses, Deadline::Never(), options) == net::Status::kOk ? 0 : 1;
}

int Connect(int socket, const char* section, const char* host, int port) {
  // Any connection failure is reported as SMPP_ERR_NO_CONNECTION.
  if (ConnectToServer(socket, host, port) != 0) {
    SmppTrace("SMPPConnect", "Exiting, no connection");
    return SMPP_ERR_NO_CONNECTION;
  }
  WriteSocketTrace(socket, "SMPPConnect", "Exiting");
  return 0;
}

int Bind(int socket, SMPPSession session, const char* section, int interfaceVersion, int bindCommandId,
         const char* systemId, const char* password, const char* systemType) {
  constexpr const char* kTag = "SMPPBind";
  bool noSection = section == nullptr || section[0] == '\0';
  // With no section, settings are read with a null section from TARSK.INI in the program data
  // directory.
  if (noSection) {
    // The configuration program's test bind writes its values to [SMPP].
    SMSIniSetFilename((GetProgramDataDirectory() + "TARSK.INI").c_str());
    section = nullptr;
  }
  uint32_t ton = SettingNumber(Setting::BindTON, section);
  uint32_t npi = SettingNumber(Setting::BindNPI, section);
  // TON or NPI left unconfigured is sent as 0.
  if (ton == kNotConfigured) ton = 0;
  if (npi == kNotConfigured) npi = 0;

  PduBuffer buffer;
  // A zero-second wait first handles whatever the socket already holds, through the client rows.
  WaitForResponseSMPP(socket, session, section, std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);

  // A new session on the socket answers nothing the old one left open.
  FailOutstandingSubmits(socket);
  ResetSequenceNumber(socket, InitialSequenceNumber());
  const uint32_t sequence = NextSequenceNumber(socket);

  BindBody body;
  body.system_id = systemId ? systemId : "";
  body.password = password ? password : "";
  body.system_type = systemType ? systemType : "";
  // Only the low 8 bits of interfaceVersion, TON and NPI are sent.
  body.interface_version = static_cast<uint8_t>(interfaceVersion);
  body.addr_ton = static_cast<uint8_t>(ton);
  body.addr_npi = static_cast<uint8_t>(npi);
  body.address_range = SettingText(Setting::AddressRange, section);
  NoteFieldsOverSmppSizes(socket, body);
  PduWriter w(static_cast<uint32_t>(bindCommandId), ESME_ROK, sequence);
  // The bind is not sent if packing fails or the PDU is over 4096 octets; the trace gives the size
  // or the pack reason.
  if (PduCheck check = Pack(w, body); !check || !w.Fits()) {
    WriteSocketTrace(socket, kTag,
                     "Bind not sent: " + (check ? FormatText("%zu octets, over SMPP's 4096", w.size()) : check.reason));
    return SMPP_ERR_NOT_SENT;
  }
  const std::vector<uint8_t>& pdu = w.Finish();
  if (!SendTraced(socket, session, pdu, kTag, "Error sending data during SMPPBind")) return SMPP_ERR_SEND;
  int wait = std::min(CommandTimeoutSeconds(section), kBindWaitMax);
  if (!AwaitTracedResponse(socket, session, section, Awaited{static_cast<uint32_t>(bindCommandId), sequence}, buffer,
                           wait, ClientMode(), nullptr, kTag)) {
    return SMPP_ERR_TIMEOUT;
  }
  // Returns the bind response's command_status: 0 when the SMSC accepted the bind.
  return static_cast<int>(buffer.header().status);
}

int Unbind(int socket, SMPPSession session, const char* section) {
  constexpr const char* kTag = "SMPPUnbind";
  // The sequence is taken before the drain below, in the same order as EnquireLink.
  const uint32_t sequence = NextSequenceNumber(socket);
  PduBuffer buffer;
  WaitForResponseSMPP(socket, session, section, std::nullopt, buffer, 0, ClientMode(), nullptr, nullptr);
  // A link status of 0 means the connection is gone, so the unbind is not attempted.
  if (CheckLinkStatus(socket) == 0) {
    WriteSocketTrace(socket, kTag, "Connection is terminated unexpectedly");
    return SMPP_ERR_SEND;
  }
  auto pdu = HeaderOnlyPdu(cmd::unbind, ESME_ROK, sequence);
  TracePDU(Direction::Sent, socket, pdu);
  // An unbind is a 16-octet header only, so 15 octets or fewer sent counts as failure.
  if (SendData(socket, session, pdu) <= 15) {
    WriteSocketTrace(socket, kTag, "Error sending data during SMPPUnbind");
    return SMPP_ERR_SEND;
  }
  if (!AwaitTracedResponse(socket, session, section, Awaited{cmd::unbind, sequence}, buffer, kUnbindWait,
                           ClientMode(), nullptr, kTag)) {
    return SMPP_ERR_TIMEOUT;
  }
  return static_cast<int>(buffer.header().status);
}

void Yield(int socket, SMPPSession session, const char* section, int seconds, int* socketError) {
  // Negative seconds become 0: the wait only handles what is already waiting, with no pause.
  if (seconds < 0) seconds = 0;
  PduBuffer buffer;
  WaitForResponseSMPP(socket, session, section, std::nullopt, buffer, seconds, ClientMode(), nullptr,
                      socketError);
  // After the wait, the socket's asynchronous submit queue is checked.
  CheckSmppSubmitAsyncQ(socket, {});
  // The 1 ms sleep only follows a real wait.
  if (seconds != 0) (void)SleepUntil(Deadline::After(std::chrono::milliseconds(1)));
}

int EnquireLink(int socket, SMPPSession session, const char* section) {
  constexpr const char* kTag = "SMPPEnquireLink";
  const uint32_t sequence = NextSequenceNumber(socket);
  // Pending incoming PDUs are served first, so the enquire_link response is not queued behind
  // them.
  Yield(socket, session, section, 0, nullptr);
  if (CheckLinkStatus(socket) == 0) {
    WriteSocketTrace(socket, kTag,
                     "Error sending data during SMPPEnquireLink - connection was terminated unexpectedly");
    return SMPP_ERR_SEND;
  }
  WriteSocketTrace(socket, kTag, "Sending enquire_link");
  PduBuffer buffer;
  // A non-zero result is the exchange's own error code and is returned as is; otherwise the
  // response's command_status is returned.
  if (int failed = EnquireLinkExchange(socket, session, section, sequence, ClientMode(), nullptr, buffer)) {
    return failed;
  }
  WriteSocketTrace(socket, kTag, "Response received for enquire_link");
  return static_cast<int>(buffer.header().status);
}

}  // namespace corvale
