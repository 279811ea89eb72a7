// The MMS compiler (see mms_compiler.h): the header lines become the message
// model's fields by the codec's header text reader (each line's row of the
// field table and the value form it names), the part files its parts, and
// the model is encoded.
#include "outside/wextome/mms_compiler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codec/mms_fields.h"
#include "codec/mms_header_text.h"
#include "codec/mms_message.h"
#include "codec/wsp_numbers.h"
#include "platform/file_publish.h"
#include "platform/safe_open.h"
#include "shared/encoding/extension_types.h"
#include "shared/text/date_parse.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace wextome {

namespace {

using mms::Field;
using mms::Form;

constexpr size_t kMaxPathDepth = 8;

// ---- Versions --------------------------------------------------------------------------------


uint8_t MinorOfType(uint8_t type) {
  if (type >= mms::kMboxStoreReq) return 2;
  if (type >= mms::kReadRecInd) return 1;
  return 0;
}

// ---- Parts -----------------------------------------------------------------------------------

struct PartFile {
  std::string name;  // the file name alone
  std::string contentType;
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

bool IsSmil(std::string_view type) { return TextStartsWithNoCase(type, media_type::kSmil); }

// "<id>": a Content-ID goes out in angle brackets, as the start parameter names it.
std::string Bracketed(std::string_view id) {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') return std::string(id);
  return "<" + std::string(id) + ">";
}

// The part's content type (with its charset and name), location, id and extra headers.
void SetPartHeaders(const PartLines& lines, const PartFile& file, const std::string& contentId, mms::MmsPart& part) {
  part.contentType = mms::ContentType::Of(file.contentType);
  if (const uint32_t mib = lines.charset.empty() ? 0 : GetCharsetCode(lines.charset); mib != 0)
    part.contentType.parameters.push_back({kWSPParamCharset, {}, mms::IntegerValue(mib)});
  part.contentType.parameters.push_back({kWSPParamName, {}, mms::Value::OfText(file.name)});
  part.contentType.general = true;
  part.headers.push_back(mms::Header::Field(WSPFieldOctet(kWSPFieldContentLocation), mms::Value::OfText(file.name)));
  if (!contentId.empty()) {
    // A Quoted-string: the quote, the id and its NUL.
    part.headers.push_back(mms::Header::Field(WSPFieldOctet(kWSPFieldContentId),
                                              mms::Value::OfText("\"" + contentId.substr(0, contentId.find('\0')))));
  }
  for (const HeaderLine& h : lines.extraHeaders)
    part.headers.push_back(mms::Header::Named(h.name, mms::Value::OfText(h.value)));
}

void Warn(std::string* warnings, const std::string& text) {
  if (warnings != nullptr) *warnings += text + "\n";
}

// The multipart body and the top-level content type that announces it.
void SetBody(const HeaderFile& file, const std::string& folder, mms::MmsMessage& message, std::string* warnings) {
  std::string start;
  for (const PartLines& lines : file.parts) {
    PartFile partFile;
    partFile.name = FileNameOf(lines.location);
    const auto path = PartPath(folder, lines.location);
    if (!path || partFile.name.empty()) {
      Warn(warnings, "Part outside the message's folder left out: " + lines.location);
      continue;
    }
    std::string data;
    if (!ReadRegularFile(*path, data)) {
      Warn(warnings, "Part file not readable, left out: " + *path + ": " + std::strerror(errno));
      continue;
    }
    partFile.contentType = lines.contentType.empty() ? GetExtensionContentType(partFile.name) : lines.contentType;
    std::string contentId = lines.contentId.empty() ? std::string() : Bracketed(lines.contentId);
    // The presentation is the start of a related body, named by its Content-ID.
    if (IsSmil(partFile.contentType) && start.empty()) {
      if (contentId.empty()) contentId = Bracketed(partFile.name);
      start = contentId;
    }
    mms::MmsPart part;
    SetPartHeaders(lines, partFile, contentId, part);
    part.data.assign(data.begin(), data.end());
    message.parts.push_back(std::move(part));
  }
  mms::ContentType type;
  type.media = mms::Value::Short(0x80 | (start.empty() ? kWSPTypeAppWapMultipartMixed : kWSPTypeAppWapMultipartRelated));
  if (!start.empty()) {
    type.general = true;
    type.parameters.push_back({kWSPParamStart, {}, mms::Value::OfText(start)});
    type.parameters.push_back({kWSPParamType, {}, mms::Value::OfText(media_type::kSmil)});
  }
  message.contentType = std::move(type);
  message.multipart = true;
}

}  // namespace

std::optional<uint8_t> VersionOctet(std::string_view value) { return mms::VersionOctet(value); }

std::vector<uint8_t> CompileMMS(const HeaderFile& file, const std::string& folder, std::string* warnings) {
  // Header lines give dates in the dump's form; the compiler writes no text.
  static constexpr mms::TextDates dates{nullptr, &HTTPDateSeconds};
  // Message-Type, Transaction-ID and MMS-Version lead; the first line of each counts.
  const HeaderLine* type = nullptr;
  const HeaderLine* transaction = nullptr;
  const HeaderLine* version = nullptr;
  const HeaderLine* contentType = nullptr;
  std::vector<std::pair<const Field*, const HeaderLine*>> rest;
  for (const HeaderLine& h : file.headers) {
    const Field* f = mms::FieldByName(h.name, h.value);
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

  mms::MmsMessage m;
  uint8_t messageType = mms::kRetrieveConf;
  if (type != nullptr) {
    if (const auto t = mms::FieldValue(*mms::FindField(kMMSMessageType), type->value, dates)) {
      messageType = t->octet;
    } else {
      Warn(warnings, "Unknown message type, m-retrieve-conf written: " + type->value);
    }
  }
  m.headers.push_back(mms::Header::Field(kMMSMessageType, mms::Value::Short(messageType)));
  if (transaction != nullptr) m.headers.push_back(mms::Header::Field(kMMSTransactionId, mms::Value::OfText(transaction->value)));

  // The rest first: "Auto" needs to know what was written.
  std::vector<mms::Header> fields;
  uint8_t minor = MinorOfType(messageType);
  for (const auto& [f, h] : rest) {
    if (f == nullptr) {
      // An application header: name and value as texts.
      fields.push_back(mms::Header::Named(h->name, mms::Value::OfText(h->value)));
      continue;
    }
    auto value = mms::FieldValue(*f, h->value, dates);
    if (!value) {
      Warn(warnings, "Value not understood, line left out: " + h->name + ": " + h->value);
      continue;
    }
    fields.push_back(mms::Header::Field(f->code, std::move(*value)));
    minor = std::max(minor, f->minor);
  }
  std::optional<uint8_t> versionOctet = version == nullptr ? std::nullopt : mms::VersionOctet(version->value);
  if (!versionOctet) versionOctet = static_cast<uint8_t>(mms::kVersion10 + minor);
  m.headers.push_back(mms::Header::Field(kMMSVersion, mms::Value::Short(*versionOctet)));
  m.headers.insert(m.headers.end(), std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end()));

  if (!file.parts.empty()) {
    SetBody(file, folder, m, warnings);
  } else if (contentType != nullptr) {
    m.contentType = mms::ContentTypeOfText(contentType->value);
  }
  return mms::Encode(m);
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
