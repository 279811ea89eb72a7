// SMPP PDU reader, writer and the body layouts generated from the tables in
// pdu.h. Every routine of Corvale that builds or parses a PDU goes through here.
#include "smpp/pdu.h"

#include <algorithm>

namespace corvale {

const char* CommandName(uint32_t commandId) {
  switch (commandId) {
#define CORVALE_COMMAND_CASE(name, id) \
  case id:                            \
    return #name;
    CORVALE_COMMANDS(CORVALE_COMMAND_CASE)
#undef CORVALE_COMMAND_CASE
  }
  return "unknown";
}

bool IsBindCommand(uint32_t commandId) {
  return commandId == cmd::bind_receiver || commandId == cmd::bind_transmitter ||
         commandId == cmd::bind_transceiver;
}

uint32_t LoadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

PduHeader ReadHeader(std::span<const uint8_t> pdu) {
  PduReader r(pdu, 0);
  PduHeader h;
  h.length = r.U32();
  h.commandId = r.U32();
  h.status = r.U32();
  h.sequence = r.U32();
  return h;
}

// ---- Reader -------------------------------------------------------------------
PduReader::PduReader(std::span<const uint8_t> pdu, size_t start) : data_(pdu), pos_(start) {}

uint8_t PduReader::U8() {
  if (pos_ >= data_.size()) return 0;
  return data_[pos_++];
}

uint16_t PduReader::U16() {
  uint16_t high = U8();
  return static_cast<uint16_t>((high << 8) | U8());
}

uint32_t PduReader::U32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
  return v;
}

std::string PduReader::CString() {
  std::string text;
  while (pos_ < data_.size()) {
    uint8_t c = data_[pos_++];
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  return text;
}

std::string PduReader::Octets(size_t count) {
  size_t available = pos_ < data_.size() ? data_.size() - pos_ : 0;
  size_t n = std::min(count, available);
  std::string bytes(reinterpret_cast<const char*>(data_.data()) + pos_, n);
  pos_ += count;  // a short PDU leaves the position past its end: later fields read as defaults
  return bytes;
}

void PduReader::Skip(size_t count) { pos_ += count; }

// ---- Writer -------------------------------------------------------------------
PduWriter::PduWriter(uint32_t commandId, uint32_t status, uint32_t sequence) {
  bytes_.reserve(256);
  U32(0);
  U32(commandId);
  U32(status);
  U32(sequence);
}

void PduWriter::U8(uint8_t v) { bytes_.push_back(v); }

void PduWriter::U16(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  bytes_.push_back(static_cast<uint8_t>(v));
}

void PduWriter::U32(uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  bytes_.insert(bytes_.end(), b, b + 4);
}

void PduWriter::CString(std::string_view text) {
  // A text never carries its own NUL into the PDU: it would end the field early.
  text = text.substr(0, text.find('\0'));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
}

void PduWriter::Octets(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

void PduWriter::Octets(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

void PduWriter::Tlv(uint16_t tag, std::span<const uint8_t> value) {
  size_t length = std::min<size_t>(value.size(), 0xFFFF);
  U16(tag);
  U16(static_cast<uint16_t>(length));
  Octets(value.first(length));
}

const std::vector<uint8_t>& PduWriter::Finish() {
  StoreU32(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  return bytes_;
}

// ---- Layouts --------------------------------------------------------------------
namespace {

void PackField(PduWriter& w, const std::string& text, const char* kind) {
  if (kind[0] == 'O') {  // Octets: length octet, then the octets (at most 255)
    size_t n = std::min<size_t>(text.size(), 255);
    w.U8(static_cast<uint8_t>(n));
    w.Octets(std::string_view(text).substr(0, n));
  } else {
    w.CString(text);
  }
}
void PackField(PduWriter& w, uint8_t v, const char*) { w.U8(v); }

void UnpackField(PduReader& r, std::string& text, const char* kind) {
  if (kind[0] == 'O') {
    size_t n = r.U8();
    text = r.Octets(n);
  } else {
    text = r.CString();
  }
}
void UnpackField(PduReader& r, uint8_t& v, const char*) { v = r.U8(); }

#define CORVALE_PACK_FIELD(kind, name, max) PackField(w, b.name, #kind);
#define CORVALE_UNPACK_FIELD(kind, name, max) UnpackField(r, b.name, #kind);
#define CORVALE_FIELD_INFO(kind, name, max) FieldInfo{#kind, #name, max},

constexpr FieldInfo kBindFields[] = {CORVALE_BIND_BODY(CORVALE_FIELD_INFO)};
constexpr FieldInfo kSubmitSmFields[] = {CORVALE_SUBMIT_SM_BODY(CORVALE_FIELD_INFO)};
constexpr FieldInfo kDataSmFields[] = {CORVALE_DATA_SM_BODY(CORVALE_FIELD_INFO)};

}  // namespace

std::span<const FieldInfo> BindFields() { return kBindFields; }
std::span<const FieldInfo> SubmitSmFields() { return kSubmitSmFields; }
std::span<const FieldInfo> DataSmFields() { return kDataSmFields; }

void Pack(PduWriter& w, const BindBody& b) { CORVALE_BIND_BODY(CORVALE_PACK_FIELD) }
void Pack(PduWriter& w, const BindRespBody& b) { CORVALE_BIND_RESP_BODY(CORVALE_PACK_FIELD) }
void Pack(PduWriter& w, const SubmitSmBody& b) { CORVALE_SUBMIT_SM_BODY(CORVALE_PACK_FIELD) }
void Pack(PduWriter& w, const DataSmBody& b) { CORVALE_DATA_SM_BODY(CORVALE_PACK_FIELD) }
void Pack(PduWriter& w, const MessageIdRespBody& b) { CORVALE_MESSAGE_ID_RESP_BODY(CORVALE_PACK_FIELD) }
void Unpack(PduReader& r, BindBody& b) { CORVALE_BIND_BODY(CORVALE_UNPACK_FIELD) }
void Unpack(PduReader& r, BindRespBody& b) { CORVALE_BIND_RESP_BODY(CORVALE_UNPACK_FIELD) }
void Unpack(PduReader& r, SubmitSmBody& b) { CORVALE_SUBMIT_SM_BODY(CORVALE_UNPACK_FIELD) }
void Unpack(PduReader& r, DataSmBody& b) { CORVALE_DATA_SM_BODY(CORVALE_UNPACK_FIELD) }
void Unpack(PduReader& r, MessageIdRespBody& b) { CORVALE_MESSAGE_ID_RESP_BODY(CORVALE_UNPACK_FIELD) }

#undef CORVALE_PACK_FIELD
#undef CORVALE_UNPACK_FIELD
#undef CORVALE_FIELD_INFO

std::array<uint8_t, kPduHeaderSize> HeaderOnlyPdu(uint32_t commandId, uint32_t status, uint32_t sequence) {
  std::array<uint8_t, kPduHeaderSize> pdu{};
  StoreU32(pdu.data(), kPduHeaderSize);
  StoreU32(pdu.data() + 4, commandId);
  StoreU32(pdu.data() + 8, status);
  StoreU32(pdu.data() + 12, sequence);
  return pdu;
}

std::vector<uint8_t> MessageIdResponse(uint32_t commandId, uint32_t status, uint32_t sequence,
                                       std::string_view messageId) {
  PduWriter w(commandId, status, sequence);
  w.CString(messageId);
  return w.Finish();
}

}  // namespace corvale
