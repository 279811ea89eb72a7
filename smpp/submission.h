// Message submission of Corvale: the one builder of outgoing message PDUs
// (submit_sm, submit_sm with port/concatenation TLVs, data_sm for WAP
// datagrams, and the server side's deliver_sm) and the synchronous and
// windowed senders behind SMPPSubmitMessage and SMPPSubmitMessageAsync.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smpp/corvale.h"
#include "smpp/pdu.h"

namespace corvale {

// The gateway's fields of one message part, as the exports pass them.
struct OutgoingMessage {
  std::string section;  // the link's section; "" for none
  std::string sender;
  std::string recipient;
  int pid = 0;
  int dcs = 0;
  std::string udhHex;
  std::string data;  // hexadecimal when binary (or a UDH is given), else UTF-8 text
  int flags = 0;     // MessageFlags
  bool binary = false;
  std::string receiptedId;
  std::string extraParms;
};

enum class BuildFor { Submit, SubmitWindowed, ServerDeliver };

struct BuiltPdu {
  std::vector<uint8_t> bytes;  // empty when refused
  uint32_t commandId = 0;
  uint8_t registeredDelivery = 0;
  // Refused: ESME_RINVMSGLEN when the message does not fit one PDU of
  // kMaxPduSize octets, or the status of a field over its SMPP maximum.
  PduCheck check;
};

// Builds the PDU with the given sequence number. Settings are read for the
// message's section (the server side reads [SMPP]).
BuiltPdu BuildOutgoingPdu(int socket, const OutgoingMessage& message, uint32_t sequence, BuildFor mode);

// SMPPSubmitMessage: the response's command_status, -2, -3, or the status of
// a refused build (nothing sent): ESME_RINVMSGLEN for a message too long for
// one PDU, ESME_RINVSRCADR and the like for a field over its maximum.
// messageId (messageIdSize octets) gets the SMSC's id, "" on failure.
[[nodiscard]] int SubmitMessage(int socket, SMPPSession session, OutgoingMessage message, char* messageId,
                                int messageIdSize, const std::string& localMessageId);

// SMPPSubmitMessageAsync: 0 sent (the job is outstanding), -2 link closed
// (job untouched) or short send (job done, status -2), or the status of a
// refused build (job done with that status, nothing sent).
[[nodiscard]] int SubmitMessageAsync(int socket, SMPPSession session, OutgoingMessage message, SMPPSubmitAsyncJob* job);

}  // namespace corvale
