// The inbound sink: every message or delivery receipt a link receives, over
// any protocol, becomes exactly one file (an inbound ".in", ".rec" or ".rct",
// or a ".req" for a local account or for sending it on), and the inbound
// threads are woken. Called by the protocol receive callbacks below and by
// the GSM modem reception; the callbacks are registered by the link threads.
#pragma once

#include <string>
#include <string_view>

#include "shared/queue/queue_file.h"

// One received message. Texts are the caller's and read only during the call.
struct InboundSMS {
  std::string_view link;       // the connection's display name; may be empty
  std::string_view sender;
  std::string_view recipient;
  std::string_view udh;        // hexadecimal
  std::string_view data;       // UTF-8 text, or hexadecimal when binary
  uint8_t pid = 0;
  uint8_t dcs = 0;
  MessageFlags flags = 0;      // 0x02, 0x04, 0x10, 0x20, 0x40 are used
  bool binary = false;
  std::string_view receiptMessageId;  // the message a receipt reports on
  std::string_view extraParms;        // ExtraParms
};

enum class InboundResult {
  Written,  // the one file exists and the inbound threads were woken
  Refused,  // the accounting pre-authorisation refused a re-routed message: dropped on purpose
  Failed,   // no file could be written, or the accounting server could not be
            // asked about a re-routed message: the message must not be acknowledged
};

// The sink. writtenPath, when given, receives the path of the file written.
InboundResult ProcessInboundSMS(const InboundSMS& message, std::string* writtenPath = nullptr);

// ---- Receive callbacks -----------------------------------------------------------------
// Each traces the message, writes the inbound log line and the "SMSIN"
// accounting event, and hands the message to the sink. Result: 1 when the
// message was taken (stored, or refused on purpose), -1 when it could not be
// stored, so that the protocol library answers the SMSC with a temporary
// error and the SMSC delivers it again. The texts may be NULL.
// (In a namespace because the SMPP library's callback type has the same name.)
namespace inbound {

// Has exactly the SMPP library's client receive callback type.
int SMPPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int messageFlags, int binary,
                               const char* receiptMessageId, const char* extraParms);
// UCP/EMI (Brevik) and the extended CIMD2 callback (Talvorn): the same eleven arguments.
int UCPReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* data, int messageFlags, int binary,
                              const char* receiptMessageId, const char* extraParms);
int CIMDReceiveMessageCallbackEx(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                                 const char* udh, const char* data, int messageFlags, int binary,
                                 const char* receiptMessageId, const char* extraParms);
// The plain CIMD2 callback: no flags, receipt id or extras.
int CIMDReceiveMessageCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* data, int binary);

}  // namespace inbound
