// The in-memory model of a multimedia message: its header fields in order
// (well-known ones by code, application headers by name, each value kept as
// it stood so that what is decoded encodes to the same octets), its content
// type with parameters, and its parts or body. Decoded from and encoded to
// the PDU of the MMS encapsulation here; written as and read from the header
// text in codec/mms_header_text.h. Used by the gateway's dump, compiler,
// notifications and inbound unpacking, and by the centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/wsp_tables.h"

namespace mms {

// One WSP value, kept as it stood.
struct Value {
  enum class Kind : uint8_t {
    Short,   // one octet of 0x80 or above
    Text,    // a text up to its NUL
    Length,  // a value length and the octets it counts
    Raw,     // octets as they stand (the Q parameter's uintvar)
  };
  Kind kind = Kind::Short;
  uint8_t octet = 0;            // Short
  bool quoted = false;          // Text: behind the quote 0x7F; Length: given as 1F and a uintvar
  std::string text;             // Text, without quote and NUL
  std::vector<uint8_t> octets;  // Length, Raw

  static Value Short(uint8_t octet);
  static Value OfText(std::string_view text);  // quoted when it begins at 0x80 or above
  static Value Block(std::vector<uint8_t> octets);
  bool operator==(const Value&) const = default;
};

// A header field: a code (0x80 and above) and its value, or an application
// header (a text name and its value). A length where a name belongs is kept
// as it stood (key of kind Length) and never written as text.
struct Header {
  Value key;
  Value value;

  static Header Field(uint8_t code, Value value);
  static Header Named(std::string_view name, Value value);
  bool IsField() const { return key.kind == Value::Kind::Short; }
  uint8_t code() const { return IsField() ? key.octet : 0; }
  std::string_view name() const { return key.kind == Value::Kind::Text ? std::string_view(key.text) : std::string_view(); }
  bool operator==(const Header&) const = default;
};

// A content-type parameter: a well-known one by its octet, or a text name.
struct Parameter {
  uint8_t code = 0;  // 0: named
  std::string name;  // named
  Value value;       // Q: Raw, its uintvar
  bool operator==(const Parameter&) const = default;
};

// A Content-type-value: the media (a short code, a text, or a Long-integer
// code in a Length), alone or in the general form with its parameters.
struct ContentType {
  Value media;
  bool general = false;           // behind a value length
  bool quotedLength = false;      // that length given as 1F and a uintvar
  std::vector<Parameter> parameters;
  std::vector<uint8_t> rest;      // parameters past one that cannot be walked, as they stand

  // The media's name ("application/unknown" for an unassigned code).
  // lastNamed: the highest well-known code named (the centre names more).
  std::string Media(uint8_t lastNamed = kLastDecodedContentType) const;
  const Parameter* Find(uint8_t code) const;
  // The text of a text-valued parameter, nothing when absent or of another form.
  std::optional<std::string_view> TextOf(uint8_t code) const;
  // The name of the charset parameter's MIBenum, nothing when absent or unknown.
  std::optional<std::string_view> Charset() const;
  // A media by name: its well-known code when it has one, else the text.
  static ContentType Of(std::string_view media);
  bool operator==(const ContentType&) const = default;
};

struct MmsPart {
  ContentType contentType;      // media of kind Raw and empty when the headers hold none that can be read
  std::vector<Header> headers;  // after the content type, in order
  std::vector<uint8_t> rest;    // header octets past one that cannot be walked, as they stand
  std::vector<uint8_t> data;

  // Content-Location (0x8E) and Content-ID (0xC0) when they are texts.
  std::optional<std::string_view> ContentLocation() const;
  std::optional<std::string_view> ContentId() const;
  bool operator==(const MmsPart&) const = default;
};

struct MmsMessage {
  std::vector<Header> headers;              // in order, Content-Type not among them
  std::optional<ContentType> contentType;   // the last field when present
  bool multipart = false;                   // the body was read as (and is written as) parts
  std::vector<MmsPart> parts;               // multipart
  std::vector<uint8_t> body;                // otherwise: what follows Content-Type

  // The first field of that code, nullptr when none.
  const Header* Find(uint8_t code) const;
  Header* Find(uint8_t code);
  // The Message-Type octet, 0 when absent or not a short value.
  uint8_t MessageType() const;
  // The first field's text when it is a plain text.
  std::optional<std::string_view> TextOf(uint8_t code) const;
  // Sets the first field of that code (in place), or adds it at the end.
  void Set(uint8_t code, Value value);
  // Adds a field at the end, even when one of that code is there already.
  void Add(uint8_t code, Value value);
  void Remove(uint8_t code);
  bool operator==(const MmsMessage&) const = default;
};

// What can stop a decode. Every length and count is checked against what is
// left of the PDU and against the limits below; the octets are never read
// past the end given.
enum class DecodeError : uint8_t {
  None,
  Cut,       // a value, a length or a part reaches past the end
  TooLong,   // a field's value is longer than its row allows (left out; the rest is read)
  TooMany,   // more fields, parameters or parts than allowed
  NoParts,   // a multipart body whose entry count cannot be read
};
std::string_view DecodeErrorText(DecodeError error);

inline constexpr size_t kMaxHeaders = 1024;     // fields of a message or of one part
inline constexpr size_t kMaxParameters = 64;    // of one content type
inline constexpr size_t kMaxParts = 1000;       // entries of a multipart, counted or found

struct Decoded {
  MmsMessage message;  // all that came before an error (around a field too long)
  DecodeError error = DecodeError::None;
  size_t at = 0;       // the offset of the first fault, else the end
  // The offset behind the Content-Type field (the body's first octet) once
  // the walk passed one, a field too long included; nothing otherwise. A
  // writer that edits the header keeps the body's octets as they stood.
  std::optional<size_t> bodyAt;
  // DecodeViewingPartData only: each part's data, in the PDU.
  std::vector<std::span<const uint8_t>> partData;
  bool ok() const { return error == DecodeError::None; }
};

// A PDU into the model. The header walk ends after Content-Type; a body whose
// content type is a multipart (application/vnd.wap.multipart.* and
// multipart/*) becomes parts, any other is kept as octets.
// headersOnly stops after Content-Type (the body left out, not looked at).
[[nodiscard]] Decoded Decode(std::span<const uint8_t> pdu, bool headersOnly = false);
// The same, but the parts' data are not copied (each part's data is empty):
// partData holds them in the PDU, which must outlive their use. For readers
// of large messages that only look at the octets.
[[nodiscard]] Decoded DecodeViewingPartData(std::span<const uint8_t> pdu);
// The model into a PDU: for a decoded message, the octets it came from
// (lengths and counts written in their shortest form).
std::vector<uint8_t> Encode(const MmsMessage& message);

// The octets of one value, one field, one content type, one part's headers.
void AppendValue(const Value& value, std::vector<uint8_t>& out);
void AppendHeader(const Header& header, std::vector<uint8_t>& out);
void AppendContentTypeValue(const ContentType& type, std::vector<uint8_t>& out);
// The multipart body: the entry count and each part.
void AppendParts(std::span<const MmsPart> parts, std::vector<uint8_t>& out);

// The value at cursor as the model keeps it (nothing when it reaches past end),
// and the content type value at cursor.
std::optional<Value> ReadValue(const uint8_t*& cursor, const uint8_t* end);
std::optional<ContentType> ReadContentType(const uint8_t*& cursor, const uint8_t* end);

// Long-integer and Integer-value of a kept value.
std::optional<uint64_t> LongIntegerOf(const Value& value);
std::optional<uint64_t> IntegerValueOf(const Value& value);
// A plain text, or a charset-tagged one (mibEnum 0 for plain).
struct EncodedText {
  uint32_t mibEnum = 0;
  std::string text;
};
std::optional<EncodedText> EncodedTextOf(const Value& value);
// Encoded-string-value: the plain text when mibEnum is 0, else charset-tagged.
Value EncodedStringValue(uint32_t mibEnum, std::string_view text);
Value LongIntegerValue(uint64_t n);
Value IntegerValue(uint64_t n);
// From: the address present (an Encoded-string-value), or the insert-address token.
Value FromValue(uint32_t mibEnum, std::string_view address);
Value InsertAddressValue();
// Delivery-Time, Expiry, Reply-Charging-Deadline: a date (absolute) or seconds from now.
Value TimeValue(bool absolute, uint64_t value);

}  // namespace mms
