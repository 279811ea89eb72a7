// Bounded walk over the optional parameters of a received SMPP PDU; used by
// the delivery and submission decoders and by the option table's decoder.
#include "smpp/tlv.h"

namespace corvale {

size_t WalkTlvs(std::span<const uint8_t> pdu, size_t start, bool skipStrayNul,
                const std::function<bool(const TlvView&)>& visit) {
  size_t end = pdu.size();
  if (start >= end) return 0;
  size_t pos = start;
  if (skipStrayNul && pos + 2 <= end) {
    unsigned first = (unsigned{pdu[pos]} << 8) | pdu[pos + 1];
    if (first < 5) ++pos;
  }
  size_t visited = 0;
  while (pos + 4 <= end) {
    TlvView tlv;
    tlv.tag = static_cast<uint16_t>((unsigned{pdu[pos]} << 8) | pdu[pos + 1]);
    tlv.length = static_cast<uint16_t>((unsigned{pdu[pos + 2]} << 8) | pdu[pos + 3]);
    size_t valueStart = pos + 4;
    size_t present = end - valueStart < tlv.length ? end - valueStart : tlv.length;
    tlv.value = pdu.subspan(valueStart, present);
    ++visited;
    if (!visit(tlv)) break;
    pos = valueStart + tlv.length;
  }
  return visited;
}

unsigned TlvInteger(const TlvView& tlv) {
  if (tlv.length == 1 && tlv.value.size() == 1) return tlv.value[0];
  if (tlv.length == 2 && tlv.value.size() == 2) return (unsigned{tlv.value[0]} << 8) | tlv.value[1];
  return 0;
}

}  // namespace corvale
