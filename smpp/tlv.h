// SMPP optional parameters (TLVs) inside Corvale: the tags the library knows
// and the bounded walk over the parameters that follow a PDU's body. The
// encoding of configured options is in options.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace corvale {

// X(name, tag)
#define CORVALE_TLV_TAGS(X)                 \
  X(dest_addr_subunit, 0x0005)              \
  X(receipted_message_id, 0x001E)           \
  X(user_message_reference, 0x0204)         \
  X(source_port, 0x020A)                    \
  X(destination_port, 0x020B)               \
  X(sar_msg_ref_num, 0x020C)                \
  X(sar_total_segments, 0x020E)             \
  X(sar_segment_seqnum, 0x020F)             \
  X(sc_interface_version, 0x0210)           \
  X(callback_num, 0x0381)                   \
  X(message_payload, 0x0424)                \
  X(message_state, 0x0427)                  \
  X(ussd_service_op, 0x0501)                \
  X(its_session_info, 0x1383)

namespace tag {
#define CORVALE_TLV_CONSTANT(name, value) constexpr uint16_t name = value;
CORVALE_TLV_TAGS(CORVALE_TLV_CONSTANT)
#undef CORVALE_TLV_CONSTANT
}  // namespace tag

struct TlvView {
  uint16_t tag = 0;
  uint16_t length = 0;                 // as the PDU states it
  std::span<const uint8_t> value;      // the octets present (shorter when the PDU ends early)
};

// Walks the TLVs of pdu from offset `start` (the end of the body) up to the
// PDU's end, calling visit for each; visit returns false to stop. A walk stops
// when a TLV's 4-octet header would not fit before the end. When skipStrayNul
// is set and the first two octets read as a tag below 5, the walk starts one
// octet later (some SMSCs put a NUL after the short message). Returns the
// number of TLVs visited.
size_t WalkTlvs(std::span<const uint8_t> pdu, size_t start, bool skipStrayNul,
                const std::function<bool(const TlvView&)>& visit);

// Big-endian value of a 1- or 2-octet TLV; 0 for other lengths.
unsigned TlvInteger(const TlvView& tlv);

}  // namespace corvale
