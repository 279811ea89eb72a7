// SMPP 3.4 PDU format inside Corvale: command ids, the 16-octet header, one
// table of fields per body layout with each field's kind and SMPP maximum,
// the optional-parameter rows each body knows, and Pack and Unpack, generated
// from the tables. Every routine of the library builds and reads PDUs here.
//
// Wire format (all integers big-endian):
//   command_length u32 (whole PDU, header included; 16..4096 read whole)
//   command_id     u32 (a response is the request's id | 0x80000000)
//   command_status u32
//   sequence_number u32
//   the body's fields in table order, then optional parameters (tlv.h) up
//   to command_length.
// A response may come without any body (16 octets): SMPP leaves it out with
// an error status and some SMSCs with every status.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "smpp/status.h"
#include "smpp/tlv.h"

namespace corvale {

constexpr size_t kPduHeaderSize = 16;
// One PDU is read into a buffer of this many octets.
constexpr size_t kMaxPduSize = 4096;
// A longer PDU up to this size is read and thrown away (a request refused
// with ESME_RINVMSGLEN); beyond it the link is out of step and dropped.
constexpr size_t kMaxDiscardedPduSize = 65536;
constexpr uint32_t kResponseBit = 0x80000000u;
// The maximum of a text field that only the PDU's size bounds.
constexpr size_t kAnyLength = kMaxPduSize;
// A message id either side keeps: the server callback's area of 152 with its NUL.
constexpr size_t kMessageIdMax = 152;

// X(name, command_id, body layout)
#define CORVALE_COMMANDS(X)                                       \
  X(generic_nack, 0x80000000u, EmptyBody)                         \
  X(bind_receiver, 0x00000001u, BindBody)                         \
  X(bind_receiver_resp, 0x80000001u, BindRespBody)                \
  X(bind_transmitter, 0x00000002u, BindBody)                      \
  X(bind_transmitter_resp, 0x80000002u, BindRespBody)             \
  X(query_sm, 0x00000003u, QuerySmBody)                           \
  X(query_sm_resp, 0x80000003u, QuerySmRespBody)                  \
  X(submit_sm, 0x00000004u, SubmitSmBody)                         \
  X(submit_sm_resp, 0x80000004u, MessageIdRespBody)               \
  X(deliver_sm, 0x00000005u, SubmitSmBody)                        \
  X(deliver_sm_resp, 0x80000005u, MessageIdRespBody)              \
  X(unbind, 0x00000006u, EmptyBody)                               \
  X(unbind_resp, 0x80000006u, EmptyBody)                          \
  X(replace_sm, 0x00000007u, ReplaceSmBody)                       \
  X(replace_sm_resp, 0x80000007u, EmptyBody)                      \
  X(cancel_sm, 0x00000008u, CancelSmBody)                         \
  X(cancel_sm_resp, 0x80000008u, EmptyBody)                       \
  X(bind_transceiver, 0x00000009u, BindBody)                      \
  X(bind_transceiver_resp, 0x80000009u, BindRespBody)             \
  X(outbind, 0x0000000Bu, OutbindBody)                            \
  X(enquire_link, 0x00000015u, EmptyBody)                         \
  X(enquire_link_resp, 0x80000015u, EmptyBody)                    \
  X(submit_multi, 0x00000021u, SubmitMultiBody)                   \
  X(submit_multi_resp, 0x80000021u, SubmitMultiRespBody)          \
  X(alert_notification, 0x00000102u, AlertNotificationBody)       \
  X(data_sm, 0x00000103u, DataSmBody)                             \
  X(data_sm_resp, 0x80000103u, MessageIdRespBody)

namespace cmd {
#define CORVALE_COMMAND_CONSTANT(name, id, body) constexpr uint32_t name = id;
CORVALE_COMMANDS(CORVALE_COMMAND_CONSTANT)
#undef CORVALE_COMMAND_CONSTANT
}  // namespace cmd

// "submit_sm" for 0x00000004; "unknown" for ids not in the table.
const char* CommandName(uint32_t commandId);
bool IsBindCommand(uint32_t commandId);
inline bool IsResponse(uint32_t commandId) { return (commandId & kResponseBit) != 0; }

struct PduHeader {
  uint32_t length = 0;
  uint32_t commandId = 0;
  uint32_t status = 0;
  uint32_t sequence = 0;
};

uint32_t LoadU32(const uint8_t* p);
void StoreU32(uint8_t* p, uint32_t v);
// The header of a PDU; zeros for the fields the octets do not reach.
PduHeader ReadHeader(std::span<const uint8_t> pdu);

// ---- Body layouts: one table per layout ----------------------------------------
// F(kind, field, max, status). Kinds:
//   CString     NUL-terminated text of at most max octets with its NUL; Pack
//               refuses a longer one, Unpack fails without a NUL in reach.
//   CStringCut  the same, but a longer text is cut to fit, both ways.
//   Int8        one octet (max and status unused).
//   Octets      a length octet, then that many octets, at most max.
//   DestAddresses, UnsuccessSmes  submit_multi's counted lists (at most max).
// status is the command_status that says a field is over its maximum.
// A field the gateway passes through between its peers and its queue files
// (bind texts, addresses, service type, times) has no maximum of its own
// (kAnyLength): many SMSCs and clients use longer values than SMPP 3.4 lists,
// and the limit is theirs to enforce; the PDU's 4096 octets still hold. The
// receiving side cuts what it keeps to the areas it hands on. Bodies the
// library never builds from or hands to the gateway keep SMPP's sizes.
#define CORVALE_BIND_BODY(F)                                 \
  F(CString, system_id, kAnyLength, ESME_RINVSYSID)          \
  F(CString, password, kAnyLength, ESME_RINVPASWD)           \
  F(CString, system_type, kAnyLength, ESME_RINVSYSTYP)       \
  F(Int8, interface_version, 1, ESME_ROK)                    \
  F(Int8, addr_ton, 1, ESME_ROK)                             \
  F(Int8, addr_npi, 1, ESME_ROK)                             \
  F(CString, address_range, kAnyLength, ESME_RBINDFAIL)

#define CORVALE_BIND_RESP_BODY(F) F(CString, system_id, 16, ESME_RINVSYSID)

#define CORVALE_OUTBIND_BODY(F)               \
  F(CString, system_id, 16, ESME_RINVSYSID)   \
  F(CString, password, 9, ESME_RINVPASWD)

// The service type and addresses that open submit_sm, deliver_sm and data_sm.
#define CORVALE_MESSAGE_ADDRESSES(F)                             \
  F(CString, service_type, kAnyLength, ESME_RINVSERTYP)          \
  F(Int8, source_addr_ton, 1, ESME_ROK)                          \
  F(Int8, source_addr_npi, 1, ESME_ROK)                          \
  F(CString, source_addr, kAnyLength, ESME_RINVSRCADR)           \
  F(Int8, dest_addr_ton, 1, ESME_ROK)                            \
  F(Int8, dest_addr_npi, 1, ESME_ROK)                            \
  F(CString, destination_addr, kAnyLength, ESME_RINVDSTADR)

// submit_sm and deliver_sm share the layout. short_message: its length octet's 255.
#define CORVALE_SUBMIT_SM_BODY(F)                                \
  CORVALE_MESSAGE_ADDRESSES(F)                                   \
  F(Int8, esm_class, 1, ESME_ROK)                                \
  F(Int8, protocol_id, 1, ESME_ROK)                              \
  F(Int8, priority_flag, 1, ESME_ROK)                            \
  F(CString, schedule_delivery_time, kAnyLength, ESME_RINVSCHED) \
  F(CString, validity_period, kAnyLength, ESME_RINVEXPIRY)       \
  F(Int8, registered_delivery, 1, ESME_ROK)                      \
  F(Int8, replace_if_present_flag, 1, ESME_ROK)                  \
  F(Int8, data_coding, 1, ESME_ROK)                              \
  F(Int8, sm_default_msg_id, 1, ESME_ROK)                        \
  F(Octets, short_message, 255, ESME_RINVMSGLEN)

#define CORVALE_DATA_SM_BODY(F)                              \
  CORVALE_MESSAGE_ADDRESSES(F)                               \
  F(Int8, esm_class, 1, ESME_ROK)                            \
  F(Int8, registered_delivery, 1, ESME_ROK)                  \
  F(Int8, data_coding, 1, ESME_ROK)

// submit_sm_resp, deliver_sm_resp and data_sm_resp.
#define CORVALE_MESSAGE_ID_RESP_BODY(F) F(CStringCut, message_id, kMessageIdMax, ESME_RINVMSGID)

#define CORVALE_QUERY_SM_BODY(F)                \
  F(CString, message_id, 65, ESME_RINVMSGID)    \
  F(Int8, source_addr_ton, 1, ESME_ROK)         \
  F(Int8, source_addr_npi, 1, ESME_ROK)         \
  F(CString, source_addr, 21, ESME_RINVSRCADR)

#define CORVALE_QUERY_SM_RESP_BODY(F)           \
  F(CString, message_id, 65, ESME_RINVMSGID)    \
  F(CString, final_date, 17, ESME_RQUERYFAIL)   \
  F(Int8, message_state, 1, ESME_ROK)           \
  F(Int8, error_code, 1, ESME_ROK)

#define CORVALE_REPLACE_SM_BODY(F)                       \
  F(CString, message_id, 65, ESME_RINVMSGID)             \
  F(Int8, source_addr_ton, 1, ESME_ROK)                  \
  F(Int8, source_addr_npi, 1, ESME_ROK)                  \
  F(CString, source_addr, 21, ESME_RINVSRCADR)           \
  F(CString, schedule_delivery_time, 17, ESME_RINVSCHED) \
  F(CString, validity_period, 17, ESME_RINVEXPIRY)       \
  F(Int8, registered_delivery, 1, ESME_ROK)              \
  F(Int8, sm_default_msg_id, 1, ESME_ROK)                \
  F(Octets, short_message, 254, ESME_RINVMSGLEN)

#define CORVALE_CANCEL_SM_BODY(F)                    \
  F(CString, service_type, 250, ESME_RINVSERTYP)     \
  F(CString, message_id, 65, ESME_RINVMSGID)         \
  F(Int8, source_addr_ton, 1, ESME_ROK)              \
  F(Int8, source_addr_npi, 1, ESME_ROK)              \
  F(CString, source_addr, 21, ESME_RINVSRCADR)       \
  F(Int8, dest_addr_ton, 1, ESME_ROK)                \
  F(Int8, dest_addr_npi, 1, ESME_ROK)                \
  F(CString, destination_addr, 21, ESME_RINVDSTADR)

#define CORVALE_SUBMIT_MULTI_BODY(F)                     \
  F(CString, service_type, 250, ESME_RINVSERTYP)         \
  F(Int8, source_addr_ton, 1, ESME_ROK)                  \
  F(Int8, source_addr_npi, 1, ESME_ROK)                  \
  F(CString, source_addr, 21, ESME_RINVSRCADR)           \
  F(DestAddresses, dest_address, 254, ESME_RINVNUMDESTS) \
  F(Int8, esm_class, 1, ESME_ROK)                        \
  F(Int8, protocol_id, 1, ESME_ROK)                      \
  F(Int8, priority_flag, 1, ESME_ROK)                    \
  F(CString, schedule_delivery_time, 17, ESME_RINVSCHED) \
  F(CString, validity_period, 17, ESME_RINVEXPIRY)       \
  F(Int8, registered_delivery, 1, ESME_ROK)              \
  F(Int8, replace_if_present_flag, 1, ESME_ROK)          \
  F(Int8, data_coding, 1, ESME_ROK)                      \
  F(Int8, sm_default_msg_id, 1, ESME_ROK)                \
  F(Octets, short_message, 254, ESME_RINVMSGLEN)

#define CORVALE_SUBMIT_MULTI_RESP_BODY(F)                \
  F(CString, message_id, 65, ESME_RINVMSGID)             \
  F(UnsuccessSmes, unsuccess_sme, 254, ESME_RINVNUMDESTS)

#define CORVALE_ALERT_NOTIFICATION_BODY(F)        \
  F(Int8, source_addr_ton, 1, ESME_ROK)           \
  F(Int8, source_addr_npi, 1, ESME_ROK)           \
  F(CString, source_addr, 65, ESME_RINVSRCADR)    \
  F(Int8, esme_addr_ton, 1, ESME_ROK)             \
  F(Int8, esme_addr_npi, 1, ESME_ROK)             \
  F(CString, esme_addr, 65, ESME_RINVDSTADR)

#define CORVALE_EMPTY_BODY(F)

// The optional parameters the message bodies know (submit_sm, deliver_sm, data_sm).
#define CORVALE_MESSAGE_TLVS                                                                       \
  tag::receipted_message_id, tag::user_message_reference, tag::source_port, tag::destination_port, \
      tag::sar_msg_ref_num, tag::sar_total_segments, tag::sar_segment_seqnum, tag::callback_num,   \
      tag::message_payload, tag::message_state

// One entry of submit_multi's destination list: flag 1 an address, 2 a distribution list.
struct DestAddress {
  uint8_t dest_flag = 1;
  uint8_t dest_addr_ton = 0;
  uint8_t dest_addr_npi = 0;
  std::string destination_addr;  // flag 1, at most 21 octets with its NUL
  std::string dl_name;           // flag 2, at most 21 octets with its NUL
  bool operator==(const DestAddress&) const = default;
};

struct UnsuccessSme {
  uint8_t dest_addr_ton = 0;
  uint8_t dest_addr_npi = 0;
  std::string destination_addr;
  uint32_t error_status_code = 0;
  bool operator==(const UnsuccessSme&) const = default;
};

#define CORVALE_FIELD_TYPE_CString std::string
#define CORVALE_FIELD_TYPE_CStringCut std::string
#define CORVALE_FIELD_TYPE_Int8 uint8_t
#define CORVALE_FIELD_TYPE_Octets std::string
#define CORVALE_FIELD_TYPE_DestAddresses std::vector<DestAddress>
#define CORVALE_FIELD_TYPE_UnsuccessSmes std::vector<UnsuccessSme>
#define CORVALE_FIELD_MEMBER(kind, name, max, status) CORVALE_FIELD_TYPE_##kind name{};

template <uint16_t... Tags>
constexpr std::array<uint16_t, sizeof...(Tags)> TagArray() {
  return {Tags...};
}

// Every body: its fields, its optional parameters, and the tags whose rows it holds them to.
#define CORVALE_BODY(Name, FIELDS, ...)                                   \
  struct Name {                                                           \
    FIELDS(CORVALE_FIELD_MEMBER)                                          \
    OptionalParameters tlvs{};                                            \
    static constexpr auto kTlvRows = TagArray<__VA_ARGS__>();             \
    bool operator==(const Name&) const = default;                         \
  };

CORVALE_BODY(EmptyBody, CORVALE_EMPTY_BODY)
CORVALE_BODY(BindBody, CORVALE_BIND_BODY)
CORVALE_BODY(BindRespBody, CORVALE_BIND_RESP_BODY, tag::sc_interface_version)
CORVALE_BODY(OutbindBody, CORVALE_OUTBIND_BODY)
CORVALE_BODY(SubmitSmBody, CORVALE_SUBMIT_SM_BODY, CORVALE_MESSAGE_TLVS)
CORVALE_BODY(DataSmBody, CORVALE_DATA_SM_BODY, CORVALE_MESSAGE_TLVS)
CORVALE_BODY(MessageIdRespBody, CORVALE_MESSAGE_ID_RESP_BODY)
CORVALE_BODY(QuerySmBody, CORVALE_QUERY_SM_BODY)
CORVALE_BODY(QuerySmRespBody, CORVALE_QUERY_SM_RESP_BODY)
CORVALE_BODY(ReplaceSmBody, CORVALE_REPLACE_SM_BODY)
CORVALE_BODY(CancelSmBody, CORVALE_CANCEL_SM_BODY)
CORVALE_BODY(SubmitMultiBody, CORVALE_SUBMIT_MULTI_BODY)
CORVALE_BODY(SubmitMultiRespBody, CORVALE_SUBMIT_MULTI_RESP_BODY)
CORVALE_BODY(AlertNotificationBody, CORVALE_ALERT_NOTIFICATION_BODY, tag::ms_availability_status)

#undef CORVALE_BODY
#undef CORVALE_FIELD_MEMBER

// The bodies are listed for the routines generated over all of them.
#define CORVALE_BODY_LAYOUTS(B)                                  \
  B(EmptyBody, CORVALE_EMPTY_BODY)                               \
  B(BindBody, CORVALE_BIND_BODY)                                 \
  B(BindRespBody, CORVALE_BIND_RESP_BODY)                        \
  B(OutbindBody, CORVALE_OUTBIND_BODY)                           \
  B(SubmitSmBody, CORVALE_SUBMIT_SM_BODY)                        \
  B(DataSmBody, CORVALE_DATA_SM_BODY)                            \
  B(MessageIdRespBody, CORVALE_MESSAGE_ID_RESP_BODY)             \
  B(QuerySmBody, CORVALE_QUERY_SM_BODY)                          \
  B(QuerySmRespBody, CORVALE_QUERY_SM_RESP_BODY)                 \
  B(ReplaceSmBody, CORVALE_REPLACE_SM_BODY)                      \
  B(CancelSmBody, CORVALE_CANCEL_SM_BODY)                        \
  B(SubmitMultiBody, CORVALE_SUBMIT_MULTI_BODY)                  \
  B(SubmitMultiRespBody, CORVALE_SUBMIT_MULTI_RESP_BODY)         \
  B(AlertNotificationBody, CORVALE_ALERT_NOTIFICATION_BODY)

// ---- Results ------------------------------------------------------------------------
// ESME_ROK, or the command_status that tells the peer what is wrong; `reason`
// names the field for the trace.
struct PduCheck {
  uint32_t status = ESME_ROK;
  std::string reason;
  explicit operator bool() const { return status == ESME_ROK; }
};

// ---- Writing --------------------------------------------------------------------
// Builds one PDU; Finish() writes command_length. Fits() tells whether the PDU
// is within kMaxPduSize.
class PduWriter {
 public:
  PduWriter(uint32_t commandId, uint32_t status, uint32_t sequence);
  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void CString(std::string_view text);
  void Octets(std::string_view bytes);
  void Octets(std::span<const uint8_t> bytes);
  bool Fits() const { return bytes_.size() <= kMaxPduSize; }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> bytes_;
};

// Appends the body's fields and optional parameters. A field over its
// maximum (CStringCut fields are cut instead) or a parameter outside its row
// refuses the body: the writer then holds part of it and is not to be sent.
#define CORVALE_DECLARE_PACK(Body, FIELDS)                                 \
  PduCheck Pack(PduWriter& w, const Body& b);                              \
  /* The whole PDU of `pdu` (exactly command_length octets) into b. */      \
  PduCheck Unpack(std::span<const uint8_t> pdu, Body& b);
CORVALE_BODY_LAYOUTS(CORVALE_DECLARE_PACK)
#undef CORVALE_DECLARE_PACK

// ---- The PDUs the frame itself answers with -------------------------------------
// Header only (enquire_link_resp, unbind_resp, enquire_link, unbind, a bind refusal).
std::array<uint8_t, kPduHeaderSize> HeaderOnlyPdu(uint32_t commandId, uint32_t status, uint32_t sequence);
// submit_sm_resp / deliver_sm_resp / data_sm_resp with a message_id ("" gives
// 17 octets; an id over kMessageIdMax's 151 characters is cut).
std::vector<uint8_t> MessageIdResponse(uint32_t commandId, uint32_t status, uint32_t sequence,
                                       std::string_view messageId);

}  // namespace corvale
