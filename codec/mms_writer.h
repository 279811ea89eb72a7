// Writing MMS PDUs: header fields by value form into a growing buffer with a
// limit, and the WSP multipart body of their parts. The value parts are used
// by the message model, the header text reader, the m-notification-ind and
// Orbell; PDUWriter, AppendContentType and AppendMultipart have no caller left
// (the gateway's small PDUs are written through the model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

namespace mms {

// Value parts, appended to out.
// Text-string: a text whose first octet is 0x80 or above gets the quote 0x7F; a NUL ends it.
void AppendTextString(std::string_view text, std::vector<uint8_t>& out);
// Quoted-string (Content-ID): 0x22, the text and its NUL.
void AppendQuotedString(std::string_view text, std::vector<uint8_t>& out);
// Encoded-string-value: the plain text when mibEnum is 0, else a value
// length, the character set as an Integer-value, the text and its NUL.
void AppendEncodedString(uint32_t mibEnum, std::string_view text, std::vector<uint8_t>& out);
// Value-length and the value.
void AppendWithLength(std::span<const uint8_t> value, std::vector<uint8_t>& out);

// A PDU being built: every call writes its whole field or nothing. Once a
// field did not fit within the limit, Fits() is false for good, so a caller
// checks once at the end.
class PDUWriter {
 public:
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();
  explicit PDUWriter(size_t limit = kNoLimit) : limit_(limit) {}

  // Octets as they stand (a field copied whole, a body).
  bool Octets(std::span<const uint8_t> octets);
  // code and a one-octet value (a token, the message type, a version).
  bool Token(uint8_t code, uint8_t value);
  bool Text(uint8_t code, std::string_view text);
  bool EncodedString(uint8_t code, uint32_t mibEnum, std::string_view text);
  bool LongInteger(uint8_t code, uint32_t value);
  bool IntegerValue(uint8_t code, uint32_t value);
  // Delivery-Time, Expiry, Reply-Charging-Deadline: absolute date (0x80) or
  // relative seconds (0x81) behind a value length.
  bool Time(uint8_t code, bool absolute, uint32_t value);
  // From: the address (0x80 and an Encoded-string-value), or the
  // Insert-address-token (0x81) when insertAddress is set.
  bool From(bool insertAddress, uint32_t mibEnum, std::string_view address);
  // code and an already encoded value (value-length forms built by the caller).
  bool Field(uint8_t code, std::span<const uint8_t> value);

  bool Fits() const { return fits_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  bool Put(std::span<const uint8_t> octets);
  size_t limit_;
  bool fits_ = true;
  std::vector<uint8_t> bytes_;
};

// A Content-type-value: the media as its well-known code when it has one,
// else as text, alone when there are no parameters, else behind a value
// length with the parameters (already encoded) after it.
void AppendContentType(std::string_view media, std::span<const uint8_t> parameters, std::vector<uint8_t>& out);

// A WSP multipart body: the entry count, then per entry its header length,
// data length, headers (the content type first) and data.
struct MultipartEntry {
  std::vector<uint8_t> headers;
  std::span<const uint8_t> data;
};
void AppendMultipart(std::span<const MultipartEntry> entries, std::vector<uint8_t>& out);

}  // namespace mms
