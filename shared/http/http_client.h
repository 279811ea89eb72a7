// The gateway's small HTTP/1.1 client: one GET through an optional proxy
// (CONNECT for HTTPS), Basic credentials from the URL, kept-alive
// connections, redirects; reading one whole response; connecting and closing
// sockets. Used by the accounting callbacks, 2-way commands, HTTP SMSC links
// and the multimedia fetches.
#pragma once

#include "shared/frame/product_title.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "outside/halvec/halvec.h"

// The User-Agent of every request: the title, a blank, "v" and the release date.
inline constexpr const char* kHttpUserAgent = kProductTitle;
// Redirects followed before a fetch fails (a chain of 10 or more fails).
constexpr int kMaxRedirectDepth = 10;
// No response may hold more than this.
constexpr size_t kMaxResponseBytes = 64 * 1024 * 1024;
// How long a proxy may take to answer CONNECT.
constexpr int kProxyConnectSeconds = 30;
// The silence HttpResponseWait allows when its caller gives 0 seconds.
constexpr int kDefaultResponseSeconds = 120;

// GET of an "http://" or "https://" URL ("http://" is put in front of a URL
// without a scheme; other schemes fail at once). An "https://" URL fails when
// SSL is not usable: it never goes out as plain HTTP.
// proxy: "host:port" or null/empty (not used for hosts beginning "127.0.0.").
// On 1: response holds the whole answer, headerLength the offset of its body,
// bodyLength the rest, contentType its Content-Type (at most 99 characters).
// Accepted are 2xx answers, and any other status when acceptErrorStatus is
// set; 3xx with a Location are followed (callers pass redirectDepth 0).
// keepAliveSocket/keepAliveSession: the caller's keep-alive slot (both null:
// none): a live socket in it is used; afterwards it holds the connection when
// the server keeps it open (the caller then owns and releases it), else -1/0.
// seconds: the longest silence while a response is awaited.
int RetrieveURL(std::string_view url, const char* proxy, std::string& response, std::string& contentType,
                size_t& headerLength, size_t& bodyLength, int redirectDepth, bool acceptErrorStatus,
                int* keepAliveSocket, HalvecSession* keepAliveSession, int seconds);

// Reads one whole response (Content-Length, chunked, 1xx interim answers
// skipped, 204/304 and HEAD without body, or a body ended by the server
// closing). Returns its length with the chunked framing removed, or 0 (then
// response is empty): time-out (seconds without data), a cut or malformed
// body, an error, StopRequested. seconds 0 means kDefaultResponseSeconds.
size_t HttpResponseWait(int socket, HalvecSession session, std::string& response, bool head, int seconds);

// The URL cut at the first "/" after "://".
std::string GetURLBase(std::string_view url);

// Connects an open TCP socket: a "#digits" suffix of the host is dropped; a
// dotted address is tried once, a name's addresses each once starting at a
// rotating index. 0 connected, 1 not.
int ConnectToServer(int socket, const char* host, int port);
// Shuts down sending, waits up to seconds for the peer to close, closes the
// socket; returns the result of close.
int CloseSocketGracefully(int socket, int seconds = 60);
// Reads and drops what arrives until the peer closes, an error, the time
// limit or StopRequested.
void WaitForSocketClose(int socket, int seconds);
