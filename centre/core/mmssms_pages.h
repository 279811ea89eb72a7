// Recipients of an outbound route of protocol "SMS" ("/TYPE=SMS::<route>"):
// phones without MMS that get the message as a small web site in the
// MMS-to-SMS data folder under a four-digit access code, and a text message
// naming the server and the code. Used by the delivery engine.
#pragma once

#include <string>
#include <string_view>

#include "centre/core/delivery_call.h"

// The built-in page templates (msgtemplate.wml and msgtemplate.htm).
extern const std::string_view kMsgTemplateWML;
extern const std::string_view kMsgTemplateHTM;

// The base name of a recipient's pages: the last six characters of the
// number (all of a shorter one); any character but a letter, digit or "+"
// as "-", so that the name never leaves its folder.
std::string MmsSmsBaseName(std::string_view number);

// The number the recipient's text message goes to (normalised by the
// submitter's country); empty for an entry that is no "SMS::" recipient.
std::string MmsSmsRecipientNumber(const DeliveryCall& call, std::string_view entry);

// What one recipient got.
struct MmsSmsDelivery {
  bool pages = false;      // header file and pages written
  bool recorded = false;   // the pending record written and durable
  bool texted = false;     // the text message was taken
  unsigned code = 0;
  std::string reference;   // "AA/BB/<base name>"
};

// Serves one "SMS::" entry of a message: the pages and the pending record,
// made durable, then the text message, the message log line, the counters and
// the charges. Display-only entries are skipped; a recipient for whom no code
// could be claimed (its header file not written), or whose pages and record
// could not be made durable, gets no text and is not charged.
MmsSmsDelivery DeliverToMmsSmsRecipient(const DeliveryCall& call, std::string_view entry);

// At start: code texts held for their flush by a run that stopped before
// sending them go into the gateway's queue when their pending record
// survived, and are deleted otherwise. Returns the number queued.
unsigned ReleaseHeldCodeTexts();
