// Part files and the header file published over them (see mms_header_file.h).
#include "shared/mms/mms_header_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "codec/mms_values.h"
#include "codec/wsp_numbers.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_names.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kMaxXHeader = 1024;   // name, ": " and value
constexpr size_t kMaxXHeaders = 2048;  // all of a part's, LF between them
constexpr size_t kMaxCidPairs = 10000;
constexpr mode_t kPartDirectoryMode = 0775;  // as the data directory: never writable by all
constexpr mode_t kPartFileMode = 0664;
constexpr unsigned kFallbackAttempts = 1000;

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

struct PartInfo {
  std::string contentType;
  std::string charset;  // empty when none or unknown
  std::string nameParameter;
  std::string location;
  std::string contentId;
  std::string xHeaders;  // "name: value" lines, LF between them
};

PartInfo ReadPartHeaders(const mms::MmsPart& p, unsigned number, std::string_view tag) {
  const std::string t(tag);
  PartInfo part;
  part.contentType = p.contentType.Media();
  for (const mms::Parameter& parameter : p.contentType.parameters) {
    if (parameter.code == kWSPParamName && parameter.value.kind == mms::Value::Kind::Text) {
      part.nameParameter = parameter.value.text;
      WriteDebugLogF(t.c_str(), "body part #%u name = %s", number, OneLine(part.nameParameter).c_str());
    } else if (parameter.code == kWSPParamCharset) {
      const auto mib = mms::IntegerValueOf(parameter.value);
      const std::string_view name = mib && *mib <= UINT32_MAX ? GetCharsetName(static_cast<uint32_t>(*mib))
                                                              : kUnknownCharsetName;
      if (name != kUnknownCharsetName) {
        part.charset = std::string(name);
        WriteDebugLogF(t.c_str(), "body part #%u charset = %s", number, part.charset.c_str());
      }
    }
  }
  WriteDebugLogF(t.c_str(), "body part #%u Content-type = %s", number, OneLine(part.contentType).c_str());

  for (const mms::Header& h : p.headers) {
    const mms::Value& v = h.value;
    if (v.kind != mms::Value::Kind::Text) continue;
    if (h.code() == WSPFieldOctet(kWSPFieldContentLocation)) {
      part.location = v.text;
      WriteDebugLogF(t.c_str(), "body part #%u Content-location = %s", number, OneLine(part.location).c_str());
    } else if (h.code() == WSPFieldOctet(kWSPFieldContentId)) {
      std::string id = v.text;
      if (!id.empty() && id[0] == '"') id.erase(0, 1);
      StripEnclosingQuotes(id);
      part.contentId = id;
      WriteDebugLogF(t.c_str(), "body part #%u Content-id = %s", number, OneLine(part.contentId).c_str());
    } else if (h.key.kind == mms::Value::Kind::Text && (h.name().starts_with("X-") || h.name().starts_with("x-"))) {
      // A line feed inside would make a header line of its own in the header file.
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

// Creates the part file in the part directory under name, made unique when
// taken; never replaces a file (an earlier part, or another writer's). On
// success name is the name used.
UniqueFd CreatePartFile(int dirFd, const std::string& directory, std::string& name) {
  const auto create = [dirFd](const std::string& candidate) {
    return UniqueFd(::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             kPartFileMode));
  };
  // The name as given is nearly always free: no look before the exclusive create.
  UniqueFd fd = create(name);
  if (fd || errno == ENOENT) return fd;
  std::string path = directory + name;
  MakeUniqueFileName(path);
  std::string candidate = path.substr(directory.size());
  fd = create(candidate);
  if (fd) name = candidate;
  return fd;
}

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

struct CidPair {
  std::string reference;  // "cid:" and the id
  std::string fileName;
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string LowerText(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

// Every occurrence of each reference (without regard to case) replaced by its
// file name. Longer references first: "cid:img10" is no "cid:img1" and a "0".
// A file name never holds ":", so a name put in is never taken for a reference.
std::string RewriteReferences(std::string_view text, std::vector<CidPair> pairs, std::string_view tag) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const CidPair& a, const CidPair& b) { return a.reference.size() > b.reference.size(); });
  std::string out(text);
  for (const CidPair& pair : pairs) {
    if (pair.fileName.empty()) continue;
    const std::string reference = LowerText(pair.reference);
    std::string lower = LowerText(out);
    bool replaced = false;
    for (size_t at = lower.find(reference); at != std::string::npos; at = lower.find(reference, at)) {
      out.replace(at, reference.size(), pair.fileName);
      lower.replace(at, reference.size(), LowerText(pair.fileName));
      at += pair.fileName.size();
      replaced = true;
    }
    if (replaced)
      WriteDebugLogF(std::string(tag).c_str(), "Replaced cid reference in SMIL file:  %s=%s",
                     OneLine(pair.reference.substr(4)).c_str(), OneLine(pair.fileName).c_str());
  }
  return out;
}

struct StoredPart {
  std::string name;
  std::string lines;
  UniqueFd deferred;  // a SMIL part written once every reference is known
  const std::vector<uint8_t>* data = nullptr;
  size_t index = 0;  // in the message's parts
  bool kept = true;
  bool rewritten = false;  // written other than it came
};

bool MakePartDirectory(const std::string& headerPath, const std::string& partDirectory, std::string_view tag) {
  if (::mkdir(partDirectory.c_str(), kPartDirectoryMode) == 0 || errno == EEXIST) return true;
  if (errno == ENOENT && CreateDirectoryPath(headerPath) &&
      (::mkdir(partDirectory.c_str(), kPartDirectoryMode) == 0 || errno == EEXIST))
    return true;
  WriteDebugLogF(std::string(tag).c_str(), "Cannot create %s: %s", partDirectory.c_str(), std::strerror(errno));
  return false;
}

// Stores the parts and gives their lines, in body order. The names of the
// files made go to made, so that they can be taken back.
std::string StoreParts(const mms::MmsMessage& message, const std::string& partDirectory, const HeaderFileRules& rules,
                       std::vector<std::string>& made, std::vector<std::pair<std::string, size_t>>* asTheyCame) {
  const std::string directory = partDirectory + "/";
  const std::string directoryName = partDirectory.substr(partDirectory.rfind('/') + 1);
  const UniqueFd dirFd = OpenDirectory(directory, false);
  if (!dirFd) return {};
  std::vector<StoredPart> stored;
  std::vector<CidPair> pairs;
  for (unsigned number = 1; number <= message.parts.size(); ++number) {
    const mms::MmsPart& p = message.parts[number - 1];
    const PartInfo part = ReadPartHeaders(p, number, rules.tag);
    PartNaming naming;
    naming.location = !part.location.empty() ? part.location : part.nameParameter;
    naming.contentId = part.contentId;
    naming.extension = GetContentTypeExtension(part.contentType);
    naming.partNumber = number;
    naming.contentIdAsGiven = rules.contentIdAsGiven;
    std::string name = ChoosePartFileName(naming);
    UniqueFd file = CreatePartFile(dirFd.get(), directory, name);
    // Every hundred numbered names taken, or a name too long once numbered:
    // a numbered fall-back, so that no earlier part is ever replaced.
    for (unsigned attempt = 0; !file && (errno == EEXIST || errno == ENAMETOOLONG) && attempt < kFallbackAttempts;
         ++attempt) {
      name = "unk" + std::to_string(number) + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + naming.extension;
      file = CreatePartFile(dirFd.get(), directory, name);
    }
    if (!file) continue;
    made.push_back(name);
    if (rules.rewriteSmilReferences && !part.contentId.empty() && !TextEqualsNoCase(part.contentId, name) &&
        pairs.size() < kMaxCidPairs) {
      WriteDebugLogF(std::string(rules.tag).c_str(), "cid:%s=%s", OneLine(part.contentId).c_str(), name.c_str());
      pairs.push_back({"cid:" + part.contentId, name});
    }
    StoredPart s;
    s.name = name;
    s.lines = PartLines(directoryName, name, part);
    s.data = &p.data;
    s.index = number - 1;
    if (rules.rewriteSmilReferences && TextStartsWithNoCase(part.contentType, media_type::kSmil)) {
      s.deferred = std::move(file);
    } else if (!WriteAll(file.get(), std::string_view(reinterpret_cast<const char*>(p.data.data()), p.data.size()))) {
      s.kept = false;  // a cut part is no part: no lines for it
    }
    stored.push_back(std::move(s));
  }
  std::string lines;
  for (StoredPart& s : stored) {
    if (s.deferred) {
      const std::string_view text(reinterpret_cast<const char*>(s.data->data()), s.data->size());
      const std::string rewritten = pairs.empty() ? std::string(text) : RewriteReferences(text, pairs, rules.tag);
      s.kept = WriteAll(s.deferred.get(), rewritten);
      s.rewritten = !pairs.empty();
    }
    if (!s.kept) {
      (void)::unlinkat(dirFd.get(), s.name.c_str(), 0);
      continue;
    }
    if (asTheyCame != nullptr && !s.rewritten) asTheyCame->emplace_back(s.name, s.index);
    lines += s.lines;
  }
  return lines;
}

void TakeBack(const std::string& partDirectory, const std::vector<std::string>& made) {
  for (const std::string& name : made) (void)::unlink((partDirectory + "/" + name).c_str());
  (void)::rmdir(partDirectory.c_str());  // only when it is empty: another writer's parts stay
}

}  // namespace

std::string ChoosePartFileName(const PartNaming& part) {
  std::string name = CleanFileName(part.location);
  if (part.contentIdAsGiven && part.location.empty() && !part.contentId.empty() && IsValidFileName(part.contentId))
    name = CleanFileName(part.contentId);  // a usable Content-ID is taken as it is
  if (UsableFileName(name)) return name;
  if (!part.contentId.empty()) {
    name = CleanFileName(part.contentId);
    if (name.find('.') == std::string::npos) name += part.extension;
    if (UsableFileName(name)) return name;
  }
  return "unk" + std::to_string(part.partNumber) + part.extension;
}

std::string PartDirectoryOf(std::string_view headerPath) {
  const size_t slash = headerPath.rfind('/');
  const size_t dot = headerPath.rfind('.');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  if (dot == std::string_view::npos || dot <= nameStart) return {};
  return std::string(headerPath.substr(0, dot));
}

const std::vector<uint8_t>* PublishedHeaderFile::PartData(std::string_view fileName) const {
  for (const auto& [name, index] : storedParts)
    if (name == fileName && index < message.parts.size()) return &message.parts[index].data;
  return nullptr;
}

bool WriteMMSHeaderFile(const std::string& headerPath, std::string headerText, const mms::MmsMessage* message,
                        const HeaderFileRules& rules, FlushTicket* ticket, PublishedHeaderFile* published) {
  struct stat st {};
  if (::lstat(headerPath.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  const std::string partDirectory = message != nullptr ? PartDirectoryOf(headerPath) : std::string();
  std::vector<std::string> made;
  if (message != nullptr && !partDirectory.empty() && MakePartDirectory(headerPath, partDirectory, rules.tag))
    headerText += StoreParts(*message, partDirectory, rules, made, published ? &published->storedParts : nullptr);
  bool done = PublishNewFile(headerPath, headerText, ticket);
  if (!done && errno == ENOENT && CreateDirectoryPath(headerPath)) done = PublishNewFile(headerPath, headerText, ticket);
  if (!done) {
    const int error = errno;
    if (!partDirectory.empty()) TakeBack(partDirectory, made);
    errno = error;
    if (published != nullptr) published->storedParts.clear();
    return false;
  }
  if (published != nullptr) published->text = std::move(headerText);
  return true;
}
