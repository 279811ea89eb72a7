// The MMS compiler (see mms_compiler.h): each header line is matched to its
// row of the field table (codec/mms_fields.h) and its text turned back into
// the value form that row names.
#include "outside/wextome/mms_compiler.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "codec/mms_fields.h"
#include "codec/mms_writer.h"
#include "codec/quoted_printable.h"
#include "codec/wsp_numbers.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/encoding/extension_types.h"
#include "shared/text/date_parse.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace wextome {

namespace {

using Bytes = std::vector<uint8_t>;
using mms::Field;
using mms::Form;

constexpr std::string_view kLongPrefix = "X-MMS-";
constexpr uint8_t kMultipartMixed = 0x23;    // application/vnd.wap.multipart.mixed
constexpr uint8_t kMultipartRelated = 0x33;  // application/vnd.wap.multipart.related
constexpr std::string_view kSmil = "application/smil";
constexpr uint8_t kPartContentLocation = 0x8E;
constexpr uint8_t kPartContentId = 0xC0;
constexpr uint8_t kParamCharset = 0x81;
constexpr uint8_t kParamName = 0x85;
constexpr uint8_t kParamFilename = 0x86;
constexpr uint8_t kParamType = 0x89;
constexpr uint8_t kParamStart = 0x8A;
constexpr uint32_t kUTF8 = mms::kCharsetUTF8;
constexpr size_t kMaxPathDepth = 8;

// Names that stand for a row under another name: the encapsulation's own name
// of Read-Reply, and the caller's forms of recipient lines.
struct Alias {
  std::string_view name;
  uint8_t code;
};
constexpr Alias kAliases[] = {
    {"Read-Report", kMMSReadReport}, {"D-TO", kMMSTo}, {"D-CC", kMMSCc},
};

std::string_view WithoutLongPrefix(std::string_view name) {
  return TextStartsWithNoCase(name, kLongPrefix) ? name.substr(kLongPrefix.size()) : name;
}

// The row of a header line's name, both name forms and any case. Two rows
// share the name Recommended-Retrieval-Mode: its token, else the text row.
const Field* FieldByName(std::string_view name, std::string_view value) {
  name = WithoutLongPrefix(name);
  for (const Alias& a : kAliases)
    if (TextEqualsNoCase(a.name, name)) return mms::FindField(a.code);
  const Field* other = nullptr;
  const Field* choice = nullptr;
  for (const Field& f : mms::kFields) {
    if (!TextEqualsNoCase(WithoutLongPrefix(f.label), name)) continue;
    if (f.form != Form::Choice) {
      if (other == nullptr) other = &f;
    } else if (choice == nullptr) {
      choice = &f;
    }
  }
  if (choice == nullptr || other == nullptr) return choice != nullptr ? choice : other;
  for (const mms::Token& t : choice->tokens)
    if (TextEqualsNoCase(t.name, value)) return choice;
  return other;
}

std::optional<uint32_t> Number(std::string_view text) {
  uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Seconds since 1970 of an HTTP date (as the header dump writes it, in UTC),
// or of a plain number of seconds.
std::optional<uint32_t> DateSeconds(std::string_view text) {
  if (const auto n = Number(text)) return n;
  if (text.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
  return HTTPDateSeconds(text);
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A text for an Encoded-string-value: encoded words decoded with their
// character set; other text beyond ASCII is taken for UTF-8.
struct CharsetText {
  uint32_t mibEnum = 0;
  std::string text;
};
CharsetText ToEncodedString(std::string_view value) {
  DecodedHeaderText decoded = DecodeEncodedWords(value);
  CharsetText out{0, std::move(decoded.text)};
  if (!decoded.charset.empty()) out.mibEnum = GetCharsetCode(decoded.charset);
  if (out.mibEnum == 0 && !IsAscii(out.text)) out.mibEnum = kUTF8;
  return out;
}

std::optional<uint8_t> TokenOf(mms::Tokens tokens, std::string_view name) {
  for (const mms::Token& t : tokens)
    if (TextEqualsNoCase(t.name, name)) return t.octet;
  return std::nullopt;
}

// "first,rest" split at the first comma.
bool SplitPair(std::string_view value, std::string_view& first, std::string_view& rest) {
  const size_t comma = value.find(',');
  if (comma == std::string_view::npos) return false;
  first = TrimBlanks(value.substr(0, comma));
  rest = TrimBlanks(value.substr(comma + 1));
  return true;
}

// The field of one header line; false when its value does not fit its form
// (the line is then left out).
bool WriteField(const Field& f, std::string_view value, mms::PDUWriter& pdu) {
  switch (f.form) {
    case Form::Text:
      return pdu.Text(f.code, value);
    case Form::TextOrEncoded:
    case Form::Subject: {
      const CharsetText t = ToEncodedString(value);
      return pdu.EncodedString(f.code, t.mibEnum, t.text);
    }
    case Form::Date: {
      const auto seconds = DateSeconds(value);
      return seconds && pdu.LongInteger(f.code, *seconds);
    }
    case Form::Choice:
    case Form::ChoiceOrNumber: {
      if (const auto token = TokenOf(f.tokens, value)) return pdu.Token(f.code, *token);
      const auto n = Number(value);
      return f.form == Form::ChoiceOrNumber && n && *n >= 0x80 && *n <= 0xFF &&
             pdu.Token(f.code, static_cast<uint8_t>(*n));
    }
    case Form::Time: {
      if (const auto seconds = Number(value)) return pdu.Time(f.code, false, *seconds);
      const auto date = DateSeconds(value);
      return date && pdu.Time(f.code, true, *date);
    }
    case Form::From: {
      if (TextEqualsNoCase(value, "Insert-address-token")) return pdu.From(true, 0, {});
      // "?charset?address": the header dump's form of an address with a character set.
      if (value.size() > 2 && value[0] == '?') {
        const size_t second = value.find('?', 1);
        if (second != std::string_view::npos) {
          const uint32_t mib = GetCharsetCode(value.substr(1, second - 1));
          if (mib != 0) return pdu.From(false, mib, value.substr(second + 1));
        }
      }
      const CharsetText t = ToEncodedString(value);
      return pdu.From(false, t.mibEnum, t.text);
    }
    case Form::Version: {
      const auto octet = VersionOctet(value);
      return octet && pdu.Token(f.code, *octet);
    }
    case Form::LongInteger: {
      const auto n = Number(value);
      return n && pdu.LongInteger(f.code, *n);
    }
    case Form::IntegerValue: {
      const auto n = Number(value);
      return n && pdu.IntegerValue(f.code, *n);
    }
    case Form::CountAndText:
    case Form::CountAndDate:
    case Form::TokenAndText:
    case Form::TokenAndNumber: {
      // "first,second" behind a value length: a count or a token, then a date, a number or a text.
      std::string_view first, rest;
      if (!SplitPair(value, first, rest)) return false;
      Bytes inner;
      if (f.form == Form::CountAndText || f.form == Form::CountAndDate) {
        const auto count = Number(first);
        if (!count) return false;
        EncodeIntegerValue(*count, inner);
      } else {
        const auto token = TokenOf(f.tokens, first);
        if (!token) return false;
        inner.push_back(*token);
      }
      if (f.form == Form::CountAndDate || f.form == Form::TokenAndNumber) {
        const auto n = f.form == Form::CountAndDate ? DateSeconds(rest) : Number(rest);
        if (!n) return false;
        if (f.form == Form::CountAndDate) {
          EncodeLongInteger(*n, inner);
        } else {
          EncodeIntegerValue(*n, inner);
        }
      } else {
        const CharsetText t = ToEncodedString(rest);
        mms::AppendEncodedString(t.mibEnum, t.text, inner);
      }
      Bytes v;
      mms::AppendWithLength(inner, v);
      return pdu.Field(f.code, v);
    }
    case Form::ContentType:
      break;
  }
  return false;
}

// ---- Versions --------------------------------------------------------------------------------

uint8_t MinorOfField(uint8_t code) {
  if (code >= 0xB7) return 3;
  if (code >= 0xA2) return 2;
  if (code >= 0x99) return 1;
  return 0;
}

uint8_t MinorOfType(uint8_t type) {
  if (type >= mms::kMboxStoreReq) return 2;
  if (type >= mms::kReadRecInd) return 1;
  return 0;
}

// ---- Content types ---------------------------------------------------------------------------

// A parameter of a Content-type line: the well-known ones by code, others as texts.
void AppendParameter(std::string_view name, std::string_view value, Bytes& out) {
  if (TextEqualsNoCase(name, "charset")) {
    if (const uint32_t mib = GetCharsetCode(value); mib != 0) {
      out.push_back(kParamCharset);
      EncodeIntegerValue(mib, out);
    }
    return;
  }
  struct TextParameter {
    std::string_view name;
    uint8_t code;
  };
  static constexpr TextParameter kText[] = {{"name", kParamName}, {"filename", kParamFilename}, {"start", kParamStart}};
  for (const TextParameter& p : kText) {
    if (!TextEqualsNoCase(p.name, name)) continue;
    out.push_back(p.code);
    mms::AppendTextString(value, out);
    return;
  }
  if (TextEqualsNoCase(name, "type")) {
    out.push_back(kParamType);
    const uint8_t code = GetWSPContentTypeCode(value);
    if (code < 0x80) {
      out.push_back(static_cast<uint8_t>(code | 0x80));
    } else {
      mms::AppendTextString(value, out);
    }
    return;
  }
  if (TextEqualsNoCase(name, "Q")) return;  // a preference, meaningless in a message
  mms::AppendTextString(name, out);
  mms::AppendTextString(value, out);
}

// "media; name=value; ..." with quotes around values dropped.
Bytes ContentTypeOfLine(std::string_view line) {
  size_t semi = line.find(';');
  const std::string_view media = TrimBlanks(line.substr(0, semi));
  Bytes parameters;
  while (semi != std::string_view::npos) {
    const size_t next = line.find(';', semi + 1);
    const std::string_view p =
        TrimBlanks(line.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1));
    const size_t equals = p.find('=');
    if (equals != std::string_view::npos) {
      std::string_view value = TrimBlanks(p.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      AppendParameter(TrimBlanks(p.substr(0, equals)), value, parameters);
    }
    semi = next;
  }
  Bytes out;
  mms::AppendContentType(media, parameters, out);
  return out;
}

// ---- Parts -----------------------------------------------------------------------------------

struct Part {
  std::string name;  // the file name alone
  std::string contentType;
  std::string data;
  Bytes headers;
};

// The part file's path below folder: "\" and "/" both separate; an absolute
// name, a ".." or an empty step leaves the folder and is refused.
std::optional<std::string> PartPath(const std::string& folder, std::string_view location) {
  std::string relative(location);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  size_t depth = 0;
  for (size_t start = 0; start <= relative.size();) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string_view step(relative.data() + start, slash - start);
    if (step.empty() || step == "." || step == ".." || ++depth > kMaxPathDepth) return std::nullopt;
    start = slash + 1;
  }
  return folder + relative;
}

std::string FileNameOf(std::string_view location) {
  const size_t last = location.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? location : location.substr(last + 1));
}

bool IsSmil(std::string_view type) { return TextStartsWithNoCase(type, kSmil); }

// "<id>": a Content-ID goes out in angle brackets, as the start parameter names it.
std::string Bracketed(std::string_view id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return std::string(id);
  return "<" + std::string(id) + ">";
}

Bytes PartHeaders(const PartLines& lines, const Part& part, const std::string& contentId) {
  Bytes parameters;
  if (!lines.charset.empty()) AppendParameter("charset", lines.charset, parameters);
  parameters.push_back(kParamName);
  mms::AppendTextString(part.name, parameters);
  Bytes headers;
  mms::AppendContentType(part.contentType, parameters, headers);
  headers.push_back(kPartContentLocation);
  mms::AppendTextString(part.name, headers);
  if (!contentId.empty()) {
    headers.push_back(kPartContentId);
    mms::AppendQuotedString(contentId, headers);
  }
  for (const HeaderLine& h : lines.extraHeaders) {
    mms::AppendTextString(h.name, headers);
    mms::AppendTextString(h.value, headers);
  }
  return headers;
}

void Warn(std::string* warnings, const std::string& text) {
  if (warnings != nullptr) *warnings += text + "\n";
}

// The multipart body and the top-level content type that announces it.
void WriteBody(const HeaderFile& file, const std::string& folder, mms::PDUWriter& pdu, std::string* warnings) {
  std::vector<Part> parts;
  std::string start;
  for (const PartLines& lines : file.parts) {
    Part part;
    part.name = FileNameOf(lines.location);
    const auto path = PartPath(folder, lines.location);
    if (!path || part.name.empty()) {
      Warn(warnings, "Part outside the message's folder left out: " + lines.location);
      continue;
    }
    if (!ReadRegularFile(*path, part.data)) {
      Warn(warnings, "Part file not readable, left out: " + *path + ": " + std::strerror(errno));
      continue;
    }
    part.contentType = lines.contentType.empty() ? GetExtensionContentType(part.name) : lines.contentType;
    std::string contentId = lines.contentId.empty() ? std::string() : Bracketed(lines.contentId);
    // The presentation is the start of a related body, named by its Content-ID.
    if (IsSmil(part.contentType) && start.empty()) {
      if (contentId.empty()) contentId = Bracketed(part.name);
      start = contentId;
    }
    part.headers = PartHeaders(lines, part, contentId);
    parts.push_back(std::move(part));
  }

  Bytes parameters;
  if (!start.empty()) {
    parameters.push_back(kParamStart);
    mms::AppendTextString(start, parameters);
    parameters.push_back(kParamType);
    mms::AppendTextString(kSmil, parameters);
  }
  Bytes type;
  mms::AppendContentType(GetWSPContentTypeName(start.empty() ? kMultipartMixed : kMultipartRelated), parameters,
                         type);
  std::vector<mms::MultipartEntry> entries;
  for (const Part& p : parts)
    entries.push_back({p.headers, {reinterpret_cast<const uint8_t*>(p.data.data()), p.data.size()}});
  Bytes body;
  mms::AppendMultipart(entries, body);
  (void)pdu.Field(kMMSContentType, type);  // no limit: every write fits
  (void)pdu.Octets(body);
}

}  // namespace

std::optional<uint8_t> VersionOctet(std::string_view value) {
  const size_t dot = value.find('.');
  const auto major = Number(value.substr(0, dot));
  const auto minor = dot == std::string_view::npos ? std::optional<uint32_t>(15) : Number(value.substr(dot + 1));
  if (!major || !minor || *major > 7 || *minor > 15) return std::nullopt;
  return static_cast<uint8_t>(0x80 | (*major << 4) | *minor);
}

std::vector<uint8_t> CompileMMS(const HeaderFile& file, const std::string& folder, std::string* warnings) {
  // Message-Type, Transaction-ID and MMS-Version lead; the first line of each counts.
  const HeaderLine* type = nullptr;
  const HeaderLine* transaction = nullptr;
  const HeaderLine* version = nullptr;
  const HeaderLine* contentType = nullptr;
  std::vector<std::pair<const Field*, const HeaderLine*>> rest;
  for (const HeaderLine& h : file.headers) {
    const Field* f = FieldByName(h.name, h.value);
    const uint8_t code = f == nullptr ? 0 : f->code;
    const HeaderLine** lead = code == kMMSMessageType     ? &type
                              : code == kMMSTransactionId ? &transaction
                              : code == kMMSVersion       ? &version
                              : code == kMMSContentType   ? &contentType
                                                          : nullptr;
    if (lead != nullptr) {
      if (*lead == nullptr) *lead = &h;
      continue;
    }
    rest.emplace_back(f, &h);
  }

  mms::PDUWriter pdu;
  uint8_t messageType = mms::kRetrieveConf;
  if (type != nullptr) {
    if (const auto t = TokenOf(mms::kMessageType, type->value)) {
      messageType = *t;
    } else {
      Warn(warnings, "Unknown message type, m-retrieve-conf written: " + type->value);
    }
  }
  (void)pdu.Token(kMMSMessageType, messageType);
  if (transaction != nullptr) (void)pdu.Text(kMMSTransactionId, transaction->value);

  // The rest first into a PDU of its own: "Auto" needs to know what was written.
  mms::PDUWriter fields;
  uint8_t minor = MinorOfType(messageType);
  for (const auto& [f, h] : rest) {
    if (f == nullptr) {
      // An application header: name and value as texts.
      Bytes named;
      mms::AppendTextString(h->name, named);
      mms::AppendTextString(h->value, named);
      (void)fields.Octets(named);
      continue;
    }
    if (!WriteField(*f, h->value, fields)) {
      Warn(warnings, "Value not understood, line left out: " + h->name + ": " + h->value);
      continue;
    }
    minor = std::max(minor, MinorOfField(f->code));
  }
  std::optional<uint8_t> versionOctet = version == nullptr ? std::nullopt : VersionOctet(version->value);
  if (!versionOctet) versionOctet = static_cast<uint8_t>(mms::kVersion10 + minor);
  (void)pdu.Token(kMMSVersion, *versionOctet);
  (void)pdu.Octets(fields.Bytes());

  if (!file.parts.empty()) {
    WriteBody(file, folder, pdu, warnings);
  } else if (contentType != nullptr) {
    (void)pdu.Field(kMMSContentType, ContentTypeOfLine(contentType->value));
  }
  return pdu.Take();
}

std::string OutputPathFor(const std::string& headerPath) { return WithExtension(headerPath, ".MMS"); }

bool CompileHeaderFile(const std::string& headerPath, std::string& error, std::string* warnings) {
  std::string text;
  if (!ReadRegularFile(headerPath, text)) {
    error = "Unable to read " + headerPath + ": " + std::strerror(errno);
    return false;
  }
  const size_t slash = headerPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : headerPath.substr(0, slash + 1);
  const std::vector<uint8_t> pdu = CompileMMS(ParseHeaderFile(text), folder, warnings);
  const std::string output = OutputPathFor(headerPath);
  FileDraft draft;
  if (!draft.Open(output) ||
      !draft.Write({reinterpret_cast<const char*>(pdu.data()), pdu.size()}) || !draft.ReplaceAs(output)) {
    error = "Unable to write " + output + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace wextome
