// What the ring-tone, picture and EMS text kinds share.
#include "gateway/web/media_submission.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "platform/safe_open.h"
#include "shared/http/http_client.h"
#include "shared/http/http_parameters.h"

namespace {

constexpr size_t kMinTextArea = 8192;
constexpr int kFetchSeconds = 120;
constexpr size_t kMaxUploadRead = 64u * 1024u * 1024u;

std::atomic<ShortMessageBatchWriter> g_writer{nullptr};

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Only a plain name of this request's own uploads: no folder, no way out.
bool IsUploadName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

bool ReadUpload(const std::string& path, std::string& out) {
  UniqueFd fd = OpenRegularFile(path, O_RDONLY);
  if (!fd) return false;
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxUploadRead) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool HasMediaInput(const WebRequestContext& context, std::string_view textName, std::string_view fileName,
                   std::string_view urlName) {
  std::string value;
  for (std::string_view name : {textName, fileName, urlName}) {
    if (GetRequestParameter(*context.request, name, value, 2) && !value.empty()) return true;
  }
  return false;
}

MediaInput ReadMediaInput(WebRequestContext& context, std::string_view textName, std::string_view fileName,
                          std::string_view urlName) {
  MediaInput input;
  const HttpServerRequest& request = *context.request;
  const size_t area = std::max(request.Raw().size() + 1, kMinTextArea);
  std::string value;
  if (GetRequestParameter(request, textName, value, area) && !value.empty()) {
    input.data = std::move(value);
    return input;
  }
  if (GetRequestParameter(request, fileName, value, area) && !value.empty()) {
    input.name = value;
    if (IsUploadName(value) && !context.uploadDirectory.empty()) {
      const std::string path = context.uploadDirectory + value;
      if (ReadUpload(path, input.data)) (void)::unlink(path.c_str());  // read whole, then deleted
      else input.data.clear();
    }
    return input;
  }
  if (GetRequestParameter(request, urlName, value, area) && !value.empty()) {
    std::string url = value;
    if (!StartsNoCase(url, "http://") && !StartsNoCase(url, "https://")) url = "http://" + url;
    std::string name = value.substr(value.rfind('/') == std::string::npos ? 0 : value.rfind('/') + 1);
    if (const size_t q = name.find('?'); q != std::string::npos) name.erase(q);
    input.name = name;
    std::string response, contentType;
    size_t headerLength = 0, bodyLength = 0;
    if (RetrieveURL(url, nullptr, response, contentType, headerLength, bodyLength, 0, false, nullptr, nullptr,
                    kFetchSeconds) == 1) {
      input.data = response.substr(headerLength, bodyLength);
    }
  }
  return input;
}

void SendErrorPage(WebRequestContext& context, std::string_view statusLine, std::string_view title,
                   std::string_view heading, std::string_view detail) {
  context.SendLine(context.RefusalStatusLine(statusLine));
  context.SendLine("Content-type: text/html");
  context.SendLine("Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache");
  context.SendLine("");
  context.SendData("<HTML><HEAD><TITLE>");
  context.SendData(title);
  context.SendData("</TITLE></HEAD><BODY><H1>");
  context.SendData(heading);
  context.SendData("</H1>");
  context.SendData(detail);
  context.SendData("</BODY></HTML>");
}

void SendNotImplemented(WebRequestContext& context, std::string_view what) {
  SendErrorPage(context, "HTTP/1.0 501 Not Implemented", "Not Implemented", "Error:  Not Implemented", what);
}

RequestWorkFolder::RequestWorkFolder(const WebRequestContext& context) {
  if (!context.uploadDirectory.empty()) {
    path_ = context.uploadDirectory;
    return;
  }
  const std::string temp = GetPrivateDataDirectory() + "TEMP/";
  (void)::mkdir(temp.c_str(), 0700);  // there already when another request made it
  std::string pattern = temp + "media-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern + "/";
    own_ = true;
  }
}

RequestWorkFolder::~RequestWorkFolder() {
  if (!own_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // a folder left over is swept with TEMP
}

std::string RequestWorkFolder::CreateUniqueFile(std::string_view extension) const {
  if (path_.empty()) return {};
  std::string name = path_ + "tone-XXXXXX." + std::string(extension);
  const int fd = ::mkstemps(name.data(), static_cast<int>(extension.size() + 1));
  if (fd < 0) return {};
  (void)::close(fd);  // the file stays, empty, for the converter
  return name;
}

void SetShortMessageBatchWriter(ShortMessageBatchWriter writer) { g_writer.store(writer); }

void QueueShortMessageBatch(WebRequestContext& context, SubmitParameters& parameters, const ShortMessageBatch& batch) {
  if (const ShortMessageBatchWriter writer = g_writer.load()) {
    writer(context, parameters, batch);
    return;
  }
  SendNotImplemented(context, "Queueing of " + std::string(batch.webLogKind) + " messages is not available yet");
}
