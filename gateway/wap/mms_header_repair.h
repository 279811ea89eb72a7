// The repair of a ready-made binary MMS that an application submits whole:
// the message type the gateway needs, the request's recipients with their
// delivery kinds in place of the PDU's, and a Date when it has none. Used by
// the multimedia submission, on the PDU in memory before it is stored, and
// on a stored file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct MMSRecipientRepair {
  const std::vector<std::string>* recipients = nullptr;  // nullptr: the PDU's To, Cc and Bcc stay
  bool wapPush = false;                                   // "/TYPE=WAPP"
  bool smsPush = false;                                   // "/TYPE=SMSP" (else "/TYPE=PLMN")
  std::string_view suffix;                                // ":" and it after a push kind, when not empty
};

// Walks the header fields up to Content-Type: sets the message type (trace
// "Changed MMS Message type"), removes To, Cc and Bcc when recipients are
// given and puts one To per recipient in front of Content-Type, then a Date
// (now, seconds since 1970) when there was none (trace "Inserted Date header
// into MMS file"). The body's octets stay as they came. A PDU without a
// Content-Type field, or whose header cannot be read whole (a field cut or
// past its bound), is left as it was. True when the PDU was changed.
bool FixMMSHeader(std::vector<uint8_t>& pdu, uint8_t messageType, const MMSRecipientRepair& recipients, time_t now);

// The same on a file, rewritten whole only when changed; a file that cannot
// be read is left alone.
void FixMMSHeaderFile(const std::string& path, uint8_t messageType, const MMSRecipientRepair& recipients);
