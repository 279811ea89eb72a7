// The numbers of WTP as Orbell speaks it (class 0 and class 2 transactions,
// segmented results): PDU types, the bits of the fixed header and of its
// transport information items, transaction classes, and the WSP ports and
// Connect values of Orbell's own requests. Only Orbell speaks WTP; the WSP
// PDU types it shares with the push are the codec's (codec/wsp_tables.h).
#pragma once

#include <cstdint>

namespace orbell {

// WTP PDU types (bits 6-3 of the first octet): X(name, number).
#define ORBELL_WTP_PDU_TYPES(X) \
  X(Invoke, 1) X(Result, 2) X(Ack, 3) X(Abort, 4) X(SegInvoke, 5) X(SegResult, 6) X(Nack, 7)

enum WtpType : uint8_t {
#define ORBELL_WTP_TYPE_ENUM(name, number) kWtp##name = number,
  ORBELL_WTP_PDU_TYPES(ORBELL_WTP_TYPE_ENUM)
#undef ORBELL_WTP_TYPE_ENUM
};

namespace wtp {

// The first octet: continue flag, the PDU type, and the type's own bits.
inline constexpr uint8_t kContinue = 0x80;    // transport information items follow
inline constexpr unsigned kTypeShift = 3;
inline constexpr uint8_t kTypeMask = 0x0F;    // after the shift
inline constexpr uint8_t kGroupTrailer = 0x04;         // GTR: last packet of a group
inline constexpr uint8_t kTransmissionTrailer = 0x02;  // TTR: last packet of the message
inline constexpr uint8_t kRetransmission = 0x01;       // RID
inline constexpr uint8_t kTidVerification = 0x04;      // Ack: Tve (from the responder), Tok (the answer)
inline constexpr uint8_t kAbortTypeUser = 0x01;        // Abort: the low bits, abort type

// The transaction id: 15 bits behind the direction flag.
inline constexpr uint8_t kResponderFlag = 0x80;  // in the first octet of the id
inline constexpr uint16_t kTidMask = 0x7FFF;

// The fourth octet of an Invoke.
inline constexpr uint8_t kTidNew = 0x20;
inline constexpr uint8_t kClassMask = 0x03;
inline constexpr uint8_t kClass0 = 0;  // unreliable, no result
inline constexpr uint8_t kClass2 = 2;  // reliable, with a result

// Transport information items: continue flag, long form, short length.
inline constexpr uint8_t kTpiContinue = 0x80;
inline constexpr uint8_t kTpiLong = 0x04;
inline constexpr uint8_t kTpiLengthMask = 0x03;
inline constexpr uint8_t kTpiPacketSequenceNumber = 0x19;  // item 3, one octet

inline constexpr uint8_t kAbortReasonUnknown = 0x00;

}  // namespace wtp

namespace wsp {
inline constexpr uint16_t kConnectionlessPort = 9200;
inline constexpr uint16_t kSessionPort = 9201;          // WSP over WTP
inline constexpr uint8_t kVersion10 = 0x10;             // Connect: major 1, minor 0
inline constexpr uint8_t kCapabilityClientSduSize = 0x80;
}  // namespace wsp

}  // namespace orbell
