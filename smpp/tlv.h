// SMPP optional parameters (TLVs) inside Corvale: the rows of the parameters
// the library reads or writes (tag, kind, the value lengths SMPP allows), and
// the ordered list a PDU body carries them in. pdu.h packs and unpacks the
// list with its body; the encoding of configured options is in options.h.
//
// Wire form after a body's mandatory fields, up to command_length:
//   tag u16, length u16, value (length octets), repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

enum class TlvKind {
  Integer,  // big-endian unsigned of the value's length
  CString,  // text; a sender's NUL at its end is kept in the value
  Octets,
};

// R(name, tag, kind, min length, max length). receipted_message_id and
// callback_num carry ids and numbers the gateway passes through whole, so
// only the wire's length field bounds them.
#define CORVALE_TLV_ROWS(R)                           \
  R(receipted_message_id, 0x001E, CString, 1, 65535)  \
  R(user_message_reference, 0x0204, Integer, 2, 2)    \
  R(source_port, 0x020A, Integer, 2, 2)               \
  R(destination_port, 0x020B, Integer, 2, 2)          \
  R(sar_msg_ref_num, 0x020C, Integer, 1, 2)           \
  R(sar_total_segments, 0x020E, Integer, 1, 1)        \
  R(sar_segment_seqnum, 0x020F, Integer, 1, 1)        \
  R(sc_interface_version, 0x0210, Integer, 1, 1)      \
  R(callback_num, 0x0381, Octets, 4, 65535)           \
  R(ms_availability_status, 0x0422, Integer, 1, 1)    \
  R(message_payload, 0x0424, Octets, 0, 65535)        \
  R(message_state, 0x0427, Integer, 1, 1)

// Tags the library names without a row: they reach it only as configured
// options, whose rows the [SMPPOptions] table gives.
#define CORVALE_TLV_OTHER_TAGS(X)  \
  X(dest_addr_subunit, 0x0005)     \
  X(ussd_service_op, 0x0501)       \
  X(its_session_info, 0x1383)

namespace tag {
#define CORVALE_TLV_ROW_CONSTANT(name, value, kind, min, max) constexpr uint16_t name = value;
#define CORVALE_TLV_CONSTANT(name, value) constexpr uint16_t name = value;
CORVALE_TLV_ROWS(CORVALE_TLV_ROW_CONSTANT)
CORVALE_TLV_OTHER_TAGS(CORVALE_TLV_CONSTANT)
#undef CORVALE_TLV_ROW_CONSTANT
#undef CORVALE_TLV_CONSTANT
}  // namespace tag

struct TlvRow {
  const char* name;
  uint16_t tag;
  TlvKind kind;
  uint16_t minLength;
  uint16_t maxLength;
};
// The row of a tag, or null when the library has none for it.
const TlvRow* FindTlvRow(uint16_t tag);

struct Tlv {
  uint16_t tag = 0;
  std::string value;
  bool operator==(const Tlv&) const = default;
};

// The optional parameters of one PDU in wire order. Each body lists the
// rows it knows (pdu.h); its Pack and Unpack hold those tags to their rows
// and carry every other tag as it is, since SMPP peers ignore what they do
// not know.
struct OptionalParameters {
  std::vector<Tlv> items;

  // False (and nothing added) when the value's length is outside the row of
  // its tag, or beyond 65535 octets.
  bool Add(uint16_t tag, std::string_view value);
  // An integer as wide as the row's maximum length (tags without a row: `width` octets).
  bool AddInteger(uint16_t tag, unsigned value, size_t width = 0);
  // A text and its NUL.
  bool AddText(uint16_t tag, std::string_view text);

  const Tlv* Find(uint16_t tag) const;
  std::optional<unsigned> Integer(uint16_t tag) const;
  // The value up to its first NUL.
  std::optional<std::string> Text(uint16_t tag) const;
  bool operator==(const OptionalParameters&) const = default;
};

// Whether a value of `length` octets fits the row of `tag` (true without a row).
bool TlvLengthAllowed(uint16_t tag, size_t length);

// Big-endian value of 1 to 4 octets; nullopt for other lengths.
std::optional<unsigned> TlvIntegerValue(std::string_view value);

}  // namespace corvale
