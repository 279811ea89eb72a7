// The message the centre stores for phones to fetch (N.MMS): an
// m-retrieve-conf made from the submitted PDU, its header rebuilt in a fixed
// order and its body kept octet for octet; and the From value and address
// forms the notifications share. Used by the delivery engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mms {
struct Decoded;
}

// The call's local-number form of an address (none: addresses as given).
using LocalNumberForm = std::function<std::string(std::string_view)>;

// The From text: the address, "/TYPE=PLMN" added unless it is empty, holds
// "@" or already has a "/TYPE=" tail.
std::string FromAddressText(std::string_view address);

// An address of the To and Cc fields: a "/TYPE=WAPP", "/TYPE=SMSP" or
// "/TYPE=SMS::" tail as "/TYPE=PLMN"; a "/TYPE=VASP" tail dropped from an
// e-mail address, else "/TYPE=PLMN".
std::string HeaderAddressText(std::string_view address);

struct StoredMessageInput {
  uint32_t messageNumber = 0;
  std::string messageId;      // Message-ID: the store path, with "@" and the host unless it holds one
  std::string from;           // the From text (FromAddressText)
  std::vector<std::string> recipients;  // the call's entries, markers included
  size_t countedRecipients = 0;         // To and Cc only below 10
  const LocalNumberForm* localForm = nullptr;
  bool withTransactionId = true;        // off with DisableTransactionID
  bool withReadReport = true;           // EnableReadReceipt
  uint8_t defaultVersion = 0x90;        // DefaultMMSVersion
  int64_t now = 0;                      // Date when the PDU has none (seconds since 1970)
  const mms::Decoded* decoded = nullptr;  // the PDU's header walk, when the caller holds it
};

// The stored PDU; nothing when the submitted one cannot be read as far as
// its Content-Type.
std::optional<std::vector<uint8_t>> BuildStoredMessage(std::span<const uint8_t> pdu, const StoredMessageInput& input);
