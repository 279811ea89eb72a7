// The centre's callback requests (see callback_request.h).
#include "centre/core/callback_request.h"

#include <utility>

#include "centre/core/centre_http_client.h"
#include "shared/http/keepalive_pool.h"
#include "shared/text/template.h"

std::string StartCallbackURL(std::string_view base) {
  std::string url(base);
  url += base.find('?') != std::string_view::npos ? '&' : '?';
  return url;
}

void AppendCallbackParameter(std::string& url, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  url += name;
  url += URLEncoded(value);
}

void LimitCallbackURL(std::string& url) {
  if (url.size() <= kCallbackURLBytes) return;
  size_t end = kCallbackURLBytes;
  // "%XX" is cut whole.
  for (size_t back = 1; back <= 2; ++back)
    if (url[end - back] == '%') end -= back;
  url.resize(end);
}

bool SendCallbackRequest(const std::string& url, KeepAlivePool* pool, const char* tag, int seconds,
                         std::string& response) {
  UniqueFd socket;
  HalvecSession session = nullptr;
  if (pool != nullptr) (void)pool->Get(socket, session, tag);
  std::string contentType;
  size_t headerLength = 0, bodyLength = 0;
  const int ok = centre::RetrieveURL(url, nullptr, response, contentType, headerLength, bodyLength, 0,
                                     pool != nullptr ? &socket : nullptr, pool != nullptr ? &session : nullptr,
                                     seconds);
  // Put pools a connection still open and ends any other with its session.
  if (pool != nullptr && (socket || session != nullptr)) pool->Put(std::move(socket), session);
  return ok != 0;
}
