// The centre's callback requests (see callback_request.h).
#include "centre/core/callback_request.h"

#include "centre/core/centre_http_client.h"
#include "shared/text/template.h"

std::string StartCallbackURL(std::string_view base) {
  std::string url(base);
  url += base.find('?') != std::string_view::npos ? '&' : '?';
  return url;
}

// name is appended verbatim, so the caller puts any separator and "=" in it. An empty value adds
// neither name nor value.
void AppendCallbackParameter(std::string& url, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  url += name;
  url += URLEncoded(value);
}

void LimitCallbackURL(std::string& url) {
  if (url.size() <= kCallbackURLBytes) return;
  // A "%" one or two bytes before the cut would split its escape. For example, a "%" at index
  // 32766 spans 32766 to 32768, so end moves back to 32766.
  size_t end = kCallbackURLBytes;
  // "%XX" is cut whole.
  for (size_t back = 1; back <= 2; ++back)
    if (url[end - back] == '%') end -= back;
  url.resize(end);
}

bool SendCallbackRequest(const std::string& url, KeepAlivePool* pool, const char* tag, int seconds,
                         std::string& response) {
  HttpRequest request = centre::Request(url, seconds);
  request.keepAlivePool = pool;
  request.keepAlivePoolTag = tag;
  std::string contentType;
  size_t headerLength = 0, bodyLength = 0;
  // Redirects are not followed (depth 0). The content type and lengths are discarded, and any
  // non-zero result counts as success.
  return ::RetrieveURL(request, 0, response, contentType, headerLength, bodyLength) != 0;
}
