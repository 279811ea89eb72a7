// Unpacking a received MMS into its header file and part files, and the
// receive callback (see inbound_mms.h).
#include "gateway/wap/inbound_mms.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "gateway/wap/mms_header_text.h"
#include "codec/mms_values.h"
#include "platform/file_publish.h"
#include "platform/run_program.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "shared/encoding/wsp_lookups.h"
#include "codec/wsp_numbers.h"
#include "codec/mms_fields.h"
#include "codec/mms_writer.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_client.h"
#include "shared/queue/queue_directory.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/file_util.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ParseInboundMMS";
constexpr size_t kHeaderArea = 2048;
constexpr size_t kMaxRecipient = 149;
constexpr size_t kMaxXHeader = 1024;       // name, ": " and value
constexpr size_t kMaxXHeaders = 2048;      // all of a part's, LF between them
constexpr uint8_t kRetrieveConf = mms::kRetrieveConf;
constexpr uint8_t kPartContentLocation = 0x8E;
constexpr uint8_t kPartContentId = 0xC0;
constexpr uint8_t kNameParameter = 0x85;
constexpr uint8_t kCharsetParameter = 0x81;
constexpr uint8_t kQParameter = 0x80;
constexpr mode_t kPartDirectoryMode = 0775;  // as the data directory: never writable by all
constexpr mode_t kPartFileMode = 0664;
constexpr unsigned kFallbackAttempts = 1000;

// ---- The header block ------------------------------------------------------------------------

// A new header block of whole fields, assembled in the order the header file
// has always had: type, transaction id, version, To, From, the rest by code,
// Content-Type last.
class HeaderArea {
 public:
  HeaderArea(std::span<const uint8_t> notification, std::optional<std::span<const uint8_t>> retrieved)
      : notification_(notification), retrieved_(retrieved) {}

  // The first copy of the field (retrieved PDU first); left out when it does not fit.
  bool Copy(uint8_t code) {
    for (const auto pdu : Sources()) {
      const auto field = FindMMSHeaderField(pdu, code);
      if (field.empty()) continue;
      // A field cut by the end of its PDU would swallow the fields behind it here.
      const auto v = ReadWSPValue(field.data() + 1, field.data() + field.size());
      if (v && v->next == field.data() + field.size()) Append(field);
      return true;
    }
    return false;
  }
  void Append(std::span<const uint8_t> octets) {
    if (octets.size() > area_.size() - used_) return;
    std::copy(octets.begin(), octets.end(), area_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += octets.size();
  }
  std::span<const uint8_t> Block() const { return {area_.data(), used_}; }

 private:
  std::vector<std::span<const uint8_t>> Sources() const {
    std::vector<std::span<const uint8_t>> s;
    if (retrieved_) s.push_back(*retrieved_);
    s.push_back(notification_);
    return s;
  }
  std::span<const uint8_t> notification_;
  std::optional<std::span<const uint8_t>> retrieved_;
  std::array<uint8_t, kHeaderArea> area_{};
  size_t used_ = 0;
};

std::vector<uint8_t> RecipientField(std::string_view recipient) {
  std::string text = OneLine(recipient.substr(0, std::min(recipient.find('\0'), kMaxRecipient)));
  std::vector<uint8_t> field = {kMMSTo};
  mms::AppendTextString(text, field);
  return field;
}

void AssembleHeaderBlock(HeaderArea& area, std::string_view recipient) {
  const bool useRecipient = !recipient.empty();
  if (!area.Copy(kMMSMessageType)) area.Append(std::array<uint8_t, 2>{kMMSMessageType, kRetrieveConf});
  area.Copy(kMMSTransactionId);
  area.Copy(kMMSVersion);
  if (useRecipient) area.Append(RecipientField(recipient));
  area.Copy(kMMSFrom);
  for (unsigned code = 0x81; code <= 0xBF; ++code) {
    switch (code) {
      case kMMSContentLocation:  // the centre's address of the message is no business of the application's
      case kMMSContentType:
      case kMMSMessageType:
      case kMMSTransactionId:
      case kMMSVersion:
      case kMMSFrom:
        continue;
      case kMMSTo:
        if (useRecipient) continue;
        break;
      default:
        break;
    }
    area.Copy(static_cast<uint8_t>(code));
  }
  area.Copy(kMMSContentType);
}

// ---- Part names --------------------------------------------------------------------------------

std::string CleanFileName(std::string name) {
  StripEnclosingQuotes(name);
  for (char separator : {'\\', '/', ':'}) {
    const size_t last = name.rfind(separator);
    if (last != std::string::npos) name.erase(0, last + 1);
  }
  SanitizeFileName(name);
  return name;
}

bool UsableFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX;
}

// ---- A body part ---------------------------------------------------------------------------------

struct PartInfo {
  std::string contentType;
  std::string charset;       // empty when none or unknown
  std::string nameParameter;
  std::string location;
  std::string contentId;
  std::string xHeaders;      // "name: value" lines, LF between them
};

// The parameters of a part's content type that name the file and its charset.
void ReadPartParameters(PartInfo& part, unsigned number, const uint8_t* cursor, const uint8_t* end) {
  while (cursor < end) {
    const uint8_t token = *cursor;
    if (token == kQParameter) {
      ++cursor;
      if (!DecodeUintvarWide(cursor, end)) return;
      continue;
    }
    const uint8_t* valueAt = cursor + 1;
    if (token < 0x80) {
      if (token < 0x20) return;
      const auto name = ReadWSPValue(cursor, end);
      if (!name) return;
      valueAt = name->next;
    }
    const auto v = ReadWSPValue(valueAt, end);
    if (!v) return;
    if (token == kNameParameter && v->kind == WSPValue::Kind::Text) {
      part.nameParameter = std::string(v->text);
      WriteDebugLogF(kTag, "body part #%u name = %s", number, OneLine(part.nameParameter).c_str());
    } else if (token == kCharsetParameter) {
      const auto mib = IntegerValueOf(*v);
      const std::string_view name = mib && *mib <= UINT32_MAX ? GetCharsetName(static_cast<uint32_t>(*mib))
                                                              : kUnknownCharsetName;
      if (name != kUnknownCharsetName) {
        part.charset = std::string(name);
        WriteDebugLogF(kTag, "body part #%u charset = %s", number, part.charset.c_str());
      }
    }
    cursor = v->next;
  }
}

PartInfo ReadPartHeaders(std::span<const uint8_t> headers, unsigned number) {
  PartInfo part;
  const uint8_t* cursor = headers.data();
  const uint8_t* const end = headers.data() + headers.size();
  if (const auto type = ReadWSPContentType(cursor, end)) {
    part.contentType = type->media;
    ReadPartParameters(part, number, type->parameters.data(), type->parameters.data() + type->parameters.size());
    cursor = type->next;
  } else {
    cursor = end;
  }
  WriteDebugLogF(kTag, "body part #%u Content-type = %s", number, OneLine(part.contentType).c_str());

  while (cursor < end) {
    const auto f = ReadWSPField(cursor, end);
    if (!f) break;
    const WSPValue& v = f->value;
    if (f->kind == WSPField::Kind::Code && f->code == kPartContentLocation && v.kind == WSPValue::Kind::Text) {
      part.location = std::string(v.text);
      WriteDebugLogF(kTag, "body part #%u Content-location = %s", number, OneLine(part.location).c_str());
    } else if (f->kind == WSPField::Kind::Code && f->code == kPartContentId && v.kind == WSPValue::Kind::Text) {
      std::string id(v.text);
      if (!id.empty() && id[0] == '"') id.erase(0, 1);
      StripEnclosingQuotes(id);
      part.contentId = id;
      WriteDebugLogF(kTag, "body part #%u Content-id = %s", number, OneLine(part.contentId).c_str());
    } else if (f->kind == WSPField::Kind::Named && v.kind == WSPValue::Kind::Text &&
               (f->name.starts_with("X-") || f->name.starts_with("x-"))) {
      // Cleaned here as top-level values are: a line feed inside would split
      // into a header line of its own in the header file.
      std::string line = OneLine(std::string(f->name) + ": " + std::string(v.text));
      const size_t separator = part.xHeaders.empty() ? 0 : 1;
      if (line.size() <= kMaxXHeader && part.xHeaders.size() + separator + line.size() <= kMaxXHeaders) {
        if (separator != 0) part.xHeaders += '\n';
        part.xHeaders += line;
      }
    }
    cursor = f->next;
  }
  return part;
}

bool EntryExists(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Creates the part file in the part directory under name, made unique when
// taken; never replaces a file (an earlier part of the same message). On
// success name is the name used.
UniqueFd CreatePartFile(int dirFd, const std::string& directory, std::string& name) {
  std::string candidate = name;
  if (EntryExists(dirFd, candidate)) {
    std::string path = directory + candidate;
    MakeUniqueFileName(path);
    candidate = path.substr(directory.size());
  }
  UniqueFd fd(::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kPartFileMode));
  if (fd) name = candidate;
  return fd;
}

}  // namespace

std::string ChoosePartFileName(const PartNaming& part) {
  std::string name = CleanFileName(part.location);
  if (part.location.empty() && !part.contentId.empty() && IsValidFileName(part.contentId))
    name = CleanFileName(part.contentId);  // a usable Content-ID is taken as it is
  if (UsableFileName(name)) return name;
  if (!part.contentId.empty()) {
    name = CleanFileName(part.contentId);
    if (name.find('.') == std::string::npos) name += part.extension;
    if (UsableFileName(name)) return name;
  }
  return "unk" + std::to_string(part.partNumber) + part.extension;
}

namespace {

// One group of lines in the header file per stored part.
std::string PartLines(const std::string& directoryName, const std::string& fileName, const PartInfo& part) {
  std::string lines = "X-QivMMS-Content-Location: " + directoryName + "\\" + fileName;
  if (!part.contentType.empty()) {
    lines += ";";
    AppendOneLine(lines, part.contentType);
  }
  if (!part.charset.empty()) lines += ";charset=" + part.charset;
  lines += "\r\n";
  if (!part.contentId.empty() && !TextEqualsNoCase(part.contentId, fileName)) {
    lines += "X-QivMMS-Content-ID: ";
    AppendOneLine(lines, part.contentId);
    lines += "\r\n";
  }
  for (std::string_view rest = part.xHeaders; !rest.empty();) {
    const size_t lf = rest.find('\n');
    lines += "X-QivMMS-Content-Header: ";
    AppendOneLine(lines, rest.substr(0, lf));
    lines += "\r\n";
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
  }
  return lines;
}

// Stores the parts of the multipart body and appends their lines to the
// header file. A length that reaches beyond the PDU ends the walk; the parts
// stored so far stay.
void UnpackBody(std::span<const uint8_t> pdu, const std::string& partDirectory, const std::string& directoryName,
                int headerFd) {
  const UniqueFd dirFd = OpenDirectory(partDirectory, false);
  const uint8_t* cursor = pdu.data();
  const uint8_t* const end = pdu.data() + pdu.size();
  while (cursor < end) {
    const uint8_t code = *cursor;
    cursor = SkipWSPValue(SkipWSPValue(cursor, end), end);
    if (code == kMMSContentType) break;
  }
  if (!DecodeUintvarWide(cursor, end)) return;  // the entry count: the parts are read to the end anyway
  for (unsigned number = 1; cursor < end; ++number) {
    const auto headersLength = DecodeUintvarWide(cursor, end);
    const auto dataLength = DecodeUintvarWide(cursor, end);
    if (!headersLength || !dataLength) return;
    if (*headersLength + *dataLength > static_cast<uint64_t>(end - cursor)) return;
    const std::span<const uint8_t> headers(cursor, static_cast<size_t>(*headersLength));
    const std::span<const uint8_t> data(cursor + *headersLength, static_cast<size_t>(*dataLength));
    cursor += *headersLength + *dataLength;

    const PartInfo part = ReadPartHeaders(headers, number);
    if (!dirFd) continue;
    PartNaming naming;
    naming.location = !part.location.empty() ? part.location : part.nameParameter;
    naming.contentId = part.contentId;
    naming.extension = GetContentTypeExtension(part.contentType);
    naming.partNumber = number;
    std::string name = ChoosePartFileName(naming);
    UniqueFd file = CreatePartFile(dirFd.get(), partDirectory, name);
    // Every hundred numbered names taken, or a name too long once numbered:
    // a numbered fall-back, so that no earlier part is ever replaced.
    for (unsigned attempt = 0; !file && (errno == EEXIST || errno == ENAMETOOLONG) && attempt < kFallbackAttempts;
         ++attempt) {
      name = "unk" + std::to_string(number) + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + naming.extension;
      file = CreatePartFile(dirFd.get(), partDirectory, name);
    }
    if (!file) continue;
    const std::string_view octets(reinterpret_cast<const char*>(data.data()), data.size());
    if (!WriteAll(file.get(), octets)) {
      (void)::unlinkat(dirFd.get(), name.c_str(), 0);  // a cut part is no part: no lines for it
      continue;
    }
    file.reset();
    if (!WriteAll(headerFd, PartLines(directoryName, name, part))) return;
  }
}

}  // namespace

bool ParseInboundMMS(std::string_view recipient, std::span<const uint8_t> notification,
                     std::optional<std::span<const uint8_t>> retrieved, std::string* headerPath) {
  HeaderArea area(notification, retrieved);
  AssembleHeaderBlock(area, recipient);

  PendingFile header = CreateUniqueFile(GetMMSInDirectory(), "hdr");
  if (!header) return false;
  if (!header.Write(MMSHeaderText(area.Block())) || !header.Publish()) {
    header.Abandon();
    return false;
  }
  const std::string path = header.path();
  if (retrieved) {
    const std::string partDirectory = path.substr(0, path.size() - std::strlen(".hdr"));
    const std::string directoryName = partDirectory.substr(partDirectory.rfind('/') + 1);
    if (::mkdir(partDirectory.c_str(), kPartDirectoryMode) != 0 && errno != EEXIST)
      WriteDebugLogF(kTag, "Cannot create %s: %s", partDirectory.c_str(), std::strerror(errno));
    UnpackBody(*retrieved, partDirectory + "/", directoryName, header.fd());
  }
  // The caller acknowledges the message to its centre once this returns.
  if (!WaitForFlush(NoteForFlush(header.fd()))) {
    WriteDebugLogF(kTag, "%s could not be synced: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  header = PendingFile();
  if (headerPath != nullptr) *headerPath = path;
  ExecReceiveMMSCallback(path);
  return true;
}

void ExecReceiveMMSCallback(const std::string& headerPath) {
  std::string callback = tarsk::ReceiveMMSCallback();
  if (callback.empty()) return;
  const std::string fileName = headerPath.substr(headerPath.rfind('/') + 1);
  if (TextStartsWithNoCase(callback, "http://") || TextStartsWithNoCase(callback, "https://")) {
    ReplaceAllURLEncoded(callback, "@@Filename@@", fileName);
    WriteDebugLog("ExecReceiveMMSCallback", callback.c_str());
    std::string response, contentType;
    size_t headerLength = 0, bodyLength = 0;
    // The answer tells nothing: the files are the application's now.
    (void)RetrieveURL(callback, nullptr, response, contentType, headerLength, bodyLength, 0, true, nullptr, nullptr,
                      120);
    return;
  }
  ReplaceAll(callback, "@@Filename@@", fileName);
  WriteDebugLog("ExecReceiveMMSCallback", callback.c_str());
  RunOptions options;
  options.wait = false;
  options.captureOutput = false;
  (void)RunCommandLine(callback, options);  // a program that cannot start is not reported further
}
