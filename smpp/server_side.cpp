// The SMPPServer* operations (see server_side.h): waiting for the client's
// bind in bind-wait mode, the bind answers, the server-mode read loop that
// takes submissions, enquire_link, and deliver_sm towards the client.
#include "smpp/server_side.h"

#include <chrono>
#include <thread>

#include "shared/text/text_util.h"
#include "smpp/debug_log.h"
#include "smpp/pdu.h"
#include "smpp/sequence.h"
#include "smpp/settings.h"
#include "smpp/tlv.h"
#include "smpp/transport.h"

namespace corvale {
namespace {

constexpr const char* kServerSystemId = "QivSMS";

void CopyLoginOut(char* out, int size, std::string_view text) {
  if (out != nullptr && size > 0) CopyBounded(out, text, static_cast<size_t>(size));
}

}  // namespace

int ServerWaitForLogin(int socket, SMPPSession session, int seconds, char* systemId, int systemIdSize,
                       char* password, int passwordSize, uint32_t* sequence, int* commandId, int* interfaceVersion) {
  CopyLoginOut(systemId, systemIdSize, "");
  CopyLoginOut(password, passwordSize, "");
  PduBuffer buffer;
  // Only a bind the loop reports as received whole counts: a bind whose body
  // did not arrive in time is left in the buffer too, cut short.
  const int got = WaitForResponseSMPP(socket, session, nullptr, Awaited{}, buffer, seconds < 0 ? 0 : seconds,
                                      WaitMode::BindWait, nullptr, nullptr);
  const PduHeader h = buffer.header();
  if (got != 1 || buffer.length < kPduHeaderSize || h.length != buffer.length || !IsBindCommand(h.commandId)) {
    return 0;
  }
  TracePDU(Direction::Received, socket, buffer.pdu());
  BindBody body;
  Unpack(buffer.pdu(), body);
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
  if (SMPP34ServerOnce() || interfaceVersion > 0x33) body.tlvs.AddInteger(tag::sc_interface_version, 0x34);
  Pack(w, body);  // a fixed system id and one row-sized parameter: nothing to refuse
  const std::vector<uint8_t>& pdu = w.Finish();
  TracePDU(Direction::Sent, socket, pdu);
  return SendData(socket, session, pdu);
}

int ServerRejectLogin(int socket, SMPPSession session, uint32_t sequence, int bindCommandId) {
  auto pdu = HeaderOnlyPdu(static_cast<uint32_t>(bindCommandId) | kResponseBit, ESME_RBINDFAIL, sequence);
  TracePDU(Direction::Sent, socket, pdu);
  return SendData(socket, session, pdu);
}

void ServerYield(int socket, SMPPSession session, int seconds, const char* account, int* socketError) {
  if (seconds < 0) seconds = 0;
  PduBuffer buffer;
  WaitForResponseSMPP(socket, session, nullptr, std::nullopt, buffer, seconds, WaitMode::Server, account,
                      socketError);
  if (seconds != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int ServerEnquireLink(int socket, SMPPSession session, const char* account) {
  const uint32_t sequence = NextSequenceNumber(socket);
  ServerYield(socket, session, 0, account, nullptr);
  PduBuffer buffer;
  if (int failed = EnquireLinkExchange(socket, session, nullptr, sequence, WaitMode::Server, account, buffer)) {
    return failed;
  }
  return static_cast<int>(buffer.header().status);
}

int ServerSubmitMessage(int socket, SMPPSession session, const char* account, const OutgoingMessage& message) {
  constexpr const char* kTag = "SMPPServerSubmitMessage";
  const uint32_t sequence = NextSequenceNumber(socket);
  ServerYield(socket, session, 0, account, nullptr);
  BuiltPdu pdu = BuildOutgoingPdu(socket, message, sequence, BuildFor::ServerDeliver);
  if (!pdu.check) {
    WriteSocketTrace(socket, kTag, pdu.check.reason + ", not sent");
    return static_cast<int>(pdu.check.status);
  }
  if (!SendTraced(socket, session, pdu.bytes, kTag, "Error sending data during SMPPSubmitMessage")) {
    return SMPP_ERR_SEND;
  }
  PduBuffer buffer;
  if (!AwaitTracedResponse(socket, session, nullptr, Awaited{cmd::deliver_sm, sequence}, buffer,
                           CommandTimeoutSeconds(nullptr), WaitMode::Server, account, kTag)) {
    return SMPP_ERR_TIMEOUT;
  }
  return static_cast<int>(buffer.header().status);
}

}  // namespace corvale
