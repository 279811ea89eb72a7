// The SMSC's message ids of the protocol clients: stored at submission under
// a key of the protocol's own ("UCP", "CIMD") rather than the link's name,
// so that a receipt arriving on a connection the SMSC opened (which has no
// link name) finds them; and receipts turned into the callback's arguments.
#pragma once

#include <string>
#include <string_view>

namespace smsc_client {

// A message or receipt as the receive callbacks take it.
struct Received {
  std::string sender, recipient, udhHex, data;
  int pid = 0, dcs = 0, flags = 0;
  bool binary = false;
  std::string receiptedId;
  std::string extra;
};

// Stores the SMSC id of a message submitted with that extra text
// ("LocalUser=", "OurMsgId=") when the flags ask for a receipt.
void RememberSubmission(const char* storeKey, const std::string& smscId, std::string_view extraText, int messageFlags,
                        const char* sender, const char* recipient);

enum class ReceiptState { kDelivered, kBuffered, kFailed };

// A receipt for the SMSC's id: the gateway's own id when the store knows
// it (with RouteToLocalUser= for the account that submitted it, and the
// addresses turned round), else the SMSC's id.
Received MakeReceipt(const char* storeKey, const std::string& smscId, ReceiptState state, int errorCode,
                     const std::string& sender, const std::string& recipient);

}  // namespace smsc_client
