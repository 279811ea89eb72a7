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

#include "codec/mms_header_text.h"
#include "codec/mms_message.h"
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
#include "shared/http/http_date.h"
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
constexpr mode_t kPartDirectoryMode = 0775;  // as the data directory: never writable by all
constexpr mode_t kPartFileMode = 0664;
constexpr unsigned kFallbackAttempts = 1000;

// ---- The header block ------------------------------------------------------------------------

// A new header block of whole fields, assembled in the order the header file
// has always had: type, transaction id, version, To, From, the rest by code,
// Content-Type last; at most kHeaderArea octets, a field that does not fit
// left out.
class HeaderArea {
 public:
  HeaderArea(const mms::MmsMessage& notification, const mms::MmsMessage* retrieved)
      : notification_(notification), retrieved_(retrieved) {}

  // The first copy of the field (retrieved PDU first); false when neither has it.
  bool Copy(uint8_t code) {
    for (const mms::MmsMessage* m : {retrieved_, &notification_}) {
      if (m == nullptr) continue;
      if (code == kMMSContentType) {
        if (!m->contentType) continue;
        std::vector<uint8_t> octets{kMMSContentType};
        mms::AppendContentTypeValue(*m->contentType, octets);
        if (Fits(octets.size())) block_.contentType = m->contentType;
        return true;
      }
      if (const mms::Header* h = m->Find(code)) {
        Append(*h);
        return true;
      }
    }
    return false;
  }
  void Append(const mms::Header& h) {
    std::vector<uint8_t> octets;
    mms::AppendHeader(h, octets);
    if (Fits(octets.size())) block_.headers.push_back(h);
  }
  const mms::MmsMessage& Block() const { return block_; }

 private:
  bool Fits(size_t octets) {
    if (octets > kHeaderArea - used_) return false;
    used_ += octets;
    return true;
  }
  const mms::MmsMessage& notification_;
  const mms::MmsMessage* retrieved_;
  mms::MmsMessage block_;
  size_t used_ = 0;
};

mms::Header RecipientField(std::string_view recipient) {
  return mms::Header::Field(kMMSTo, mms::Value::OfText(OneLine(recipient.substr(0, std::min(recipient.find('\0'), kMaxRecipient)))));
}

void AssembleHeaderBlock(HeaderArea& area, std::string_view recipient) {
  const bool useRecipient = !recipient.empty();
  if (!area.Copy(kMMSMessageType)) area.Append(mms::Header::Field(kMMSMessageType, mms::Value::Short(kRetrieveConf)));
  area.Copy(kMMSTransactionId);
  area.Copy(kMMSVersion);
  if (useRecipient) area.Append(RecipientField(recipient));
  area.Copy(kMMSFrom);
  // Codes without a row too: they take their room in the area, as they always have.
  for (unsigned code = kMMSBcc; code <= kMMSCancelStatus; ++code) {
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

PartInfo ReadPartHeaders(const mms::MmsPart& p, unsigned number) {
  PartInfo part;
  part.contentType = p.contentType.Media();
  for (const mms::Parameter& parameter : p.contentType.parameters) {
    if (parameter.code == kWSPParamName && parameter.value.kind == mms::Value::Kind::Text) {
      part.nameParameter = parameter.value.text;
      WriteDebugLogF(kTag, "body part #%u name = %s", number, OneLine(part.nameParameter).c_str());
    } else if (parameter.code == kWSPParamCharset) {
      const auto mib = mms::IntegerValueOf(parameter.value);
      const std::string_view name = mib && *mib <= UINT32_MAX ? GetCharsetName(static_cast<uint32_t>(*mib))
                                                              : kUnknownCharsetName;
      if (name != kUnknownCharsetName) {
        part.charset = std::string(name);
        WriteDebugLogF(kTag, "body part #%u charset = %s", number, part.charset.c_str());
      }
    }
  }
  WriteDebugLogF(kTag, "body part #%u Content-type = %s", number, OneLine(part.contentType).c_str());

  for (const mms::Header& h : p.headers) {
    const mms::Value& v = h.value;
    if (v.kind != mms::Value::Kind::Text) continue;
    if (h.code() == WSPFieldOctet(kWSPFieldContentLocation)) {
      part.location = v.text;
      WriteDebugLogF(kTag, "body part #%u Content-location = %s", number, OneLine(part.location).c_str());
    } else if (h.code() == WSPFieldOctet(kWSPFieldContentId)) {
      std::string id = v.text;
      if (!id.empty() && id[0] == '"') id.erase(0, 1);
      StripEnclosingQuotes(id);
      part.contentId = id;
      WriteDebugLogF(kTag, "body part #%u Content-id = %s", number, OneLine(part.contentId).c_str());
    } else if (h.key.kind == mms::Value::Kind::Text && (h.name().starts_with("X-") || h.name().starts_with("x-"))) {
      // Cleaned here as top-level values are: a line feed inside would split
      // into a header line of its own in the header file.
      std::string line = OneLine(std::string(h.name()) + ": " + v.text);
      const size_t separator = part.xHeaders.empty() ? 0 : 1;
      if (line.size() <= kMaxXHeader && part.xHeaders.size() + separator + line.size() <= kMaxXHeaders) {
        if (separator != 0) part.xHeaders += '\n';
        part.xHeaders += line;
      }
    }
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
// header file. The decoder stops at a length that reaches beyond the PDU;
// the parts before it are stored.
void UnpackBody(const mms::MmsMessage& message, const std::string& partDirectory, const std::string& directoryName,
                int headerFd) {
  const UniqueFd dirFd = OpenDirectory(partDirectory, false);
  for (unsigned number = 1; number <= message.parts.size(); ++number) {
    const std::vector<uint8_t>& data = message.parts[number - 1].data;
    const PartInfo part = ReadPartHeaders(message.parts[number - 1], number);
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
  // Both read as far as they go: a fault ends what is taken from a PDU, never the file.
  const mms::MmsMessage announced = mms::Decode(notification).message;
  std::optional<mms::MmsMessage> message;
  if (retrieved) message = mms::Decode(*retrieved).message;
  HeaderArea area(announced, message ? &*message : nullptr);
  AssembleHeaderBlock(area, recipient);

  PendingFile header = CreateUniqueFile(GetMMSInDirectory(), "hdr");
  if (!header) return false;
  std::string text;
  mms::AppendHeaderText(area.Block(), text, MMSTextDates());
  if (!header.Write(text) || !header.Publish()) {
    header.Abandon();
    return false;
  }
  const std::string path = header.path();
  if (retrieved) {
    const std::string partDirectory = path.substr(0, path.size() - std::strlen(".hdr"));
    const std::string directoryName = partDirectory.substr(partDirectory.rfind('/') + 1);
    if (::mkdir(partDirectory.c_str(), kPartDirectoryMode) != 0 && errno != EEXIST)
      WriteDebugLogF(kTag, "Cannot create %s: %s", partDirectory.c_str(), std::strerror(errno));
    UnpackBody(*message, partDirectory + "/", directoryName, header.fd());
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
