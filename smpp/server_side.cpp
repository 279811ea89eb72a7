// The SMPPServer* operations (see server_side.h): waiting for the client's
// bind in bind-wait mode, the bind answers, the server-mode read loop that
// takes submissions, enquire_link, and deliver_sm towards the client.
#include "smpp/server_side.h"

#include <chrono>

#include "platform/net.h"
#include "platform/sleep.h"
#include "shared/text/text_util.h"
#include "smpp/debug_log.h"
#include "smpp/library_frame.h"
#include "smpp/pdu.h"
#include "smpp/sequence.h"
#include "smpp/server_intake.h"
#include "smpp/settings.h"
#include "smpp/transport.h"

namespace corvale {
namespace {

// The system_id sent in every bind_resp that ServerAcceptLogin builds, whatever system_id the
// client bound with.
constexpr const char* kServerSystemId = "QivSMS";

// A null buffer or a size of 0 or less leaves nothing written. Otherwise CopyBounded gets the
// whole buffer size, so the text is cut to fit it.
void CopyLoginOut(char* out, int size, std::string_view text) {
  if (out != nullptr && size > 0) CopyBounded(out, text, static_cast<size_t>(size));
}

// Reaches the gateway's activity callback only when one is registered. Kind 0 is sent for each
// server-mode PDU and kind 1 for an unbind.
void TellActivity(int socket, int kind) {
  if (SMPPServerActivityCallback activity = ServerActivityCallback()) activity(socket, kind);
}

// ServerMode's per-PDU hook, so every PDU read in server mode reports kind 0. BindWaitMode has no
// hook, so nothing is reported before a bind is taken.
void EveryServerPdu(int socket) { TellActivity(socket, 0); }

// The unbind is answered first and only then reported as kind 1.
Handled ServerUnbind(const Received& r) {
  Handled h = AnswerUnbind(r);
  TellActivity(r.socket, 1);
  return h;
}

// A submission the callback refuses, or that does not decode whole, is
// answered after a 1-second pause with its status and an empty message_id.
// An accepted one is answered once what the callback stored is durable.
Handled ServerSubmission(const Received& r) {
  // The peer address is read before decoding; it becomes the client address handed to the receive
  // callback.
  std::string client = net::PeerAddressText(r.socket);
  LoopTrace(r.socket, "SMPP Debug:  received a submit message");
  TracePDU(Direction::Received, r.socket, r.pdu);
  // With no receive callback the command is refused as not supported, before anything is decoded.
  if (ServerReceiveCallback() == nullptr) {
    Refuse(r, ESME_RINVCMDID);
    return Handled::Done;
  }
  std::string messageId;
  int status = DecodeClientSubmission(r.pdu, client, r.account, messageId);
  // A refused submission goes back with an empty message_id, whatever the callback left in the
  // buffer.
  if (status != ESME_ROK) messageId.clear();
  // Only submit_sm and data_sm rows lead here. The answer's command id mirrors the request, and
  // its sequence is echoed from the header.
  const uint32_t responseId = r.header.commandId == cmd::data_sm ? cmd::data_sm_resp : cmd::submit_sm_resp;
  r.answers->Add(r.socket, r.session, responseId, static_cast<uint32_t>(status), r.header.sequence,
                 std::move(messageId), ESME_RMSGQFUL, true);
  return Handled::Done;
}

// In bind-wait mode a submit_sm or deliver_sm is refused with ESME_RINVBNDSTS and the wait for a
// bind continues.
Handled NotBound(const Received& r) {
  LoopTrace(r.socket, "SMPP Debug:  received a submit message from a client that has not logged in");
  TracePDU(Direction::Received, r.socket, r.pdu);
  Refuse(r, ESME_RINVBNDSTS);
  return Handled::Done;
}

// A bind that does not decode whole is refused with why; the client may bind again.
Handled TakeBind(const Received& r) {
  LoopTrace(r.socket, "SMPP Debug:  received bind request");
  TracePDU(Direction::Received, r.socket, r.pdu);
  BindBody body;
  // The refusal is header-only, with the request's command id plus the response bit and the
  // request's sequence. Done keeps the wait going; Take is the only result that hands the bind to
  // the waiting caller.
  if (PduCheck check = Unpack(r.pdu, body); !check) {
    LoopTrace(r.socket, "SMPP Debug:  bind request does not decode, refused: " + check.reason);
    SendAnswer(r.socket, r.session, HeaderOnlyPdu(r.header.commandId | kResponseBit, check.status, r.header.sequence),
               true);
    return Handled::Done;
  }
  return Handled::Take;
}

// submit_sm and data_sm share one handler, which picks the response id from the request.
constexpr DispatchRow kServerRows[] = {
    {cmd::enquire_link, AnswerEnquireLink},
    {cmd::unbind, ServerUnbind},
    {cmd::submit_sm, ServerSubmission},
    {cmd::data_sm, ServerSubmission},
};

// All three bind commands go to TakeBind, while enquire_link and unbind are answered as in server
// mode.
constexpr DispatchRow kBindWaitRows[] = {
    {cmd::enquire_link, AnswerEnquireLink},   {cmd::unbind, AnswerUnbind},
    {cmd::submit_sm, NotBound},               {cmd::deliver_sm, NotBound},
    {cmd::bind_receiver, TakeBind},           {cmd::bind_transmitter, TakeBind},
    {cmd::bind_transceiver, TakeBind},
};

}  // namespace

// A function-local static, built on first call and shared by every session afterwards.
const SessionMode& ServerMode() {
  static const SessionMode mode{"server", kServerRows, EveryServerPdu};
  return mode;
}

const SessionMode& BindWaitMode() {
  static const SessionMode mode{"bind wait", kBindWaitRows};
  return mode;
}

int ServerWaitForLogin(int socket, SMPPSession session, int seconds, char* systemId, int systemIdSize,
                       char* password, int passwordSize, uint32_t* sequence, int* commandId, int* interfaceVersion) {
  // The outputs are blanked first, so any failed wait leaves empty strings rather than old buffer
  // contents.
  CopyLoginOut(systemId, systemIdSize, "");
  CopyLoginOut(password, passwordSize, "");
  // A negative wait is passed to the read loop as 0 seconds.
  PduBuffer buffer;
  // The loop ends with 1 only for a bind that unpacked whole.
  const int got = WaitForResponseSMPP(socket, session, nullptr, std::nullopt, buffer, seconds < 0 ? 0 : seconds,
                                      BindWaitMode(), nullptr, nullptr);
  const PduHeader h = buffer.header();
  BindBody body;
  // The command id is checked and the body unpacked again from the buffer. Any failure returns 0
  // and leaves sequence, command id and interface version unwritten.
  if (got != 1 || !IsBindCommand(h.commandId) || !Unpack(buffer.pdu(), body)) return 0;
  TracePDU(Direction::Received, socket, buffer.pdu());
  if (commandId) *commandId = static_cast<int>(h.commandId);
  // The number the answer carries back; the caller hands it over unchanged.
  if (sequence) *sequence = h.sequence;
  CopyLoginOut(systemId, systemIdSize, body.system_id);
  CopyLoginOut(password, passwordSize, body.password);
  if (interfaceVersion) *interfaceVersion = body.interface_version;
  return 1;
}

int ServerAcceptLogin(int socket, SMPPSession session, uint32_t sequence, int bindCommandId, int interfaceVersion) {
  PduWriter w(static_cast<uint32_t>(bindCommandId) | kResponseBit, ESME_ROK, sequence);
  BindRespBody body;
  body.system_id = kServerSystemId;
  // The parameter is added when SMPP34Server is on, or when the client bound with a version above
  // 0x33. For example, a bind with 0x34 gets it and one with 0x33 does not.
  if (SMPP34ServerOnce() || interfaceVersion > 0x33) body.tlvs.AddInteger(tag::sc_interface_version, 0x34);
  Pack(w, body);  // a fixed system id and one row-sized parameter: nothing to refuse
  const std::vector<uint8_t>& pdu = w.Finish();
  TracePDU(Direction::Sent, socket, pdu);
  return SendData(socket, session, pdu);
}

int ServerRejectLogin(int socket, SMPPSession session, uint32_t sequence, int bindCommandId) {
  // The refusal echoes the bind's sequence and command id (with the response bit), so the client
  // can match it to its request.
  auto pdu = HeaderOnlyPdu(static_cast<uint32_t>(bindCommandId) | kResponseBit, ESME_RBINDFAIL, sequence);
  TracePDU(Direction::Sent, socket, pdu);
  return SendData(socket, session, pdu);
}

void ServerYield(int socket, SMPPSession session, int seconds, const char* account, int* socketError) {
  if (seconds < 0) seconds = 0;
  PduBuffer buffer;
  WaitForResponseSMPP(socket, session, nullptr, std::nullopt, buffer, seconds, ServerMode(), account,
                      socketError);
  // The 1 ms sleep follows only a wait of at least a second; a zero-second call returns straight
  // after the loop.
  if (seconds != 0) (void)SleepUntil(Deadline::After(std::chrono::milliseconds(1)));
}

int ServerEnquireLink(int socket, SMPPSession session, const char* account) {
  // The number is drawn before the yield, so client PDUs handled during the zero-second yield
  // cannot take this value. A nonzero result from the exchange is returned as is; otherwise
  // enquire_link_resp's command_status is returned.
  const uint32_t sequence = NextSequenceNumber(socket);
  ServerYield(socket, session, 0, account, nullptr);
  PduBuffer buffer;
  if (int failed = EnquireLinkExchange(socket, session, nullptr, sequence, ServerMode(), account, buffer)) {
    return failed;
  }
  return static_cast<int>(buffer.header().status);
}

int ServerSubmitMessage(int socket, SMPPSession session, const char* account, const OutgoingMessage& message) {
  constexpr const char* kTag = "SMPPServerSubmitMessage";
  // Drawn from the socket's own counter before anything is built. A message that fails to build
  // still uses up the number.
  const uint32_t sequence = NextSequenceNumber(socket);
  PduBuffer waiting;
  // What is waiting first; the answers it makes ready go out with the delivery.
  WaitForResponseSMPP(socket, session, nullptr, std::nullopt, waiting, 0, ServerMode(), account, nullptr, true);
  BuiltPdu pdu = BuildOutgoingPdu(socket, message, sequence, BuildFor::ServerDeliver);
  // A message that does not build is never sent; the builder's status is returned and its reason
  // is traced.
  if (!pdu.check) {
    WriteSocketTrace(socket, kTag, pdu.check.reason + ", not sent");
    return static_cast<int>(pdu.check.status);
  }
  // A failed send returns SMPP_ERR_SEND without waiting. Otherwise the deliver_sm_resp with this
  // sequence is awaited for CommandTimeoutSeconds of [SMPP], which is 120 s when unset.
  if (!SendTraced(socket, session, pdu.bytes, kTag, "Error sending data during SMPPSubmitMessage")) {
    return SMPP_ERR_SEND;
  }
  PduBuffer buffer;
  if (!AwaitTracedResponse(socket, session, nullptr, Awaited{cmd::deliver_sm, sequence}, buffer,
                           CommandTimeoutSeconds(nullptr), ServerMode(), account, kTag)) {
    return SMPP_ERR_TIMEOUT;
  }
  return static_cast<int>(buffer.header().status);
}

}  // namespace corvale
