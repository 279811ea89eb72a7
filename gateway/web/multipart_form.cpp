// The uploads of multipart form requests (see multipart_form.h).
#include "gateway/web/multipart_form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "shared/frame/trace_log.h"
#include "shared/http/http_form.h"
#include "shared/http/http_server_request.h"
#include "shared/text/file_util.h"

namespace {

// Tag for every debug line this file writes.
constexpr const char* kTag = "ParseMultipart";
constexpr std::string_view kUploadPrefix = "upload-";

// Upload folders and request bodies both live in this one folder, which is why
// RemoveUploadLeftovers sweeps it for both.
std::string TempFolder() { return GetPrivateDataDirectory() + "TEMP/"; }

// A name that can only stand for a file inside the upload folder.
bool SafeUploadName(const std::string& name) {
  // Rejects the empty name and the two entries that would name the upload folder itself or its
  // parent. Any control character (below 0x20) also refuses the name, so "a\nb" is not saved.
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
  // Make does nothing once the folder exists, so the first saved part creates it and later parts
  // reuse path().
  if (!uploads.Make()) {
    WriteDebugLogF(kTag, "Error %d creating the upload folder in %s", errno, TempFolder().c_str());
    return;
  }
  // A second part of the same name in one request replaces the first.
  UniqueFd file = CreateFileAfresh(uploads.path() + name, 0600);
  // A failed open or short write is only logged; the request goes on without that file.
  if (!file || !WriteAll(file.get(), content)) {
    WriteDebugLogF(kTag, "Error %d writing upload %s", errno, name.c_str());
  }
}

}  // namespace

UploadFolder::~UploadFolder() {
  if (path_.empty()) return;
  // path_ ends in "/" (set by Make), so the last character is dropped before deleting:
  // ".../TEMP/upload-ab12Cd/" becomes ".../TEMP/upload-ab12Cd".
  const std::string folder = path_.substr(0, path_.size() - 1);
  if (!DeleteDirectoryTree(folder.c_str())) WriteDebugLogF(kTag, "Error %d removing %s", errno, folder.c_str());
}

bool UploadFolder::Make() {
  if (!path_.empty()) return true;
  const std::string temp = TempFolder();
  // EEXIST is accepted because TEMP is shared by all requests and kept. Only the folder below it
  // is per request, and mkdtemp replaces the six X's with a unique suffix.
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
  // Directories are only collected while listing. Their trees are removed after the reader is
  // done.
  while (reader.valid() && reader.Next(item)) {
    if (item.kind == EntryKind::Directory && item.name.starts_with(kUploadPrefix)) leftovers.push_back(item.name);
    // A body file where the file system has no unnamed ones, left by a kill
    // between its making and its unlinking.
    if (item.kind == EntryKind::File && item.name.starts_with(kScratchFilePrefix)) {
      (void)::unlinkat(dir.get(), item.name.c_str(), 0);  // best effort
    }
  }
  for (const std::string& name : leftovers) (void)DeleteDirectoryTree((temp + name).c_str());  // best effort
}

std::string RequestBodyFolder() {
  const std::string temp = TempFolder();
  // Unlike UploadFolder::Make, a failure here is only logged and the path is still returned.
  if (::mkdir(temp.c_str(), 0700) != 0 && errno != EEXIST) {
    WriteDebugLogF(kTag, "Error %d creating %s", errno, temp.c_str());
  }
  return temp;
}

bool SaveUploads(const HttpServerRequest& request, UploadFolder& uploads) {
  const HttpForm& form = request.Form();
  // False when the request is not multipart; then nothing is saved or traced.
  if (!form.multipart()) return false;
  for (const HttpForm::Upload& upload : form.uploads()) SaveUpload(uploads, upload.fileName, upload.content);
  std::string fields = form.FieldsText();
  // Long field text is cut to kMostTracedRequestBytes and tagged with its full size. If the limit
  // were 4096, 10000 bytes of fields would trace as the first 4096 plus " ... (10000 bytes of
  // fields)".
  if (fields.size() > kMostTracedRequestBytes) {
    fields = fields.substr(0, kMostTracedRequestBytes) + " ... (" + std::to_string(fields.size()) + " bytes of fields)";
  }
  // Only the head and the fields are traced, after masking; uploaded file contents are not logged
  // here.
  WriteDebugLog(kTag, MaskedForTrace(std::string(request.Head()) + fields).c_str());
  return true;
}
