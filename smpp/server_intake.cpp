// Server-side intake: a client application's submit_sm or data_sm decoded by
// the shared decoder with the [SMPP] settings, its validity, route and
// service type turned into extra parameters, and handed to the server
// receive callback, whose result the read loop returns to the client.
#include "smpp/server_intake.h"

#include "shared/queue/extra_parms.h"
#include "shared/queue/queue_file.h"
#include "smpp/corvale.h"
#include "smpp/library_frame.h"
#include "smpp/message_decoder.h"
#include "smpp/settings.h"
#include "smpp/validity.h"

namespace corvale {

int DecodeClientSubmission(std::span<const uint8_t> pdu, const std::string& clientAddress, const char* account,
                           std::string& messageId) {
  messageId.clear();
  SMPPServerReceiveMessageCallback callback = ServerReceiveCallback();
  if (callback == nullptr) return ESME_RSYSERR;  // nobody can take the message
  DecodedMessage m;
  // A submission that does not decode whole is refused and stored nowhere.
  if (PduCheck check = DecodeMessagePdu(pdu, nullptr, DecodeSide::Server, m); !check) {
    return static_cast<int>(check.status);
  }

  std::string extra;
  std::string validity = SMPPRelativeToValidity(m.validity);
  if (!validity.empty()) AppendExtraParm(extra, "Validity", validity);
  JoinExtraParms(extra, m.optionItems);
  if (!m.serviceType.empty()) AppendExtraParm(extra, "ServiceType", m.serviceType);

  if (m.flags == 0) {
    if (SettingFlag(Setting::DefaultDelReceipt, kSmppSection)) m.flags |= kMsgReceiptRequested;
    else if (SettingFlag(Setting::DefaultNonDelReceipt, kSmppSection)) m.flags |= kMsgNonDelReceiptRequested;
  }
  // A message that would be cut to the callback's sizes is refused, never
  // acknowledged as it was not sent.
  if (m.data.size() > kDataChars || m.udhHex.size() > kUdhHexChars) return ESME_RINVMSGLEN;
  BoundForCallback(m);
  const bool receipt = (m.flags & kMsgIsReceipt) != 0;
  char idOut[SMPP_SERVER_MESSAGE_ID_SIZE] = "";
  int result = callback(clientAddress.c_str(), account ? account : "", m.sender.c_str(), m.recipient.c_str(), m.pid,
                        m.dcs, m.udhHex.c_str(), m.data.c_str(), m.flags, m.binary ? 1 : 0,
                        receipt ? m.receiptedId.c_str() : "", idOut, static_cast<int>(sizeof idOut), extra.c_str());
  idOut[sizeof idOut - 1] = '\0';
  // SMPP's message_id is at most 65 octets.
  if (result == 0) messageId = std::string(idOut).substr(0, 64);
  return result;
}

}  // namespace corvale
