// Pack and Unpack of every body layout, generated from the tables in pdu.h,
// and the writer they build on. Unpack takes a whole PDU and fails on the
// first field that runs past command_length or over its maximum, and on
// trailing octets that are not well-formed optional parameters.
#include "smpp/pdu.h"

#include <algorithm>
#include <cstdio>

namespace corvale {

// The switch cases come from CORVALE_COMMANDS, one per table row, so a request and its response
// each get their own name; an id that is not in the table falls through to "unknown".
const char* CommandName(uint32_t commandId) {
  switch (commandId) {
#define CORVALE_COMMAND_CASE(name, id, body) \
  case id:                                  \
    return #name;
    CORVALE_COMMANDS(CORVALE_COMMAND_CASE)
#undef CORVALE_COMMAND_CASE
  }
  return "unknown";
}

// Only the three bind requests count; their responses (the same ids with kResponseBit set) and
// outbind do not.
bool IsBindCommand(uint32_t commandId) {
  return commandId == cmd::bind_receiver || commandId == cmd::bind_transmitter ||
         commandId == cmd::bind_transceiver;
}

// Reads a big-endian u32, so the octets 00 00 00 10 give 16.
uint32_t LoadU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The header is copied into a zeroed 16-octet area first, so a span shorter than the header never
// reads past its end; the fields it does not reach stay 0.
PduHeader ReadHeader(std::span<const uint8_t> pdu) {
  uint8_t octets[kPduHeaderSize] = {};
  std::copy_n(pdu.begin(), std::min(pdu.size(), kPduHeaderSize), octets);
  return PduHeader{LoadU32(octets), LoadU32(octets + 4), LoadU32(octets + 8), LoadU32(octets + 12)};
}

// ---- Writer -------------------------------------------------------------------
PduWriter::PduWriter(uint32_t commandId, uint32_t status, uint32_t sequence) {
  // U32(0) reserves the command_length slot, which Finish() overwrites once the body is complete.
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
  // The NUL is always appended, so an empty text still takes one octet.
  bytes_.push_back(0);
}

void PduWriter::Octets(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

void PduWriter::Octets(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

const std::vector<uint8_t>& PduWriter::Finish() {
  // command_length is the whole vector, header included. Finish() can be called again after more
  // writes, and it returns a reference to the writer's own buffer.
  StoreU32(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  return bytes_;
}

namespace {

// a and b are passed as size_t so that they match %zu in every format; a format with one number
// ignores b. Text longer than 159 characters is cut by snprintf.
std::string Describe(const char* format, const char* field, size_t a, size_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, field, a, b);
  return text;
}

// ---- Reading --------------------------------------------------------------------
// Reads the fields of one PDU. The first failure is kept and every later read
// gives a default, so a layout is read straight through and checked once.
class PduReader {
 public:
  // Reading starts after the header, which UnpackStart has already checked; the reader never looks
  // at it.
  explicit PduReader(std::span<const uint8_t> pdu) : data_(pdu), pos_(kPduHeaderSize) {}

  void Fail(uint32_t status, std::string reason) {
    // check_ is true only while the status is ESME_ROK, so only the first failure is stored and
    // later ones are dropped.
    if (check_) check_ = PduCheck{status, std::move(reason)};
  }
  bool ok() const { return static_cast<bool>(check_); }
  // This moves the reason out, so it is meant to be called once, at the end.
  PduCheck Result() { return std::move(check_); }
  // pos_ never passes data_.size(), because every advance is checked against left() first.
  size_t left() const { return data_.size() - pos_; }

  uint8_t U8(const char* field) {
    if (!ok()) return 0;
    if (left() < 1) {
      Fail(ESME_RINVCMDLEN, Describe("%s missing at octet %zu", field, pos_));
      return 0;
    }
    return data_[pos_++];
  }

  uint16_t U16(const char* field) {
    // The high octet is read in a statement of its own so that it comes before the low one; the
    // order of the two operands within a single expression is unspecified.
    uint16_t high = U8(field);
    return static_cast<uint16_t>((high << 8) | U8(field));
  }

  uint32_t U32(const char* field) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | U8(field);
    return v;
  }

  // max counts the NUL.
  std::string CString(const char* field, size_t max, uint32_t tooLong) {
    if (!ok()) return {};
    // Example: with max 16 and 20 octets left, only the first 16 are searched. If none of them is
    // NUL, the text is too long (tooLong, "longer than 15 characters"). With only 10 octets left
    // and no NUL, the field runs past the PDU instead (ESME_RINVCMDLEN).
    size_t reach = std::min(left(), max);
    auto begin = data_.begin() + static_cast<long>(pos_);
    auto nul = std::find(begin, begin + static_cast<long>(reach), 0);
    if (nul == begin + static_cast<long>(reach)) {
      if (reach < max) Fail(ESME_RINVCMDLEN, Describe("%s has no NUL before the end (octet %zu)", field, pos_));
      else Fail(tooLong, Describe("%s longer than %zu characters", field, max - 1));
      return {};
    }
    std::string text(begin, nul);
    // The NUL is consumed as well.
    pos_ += text.size() + 1;
    return text;
  }

  std::string Octets(const char* field, size_t count) {
    if (!ok()) return {};
    if (left() < count) {
      Fail(ESME_RINVCMDLEN, Describe("%s of %zu octets runs past the end (%zu left)", field, count, left()));
      return {};
    }
    std::string bytes(reinterpret_cast<const char*>(data_.data()) + pos_, count);
    pos_ += count;
    return bytes;
  }

  // The optional parameters up to the end. Some SMSCs put a NUL after the
  // short message: when the first two octets read as a tag below 5, the
  // parameters start one octet later.
  void Tlvs(OptionalParameters& out, std::span<const uint16_t> known) {
    if (!ok()) return;
    // Example: the octets 00 02 would read as tag 2, which is below 5, so the 00 is skipped and
    // the parameter is read from the 02.
    if (left() >= 2 && data_[pos_] == 0 && data_[pos_ + 1] < 5) ++pos_;
    while (ok() && left() > 0) {
      // A parameter needs at least 4 octets for its tag and length, so 1 to 3 stray trailing
      // octets fail the stream.
      if (left() < 4) {
        Fail(ESME_RINVOPTPARSTREAM, Describe("%s: %zu octets after the last parameter", "optional part", left()));
        return;
      }
      uint16_t tag = U16("tag");
      uint16_t length = U16("length");
      if (left() < length) {
        Fail(ESME_RINVOPTPARSTREAM,
             Describe("%s claims %zu octets, %zu left", TagName(tag).c_str(), length, left()));
        return;
      }
      // Only tags in the body's kTlvRows are held to their row; any other tag is kept with
      // whatever length it carries, as long as that length fits in the PDU.
      if (std::find(known.begin(), known.end(), tag) != known.end() && !TlvLengthAllowed(tag, length)) {
        Fail(ESME_RINVPARLEN, Describe("%s of %zu octets is outside its row", TagName(tag).c_str(), length));
        return;
      }
      out.items.push_back(Tlv{tag, Octets("value", length)});
    }
  }

  static std::string TagName(uint16_t tag) {
    if (const TlvRow* row = FindTlvRow(tag)) return row->name;
    char text[16];
    // An unlisted tag is shown as four hex digits, for example "tag 1234" for 0x1234.
    std::snprintf(text, sizeof text, "tag %04X", tag);
    return text;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_;
  PduCheck check_;
};

// ---- Field kinds ------------------------------------------------------------------
void UnpackCString(PduReader& r, std::string& v, const char* name, size_t max, uint32_t status) {
  v = r.CString(name, max, status);
}
void UnpackCStringCut(PduReader& r, std::string& v, const char* name, size_t max, uint32_t status) {
  // The text is read with no limit of its own and then cut to max - 1 characters, so a long id is
  // truncated instead of failing the PDU.
  v = r.CString(name, kAnyLength, status);
  if (v.size() > max - 1) v.resize(max - 1);
}
void UnpackInt8(PduReader& r, uint8_t& v, const char* name, size_t, uint32_t) { v = r.U8(name); }
void UnpackOctets(PduReader& r, std::string& v, const char* name, size_t max, uint32_t status) {
  size_t length = r.U8(name);
  // After this failure the following Octets() call returns empty, because the reader is no longer
  // ok.
  if (r.ok() && length > max) r.Fail(status, Describe("%s of %zu octets, at most %zu", name, length, max));
  v = r.Octets(name, length);
}
void UnpackDestAddresses(PduReader& r, std::vector<DestAddress>& v, const char* name, size_t max, uint32_t status) {
  size_t count = r.U8("number_of_dests");
  if (r.ok() && count > max) r.Fail(status, Describe("%s: %zu destinations", name, count));
  // The loop stops at the first failure, so a count that is over the limit reads no entries.
  for (size_t i = 0; i < count && r.ok(); ++i) {
    DestAddress d;
    d.dest_flag = r.U8("dest_flag");
    if (d.dest_flag == 1) {
      d.dest_addr_ton = r.U8("dest_addr_ton");
      d.dest_addr_npi = r.U8("dest_addr_npi");
      d.destination_addr = r.CString("destination_addr", 21, ESME_RINVDSTADR);
    } else if (d.dest_flag == 2) {
      d.dl_name = r.CString("dl_name", 21, ESME_RINVDLNAME);
    } else if (r.ok()) {
      r.Fail(ESME_RINVDESTFLAG, Describe("%s: dest_flag %zu", name, d.dest_flag));
    }
    // The entry is appended even with a bad flag; the failed check is what tells the caller to
    // ignore the body.
    v.push_back(std::move(d));
  }
}
void UnpackUnsuccessSmes(PduReader& r, std::vector<UnsuccessSme>& v, const char* name, size_t max,
                         uint32_t status) {
  size_t count = r.U8("no_unsuccess");
  if (r.ok() && count > max) r.Fail(status, Describe("%s: %zu entries", name, count));
  for (size_t i = 0; i < count && r.ok(); ++i) {
    UnsuccessSme u;
    u.dest_addr_ton = r.U8("dest_addr_ton");
    u.dest_addr_npi = r.U8("dest_addr_npi");
    u.destination_addr = r.CString("destination_addr", 21, ESME_RINVDSTADR);
    u.error_status_code = r.U32("error_status_code");
    v.push_back(std::move(u));
  }
}

// Pack: false with `check` set when the value does not fit its field.
bool Refuse(PduCheck& check, uint32_t status, std::string reason) {
  check = PduCheck{status, std::move(reason)};
  return false;
}

bool FitsCString(std::string_view text, const char* name, size_t max, uint32_t status, PduCheck& check) {
  // Only the part before the first NUL is measured, the same part CString() writes. Example: with
  // max 21, a 20-character text fits (21 octets with its NUL), and 21 characters are refused.
  text = text.substr(0, text.find('\0'));
  if (text.size() + 1 <= max) return true;
  return Refuse(check, status, Describe("%s longer than %zu characters", name, max - 1));
}

bool PackCString(PduWriter& w, const std::string& v, const char* name, size_t max, uint32_t status,
                 PduCheck& check) {
  if (!FitsCString(v, name, max, status, check)) return false;
  w.CString(v);
  return true;
}
bool PackCStringCut(PduWriter& w, const std::string& v, const char*, size_t max, uint32_t, PduCheck&) {
  std::string_view text(v);
  // Example: with kMessageIdMax 152, a 200-character id is written as 151 characters and a NUL.
  // When there is no NUL, find returns npos, so min picks max - 1.
  w.CString(text.substr(0, std::min(text.find('\0'), max - 1)));
  return true;
}
bool PackInt8(PduWriter& w, uint8_t v, const char*, size_t, uint32_t, PduCheck&) {
  w.U8(v);
  return true;
}
bool PackOctets(PduWriter& w, const std::string& v, const char* name, size_t max, uint32_t status, PduCheck& check) {
  // Every Octets maximum in the tables is at most 255, so the length fits the single octet written
  // below.
  if (v.size() > max) return Refuse(check, status, Describe("%s of %zu octets, at most %zu", name, v.size(), max));
  w.U8(static_cast<uint8_t>(v.size()));
  w.Octets(v);
  return true;
}
bool PackDestAddresses(PduWriter& w, const std::vector<DestAddress>& v, const char* name, size_t max,
                       uint32_t status, PduCheck& check) {
  if (v.size() > max) return Refuse(check, status, Describe("%s: %zu destinations", name, v.size()));
  w.U8(static_cast<uint8_t>(v.size()));
  for (const DestAddress& d : v) {
    w.U8(d.dest_flag);
    if (d.dest_flag == 1) {
      // Both the address and the name are checked before they are written. The flag octet has
      // already been written, though, so a refusal leaves a partial body in the writer.
      if (!FitsCString(d.destination_addr, "destination_addr", 21, ESME_RINVDSTADR, check)) return false;
      w.U8(d.dest_addr_ton);
      w.U8(d.dest_addr_npi);
      w.CString(d.destination_addr);
    } else if (d.dest_flag == 2) {
      if (!FitsCString(d.dl_name, "dl_name", 21, ESME_RINVDLNAME, check)) return false;
      w.CString(d.dl_name);
    } else {
      return Refuse(check, ESME_RINVDESTFLAG, Describe("%s: dest_flag %zu", name, d.dest_flag));
    }
  }
  return true;
}
bool PackUnsuccessSmes(PduWriter& w, const std::vector<UnsuccessSme>& v, const char* name, size_t max,
                       uint32_t status, PduCheck& check) {
  if (v.size() > max) return Refuse(check, status, Describe("%s: %zu entries", name, v.size()));
  w.U8(static_cast<uint8_t>(v.size()));
  for (const UnsuccessSme& u : v) {
    if (!FitsCString(u.destination_addr, "destination_addr", 21, ESME_RINVDSTADR, check)) return false;
    w.U8(u.dest_addr_ton);
    w.U8(u.dest_addr_npi);
    w.CString(u.destination_addr);
    w.U32(u.error_status_code);
  }
  return true;
}

bool PackTlvs(PduWriter& w, const OptionalParameters& tlvs, std::span<const uint16_t> known, PduCheck& check) {
  for (const Tlv& t : tlvs.items) {
    bool held = std::find(known.begin(), known.end(), t.tag) != known.end();
    // 0xFFFF is the most the u16 length field can hold. Tags outside kTlvRows are bounded by that
    // limit only.
    if (t.value.size() > 0xFFFF || (held && !TlvLengthAllowed(t.tag, t.value.size()))) {
      return Refuse(check, ESME_RINVPARLEN,
                    Describe("%s of %zu octets is outside its row", PduReader::TagName(t.tag).c_str(), t.value.size()));
    }
    w.U16(t.tag);
    w.U16(static_cast<uint16_t>(t.value.size()));
    w.Octets(t.value);
  }
  return true;
}

PduCheck UnpackStart(std::span<const uint8_t> pdu) {
  if (pdu.size() < kPduHeaderSize) {
    return PduCheck{ESME_RINVCMDLEN, Describe("%s of %zu octets is shorter than its header", "PDU", pdu.size())};
  }
  const uint32_t length = LoadU32(pdu.data());
  // command_length must equal the span exactly. For example, a 20-octet span that declares 24
  // fails here before any field is read.
  if (length != pdu.size()) {
    return PduCheck{ESME_RINVCMDLEN, Describe("%s: command_length %zu for %zu octets", "PDU", length, pdu.size())};
  }
  return {};
}

}  // namespace

#define CORVALE_PACK_FIELD(kind, name, max, status) \
  if (!Pack##kind(w, b.name, #name, max, status, check)) return check;
#define CORVALE_UNPACK_FIELD(kind, name, max, status) Unpack##kind(r, b.name, #name, max, status);
#define CORVALE_DEFINE_PACK(Body, FIELDS)                                             \
  PduCheck Pack(PduWriter& w, const Body& b) {                                        \
    PduCheck check;                                                                   \
    FIELDS(CORVALE_PACK_FIELD)                                                        \
    PackTlvs(w, b.tlvs, Body::kTlvRows, check);                                       \
    return check;                                                                     \
  }                                                                                   \
  PduCheck Unpack(std::span<const uint8_t> pdu, Body& b) {                            \
    b = Body{};                                                                       \
    if (PduCheck start = UnpackStart(pdu); !start) return start;                      \
    /* A response may leave its body out altogether. */                               \
    if (pdu.size() == kPduHeaderSize && IsResponse(LoadU32(pdu.data() + 4))) return {}; \
    PduReader r(pdu);                                                                 \
    FIELDS(CORVALE_UNPACK_FIELD)                                                      \
    r.Tlvs(b.tlvs, Body::kTlvRows);                                                   \
    return r.Result();                                                                \
  }
// One Pack and one Unpack are defined for each row of CORVALE_BODY_LAYOUTS. Because Unpack resets
// b first, a failed read leaves the fields read before the failure plus defaults for the rest, and
// a header-only response gives every field its default.
CORVALE_BODY_LAYOUTS(CORVALE_DEFINE_PACK)
#undef CORVALE_DEFINE_PACK
#undef CORVALE_PACK_FIELD
#undef CORVALE_UNPACK_FIELD

std::array<uint8_t, kPduHeaderSize> HeaderOnlyPdu(uint32_t commandId, uint32_t status, uint32_t sequence) {
  std::array<uint8_t, kPduHeaderSize> pdu{};
  // command_length is always 16, since the PDU has no body.
  StoreU32(pdu.data(), kPduHeaderSize);
  StoreU32(pdu.data() + 4, commandId);
  StoreU32(pdu.data() + 8, status);
  StoreU32(pdu.data() + 12, sequence);
  return pdu;
}

std::vector<uint8_t> MessageIdResponse(uint32_t commandId, uint32_t status, uint32_t sequence,
                                       std::string_view messageId) {
  PduWriter w(commandId, status, sequence);
  MessageIdRespBody body;
  body.message_id = messageId;
  // MessageIdRespBody has no tlvs and no kTlvRows, so PackTlvs writes nothing. A 151-character id
  // gives a PDU of 16 + 152 = 168 octets.
  Pack(w, body);  // the id is cut to fit; nothing else can refuse
  return w.Finish();
}

}  // namespace corvale
