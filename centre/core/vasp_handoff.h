// The hand-off of a message's service-provider recipients ("/TYPE=VASP:"
// and route names) to the route workers: VASP queue entries, each a
// re-encoded copy of the message (<name>.MMS) beside the profile naming its
// recipients (<name>.INI), split by [PAVO] MaxRecipsPerMMS. Called by the
// delivery engine once per message with such recipients.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"

enum class HandOffKind : uint8_t { kMessage, kDeliveryReport, kReadReport };

// What the engine hands over (its own argument names).
struct VASPHandOffRequest {
  std::span<const std::string> recipients;  // entries with their markers
  std::span<const uint8_t> pdu;
  HandOffKind kind = HandOffKind::kMessage;
  std::string_view messagePath;  // "yyyymmdd/hh/XXXXXXXX"
  uint32_t messageNumber = 0;
  std::string_view submitter;
  std::string_view sender;
  std::string_view messageId;  // the id the sender knows the message by
  std::string_view clientAddress;
  std::string_view hostName;   // [PAVO] HostName as the call has it
  uint32_t maxRecipients = 1000;  // [PAVO] MaxRecipsPerMMS; 0: no limit
  // Charges one handed-over recipient (quota unit and accounting event),
  // asked once its entry is published, only for a submitter that is not
  // empty and not "localsystem-": the normalised address and the route
  // names after "VASP:".
  std::function<void(std::string_view address, std::string_view routes)> charge;
};

struct VASPHandOff {
  std::vector<std::string> entries;     // the .MMS paths written
  std::vector<std::string> recipients;  // every recipient handed over, as written in Recip lines
  FlushTicket ticket = kNothingToFlush;  // covers every entry (and the status record)
};

// The kind of a submitted PDU: an m-delivery-ind is a delivery report, an
// m-read-orig-ind or m-read-rec-ind a read report, anything else a message.
HandOffKind HandOffKindOf(std::span<const uint8_t> pdu);

// The re-encoded message the route workers send, as built for the request.
std::vector<uint8_t> BuildVASPMessage(const VASPHandOffRequest& request);
// The profile's text for the recipients given (Recip1 onwards).
std::string FormatVASPProfile(const VASPHandOffRequest& request, std::span<const std::string> recipients);

// Writes the entries, the message status of an m-send-req, each recipient's
// log line and counter, and asks for each one's charge. Nothing is written
// for a request without service-provider recipients; recipients whose
// entry could not be written are not handed over (the rest of the delivery
// goes on).
VASPHandOff HandOffToServiceProviders(const VASPHandOffRequest& request);
