// Reading the value forms of WSP and MMS headers (short values, texts,
// length-prefixed values and what is inside them) and writing them as text:
// charset-tagged texts as encoded words, values kept on one line.
// Used by the MMS header dump and the inbound MMS unpacking.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// One value as it stands in a header block.
struct WSPValue {
  enum class Kind { Short, Text, Length };
  Kind kind = Kind::Short;
  uint8_t octet = 0;              // Short: the octet (0x80 and above)
  std::string_view text;          // Text: without its NUL and without a leading quote octet 0x7F
  std::span<const uint8_t> body;  // Length: the octets the length covers
  bool quotedLength = false;      // Length: given as 1F and a uintvar (so no Long-integer)
  const uint8_t* next = nullptr;  // behind the value
};

// The value at cursor; nothing when there is none before end or when it
// reaches beyond end (a text without its NUL, a length past the end, also a
// length above 32 bits).
std::optional<WSPValue> ReadWSPValue(const uint8_t* cursor, const uint8_t* end);

// One header field: a code octet (0x80 and above) and its value, a text name
// and its value, or a length where a name belongs (skipped with the value
// behind it). Nothing when it reaches beyond end.
struct WSPField {
  enum class Kind { Code, Named, Skipped };
  Kind kind = Kind::Skipped;
  uint8_t code = 0;       // Code
  std::string_view name;  // Named
  WSPValue value;         // Code and Named
  const uint8_t* next = nullptr;
};
std::optional<WSPField> ReadWSPField(const uint8_t* cursor, const uint8_t* end);

// Long-integer (a short length of 1-8 octets); Integer-value (a short value or
// a Long-integer). Nothing for other forms or longer integers.
std::optional<uint64_t> LongIntegerOf(const WSPValue& value);
std::optional<uint64_t> IntegerValueOf(const WSPValue& value);

// A text with its character set: "Value-length Char-set Text-string" or a
// plain text (mibEnum 0 then).
struct TaggedText {
  bool tagged = false;
  uint32_t mibEnum = 0;
  std::string_view text;
};
// The text of value (a plain text, or a length-prefixed charset-tagged one);
// nothing for other forms.
std::optional<TaggedText> TaggedTextOf(const WSPValue& value);
// A Content-type-value: the media's name (a well-known code, also as a
// Long-integer, by its name, "application/unknown" when unassigned; a text as
// it stands; empty when a length-prefixed value holds none) and, in the
// general form, the parameters behind the media. Nothing when the value
// reaches beyond end.
struct WSPContentType {
  std::string media;
  std::span<const uint8_t> parameters;
  const uint8_t* next = nullptr;  // behind the whole value
};
std::optional<WSPContentType> ReadWSPContentType(const uint8_t* cursor, const uint8_t* end);
// The media name of a value read as above (the short and text forms, or a Long-integer code).
std::string WSPContentTypeName(const WSPValue& media);

// The text at cursor inside a length-prefixed value (up to its NUL or the end).
std::string_view TextUpTo(const uint8_t* cursor, const uint8_t* end);

// Appends text with every control character (below 0x20, and 0x7F) written
// as a blank: one value is one line of the header file, whatever the PDU holds.
void AppendOneLine(std::string& out, std::string_view text);
std::string OneLine(std::string_view text);
// "=?<charset>?Q?<first 99 characters, quoted-printable>?=".
std::string EncodedWord(uint32_t mibEnum, std::string_view text);
