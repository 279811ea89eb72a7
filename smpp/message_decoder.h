// Decoding of a received message PDU (deliver_sm or data_sm from an SMSC,
// submit_sm or data_sm from a client of the server side) into the gateway's
// message fields. Shared by DecodeDelivery and DecodeClientSubmission, which
// add their own receipt handling and extra parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "smpp/pdu.h"

namespace corvale {

// Sizes of the texts handed to the callbacks (characters, without the NUL).
constexpr size_t kAddressChars = 149;
constexpr size_t kUdhHexChars = 499;
constexpr size_t kDataChars = 8191;
constexpr size_t kReceiptedIdChars = 149;

enum class DecodeSide { Client, Server };

struct DecodedMessage {
  bool dataSm = false;
  std::string serviceType;
  std::string sender;     // "+" prefixed when the TON is 1
  std::string recipient;
  std::string validity;   // validity_period as received (submit_sm)
  int pid = 0;
  int dcs = 0;            // after the coding folds
  int flags = 0;          // MessageFlags from esm_class, registered_delivery, message_state
  bool binary = false;
  std::string udhHex;
  std::string data;       // UTF-8 text, or hexadecimal when binary
  std::string receiptedId;  // receipted_message_id of a receipt
  bool receiptText8Bit = false;  // 8-bit content that is a receipt text (client side)
  std::string optionItems;  // "SMPPOption_" (and on the server "SMSCRouteInfo=") items
};

// Unpacks pdu (deliver_sm, submit_sm or data_sm) whole and interprets it into
// m; section is the link's section (client) or ignored (server, which reads
// [SMPP]). A PDU that does not unpack leaves m empty and gives the status to
// refuse it with.
PduCheck DecodeMessagePdu(std::span<const uint8_t> pdu, const char* section, DecodeSide side, DecodedMessage& m);

// Cuts the texts to the callback sizes (hexadecimal data keeps whole octets).
void BoundForCallback(DecodedMessage& m);

}  // namespace corvale
