// Decoding of deliver_sm and data_sm from the SMSC into the client receive
// callback's arguments. Called by the read loop in client mode.
#pragma once

#include <cstdint>
#include <span>

namespace corvale {

// Decodes the PDU and calls the registered client receive callback once;
// returns the callback's result (negative: the message was not taken).
int DecodeDelivery(const char* section, std::span<const uint8_t> pdu);

}  // namespace corvale
