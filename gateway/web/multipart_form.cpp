// Multipart form requests: uploads and the rewrite of the fields (see
// multipart_form.h).
#include "gateway/web/multipart_form.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_server_request.h"
#include "shared/text/file_util.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ParseMultipart";
constexpr std::string_view kUploadPrefix = "upload-";
constexpr size_t kMaxToken = 199;  // boundary, field and file names

std::string TempFolder() { return GetPrivateDataDirectory() + "TEMP/"; }

// The value of key (a whole word: "name=" is not the end of "filename=") in a
// part's header lines: quotes dropped, at most 199 characters.
std::string HeaderParameter(std::string_view headers, std::string_view key) {
  size_t from = 0;
  for (size_t at; (at = FindStringNoCase(headers.substr(from), key)) != std::string_view::npos;) {
    at += from;
    from = at + key.size();
    if (at > 0 && std::isalpha(static_cast<unsigned char>(headers[at - 1]))) continue;
    std::string_view value = headers.substr(from);
    const bool quoted = !value.empty() && value.front() == '"';
    if (quoted) value.remove_prefix(1);
    std::string out;
    for (char c : value) {
      if (out.size() == kMaxToken || c == '"' || static_cast<unsigned char>(c) < 0x20 || (!quoted && c == ';')) break;
      out += c;
    }
    return out;
  }
  return {};
}

// The file name without the client's folders.
std::string LocalFileName(std::string_view name) {
  const size_t cut = name.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// A name that can only stand for a file inside the upload folder.
bool SafeUploadName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

void SaveUpload(UploadFolder& uploads, const std::string& name, std::string_view content) {
  if (!SafeUploadName(name)) {
    WriteDebugLogF(kTag, "Upload not saved: no usable file name");
    return;
  }
  if (!uploads.Make()) {
    WriteDebugLogF(kTag, "Error %d creating the upload folder in %s", errno, TempFolder().c_str());
    return;
  }
  // A second part of the same name in one request replaces the first.
  UniqueFd file = CreateFileAfresh(uploads.path() + name, 0600);
  if (!file || !WriteAll(file.get(), content)) {
    WriteDebugLogF(kTag, "Error %d writing upload %s", errno, name.c_str());
  }
}

// A form value as a parameter reader takes it back unchanged.
void AppendFormValue(std::string& out, std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
  for (char c : value) {
    switch (c) {
      case ' ': out += '+'; break;
      case '+': out += "%2B"; break;
      case '&': out += "%26"; break;
      case '?': out += "%3F"; break;
      case '%': out += "%25"; break;  // else "50%41" would arrive as "50A"
      default: out += c;
    }
  }
}

}  // namespace

UploadFolder::~UploadFolder() {
  if (path_.empty()) return;
  const std::string folder = path_.substr(0, path_.size() - 1);
  if (!DeleteDirectoryTree(folder.c_str())) WriteDebugLogF(kTag, "Error %d removing %s", errno, folder.c_str());
}

bool UploadFolder::Make() {
  if (!path_.empty()) return true;
  const std::string temp = TempFolder();
  if (::mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::string pattern = temp + std::string(kUploadPrefix) + "XXXXXX";
  if (!::mkdtemp(pattern.data())) return false;
  path_ = pattern + "/";
  return true;
}

void RemoveUploadLeftovers() {
  const std::string temp = TempFolder();
  UniqueFd dir = OpenDirectory(temp, false);
  if (!dir) return;
  std::vector<std::string> leftovers;
  DirectoryReader reader(dir.get());
  DirectoryItem item;
  while (reader.valid() && reader.Next(item)) {
    if (item.kind == EntryKind::Directory && item.name.starts_with(kUploadPrefix)) leftovers.push_back(item.name);
  }
  for (const std::string& name : leftovers) (void)DeleteDirectoryTree((temp + name).c_str());  // best effort
}

bool ParseMultipart(const HttpServerRequest& request, UploadFolder& uploads, std::string& rewritten) {
  const std::string_view head = request.Head();
  if (FindStringNoCase(head, "multipart/form-data") == std::string_view::npos &&
      FindStringNoCase(head, "multipart\\form-data") == std::string_view::npos) {
    return false;
  }
  const size_t boundaryAt = FindStringNoCase(head, "boundary=");
  if (boundaryAt == std::string_view::npos) return false;
  std::string_view rest = head.substr(boundaryAt + 9);
  if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  std::string boundary;
  for (char c : rest) {
    if (boundary.size() == kMaxToken || c == '"' || static_cast<unsigned char>(c) < 0x20) break;
    boundary += c;
  }
  if (boundary.empty()) return false;

  std::string_view body = request.Body();
  while (!body.empty() && static_cast<unsigned char>(body.front()) < '!') body.remove_prefix(1);

  struct Part {
    std::string name, fileName;
    bool upload = false;  // a file, even one whose name is only folders
    std::string_view content;
  };
  std::vector<Part> parts;
  for (size_t at = FindBytes(body, boundary); at != std::string_view::npos;) {
    const size_t lineEnd = body.find('\n', at + boundary.size());
    if (lineEnd == std::string_view::npos) break;
    const size_t start = lineEnd + 1;
    size_t next = FindBytes(body.substr(start), boundary);
    if (next == std::string_view::npos) break;
    next += start;
    // The part ends at the CR LF before "--" and the next boundary.
    size_t end = next;
    if (end >= start + 2 && body.substr(end - 2, 2) == "--") end -= 2;
    if (end > start && body[end - 1] == '\n') --end;
    if (end > start && body[end - 1] == '\r') --end;
    const std::string_view part = body.substr(start, end - start);
    const size_t contentAt = FindHTTPBody(part);
    const std::string_view headers = part.substr(0, contentAt == std::string_view::npos ? part.size() : contentAt);
    Part p;
    p.name = HeaderParameter(headers, "name=");
    const std::string fileName = HeaderParameter(headers, "filename=");
    p.upload = !fileName.empty();
    p.fileName = LocalFileName(fileName);
    if (contentAt != std::string_view::npos) p.content = part.substr(contentAt);
    parts.push_back(std::move(p));
    at = next;
  }

  for (const Part& p : parts) {
    if (p.upload) SaveUpload(uploads, p.fileName, p.content);
  }
  std::string fields;
  for (const Part& p : parts) {
    if (p.name.empty()) continue;
    fields.append(p.name).append("=");
    AppendFormValue(fields, p.upload ? std::string_view(p.fileName) : p.content);
    fields += '&';
  }
  rewritten.assign(head).append(fields);
  WriteDebugLog(kTag, MaskedForTrace(rewritten).c_str());
  return true;
}
