// The centre's HTTP client: the shared client with the centre's parameters
// (requests leave from the centre's own address, a chunked answer with
// trailer lines is never taken as whole). Used by the delivery engine, the
// accounting and routing callbacks, the push queues and the route workers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "outside/halvec/halvec.h"
#include "platform/unique_fd.h"
#include "shared/http/http_client.h"

namespace centre {

// A GET of url as the centre sends it; the caller may change any field
// before sending it with SendHttpRequest or RetrieveURL.
HttpRequest Request(std::string_view url, int seconds);

// GET of an "http://" or "https://" URL ("http://" put in front of one
// without a scheme; https never in clear). proxy: "host:port" (its first 57
// characters), null or empty for none, never used for hosts "127.0.0.*".
// 1 on a 2xx answer (after redirects, callers pass redirectDepth 0):
// response holds it whole, its body at headerLength for bodyLength bytes,
// contentType its Content-Type (at most 99 characters). The keep-alive slot
// (both null: none, and the request asks the server to close): a live
// connection in it is used, and it holds the connection afterwards when
// the server keeps it. seconds: the longest silence while awaiting the
// answer (0: 120).
[[nodiscard]] int RetrieveURL(std::string_view url, const char* proxy, std::string& response,
                              std::string& contentType, size_t& headerLength, size_t& bodyLength, int redirectDepth,
                              UniqueFd* keepAliveSocket, HalvecSession* keepAliveSession, int seconds);

}  // namespace centre
