// The inbound sink: every message or delivery receipt a link receives, over
// any protocol, becomes exactly one file (an inbound ".in", ".rec" or ".rct",
// or a ".req" for a local account or for sending it on), and the inbound
// threads are woken. Called by the protocols' receive callbacks (each link
// kind has its adapter, built from the pieces below) and by the GSM modem
// reception; the callbacks are registered by the link threads.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/queue/queue_file.h"

// One received message: its fields (link, sender, recipient, UDH, data, PID,
// DCS, flags 0x02, 0x04, 0x10, 0x20 and 0x40, binary, the message a receipt
// reports on) and the protocol's ExtraParms. Texts are the caller's and read
// only during the call. Made by inbound::Received.
struct InboundSMS : MessageView {
  std::string_view extraParms;
};

enum class InboundResult {
  Written,  // the one file exists, its group flush has completed (inside a protocol read loop
            // that waits for it: it is in the thread's flush batch, flush_batch.h), and the
            // inbound threads were woken
  Refused,  // the accounting pre-authorisation refused a re-routed message: dropped on purpose
  Failed,   // no file could be written or made durable, or the accounting server
            // could not be asked about a re-routed message: the message must not be acknowledged
};

// The sink. writtenPath, when given, receives the path of the file written.
[[nodiscard]] InboundResult ProcessInboundSMS(const InboundSMS& message, std::string* writtenPath = nullptr);

// The "SMPPOption_<name>=value" items of an ExtraParms text (or a file's
// SMPPOptions) whose name has a value in [SMPPOptions] of TARSK.INI, as
// (name without the prefix, value); other options are dropped.
std::vector<std::pair<std::string, std::string>> KnownSMPPOptions(std::string_view parms);

// ---- For the receive callbacks of the protocols --------------------------------------
// A callback traces the message, writes the inbound log line and the "SMSIN"
// accounting event, and hands the message to the sink. Its result: 1 when
// the message was taken (stored, or refused on purpose), -1 when it could
// not be stored, so that the protocol library answers the SMSC with a
// temporary error and the SMSC delivers it again.
namespace inbound {

// The "SMPPOption_" items of the extras whose name has a value in
// [SMPPOptions] of TARSK.INI, joined by "; " (at most 499 characters): the
// SMPPOptions= line of a queue file.
std::string CollectSMPPOptions(std::string_view extras);

// A received message from its fields, as each protocol has them:
// Received({.link = ..., .sender = ..., .recipient = ..., .data = ...}).
InboundSMS Received(const MessageView& message, std::string_view extraParms = {});

// The fields a callback passes; the texts may be NULL and are read only
// while the callback runs. The short form is that of callbacks without
// flags, receipt id or extras.
InboundSMS FromCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                        const char* udh, const char* data, int binary);
InboundSMS FromCallback(const char* link, const char* sender, const char* recipient, int pid, int dcs,
                        const char* udh, const char* data, int messageFlags, int binary,
                        const char* receiptMessageId, const char* extraParms);
// "inbound message:  sender=..., recip=..., pid=..., dcs=..., msgFlags=...,
// udh=..., msg=..." (and ", extraParms=..." when there are extras) under tag.
void TraceReceived(const char* tag, const InboundSMS& message);
std::string ReceivedTraceText(const InboundSMS& message);  // the text of that line
// The inbound log line and, with extended accounting, the "SMSIN" event;
// smscId is the SMSC's own id of a receipt when the protocol gives one.
void LogReceived(const InboundSMS& message, std::string_view smscId);
// The sink's answer as a callback result.
int StoreReceived(const InboundSMS& message);

// The whole of a callback that traces every message and has no SMSC id of
// its own to log: FromCallback, TraceReceived, LogReceived, StoreReceived,
// under GuardCallback with tag.
int TakeReceived(const char* tag, const char* link, const char* sender, const char* recipient, int pid, int dcs,
                 const char* udh, const char* data, int messageFlags, int binary, const char* receiptMessageId,
                 const char* extraParms);

// The trace of a message that was not stored because of an exception.
void TraceNotStored(const char* tag, const char* reason);
// body() as the callback's result; an exception becomes "Message not stored"
// under tag and -1, since none may cross back into a protocol library.
template <class Body>
int GuardCallback(const char* tag, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    TraceNotStored(tag, e.what());
  } catch (...) {
    TraceNotStored(tag, nullptr);
  }
  return -1;
}

}  // namespace inbound
