// Decoding of deliver_sm and data_sm from the SMSC into the client receive
// callback's arguments. Called by the read loop in client mode.
#pragma once

#include <cstdint>
#include <span>

#include "smpp/pdu.h"

namespace corvale {

// Decodes the PDU and, when it decodes whole, calls the registered client
// receive callback once. The result is the status to answer with: ESME_ROK
// once the gateway took the message, ESME_RX_T_APPN when it could not, or
// why the PDU did not decode (then nothing reached the gateway).
PduCheck DecodeDelivery(const char* section, std::span<const uint8_t> pdu);

}  // namespace corvale
