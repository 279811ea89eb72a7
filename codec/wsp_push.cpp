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

WSPPushRead ReadWSPPushPDU(std::span<const uint8_t> pdu) {
  WSPPushRead read;
  if (pdu.size() < 2 || pdu[1] != kWSPPushPDU) {
    read.fault = WSPPushFault::NotPush;
    return read;
  }
  read.transactionId = pdu[0];
  const uint8_t* at = pdu.data() + 2;
  const uint8_t* const end = pdu.data() + pdu.size();
  // A uintvar: headers of 128 octets and more take two octets to say so.
  const auto length = DecodeUintvarWide(at, end);
  if (!length || *length > static_cast<uint64_t>(end - at)) {
    read.fault = WSPPushFault::Cut;
    return read;
  }
  read.headers = {at, static_cast<size_t>(*length)};
  read.body = {at + *length, end};
  return read;
}
