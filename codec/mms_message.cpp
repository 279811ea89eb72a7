// The message model's decoder and encoder (see mms_message.h).
#include "codec/mms_message.h"

#include <algorithm>
#include <limits>

#include "codec/mms_fields.h"
#include "codec/mms_writer.h"
#include "codec/wsp_numbers.h"

namespace mms {

namespace {

constexpr size_t kMaxLongInteger = 8;

// For a short media the high bit is stripped and the code is checked against the three multipart
// ranges and the related code. A text or Long-integer media is turned into its name, and that name
// is tested for the two multipart prefixes.
bool IsMultipart(const ContentType& type) {
  if (type.media.kind == Value::Kind::Short) {
    const uint8_t code = type.media.octet & 0x7F;
    return (code >= kWSPTypeMultipartAny && code <= kWSPTypeMultipartAlternative) ||
           (code >= kWSPTypeAppWapMultipartAny && code <= kWSPTypeAppWapMultipartAlternative) ||
           code == kWSPTypeAppWapMultipartRelated;
  }
  const std::string media = type.Media();
  auto startsNoCase = [&](std::string_view prefix) {
    return media.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), media.begin(), [](char a, char b) {
             // Only A to Z are folded, by adding 32, so the prefixes match in any ASCII case.
             return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
           });
  };
  return startsNoCase("multipart/") || startsNoCase("application/vnd.wap.multipart.");
}

// A well-known field longer than its row allows.
bool TooLong(const Header& h, size_t octets) {
  // Application headers and length keys have no row, so they are never too long.
  if (!h.IsField()) return false;
  const Field* row = FindField(h.code());
  // octets counts the whole field, key octet included, so one is taken off before the row's limit
  // is applied. A key octet and 10 value octets give 11 - 1 = 10, which is refused only when most
  // is below 10.
  return row != nullptr && octets - 1 > row->most;
}

// cursor moves through the PDU as fields and parts are read. error and errorAt keep only the first
// fault, and bodyAt is set once the message's Content-Type has been passed.
struct Walk {
  const uint8_t* cursor;
  const uint8_t* end;
  DecodeError error = DecodeError::None;
  const uint8_t* errorAt = nullptr;
  const uint8_t* bodyAt = nullptr;
  // The walk ends here.
  bool Fail(DecodeError e) {
    // Notes the fault and returns false, so a caller can end its walk with one return statement.
    Note(e);
    return false;
  }
  // The first fault is the one reported.
  void Note(DecodeError e) {
    // A later fault leaves the first one's kind and place in place.
    if (error != DecodeError::None) return;
    error = e;
    errorAt = cursor;
  }
};

// The fields from cursor: a message's up to its Content-Type (into type), a part's to the end.
bool ReadHeaders(Walk& w, std::vector<Header>& out, std::optional<ContentType>* type) {
  while (w.cursor < w.end) {
    // Only the message's walk (type given) takes this octet as the end of its headers; in a part's
    // headers the same octet is an ordinary WSP field.
    if (type != nullptr && *w.cursor == kMMSContentType) {
      const uint8_t* at = w.cursor + 1;
      auto t = ReadContentType(at, w.end);
      if (!t) return w.Fail(DecodeError::Cut);
      // at - cursor includes the code octet, hence the 1 taken off. A type too long is dropped:
      // Decode then sees no content type and stops, though the walk still ends here.
      if (static_cast<size_t>(at - w.cursor) - 1 > FindField(kMMSContentType)->most) {
        w.Note(DecodeError::TooLong);
      } else {
        *type = std::move(*t);
      }
      w.cursor = at;
      // bodyAt is set even when the type was too long, so the body's offset stays known to a
      // writer.
      w.bodyAt = at;
      return true;
    }
    // Checked before each field, so at most kMaxHeaders fields are kept. Fields dropped as too
    // long are not counted.
    if (out.size() >= kMaxHeaders) return w.Fail(DecodeError::TooMany);
    const uint8_t* start = w.cursor;
    const uint8_t* at = w.cursor;
    // The key may be a short code, a text name or a length, and each is kept as it stood.
    auto key = ReadValue(at, w.end);
    if (!key) return w.Fail(DecodeError::Cut);
    auto value = ReadValue(at, w.end);
    if (!value) return w.Fail(DecodeError::Cut);
    Header h{std::move(*key), std::move(*value)};
    // Part headers are WSP fields, whose codes mean other things than the
    // message's. A field longer than its row allows is left out, and the walk
    // goes on behind it: its extent is known.
    if (type != nullptr && TooLong(h, static_cast<size_t>(at - start))) {
      w.Note(DecodeError::TooLong);
    } else {
      out.push_back(std::move(h));
    }
    // The cursor passes the field whether it was kept or dropped.
    w.cursor = at;
  }
  // Reached when the octets run out. For a message this means there was no Content-Type; for a
  // part it is the end of its headers.
  return true;
}

// views: when given, each part's data stays in the PDU and its place is noted there.
bool ReadParts(Walk& w, std::vector<MmsPart>& parts, std::vector<std::span<const uint8_t>>* views) {
  // The count must be readable and within kMaxParts, but the loop below does not use it.
  const auto count = DecodeUintvarWide(w.cursor, w.end);
  if (!count) return w.Fail(DecodeError::NoParts);
  if (*count > kMaxParts) return w.Fail(DecodeError::TooMany);
  // The parts are read to the end, whatever the count says: phones and
  // centres differ in what they count.
  while (w.cursor < w.end) {
    // At most kMaxParts parts are read; the next one found fails the walk.
    if (parts.size() >= kMaxParts) return w.Fail(DecodeError::TooMany);
    const uint8_t* at = w.cursor;
    const auto headersLength = DecodeUintvarWide(at, w.end);
    const auto dataLength = DecodeUintvarWide(at, w.end);
    if (!headersLength || !dataLength) return w.Fail(DecodeError::Cut);
    const auto left = static_cast<uint64_t>(w.end - at);
    // Both lengths are compared with what is left, and the data against what remains after the
    // headers, so no sum can overflow. With 100 left, headers 40 and data 61, 61 > 60 fails with
    // Cut.
    if (*headersLength > left || *dataLength > left - *headersLength) return w.Fail(DecodeError::Cut);
    const uint8_t* headersEnd = at + *headersLength;
    MmsPart part;
    // A copy of at, so a failed read leaves at on the headers' first octet for rest.
    const uint8_t* typeAt = at;
    // A part's headers that cannot be walked are kept as they stand: the
    // part's own lengths were right, and its data is still the data.
    if (auto type = ReadContentType(typeAt, headersEnd)) {
      part.contentType = std::move(*type);
      Walk inner{typeAt, headersEnd};
      // A failing ReadHeaders leaves its cursor where the bad field starts. The fields before it
      // are kept in headers, and rest takes the octets from that field to the end of the headers.
      if (!ReadHeaders(inner, part.headers, nullptr)) part.rest.assign(inner.cursor, headersEnd);
    } else {
      // An empty Raw media writes no octets, and rest holds all the header octets, so encoding
      // gives them back unchanged.
      part.contentType.media.kind = Value::Kind::Raw;
      part.rest.assign(at, headersEnd);
    }
    // The spans point into the PDU, and part.data stays empty.
    if (views != nullptr) views->emplace_back(headersEnd, static_cast<size_t>(*dataLength));
    else part.data.assign(headersEnd, headersEnd + *dataLength);
    parts.push_back(std::move(part));
    // The next part begins right after this part's data.
    w.cursor = headersEnd + *dataLength;
  }
  return true;
}

void AppendUintvarTo(uint64_t n, std::vector<uint8_t>& out) {
  // Values above the uint32 range are written as its maximum.
  EncodeUintvar(static_cast<uint32_t>(std::min<uint64_t>(n, std::numeric_limits<uint32_t>::max())), out);
}

}  // namespace

Value Value::Short(uint8_t octet) {
  Value v;
  v.kind = Kind::Short;
  v.octet = octet;
  return v;
}

Value Value::OfText(std::string_view text) {
  Value v;
  v.kind = Kind::Text;
  // The text is cut at its first NUL, since the encoded text ends there.
  v.text = std::string(text.substr(0, text.find('\0')));
  // A text starting at 0x80 or above would be read back as a short value, so it is marked to be
  // written behind the quote octet.
  v.quoted = !v.text.empty() && static_cast<uint8_t>(v.text[0]) >= 0x80;
  return v;
}

Value Value::Block(std::vector<uint8_t> octets) {
  Value v;
  v.kind = Kind::Length;
  v.octets = std::move(octets);
  return v;
}

Header Header::Field(uint8_t code, Value value) { return {Value::Short(code), std::move(value)}; }
Header Header::Named(std::string_view name, Value value) { return {Value::OfText(name), std::move(value)}; }

std::string_view DecodeErrorText(DecodeError error) {
  switch (error) {
    case DecodeError::None: return "";
    case DecodeError::Cut: return "a value reaches past the end of the PDU";
    case DecodeError::TooLong: return "a field is longer than its limit";
    case DecodeError::TooMany: return "too many fields, parameters or parts";
    case DecodeError::NoParts: return "the multipart body has no entry count";
  }
  return "";
}

std::optional<Value> ReadValue(const uint8_t*& cursor, const uint8_t* end) {
  // The first octet picks the form: 0x80 and above is short, 0x20 to 0x7F is text up to its NUL,
  // and below 0x20 is a value length. The cursor moves only when a value is read.
  if (cursor == nullptr || cursor >= end) return std::nullopt;
  Value v;
  const uint8_t first = *cursor;
  if (first >= 0x80) {
    v.kind = Value::Kind::Short;
    v.octet = first;
    ++cursor;
    return v;
  }
  if (first >= 0x20) {
    const uint8_t* nul = std::find(cursor, end, uint8_t{0});
    if (nul == end) return std::nullopt;
    v.kind = Value::Kind::Text;
    // The quote octet is left out of text, and quoted records it so that encoding writes it back.
    v.quoted = first == kWSPTextQuote;
    const uint8_t* start = v.quoted ? cursor + 1 : cursor;
    v.text.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(nul - start));
    cursor = nul + 1;
    return v;
  }
  const uint8_t* at = cursor;
  v.kind = Value::Kind::Length;
  v.quoted = first == kWSPLengthQuote;
  const auto length = DecodeValueLengthWide(at, end);
  // The counted octets must fit in what is left, or nothing is returned.
  if (!length || *length > static_cast<uint64_t>(end - at)) return std::nullopt;
  v.octets.assign(at, at + *length);
  cursor = at + *length;
  return v;
}

std::optional<ContentType> ReadContentType(const uint8_t*& cursor, const uint8_t* end) {
  auto v = ReadValue(cursor, end);
  if (!v) return std::nullopt;
  ContentType type;
  // A short or text media stands alone, with general false and no parameters.
  if (v->kind != Value::Kind::Length) {
    type.media = std::move(*v);
    return type;
  }
  type.general = true;
  type.quotedLength = v->quoted;
  const uint8_t* at = v->octets.data();
  const uint8_t* const bodyEnd = at + v->octets.size();
  auto media = ReadValue(at, bodyEnd);
  // When no media can be read inside the length, the whole block goes to rest and the media is an
  // empty Raw that writes nothing.
  if (!media) {
    type.media = Value::Block({});
    type.media.kind = Value::Kind::Raw;
    type.rest = v->octets;  // no media: kept whole, written back as it stood
    return type;
  }
  type.media = std::move(*media);
  while (at < bodyEnd) {
    const uint8_t* start = at;
    Parameter p;
    std::optional<Value> value;
    // Past kMaxParameters the walk stops, and the remaining octets are kept raw in rest rather
    // than failing.
    if (type.parameters.size() >= kMaxParameters) {
      at = start;
      break;
    }
    // Q's value is kept as its raw uintvar octets, with no length in front.
    if (*at == kWSPParamQ) {
      ++at;
      const uint8_t* q = at;
      if (!DecodeUintvarWide(at, bodyEnd)) {
        at = start;
        break;
      }
      p.code = kWSPParamQ;
      p.value.kind = Value::Kind::Raw;
      p.value.octets.assign(q, at);
    } else if (*at >= 0x80) {
      p.code = *at++;
      value = ReadValue(at, bodyEnd);
    } else if (*at >= 0x20) {
      auto name = ReadValue(at, bodyEnd);
      if (name) {
        p.name = name->text;
        value = ReadValue(at, bodyEnd);
      }
    }
    // A non-Q parameter needs a value. A first octet below 0x20, or a name or value that cannot be
    // read, ends the walk at this parameter's start.
    if (p.code != kWSPParamQ) {
      if (!value) {
        at = start;
        break;
      }
      p.value = std::move(*value);
    }
    type.parameters.push_back(std::move(p));
  }
  // rest holds every octet from the first parameter that could not be read; it is empty when all
  // were read.
  type.rest.assign(at, bodyEnd);
  return type;
}

namespace {

Decoded DecodeWalk(std::span<const uint8_t> pdu, bool headersOnly, bool viewPartData) {
  Decoded d;
  Walk w{pdu.data(), pdu.data() + pdu.size()};
  auto finish = [&] {
    d.error = w.error;
    // at is the first fault's offset, or where the walk stopped when there was none.
    d.at = static_cast<size_t>((w.errorAt != nullptr ? w.errorAt : w.cursor) - pdu.data());
    if (w.bodyAt != nullptr) d.bodyAt = static_cast<size_t>(w.bodyAt - pdu.data());
    return std::move(d);
  };
  if (!ReadHeaders(w, d.message.headers, &d.message.contentType)) return finish();
  // Without a readable content type (absent or too long) the body is not read, even when octets
  // follow.
  if (!d.message.contentType || headersOnly) return finish();
  // A multipart type with no octets after it leaves multipart false and the body empty.
  if (IsMultipart(*d.message.contentType) && w.cursor < w.end) {
    d.message.multipart = true;
    (void)ReadParts(w, d.message.parts, viewPartData ? &d.partData : nullptr);
    return finish();
  }
  d.message.body.assign(w.cursor, w.end);
  w.cursor = w.end;
  return finish();
}

}  // namespace

Decoded Decode(std::span<const uint8_t> pdu, bool headersOnly) { return DecodeWalk(pdu, headersOnly, false); }

Decoded DecodeViewingPartData(std::span<const uint8_t> pdu) { return DecodeWalk(pdu, false, true); }

void AppendValue(const Value& v, std::vector<uint8_t>& out) {
  switch (v.kind) {
    case Value::Kind::Short: out.push_back(v.octet); return;
    case Value::Kind::Text:
      if (v.quoted) out.push_back(kWSPTextQuote);
      out.insert(out.end(), v.text.begin(), v.text.end());
      out.push_back(0);
      return;
    case Value::Kind::Length:
      // The quoted form is kept only up to 30 octets; longer blocks are written by
      // EncodeValueLength.
      if (v.quoted && v.octets.size() <= 30) {
        out.push_back(kWSPLengthQuote);
        EncodeUintvar(static_cast<uint32_t>(v.octets.size()), out);
      } else {
        EncodeValueLength(static_cast<uint32_t>(v.octets.size()), out);
      }
      out.insert(out.end(), v.octets.begin(), v.octets.end());
      return;
    // Raw octets are written with no prefix: Q's uintvar, or the empty media of a part whose
    // header octets sit in rest.
    case Value::Kind::Raw: out.insert(out.end(), v.octets.begin(), v.octets.end()); return;
  }
}

void AppendHeader(const Header& h, std::vector<uint8_t>& out) {
  AppendValue(h.key, out);
  AppendValue(h.value, out);
}

void AppendContentTypeValue(const ContentType& type, std::vector<uint8_t>& out) {
  if (!type.general) {
    AppendValue(type.media, out);
    return;
  }
  // The media and parameters are gathered first so their total length can be written in front of
  // them.
  Value inner = Value::Block({});
  inner.quoted = type.quotedLength;
  AppendValue(type.media, inner.octets);
  for (const Parameter& p : type.parameters) {
    // Code 0 marks a named parameter, whose name is written as text.
    if (p.code != 0) {
      inner.octets.push_back(p.code);
    } else {
      AppendValue(Value::OfText(p.name), inner.octets);
    }
    AppendValue(p.value, inner.octets);
  }
  // rest follows the parameters, so a tail that could not be read is written back as it stood.
  inner.octets.insert(inner.octets.end(), type.rest.begin(), type.rest.end());
  AppendValue(inner, out);
}

void AppendParts(std::span<const MmsPart> parts, std::vector<uint8_t>& out) {
  // The count written is the number of parts held, whatever count the PDU gave.
  AppendUintvarTo(parts.size(), out);
  std::vector<uint8_t> headers;
  for (const MmsPart& p : parts) {
    headers.clear();
    AppendContentTypeValue(p.contentType, headers);
    for (const Header& h : p.headers) AppendHeader(h, headers);
    headers.insert(headers.end(), p.rest.begin(), p.rest.end());
    // The headers length covers the content type, the fields and rest.
    AppendUintvarTo(headers.size(), out);
    AppendUintvarTo(p.data.size(), out);
    out.insert(out.end(), headers.begin(), headers.end());
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
}

std::vector<uint8_t> Encode(const MmsMessage& m) {
  std::vector<uint8_t> out;
  // An estimate of 64 octets per field and per part, used only to reserve space.
  size_t size = m.body.size() + 64 * m.headers.size();
  for (const MmsPart& p : m.parts) size += p.data.size() + 64;
  out.reserve(size);
  for (const Header& h : m.headers) AppendHeader(h, out);
  if (m.contentType) {
    out.push_back(kMMSContentType);
    AppendContentTypeValue(*m.contentType, out);
  }
  if (m.multipart) {
    AppendParts(m.parts, out);
  } else {
    out.insert(out.end(), m.body.begin(), m.body.end());
  }
  return out;
}

// ---- Typed access ----------------------------------------------------------------------------

std::optional<uint64_t> LongIntegerOf(const Value& v) {
  // Refused when quoted (the 1F form), empty, or longer than eight octets.
  if (v.kind != Value::Kind::Length || v.quoted || v.octets.empty() || v.octets.size() > kMaxLongInteger)
    return std::nullopt;
  uint64_t n = 0;
  // Big-endian: the octets 01 00 give 256.
  for (uint8_t octet : v.octets) n = (n << 8) | octet;
  return n;
}

std::optional<uint64_t> IntegerValueOf(const Value& v) {
  // A short integer is its octet without the high bit: 0x85 gives 5.
  if (v.kind == Value::Kind::Short) return v.octet & 0x7F;
  return LongIntegerOf(v);
}

std::optional<EncodedText> EncodedTextOf(const Value& v) {
  // A plain text has mibEnum 0.
  if (v.kind == Value::Kind::Text) return EncodedText{0, v.text};
  if (v.kind != Value::Kind::Length) return std::nullopt;
  const uint8_t* at = v.octets.data();
  const uint8_t* const end = at + v.octets.size();
  const auto charset = ReadValue(at, end);
  if (!charset) return std::nullopt;
  const auto mib = IntegerValueOf(*charset);
  if (!mib || *mib > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // An optional quote octet before the text is skipped.
  if (at < end && *at == kWSPTextQuote) ++at;
  // Without a NUL the text runs to the end of the block.
  const uint8_t* nul = std::find(at, end, uint8_t{0});
  return EncodedText{static_cast<uint32_t>(*mib), std::string(reinterpret_cast<const char*>(at), nul - at)};
}

Value EncodedStringValue(uint32_t mibEnum, std::string_view text) {
  // mibEnum 0 gives the plain text, which EncodedTextOf reads back as mibEnum 0.
  if (mibEnum == 0) return Value::OfText(text);
  Value v = Value::Block({});
  EncodeIntegerValue(mibEnum, v.octets);
  AppendTextString(text, v.octets);
  return v;
}

Value LongIntegerValue(uint64_t n) {
  Value v = Value::Block({});
  size_t count = 1;
  while (count < 8 && (n >> (8 * count)) != 0) ++count;
  for (size_t i = count; i-- > 0;) v.octets.push_back(static_cast<uint8_t>(n >> (8 * i)));
  return v;
}

// 126 becomes the octet 0xFE; 127 and above become a Long-integer.
Value IntegerValue(uint64_t n) { return n <= 126 ? Value::Short(static_cast<uint8_t>(0x80 | n)) : LongIntegerValue(n); }

Value FromValue(uint32_t mibEnum, std::string_view address) {
  // The address-present token followed by the encoded string, all inside a value length.
  Value v = Value::Block({kAddressPresent});
  AppendValue(EncodedStringValue(mibEnum, address), v.octets);
  return v;
}

Value InsertAddressValue() { return Value::Block({kInsertAddress}); }

Value TimeValue(bool absolute, uint64_t value) {
  // A date is written as a Long-integer; seconds from now as an Integer-value, which is short up
  // to 126.
  Value v = Value::Block({absolute ? kAbsoluteTime : kRelativeTime});
  AppendValue(absolute ? LongIntegerValue(value) : IntegerValue(value), v.octets);
  return v;
}

std::string ContentType::Media(uint8_t lastNamed) const {
  switch (media.kind) {
    case Value::Kind::Short: return std::string(GetWSPContentTypeName(media.octet, lastNamed));
    case Value::Kind::Text: return media.text;
    case Value::Kind::Length: {
      const auto code = LongIntegerOf(media);
      // A Long-integer code above lastNamed, or one that cannot be read, gives the unknown name.
      return std::string(code && *code <= lastNamed ? GetWSPContentTypeName(static_cast<uint32_t>(*code), lastNamed)
                                                    : kUnknownContentTypeName);
    }
    // An unreadable media (Raw) has no name, so an empty string is returned.
    case Value::Kind::Raw: break;
  }
  return {};
}

const Parameter* ContentType::Find(uint8_t code) const {
  // Only the first parameter with the code counts; Find(0) returns the first named parameter.
  for (const Parameter& p : parameters)
    if (p.code == code) return &p;
  return nullptr;
}

std::optional<std::string_view> ContentType::TextOf(uint8_t code) const {
  const Parameter* p = Find(code);
  if (p == nullptr || p->value.kind != Value::Kind::Text) return std::nullopt;
  return p->value.text;
}

std::optional<std::string_view> ContentType::Charset() const {
  const Parameter* p = Find(kWSPParamCharset);
  if (p == nullptr) return std::nullopt;
  const auto mib = IntegerValueOf(p->value);
  // The value must be an Integer-value that fits uint32, and a MIBenum with no known name gives
  // nothing.
  if (!mib || *mib > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  const std::string_view name = GetCharsetName(static_cast<uint32_t>(*mib));
  if (name == kUnknownCharsetName) return std::nullopt;
  return name;
}

ContentType ContentType::Of(std::string_view media) {
  ContentType t;
  const uint8_t code = GetWSPContentTypeCode(media);
  // A code below 0x80 is stored as a short value with its high bit set; any other result keeps the
  // media as text.
  t.media = code < 0x80 ? Value::Short(static_cast<uint8_t>(code | 0x80)) : Value::OfText(media);
  return t;
}

namespace {
std::optional<std::string_view> PartText(const std::vector<Header>& headers, uint8_t code) {
  for (const Header& h : headers)
    if (h.code() == code) return h.value.kind == Value::Kind::Text ? std::optional(std::string_view(h.value.text)) : std::nullopt;
  return std::nullopt;
}
}  // namespace

std::optional<std::string_view> MmsPart::ContentLocation() const {
  return PartText(headers, WSPFieldOctet(kWSPFieldContentLocation));
}
std::optional<std::string_view> MmsPart::ContentId() const { return PartText(headers, WSPFieldOctet(kWSPFieldContentId)); }

const Header* MmsMessage::Find(uint8_t code) const {
  // code() is 0 for application headers and length keys, so Find(0) returns the first of those.
  for (const Header& h : headers)
    if (h.code() == code) return &h;
  return nullptr;
}

Header* MmsMessage::Find(uint8_t code) {
  for (Header& h : headers)
    if (h.code() == code) return &h;
  return nullptr;
}

uint8_t MmsMessage::MessageType() const {
  const Header* h = Find(kMMSMessageType);
  return h != nullptr && h->value.kind == Value::Kind::Short ? h->value.octet : 0;
}

std::optional<std::string_view> MmsMessage::TextOf(uint8_t code) const { return PartText(headers, code); }

// Only the first field of the code changes; any later duplicates stay as they are.
void MmsMessage::Set(uint8_t code, Value value) {
  if (Header* h = Find(code)) {
    h->value = std::move(value);
    return;
  }
  headers.push_back(Header::Field(code, std::move(value)));
}

void MmsMessage::Add(uint8_t code, Value value) { headers.push_back(Header::Field(code, std::move(value))); }

void MmsMessage::Remove(uint8_t code) {
  // Removes every field with the code. With code 0 this removes every application header and every
  // length key.
  std::erase_if(headers, [&](const Header& h) { return h.code() == code; });
}

}  // namespace mms
