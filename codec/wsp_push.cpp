// The push PDU builder (see wsp_push.h).
#include "codec/wsp_push.h"

#include "codec/wsp_numbers.h"

std::vector<uint8_t> WSPPushPDU(uint8_t transactionId, std::span<const uint8_t> headers,
                                std::span<const uint8_t> body) {
  std::vector<uint8_t> pdu{transactionId, kWSPPushPDU};
  pdu.reserve(WSPPushHeadSize(headers.size()) + headers.size() + body.size());
  // A uintvar: a header block of 128 octets or more still says its length.
  EncodeUintvar(static_cast<uint32_t>(headers.size()), pdu);
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

size_t WSPPushHeadSize(size_t headersLength) {
  std::vector<uint8_t> length;
  EncodeUintvar(static_cast<uint32_t>(headersLength), length);
  return 2 + length.size();
}
