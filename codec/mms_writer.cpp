// MMS PDU writer (see mms_writer.h).
#include "codec/mms_writer.h"

#include "codec/mms_fields.h"
#include "codec/wsp_numbers.h"

namespace mms {

namespace {
constexpr uint8_t kQuotedString = 0x22;
}  // namespace

void AppendTextString(std::string_view text, std::vector<uint8_t>& out) {
  // Only the text before the first NUL is written, because the NUL appended below is what ends the
  // value.
  text = text.substr(0, text.find('\0'));
  // A leading octet of 0x80 or above needs the quote in front of it, or it would read as an
  // encoded form rather than text. An empty text becomes the NUL alone.
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(kQuote);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void AppendQuotedString(std::string_view text, std::vector<uint8_t>& out) {
  text = text.substr(0, text.find('\0'));
  out.push_back(kQuotedString);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void AppendWithLength(std::span<const uint8_t> value, std::vector<uint8_t>& out) {
  EncodeValueLength(static_cast<uint32_t>(value.size()), out);
  out.insert(out.end(), value.begin(), value.end());
}

void AppendEncodedString(uint32_t mibEnum, std::string_view text, std::vector<uint8_t>& out) {
  // A mibEnum of 0 writes the bare Text-string with no value length.
  if (mibEnum == 0) {
    AppendTextString(text, out);
    return;
  }
  // The charset, text and NUL are built in a scratch vector first, so that their total size is
  // known for the value length written in front of them.
  std::vector<uint8_t> value;
  EncodeIntegerValue(mibEnum, value);
  AppendTextString(text, value);
  AppendWithLength(value, out);
}

bool PDUWriter::Put(std::span<const uint8_t> octets) {
  // The subtraction cannot wrap, because bytes_ only grows here and only by what fits under
  // limit_. Once fits_ is false, even a small field is refused, so Bytes() stays a run of whole
  // fields that ends at the first failure.
  if (!fits_ || octets.size() > limit_ - bytes_.size()) {
    fits_ = false;
    return false;
  }
  bytes_.insert(bytes_.end(), octets.begin(), octets.end());
  return true;
}

bool PDUWriter::Octets(std::span<const uint8_t> octets) { return Put(octets); }

bool PDUWriter::Token(uint8_t code, uint8_t value) {
  const uint8_t field[] = {code, value};
  return Put(field);
}

bool PDUWriter::Field(uint8_t code, std::span<const uint8_t> value) {
  // Code and value are joined into one vector so that Put writes both or neither.
  std::vector<uint8_t> field{code};
  field.insert(field.end(), value.begin(), value.end());
  return Put(field);
}

bool PDUWriter::Text(uint8_t code, std::string_view text) {
  std::vector<uint8_t> value;
  AppendTextString(text, value);
  return Field(code, value);
}

bool PDUWriter::EncodedString(uint8_t code, uint32_t mibEnum, std::string_view text) {
  std::vector<uint8_t> value;
  AppendEncodedString(mibEnum, text, value);
  return Field(code, value);
}

bool PDUWriter::LongInteger(uint8_t code, uint32_t value) {
  std::vector<uint8_t> v;
  EncodeLongInteger(value, v);
  return Field(code, v);
}

bool PDUWriter::IntegerValue(uint8_t code, uint32_t value) {
  std::vector<uint8_t> v;
  EncodeIntegerValue(value, v);
  return Field(code, v);
}

bool PDUWriter::Time(uint8_t code, bool absolute, uint32_t value) {
  // The absolute or relative token goes inside the inner vector, so the value length covers it. An
  // absolute date is a Long-integer and relative seconds an Integer-value.
  std::vector<uint8_t> inner{absolute ? kAbsoluteTime : kRelativeTime};
  if (absolute) {
    EncodeLongInteger(value, inner);
  } else {
    EncodeIntegerValue(value, inner);
  }
  std::vector<uint8_t> v;
  AppendWithLength(inner, v);
  return Field(code, v);
}

bool PDUWriter::From(bool insertAddress, uint32_t mibEnum, std::string_view address) {
  std::vector<uint8_t> inner{insertAddress ? kInsertAddress : kAddressPresent};
  // With insertAddress the inner value is the token alone, so its value length is 1.
  if (!insertAddress) AppendEncodedString(mibEnum, address, inner);
  std::vector<uint8_t> v;
  AppendWithLength(inner, v);
  return Field(kMMSFrom, v);
}

void AppendContentType(std::string_view media, std::span<const uint8_t> parameters, std::vector<uint8_t>& out) {
  std::vector<uint8_t> value;
  const uint8_t code = GetWSPContentTypeCode(media);
  // A code below 0x80 is written as one octet with its high bit set. Any other result means the
  // media is written as a Text-string.
  if (code < 0x80) {
    value.push_back(static_cast<uint8_t>(code | 0x80));
  } else {
    AppendTextString(media, value);
  }
  // Without parameters the media value stands bare. With parameters, one value length covers the
  // media and the parameters together.
  if (parameters.empty()) {
    out.insert(out.end(), value.begin(), value.end());
    return;
  }
  value.insert(value.end(), parameters.begin(), parameters.end());
  AppendWithLength(value, out);
}

void AppendMultipart(std::span<const MultipartEntry> entries, std::vector<uint8_t>& out) {
  // Each entry's data is a span and is copied here, so its buffer only has to live until this call
  // returns.
  EncodeUintvar(static_cast<uint32_t>(entries.size()), out);
  for (const MultipartEntry& e : entries) {
    EncodeUintvar(static_cast<uint32_t>(e.headers.size()), out);
    EncodeUintvar(static_cast<uint32_t>(e.data.size()), out);
    out.insert(out.end(), e.headers.begin(), e.headers.end());
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
}

}  // namespace mms
