// One call of the delivery engine as its steps share it: the caller's
// arguments after classification, and what the call has drafted so far
// (status lines, notifications not yet published). Used by the engine and
// the phone and push notifications it serves.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "centre/core/gateway_queue.h"
#include "centre/core/message_status.h"
#include "platform/file_publish.h"
#include "shared/queue/queue_names.h"

class DeliveryCharges;
namespace mms {
struct Decoded;
}

struct DeliveryCall {
  std::vector<std::string> recipients;  // the entries as classification left them
  size_t countedRecipients = 0;         // entries that are not display-only
  std::string submitter, sender, senderDisplayName, clientAddress, submitterDescription;
  uint32_t messageNumber = 0;
  std::string messagePath;              // "yyyymmdd/hh/XXXXXXXX"
  std::string messageId;
  bool fromEMail = false;
  std::span<const uint8_t> pdu;
  const mms::Decoded* header = nullptr;  // the PDU's header walk, made once for the call
  std::vector<std::string> extraParameters;
  std::string smsSender;
  std::string_view requestBuffer;
  std::string hostName;                 // this call's, after [HostNameSenderOverride]
  std::string webTemplate;              // the first WAPP/SMSP template named
  bool urlOnly = false;                 // "MMWAPURLOnly=": push recipients get the page, no push
  DeliveryCharges* charges = nullptr;   // the units reserved for the call
  // The gateway queue folder this call last named and its bucket: recipients
  // in one bucket share the folder, looked up once for the call.
  mutable std::string queueFolder;
  mutable uint32_t queueBucket = UINT32_MAX;
};

// A notification drafted for one recipient, published only once the status
// file holds the call's lines.
struct DraftedNotice {
  enum class Route : uint8_t { kPushProxy, kIPNotify, kGateway };
  Route route = Route::kGateway;
  std::string address;       // the recipient as the status file knows it
  std::string phoneNumber;   // as queued
  PendingFile entry;         // kPushProxy, kIPNotify
  DraftedRequest request;    // kGateway
  std::string queueFile;     // after publishing: the (first) file's path
  std::vector<std::string> published;  // every file placed for the recipient
};

struct CallWork {
  GatheredStatus gathered;
  std::vector<DraftedNotice> notices;
  std::string mailPath;                  // the e-mail recipients' spool file, once published
  FlushTicket ticket = kNothingToFlush;  // the latest publication of the call
  bool stored = false;                   // N.MMS and its status written
  bool failed = false;                   // the call's result is 0

  void Note(FlushTicket t) {
    if (t > ticket) ticket = t;
  }
};
