// The centre's HTTP client on the shared one (see centre_http_client.h).
#include "centre/core/centre_http_client.h"

#include "centre/core/centre_listeners.h"

namespace centre {

HttpRequest Request(std::string_view url, int seconds) {
  HttpRequest request;
  request.url = std::string(url);
  // A zero or negative limit becomes kDefaultResponseSeconds, so callers can pass 0 for the usual
  // wait.
  request.silenceSeconds = seconds <= 0 ? kDefaultResponseSeconds : seconds;
  // Every request binds to the centre's own address rather than letting the system choose.
  request.localAddress = CentreBindAddressText();
  // Without trailer support, a chunked answer ending in trailer lines is not accepted as complete.
  request.chunkTrailers = false;
  return request;
}

int RetrieveURL(std::string_view url, const char* proxy, std::string& response, std::string& contentType,
                size_t& headerLength, size_t& bodyLength, int redirectDepth, UniqueFd* keepAliveSocket,
                HalvecSession* keepAliveSession, int seconds) {
  HttpRequest request = Request(url, seconds);
  // A null proxy leaves the request's default of no proxy in place.
  if (proxy) request.proxy = proxy;
  // The keep-alive slot is passed through untouched, so the caller's socket and session are reused
  // and refilled by the shared client.
  request.keepAliveSocket = keepAliveSocket;
  request.keepAliveSession = keepAliveSession;
  return ::RetrieveURL(request, redirectDepth, response, contentType, headerLength, bodyLength);
}

}  // namespace centre
