// The header text of the message model (see mms_header_text.h): the writer
// and the reader, each going by the field's form in the table.
#include "codec/mms_header_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "codec/mms_values.h"
#include "codec/mms_writer.h"
#include "codec/quoted_printable.h"
#include "codec/wsp_numbers.h"

namespace mms {

namespace {

// The two prefixes differ only in the case of the middle letters; FieldName swaps the standard one
// for the submission one, and WithoutPrefix matches either because it compares without case.
constexpr std::string_view kStandardPrefix = "X-Mms-";
constexpr std::string_view kSubmissionPrefix = "X-MMS-";
constexpr std::string_view kInsertAddressText = "Insert-address-token";

// Only ASCII A–Z are folded, so bytes at or above 0x80 (such as UTF-8 sequences) must match
// exactly in EqualsNoCase and StartsNoCase.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Decimal(uint64_t n) { return std::to_string(n); }

// ---- Writing ---------------------------------------------------------------------------------

std::optional<std::string> DateText(const Value& v, const TextDates& dates) {
  // Three things must hold for a text: the value reads as a long integer, a formatter is supplied,
  // and the formatter reports success. Otherwise the result is empty and the caller omits the
  // line.
  const auto seconds = LongIntegerOf(v);
  std::string date;
  if (!seconds || dates.format == nullptr || !dates.format(*seconds, date)) return std::nullopt;
  return date;
}

// A text or a charset-tagged text; utf8AsBytes writes a utf-8 one unchanged.
std::optional<std::string> TaggedText(const Value& v, bool utf8AsBytes) {
  const auto t = EncodedTextOf(v);
  if (!t) return std::nullopt;
  // A plain text is returned as it is. With utf8AsBytes, a utf-8 tagged text is also returned as
  // raw bytes. Any other charset becomes an encoded word.
  if (v.kind == Value::Kind::Text || (utf8AsBytes && GetCharsetName(t->mibEnum) == "utf-8")) return t->text;
  return EncodedWord(t->mibEnum, t->text);
}

// The values after a value length: the first one and what follows.
struct Inner {
  // Both pointers point into the octets of the Value passed to InnerOf, so that Value must outlive
  // the Inner.
  Value first;
  const uint8_t* rest;
  const uint8_t* end;
};
std::optional<Inner> InnerOf(const Value& v) {
  if (v.kind != Value::Kind::Length) return std::nullopt;
  const uint8_t* at = v.octets.data();
  const uint8_t* end = at + v.octets.size();
  // After this call the code takes at as the start of what follows the first value, and stores it
  // as rest.
  auto first = ReadValue(at, end);
  if (!first) return std::nullopt;
  return Inner{std::move(*first), at, end};
}
// Reads from a copy of rest, so Inner is not advanced and repeated calls return the same value.
std::optional<Value> Second(const Inner& in) {
  const uint8_t* at = in.rest;
  return ReadValue(at, in.end);
}

std::string VersionText(uint8_t octet) {
  // Bits 4–6 are the major number; the 0x07 mask drops the top short-integer bit. A minor of 15
  // means there is no minor number. For example, 0x92 gives "1.2" and 0x9F gives "1".
  const unsigned major = (octet >> 4) & 0x07, minor = octet & 0x0F;
  return minor == 15 ? Decimal(major) : Decimal(major) + "." + Decimal(minor);
}

// "0." and the digits of a Q-value: 1-100 are 0.00-0.99, 101-1099 0.000-0.999.
std::optional<std::string> QText(const Value& v) {
  const uint8_t* at = v.octets.data();
  const auto q = DecodeUintvarWide(at, at + v.octets.size());
  if (!q) return std::nullopt;
  char digits[8];
  // For 1–100 the code subtracts 1 and uses two digits, so 51 gives "0.50". For 101–1099 it
  // subtracts 100 and uses three digits, so 101 gives "0.001" and 1099 gives "0.999". The
  // eight-byte buffer holds three digits and the terminator.
  if (*q >= 1 && *q <= 100) {
    std::snprintf(digits, sizeof digits, "%02u", static_cast<unsigned>(*q - 1));
  } else if (*q >= 101 && *q <= 1099) {
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(*q - 100));
  } else {
    return std::nullopt;
  }
  return std::string("0.") + digits;
}

// Converts one content-type parameter value to its text by the row's form; an empty result means
// the parameter is left out. Flag rows are written by ContentTypeText without calling here, and
// Skip rows give nothing.
std::optional<std::string> ParameterText(const WSPParameterRow& p, const Value& v, const TextDates& dates) {
  switch (p.form) {
    case WSPParameterForm::Text:
      if (v.kind != Value::Kind::Text) return std::nullopt;
      return v.text;
    case WSPParameterForm::Integer: {
      const auto n = IntegerValueOf(v);
      if (!n) return std::nullopt;
      return Decimal(*n);
    }
    case WSPParameterForm::Charset: {
      const auto n = IntegerValueOf(v);
      // GetCharsetName takes a 32-bit code, so any larger integer is refused instead of being
      // truncated.
      if (!n || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
      return std::string(GetCharsetName(static_cast<uint32_t>(*n)));
    }
    case WSPParameterForm::Level:
      if (v.kind == Value::Kind::Text) return v.text;
      if (v.kind != Value::Kind::Short) return std::nullopt;
      return VersionText(v.octet);
    case WSPParameterForm::ContentType: {
      // A value-length value passes only if it reads as a long integer; other kinds are handed
      // straight to ContentType::Media.
      if (v.kind == Value::Kind::Length && !LongIntegerOf(v)) return std::nullopt;
      ContentType t;
      t.media = v;
      return t.Media();
    }
    case WSPParameterForm::Date:
      return DateText(v, dates);
    case WSPParameterForm::Q:
      return QText(v);
    case WSPParameterForm::Flag:
    case WSPParameterForm::Skip:
      break;
  }
  return std::nullopt;
}

// ---- Reading ---------------------------------------------------------------------------------

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t n = 0;
  // from_chars accepts no sign or blanks, and it fails on values above uint32_t. The end check
  // rejects trailing text, so "10x" and " 10" give nothing.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Seconds of an HTTP date (as the dump writes it, in UTC), or a plain number of seconds.
std::optional<uint32_t> DateSeconds(std::string_view text, const TextDates& dates) {
  // A plain number is taken as seconds first. Text with no digit at all is refused before the
  // parser is called, and so is any text when no parser is supplied.
  if (const auto n = Number(text)) return n;
  if (text.find_first_of("0123456789") == std::string_view::npos || dates.parse == nullptr) return std::nullopt;
  return dates.parse(text);
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An Encoded-string-value of a line: encoded words decoded with their
// character set; other text beyond ASCII is taken for UTF-8.
Value EncodedOfLine(std::string_view text) {
  DecodedHeaderText decoded = DecodeEncodedWords(text);
  // An unknown charset name gives 0, the same as having no encoded word. Then any byte at or above
  // 0x80 marks the text as UTF-8, while pure ASCII keeps 0.
  uint32_t mib = decoded.charset.empty() ? 0 : GetCharsetCode(decoded.charset);
  if (mib == 0 && !IsAscii(decoded.text)) mib = kCharsetUTF8;
  return EncodedStringValue(mib, decoded.text);
}

std::optional<uint8_t> TokenOf(Tokens tokens, std::string_view name) {
  // Linear search with case ignored; the first matching token wins.
  for (const Token& t : tokens)
    if (EqualsNoCase(t.name, name)) return t.octet;
  return std::nullopt;
}

bool SplitPair(std::string_view value, std::string_view& first, std::string_view& rest) {
  // Splits only at the first comma, so the second part may hold commas: "3,a,b" gives "3" and
  // "a,b".
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  first = TrimBlanks(value.substr(0, comma));
  rest = TrimBlanks(value.substr(comma + 1));
  return true;
}

Value Block(std::initializer_list<uint8_t> octets) { return Value::Block(std::vector<uint8_t>(octets)); }

// Names that stand for a row under another name: the encapsulation's own
// name of Read-Reply, and the caller's forms of recipient lines.
struct Alias {
  std::string_view name;
  uint8_t code;
};
// FieldByName checks these before the table labels, so they win over any label with the same
// spelling.
constexpr Alias kAliases[] = {{"Read-Report", kMMSReadReport}, {"D-TO", kMMSTo}, {"D-CC", kMMSCc}};

std::string_view WithoutPrefix(std::string_view name) {
  return StartsNoCase(name, kSubmissionPrefix) ? name.substr(kSubmissionPrefix.size()) : name;
}

constexpr std::string_view kPrivatePrefix = "X-QivMMS-";
constexpr std::string_view kLocationLine = "X-QivMMS-Content-Location";
constexpr std::string_view kContentIdLine = "X-QivMMS-Content-ID";
constexpr std::string_view kContentHeaderLine = "X-QivMMS-Content-Header";
// Includes '\r', so TrimBlanks also removes the carriage return that stays on CRLF lines after
// ParseHeaderFile splits at '\n'.
constexpr std::string_view kBlanks = " \t\r";

bool SplitLine(std::string_view line, HeaderLine& out) {
  // Splits at the first colon, so the value itself may contain colons. A line with no colon, or
  // with a blank name, is refused.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = TrimBlanks(line.substr(0, colon));
  if (name.empty()) return false;
  out.name = std::string(name);
  out.value = std::string(TrimBlanks(line.substr(colon + 1)));
  return true;
}

// "file[;type][;charset=name]"; parameters in any order after the file.
PartLines LocationOf(std::string_view value) {
  PartLines part;
  // With no ';' the whole value is the location. Each later parameter is either a charset or, if
  // it is the first other non-blank one, the type. For example, "a.txt; charset=utf-8; text/plain"
  // gives "a.txt", "text/plain" and "utf-8".
  size_t semi = value.find(';');
  part.location = std::string(TrimBlanks(value.substr(0, semi)));
  while (semi != std::string_view::npos) {
    const size_t next = value.find(';', semi + 1);
    const std::string_view parameter =
        TrimBlanks(value.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1));
    if (StartsNoCase(parameter, "charset=")) {
      part.charset = std::string(TrimBlanks(parameter.substr(8)));
    } else if (part.contentType.empty() && !parameter.empty()) {
      part.contentType = std::string(parameter);
    }
    semi = next;
  }
  return part;
}

// A parameter of a Content-type line: the well-known ones by code, others as texts.
void AddParameter(std::string_view name, std::string_view value, ContentType& type) {
  Parameter p;
  // A charset name that GetCharsetCode does not know (code 0) makes the whole parameter disappear.
  if (EqualsNoCase(name, "charset")) {
    const uint32_t mib = GetCharsetCode(value);
    if (mib == 0) return;
    p.code = kWSPParamCharset;
    p.value = IntegerValue(mib);
  } else if (EqualsNoCase(name, "name") || EqualsNoCase(name, "filename") || EqualsNoCase(name, "start")) {
    p.code = EqualsNoCase(name, "name")       ? kWSPParamName
             : EqualsNoCase(name, "filename") ? kWSPParamFilename
                                              : kWSPParamStart;
    p.value = Value::OfText(value);
  } else if (EqualsNoCase(name, "type")) {
    p.code = kWSPParamType;
    p.value = ContentType::Of(value).media;
  } else if (EqualsNoCase(name, "Q")) {
    return;  // a preference, meaningless in a message
  } else {
    // An unknown name is kept as text, cut at the first NUL byte if it has one.
    p.name = std::string(name.substr(0, name.find('\0')));
    p.value = Value::OfText(value);
  }
  type.parameters.push_back(std::move(p));
}

}  // namespace

// ---- Writing ---------------------------------------------------------------------------------

std::string FieldName(const Field& row, Spelling spelling) {
  switch (spelling) {
    case Spelling::Label: return std::string(row.label);
    case Spelling::Centre:
      if (row.code == kMMSContentLocation) return "Content-Location";
      if (row.code == kMMSContentType) return "Content-Type";
      return std::string(row.label);
    case Spelling::Standard: return std::string(row.name);
    case Spelling::Submission:
      if (row.name.starts_with(kStandardPrefix)) return std::string(kSubmissionPrefix) + std::string(row.name.substr(kStandardPrefix.size()));
      return std::string(row.name);
  }
  return {};
}

// A code with no table row gives an empty name.
std::string FieldName(uint8_t code, Spelling spelling) {
  const Field* row = FindField(code);
  return row == nullptr ? std::string() : FieldName(*row, spelling);
}

// Renders a field value as header text by the row's form. An empty result means the value does not
// fit that form, and AppendHeaderText then leaves out the whole line. Content-type values are
// rendered by ContentTypeText instead.
std::optional<std::string> FieldText(const Field& f, const Value& v, const TextDates& dates, const TextStyle& style) {
  switch (f.form) {
    case Form::Text:
      if (v.kind != Value::Kind::Text) return std::nullopt;
      return v.text;
    case Form::TextOrEncoded:
      return TaggedText(v, false);
    case Form::Subject:
      // A subject stored as a short integer is refused, not shown as a number.
      if (v.kind == Value::Kind::Short) return std::nullopt;
      return TaggedText(v, true);
    case Form::Date:
      return DateText(v, dates);
    case Form::Choice:
    case Form::ChoiceOrNumber: {
      if (v.kind != Value::Kind::Short) return std::nullopt;
      if (const Token* t = FindToken(f.tokens, v.octet)) return std::string(t->name);
      // ChoiceOrNumber writes an octet with no token in decimal, which FieldValue accepts back
      // only in the range 128–255.
      if (f.form == Form::ChoiceOrNumber) return Decimal(v.octet);
      return std::nullopt;
    }
    case Form::Time: {
      const auto in = InnerOf(v);
      if (!in || in->first.kind != Value::Kind::Short) return std::nullopt;
      const auto value = Second(*in);
      if (!value) return std::nullopt;
      // The first inner value chooses the form: an absolute time is written as a date, and a
      // relative time as its number of seconds.
      if (in->first.octet == kAbsoluteTime) return DateText(*value, dates);
      if (in->first.octet != kRelativeTime) return std::nullopt;
      const auto seconds = IntegerValueOf(*value);
      if (!seconds) return std::nullopt;
      return Decimal(*seconds);
    }
    case Form::From: {
      const auto in = InnerOf(v);
      if (!in || in->first.kind != Value::Kind::Short) return std::nullopt;
      if (in->first.octet == kInsertAddress) return std::string(kInsertAddressText);
      if (in->first.octet != kAddressPresent) return std::nullopt;
      const auto address = Second(*in);
      if (!address) return std::nullopt;
      // With fromAsEncodedWord, the address goes through TaggedText. Otherwise a tagged address is
      // written as "?charset?address", the form FieldValue reads back.
      if (style.fromAsEncodedWord) return TaggedText(*address, true);
      const auto t = EncodedTextOf(*address);
      if (!t) return std::nullopt;
      if (address->kind == Value::Kind::Text) return t->text;
      return "?" + std::string(GetCharsetName(t->mibEnum)) + "?" + t->text;
    }
    case Form::Version:
      if (v.kind != Value::Kind::Short) return std::nullopt;
      return VersionText(v.octet);
    case Form::LongInteger: {
      const auto n = LongIntegerOf(v);
      if (!n) return std::nullopt;
      return Decimal(*n);
    }
    case Form::IntegerValue: {
      const auto n = IntegerValueOf(v);
      if (!n) return std::nullopt;
      return Decimal(*n);
    }
    case Form::CountAndText:
    case Form::CountAndDate: {
      const auto in = InnerOf(v);
      if (!in) return std::nullopt;
      const auto count = IntegerValueOf(in->first);
      const auto second = Second(*in);
      if (!count || !second) return std::nullopt;
      // The result is "count,text" or "count,date", and SplitPair splits it again when reading.
      const auto text = f.form == Form::CountAndDate ? DateText(*second, dates) : TaggedText(*second, false);
      if (!text) return std::nullopt;
      return Decimal(*count) + "," + *text;
    }
    case Form::TokenAndText:
    case Form::TokenAndNumber: {
      const auto in = InnerOf(v);
      if (!in || in->first.kind != Value::Kind::Short) return std::nullopt;
      // The token must be in the row's table; an unknown token refuses the whole field.
      const Token* t = FindToken(f.tokens, in->first.octet);
      const auto second = Second(*in);
      if (t == nullptr || !second) return std::nullopt;
      std::optional<std::string> text;
      if (f.form == Form::TokenAndText) {
        text = TaggedText(*second, false);
      } else if (const auto n = IntegerValueOf(*second)) {
        text = Decimal(*n);
      }
      if (!text) return std::nullopt;
      return std::string(t->name) + "," + *text;
    }
    case Form::ContentType:
      break;
  }
  return std::nullopt;
}

std::string ContentTypeText(const ContentType& type, const TextDates& dates, const TextStyle& style) {
  // Named parameters (code 0) are written as "; name=value". An integer value is written in
  // decimal, and any other value leaves the text after '=' empty.
  std::string line = type.Media(style.lastNamedType);
  for (const Parameter& p : type.parameters) {
    if (p.code == 0) {
      line += "; " + p.name + "=";
      if (p.value.kind == Value::Kind::Text) {
        line += p.value.text;
      } else if (const auto n = IntegerValueOf(p.value)) {
        line += Decimal(*n);
      }
      continue;
    }
    const WSPParameterRow* row = FindWSPParameter(p.code);
    if (row == nullptr) {
      // Here the loop stops, so this parameter and every later one are left out of the line.
      if (p.value.kind == Value::Kind::Length) break;  // an unknown parameter with a form the dump cannot pass
      continue;
    }
    // Unless everyParameter is set, only Q and charset parameters are written.
    if (!style.everyParameter && p.code != kWSPParamQ && p.code != kWSPParamCharset) continue;
    if (row->form == WSPParameterForm::Flag) {
      line += "; " + std::string(row->name);
    } else if (const auto text = ParameterText(*row, p.value, dates)) {
      line += "; " + std::string(row->name) + "=" + *text;
    }
  }
  return line;
}

void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  AppendOneLine(out, name);
  out += ": ";
  AppendOneLine(out, value);
  out += "\r\n";
}

void AppendHeaderText(const MmsMessage& m, std::string& out, const TextDates& dates, const TextStyle& style) {
  // Headers are written in stored order. A field with no table row, or one whose value FieldText
  // refuses, gets no line.
  for (const Header& h : m.headers) {
    if (h.IsField()) {
      if (const Field* row = FindField(h.code()))
        if (const auto text = FieldText(*row, h.value, dates, style)) AppendHeaderLine(out, FieldName(*row, style.spelling), *text);
    } else if (h.key.kind == Value::Kind::Text) {
      // An application header: its name, and its value when that is a text.
      AppendHeaderLine(out, h.key.text, h.value.kind == Value::Kind::Text ? std::string_view(h.value.text) : "");
    }
  }
  // The content type line, if there is one, always comes after all other headers.
  if (m.contentType)
    AppendHeaderLine(out, FieldName(kMMSContentType, style.spelling), ContentTypeText(*m.contentType, dates, style));
}

// ---- Reading ---------------------------------------------------------------------------------

std::string_view TrimBlanks(std::string_view s) {
  // An empty or all-blank string gives an empty view.
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Splits the text into lines at '\n'. Lines with no name and colon are skipped. The private lines
// fill the part list, and all other lines go to the header list in order.
HeaderFile ParseHeaderFile(std::string_view text) {
  HeaderFile file;
  while (!text.empty()) {
    const size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    HeaderLine h;
    if (!SplitLine(line, h)) continue;
    if (EqualsNoCase(h.name, kLocationLine)) {
      PartLines part = LocationOf(h.value);
      // A part whose location is blank is dropped. The Content-ID and Content-Header lines that
      // follow then attach to the previous part, if any.
      if (!part.location.empty()) file.parts.push_back(std::move(part));
    } else if (EqualsNoCase(h.name, kContentIdLine)) {
      // Content-ID and Content-Header lines apply to the most recent part. Before the first part
      // they are ignored.
      if (!file.parts.empty()) file.parts.back().contentId = h.value;
    } else if (EqualsNoCase(h.name, kContentHeaderLine)) {
      HeaderLine extra;
      if (!file.parts.empty() && SplitLine(h.value, extra)) file.parts.back().extraHeaders.push_back(std::move(extra));
    } else if (!StartsNoCase(h.name, kPrivatePrefix)) {
      file.headers.push_back(std::move(h));
    }
  }
  return file;
}

const Field* FieldByName(std::string_view name, std::string_view value) {
  // The submission prefix is removed without regard to case, so both prefix spellings match the
  // same labels.
  name = WithoutPrefix(name);
  for (const Alias& a : kAliases)
    if (EqualsNoCase(a.name, name)) return FindField(a.code);
  const Field* other = nullptr;
  const Field* choice = nullptr;
  // Keeps the first Choice row and the first other row whose label matches. When both exist, the
  // value decides: if it is one of the Choice row's token names, that row wins, and otherwise the
  // other row wins.
  for (const Field& f : kFields) {
    if (!EqualsNoCase(WithoutPrefix(f.label), name)) continue;
    if (f.form != Form::Choice) {
      if (other == nullptr) other = &f;
    } else if (choice == nullptr) {
      choice = &f;
    }
  }
  if (choice == nullptr || other == nullptr) return choice != nullptr ? choice : other;
  return TokenOf(choice->tokens, value) ? choice : other;
}

std::optional<uint8_t> VersionOctet(std::string_view value) {
  const size_t dot = value.find('.');
  const auto major = Number(value.substr(0, dot));
  const auto minor = dot == std::string_view::npos ? std::optional<uint32_t>(15) : Number(value.substr(dot + 1));
  if (!major || !minor || *major > 7 || *minor > 15) return std::nullopt;
  // This is the inverse of VersionText: "1.2" gives 0x80|0x10|2 = 0x92, and "1" takes minor 15 and
  // gives 0x9F. A major number above 7 or a minor number above 15 is refused.
  return static_cast<uint8_t>(0x80 | (*major << 4) | *minor);
}

// Turns a header line's text into a value by the row's form. An empty result makes ReadHeaderText
// refuse the line.
std::optional<Value> FieldValue(const Field& f, std::string_view value, const TextDates& dates) {
  switch (f.form) {
    case Form::Text:
      return Value::OfText(value);
    case Form::TextOrEncoded:
    case Form::Subject:
      return EncodedOfLine(value);
    case Form::Date: {
      const auto seconds = DateSeconds(value, dates);
      if (!seconds) return std::nullopt;
      return LongIntegerValue(*seconds);
    }
    case Form::Choice:
    case Form::ChoiceOrNumber: {
      if (const auto token = TokenOf(f.tokens, value)) return Value::Short(*token);
      const auto n = Number(value);
      // A number is taken only in 128–255, the short-integer range: "128" becomes 0x80 and "5" is
      // refused.
      if (f.form == Form::ChoiceOrNumber && n && *n >= 0x80 && *n <= 0xFF) return Value::Short(static_cast<uint8_t>(*n));
      return std::nullopt;
    }
    case Form::Time: {
      // A plain number is tried before DateSeconds, so it is always passed with false. Only text
      // that must be parsed as a date is passed with true.
      if (const auto seconds = Number(value)) return TimeValue(false, *seconds);
      const auto date = DateSeconds(value, dates);
      if (!date) return std::nullopt;
      return TimeValue(true, *date);
    }
    case Form::From: {
      if (EqualsNoCase(value, kInsertAddressText)) return InsertAddressValue();
      // "?charset?address": the dump's form of an address with a character set.
      if (value.size() > 2 && value[0] == '?') {
        const size_t second = value.find('?', 1);
        if (second != std::string_view::npos) {
          if (const uint32_t mib = GetCharsetCode(value.substr(1, second - 1)); mib != 0)
            return FromValue(mib, value.substr(second + 1));
        }
      }
      Value v = Block({kAddressPresent});
      AppendValue(EncodedOfLine(value), v.octets);
      return v;
    }
    case Form::Version: {
      const auto octet = VersionOctet(value);
      if (!octet) return std::nullopt;
      return Value::Short(*octet);
    }
    case Form::LongInteger: {
      const auto n = Number(value);
      if (!n) return std::nullopt;
      return LongIntegerValue(*n);
    }
    case Form::IntegerValue: {
      const auto n = Number(value);
      if (!n) return std::nullopt;
      return IntegerValue(*n);
    }
    case Form::CountAndText:
    case Form::CountAndDate:
    case Form::TokenAndText:
    case Form::TokenAndNumber: {
      // "first,second" behind a value length: a count or a token, then a date, a number or a text.
      std::string_view first, rest;
      if (!SplitPair(value, first, rest)) return std::nullopt;
      // Starts with an empty block. The count goes in as an integer value, or the token as its
      // single raw octet, and then comes the second value.
      Value v = Value::Block({});
      if (f.form == Form::CountAndText || f.form == Form::CountAndDate) {
        const auto count = Number(first);
        if (!count) return std::nullopt;
        AppendValue(IntegerValue(*count), v.octets);
      } else {
        const auto token = TokenOf(f.tokens, first);
        if (!token) return std::nullopt;
        v.octets.push_back(*token);
      }
      if (f.form == Form::CountAndDate) {
        const auto n = DateSeconds(rest, dates);
        if (!n) return std::nullopt;
        AppendValue(LongIntegerValue(*n), v.octets);
      } else if (f.form == Form::TokenAndNumber) {
        const auto n = Number(rest);
        if (!n) return std::nullopt;
        AppendValue(IntegerValue(*n), v.octets);
      } else {
        AppendValue(EncodedOfLine(rest), v.octets);
      }
      return v;
    }
    case Form::ContentType:
      break;
  }
  return std::nullopt;
}

ContentType ContentTypeOfText(std::string_view line) {
  size_t semi = line.find(';');
  // The media comes from the text before the first ';'. Each later parameter needs an '=', or it
  // is ignored. A value is unquoted only when it both begins and ends with '"'.
  ContentType type = ContentType::Of(TrimBlanks(line.substr(0, semi)));
  while (semi != std::string_view::npos) {
    const size_t next = line.find(';', semi + 1);
    const std::string_view p =
        TrimBlanks(line.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1));
    const size_t equals = p.find('=');
    if (equals != std::string_view::npos) {
      std::string_view value = TrimBlanks(p.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      AddParameter(TrimBlanks(p.substr(0, equals)), value, type);
    }
    semi = next;
  }
  // general is set whenever at least one parameter was kept by AddParameter.
  type.general = !type.parameters.empty();
  return type;
}

MmsMessage ReadHeaderText(std::string_view text, const TextDates& dates, std::vector<std::string>* refused) {
  MmsMessage m;
  for (const HeaderLine& h : ParseHeaderFile(text).headers) {
    // FieldByName is given the value too, so that a label shared by two rows can be resolved.
    const Field* row = FieldByName(h.name, h.value);
    if (row == nullptr) {
      // A name with no table row is kept as an application header with a text value.
      m.headers.push_back(Header::Named(h.name, Value::OfText(h.value)));
    } else if (row->form == Form::ContentType) {
      // Each content-type line replaces the one before it, so the last line wins.
      m.contentType = ContentTypeOfText(h.value);
    } else if (auto value = FieldValue(*row, h.value, dates)) {
      m.headers.push_back(Header::Field(row->code, std::move(*value)));
    } else if (refused != nullptr) {
      refused->push_back(h.name + ": " + h.value);
    }
  }
  return m;
}

}  // namespace mms
