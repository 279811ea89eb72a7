// Delivery decoding. Until the decoder is in place a delivery is only traced;
// the read loop still acknowledges it.
#include "smpp/delivery.h"

#include "smpp/debug_log.h"

namespace corvale {

void DecodeDelivery(const char* section, std::span<const uint8_t> pdu) {
  SmppTrace("DecodeDelivery", "Delivery not decoded: " + std::to_string(pdu.size()) + " octets");
}

}  // namespace corvale
