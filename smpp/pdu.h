// SMPP 3.4 PDU format inside Corvale: command ids, the 16-octet header, the
// body layouts as one table of fields each, and the bounded reader and the
// writer that every routine of the library builds and parses PDUs with.
//
// Wire format (all integers big-endian):
//   command_length u32 (whole PDU, header included, 16..4096 here)
//   command_id     u32 (a response is the request's id | 0x80000000)
//   command_status u32
//   sequence_number u32
//   body fields as listed below, then optional parameters (tag u16, length
//   u16, value) up to command_length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

constexpr size_t kPduHeaderSize = 16;
// One PDU is read into a buffer of this many octets; a longer one is refused.
constexpr size_t kMaxPduSize = 4096;
constexpr uint32_t kResponseBit = 0x80000000u;

// X(name, command_id)
#define CORVALE_COMMANDS(X)              \
  X(generic_nack, 0x80000000u)           \
  X(bind_receiver, 0x00000001u)          \
  X(bind_receiver_resp, 0x80000001u)     \
  X(bind_transmitter, 0x00000002u)       \
  X(bind_transmitter_resp, 0x80000002u)  \
  X(query_sm, 0x00000003u)               \
  X(query_sm_resp, 0x80000003u)          \
  X(submit_sm, 0x00000004u)              \
  X(submit_sm_resp, 0x80000004u)         \
  X(deliver_sm, 0x00000005u)             \
  X(deliver_sm_resp, 0x80000005u)        \
  X(unbind, 0x00000006u)                 \
  X(unbind_resp, 0x80000006u)            \
  X(replace_sm, 0x00000007u)             \
  X(replace_sm_resp, 0x80000007u)        \
  X(cancel_sm, 0x00000008u)              \
  X(cancel_sm_resp, 0x80000008u)         \
  X(bind_transceiver, 0x00000009u)       \
  X(bind_transceiver_resp, 0x80000009u)  \
  X(outbind, 0x0000000Bu)                \
  X(enquire_link, 0x00000015u)           \
  X(enquire_link_resp, 0x80000015u)      \
  X(submit_multi, 0x00000021u)           \
  X(submit_multi_resp, 0x80000021u)      \
  X(alert_notification, 0x00000102u)     \
  X(data_sm, 0x00000103u)                \
  X(data_sm_resp, 0x80000103u)

namespace cmd {
#define CORVALE_COMMAND_CONSTANT(name, id) constexpr uint32_t name = id;
CORVALE_COMMANDS(CORVALE_COMMAND_CONSTANT)
#undef CORVALE_COMMAND_CONSTANT
}  // namespace cmd

// "submit_sm" for 0x00000004; "unknown" for ids not in the table.
const char* CommandName(uint32_t commandId);
bool IsBindCommand(uint32_t commandId);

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

// ---- Body layouts: one table per PDU body ------------------------------------
// F(kind, field, max): kind CString (NUL-terminated, max octets with the NUL as
// SMPP allows), Int8 (one octet), Octets (a length octet, then that many
// octets). The same table gives the struct, the packer and the reader.
#define CORVALE_BIND_BODY(F)        \
  F(CString, system_id, 16)         \
  F(CString, password, 9)           \
  F(CString, system_type, 13)       \
  F(Int8, interface_version, 1)     \
  F(Int8, addr_ton, 1)              \
  F(Int8, addr_npi, 1)              \
  F(CString, address_range, 41)

#define CORVALE_BIND_RESP_BODY(F) F(CString, system_id, 16)

// submit_sm and deliver_sm share the layout.
#define CORVALE_SUBMIT_SM_BODY(F)       \
  F(CString, service_type, 6)           \
  F(Int8, source_addr_ton, 1)           \
  F(Int8, source_addr_npi, 1)           \
  F(CString, source_addr, 21)           \
  F(Int8, dest_addr_ton, 1)             \
  F(Int8, dest_addr_npi, 1)             \
  F(CString, destination_addr, 21)      \
  F(Int8, esm_class, 1)                 \
  F(Int8, protocol_id, 1)               \
  F(Int8, priority_flag, 1)             \
  F(CString, schedule_delivery_time, 17) \
  F(CString, validity_period, 17)       \
  F(Int8, registered_delivery, 1)       \
  F(Int8, replace_if_present_flag, 1)   \
  F(Int8, data_coding, 1)               \
  F(Int8, sm_default_msg_id, 1)         \
  F(Octets, short_message, 254)

#define CORVALE_DATA_SM_BODY(F)     \
  F(CString, service_type, 6)       \
  F(Int8, source_addr_ton, 1)       \
  F(Int8, source_addr_npi, 1)       \
  F(CString, source_addr, 65)       \
  F(Int8, dest_addr_ton, 1)         \
  F(Int8, dest_addr_npi, 1)         \
  F(CString, destination_addr, 65)  \
  F(Int8, esm_class, 1)             \
  F(Int8, registered_delivery, 1)   \
  F(Int8, data_coding, 1)

// submit_sm_resp, deliver_sm_resp and data_sm_resp.
#define CORVALE_MESSAGE_ID_RESP_BODY(F) F(CString, message_id, 65)

#define CORVALE_FIELD_TYPE_CString std::string
#define CORVALE_FIELD_TYPE_Int8 uint8_t
#define CORVALE_FIELD_TYPE_Octets std::string
#define CORVALE_FIELD_MEMBER(kind, name, max) CORVALE_FIELD_TYPE_##kind name{};

struct BindBody { CORVALE_BIND_BODY(CORVALE_FIELD_MEMBER) };
struct BindRespBody { CORVALE_BIND_RESP_BODY(CORVALE_FIELD_MEMBER) };
struct SubmitSmBody { CORVALE_SUBMIT_SM_BODY(CORVALE_FIELD_MEMBER) };
struct DataSmBody { CORVALE_DATA_SM_BODY(CORVALE_FIELD_MEMBER) };
struct MessageIdRespBody { CORVALE_MESSAGE_ID_RESP_BODY(CORVALE_FIELD_MEMBER) };

#undef CORVALE_FIELD_MEMBER

// Field names and SMPP maxima of a layout, for tests and dumps.
struct FieldInfo {
  const char* kind;
  const char* name;
  unsigned max;
};
std::span<const FieldInfo> BindFields();
std::span<const FieldInfo> SubmitSmFields();
std::span<const FieldInfo> DataSmFields();

// ---- Reading ----------------------------------------------------------------
// Reads fields from a received PDU without ever passing its end. A field that
// does not start inside the PDU reads as its default (0, ""); a text without
// its NUL ends at the PDU's end.
class PduReader {
 public:
  explicit PduReader(std::span<const uint8_t> pdu, size_t start = kPduHeaderSize);
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  std::string CString();
  std::string Octets(size_t count);
  void Skip(size_t count);
  size_t position() const { return pos_; }
  size_t size() const { return data_.size(); }
  bool AtEnd() const { return pos_ >= data_.size(); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_;
};

// ---- Writing ----------------------------------------------------------------
// Builds one PDU; Finish() writes command_length. Texts go out as given (the
// callers bound them); Fits() tells whether the PDU is within kMaxPduSize.
class PduWriter {
 public:
  PduWriter(uint32_t commandId, uint32_t status, uint32_t sequence);
  void U8(uint8_t v);
  void U16(uint16_t v);
  void U32(uint32_t v);
  void CString(std::string_view text);
  void Octets(std::span<const uint8_t> bytes);
  void Octets(std::string_view bytes);
  // One optional parameter: tag, value length, value.
  void Tlv(uint16_t tag, std::span<const uint8_t> value);
  bool Fits() const { return bytes_.size() <= kMaxPduSize; }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> bytes_;
};

void Pack(PduWriter& w, const BindBody& b);
void Pack(PduWriter& w, const BindRespBody& b);
void Pack(PduWriter& w, const SubmitSmBody& b);
void Pack(PduWriter& w, const DataSmBody& b);
void Pack(PduWriter& w, const MessageIdRespBody& b);
void Unpack(PduReader& r, BindBody& b);
void Unpack(PduReader& r, BindRespBody& b);
void Unpack(PduReader& r, SubmitSmBody& b);
void Unpack(PduReader& r, DataSmBody& b);
void Unpack(PduReader& r, MessageIdRespBody& b);

// ---- The PDUs the frame itself answers with ------------------------------------
// Header only (enquire_link_resp, unbind_resp, enquire_link, unbind, a bind refusal).
std::array<uint8_t, kPduHeaderSize> HeaderOnlyPdu(uint32_t commandId, uint32_t status, uint32_t sequence);
// submit_sm_resp / deliver_sm_resp / data_sm_resp with a message_id ("" gives 17 octets).
std::vector<uint8_t> MessageIdResponse(uint32_t commandId, uint32_t status, uint32_t sequence,
                                       std::string_view messageId);

}  // namespace corvale
