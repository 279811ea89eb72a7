// The gateway's small HTTP client: one request (any method, version, headers
// and a body) through an optional proxy (CONNECT for HTTPS), Basic credentials
// from the URL, kept-alive connections, redirects; opening a connection;
// reading one whole response; connecting and closing sockets. Used by the
// accounting callbacks, 2-way commands, HTTP SMSC links, the loop-back
// submission, MM7/EAIF and the multimedia fetches and posts.
#pragma once

#include "shared/frame/product_title.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outside/halvec/halvec.h"
#include "platform/deadline.h"
#include "platform/net.h"
#include "platform/unique_fd.h"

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
// The silence after which ReadHttpResponse takes what came as the answer.
constexpr int kPushProxyAnswerSeconds = 121;

class KeepAlivePool;

// One request as every HTTP client of the gateway describes it.
struct HttpRequest {
  std::string method = "GET";
  // "http://" or "https://" ("http://" is put in front of a URL without a
  // scheme; other schemes fail at once). Credentials in it go out as Basic.
  std::string url;
  // The version of the request line ("HTTP/1.1", "HTTP/1.0").
  std::string version = "HTTP/1.1";
  // Header lines sent as given, after the client's own. A name the client
  // writes itself (User-Agent, Accept, Authorization) is replaced by the
  // caller's; Host, Content-Length, Transfer-Encoding and Connection are the
  // client's alone, and a CR or LF anywhere fails the request.
  std::vector<std::pair<std::string, std::string>> headers;
  // The head is the request line and the caller's lines alone, in their
  // order, for peers that get a fixed head: the client writes no line of its
  // own, and a body needs a Content-Length line stating its size.
  bool headAsGiven = false;
  // Sent with a Content-Length when not empty, and always for POST and PUT.
  std::string body;
  // "host:port" or empty; never used for hosts beginning "127.0.0." unless
  // proxyLoopback is set.
  std::string proxy;
  bool proxyLoopback = false;
  // The local IPv4 address the connection leaves from ("": the system's choice).
  std::string localAddress;
  // The caller's keep-alive slot (both null: none; see RetrieveURL).
  UniqueFd* keepAliveSocket = nullptr;
  HalvecSession* keepAliveSession = nullptr;
  // In place of a slot: the pool a kept connection is taken from (traced
  // under keepAlivePoolTag) and given back to when the server keeps it. The
  // pool's own test that the connection is still open is the only one.
  KeepAlivePool* keepAlivePool = nullptr;
  const char* keepAlivePoolTag = "RetrieveURL";
  // The longest silence while connecting or awaiting the answer.
  int silenceSeconds = kDefaultResponseSeconds;
  // The connect's own limit; 0: silenceSeconds.
  int connectSeconds = 0;
  // The whole exchange, redirects included, ends by then.
  Deadline deadline;
  // An https server's certificate must name the URL's host (the chain is
  // checked either way, as SSL.INI says). Off, no server name is sent.
  bool checkTlsHost = true;
  // Any status is an answer; else only 2xx (after redirects).
  bool acceptErrorStatus = false;
  // 3xx answers with a Location are followed; off, they are answers too.
  bool followRedirects = true;
  // A chunked answer may end with trailer lines; off, one with trailers is
  // never whole and the request fails at its silence limit.
  bool chunkTrailers = true;
  // The trace lines of the exchange go under this name.
  const char* traceTag = "RetrieveURL";
  // The URL came from a client: it never reaches a port this process
  // listens on (NoteOwnListeningPort), on any of this host's addresses.
  bool notToOwnPorts = false;
};

// The step at which a request failed.
enum class HttpFailure {
  kNone,
  kRequest,  // the URL, method or header lines cannot go out
  kConnect,  // no connection to the server or the proxy (lookup included)
  kProxy,    // the proxy did not grant the tunnel
  kTls,      // no TLS session (diagnostic says why)
  kAnswer,   // sending failed, or no whole answer came
  kStatus,   // an answer the request does not accept, or too many redirects
};

// The answer to a request: the whole response with the chunked framing
// removed.
struct HttpResponse {
  std::string raw;
  size_t headerLength = 0;
  int status = 0;
  std::string contentType;  // at most 99 characters
  // Why the request failed (kNone after an accepted answer), with the TLS
  // layer's or the proxy's words where they say more.
  HttpFailure failure = HttpFailure::kNone;
  std::string diagnostic;
  std::string_view Header() const { return std::string_view(raw).substr(0, headerLength); }
  std::string_view Body() const { return std::string_view(raw).substr(headerLength); }
};

// Where OpenHttpConnection goes: the server, through the proxy when one is
// named (a tunnel for TLS), then TLS with the host check.
struct HttpConnectTarget {
  std::string host;
  int port = 80;
  bool tls = false;
  bool checkTlsHost = true;
  std::string proxyHost;  // empty: direct
  int proxyPort = 80;
  Deadline connectBy;     // the TCP connect
  Deadline deadline;      // the tunnel and the handshake
  // Bound first when either is given (IPv4; "" is any address).
  std::string localAddress;
  uint16_t localPort = 0;
  const char* tag = "RetrieveURL";
  // A direct connection to this host on a port NoteOwnListeningPort named fails.
  bool notToOwnPorts = false;
  // Off: the lookup and the connection attempts leave no trace lines (for a
  // caller that traces them itself).
  bool traced = true;
};
// An open connection; its session is freed with it.
struct HttpConnection {
  UniqueFd socket;
  HalvecSession session = nullptr;
  // The step a connect that failed (kConnect) ended at: kSocket, kBind, kLookup or kConnect.
  net::Step failedStep = net::Step::kNone;
  HttpConnection() = default;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection() { Close(); }
  void Close();
};
// Opens the connection (the previous one of c is closed first). kNone, or the
// failed step with diagnostic holding the TLS layer's or the proxy's answer.
[[nodiscard]] HttpFailure OpenHttpConnection(const HttpConnectTarget& target, HttpConnection& c,
                                             std::string& diagnostic);

// Sends the request and reads its answer. True when an accepted answer came
// (see acceptErrorStatus); false leaves response empty but for failure and
// diagnostic. A kept connection that fails before a GET or HEAD is answered
// is given up and the request sent once more on a new one. 3xx answers with a
// Location are followed: 307 and 308 repeat the request as it was, the others
// fetch the new URL with GET and no body (a HEAD stays a HEAD); the caller's
// Authorization line goes only to the same host, never from https to http.
// An https URL fails when SSL is not usable: it never goes out as plain HTTP.
bool SendHttpRequest(const HttpRequest& request, HttpResponse& response);

// The head of a request another carrier takes to its server (WSP through a
// WAP gateway), written as SendHttpRequest writes a head as given
// (headAsGiven, whatever the flag says): the request line with requestTarget
// as it is (an absolute URL or a path) and the caller's lines alone, in their
// order; the body is the caller's to append. False, traced under traceTag,
// when the method, version, target or a line cannot go out, or a body's
// Content-Length does not state its size.
[[nodiscard]] bool BuildRequestHead(const HttpRequest& request, std::string_view requestTarget, std::string& head);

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
// the server keeps it open (the caller then owns it and ends its session),
// else it is empty.
// seconds: the longest silence while a response is awaited, and (one second
// more) the whole exchange's. clientURL: the URL came from a client, and is
// never fetched from this process's own listening ports.
[[nodiscard]] int RetrieveURL(std::string_view url, const char* proxy, std::string& response, std::string& contentType,
                              size_t& headerLength, size_t& bodyLength, int redirectDepth, bool acceptErrorStatus,
                              UniqueFd* keepAliveSocket, HalvecSession* keepAliveSession, int seconds,
                              bool clientURL = false);

// A port this process listens on (its web ports): URLs a client gives are
// never fetched from it, whatever name or address of this host they use.
void NoteOwnListeningPort(uint16_t port);

// The request RetrieveURL's first form sends for url: a GET awaiting its
// answer at most seconds of silence (0: kDefaultResponseSeconds), the whole
// exchange ending one second later.
HttpRequest UrlRequest(std::string_view url, int seconds);

// RetrieveURL for a request described whole (its method, proxy, local
// address, limits and keep-alive slot as the request says; the outputs as
// RetrieveURL's).
[[nodiscard]] int RetrieveURL(const HttpRequest& request, int redirectDepth, std::string& response,
                              std::string& contentType, size_t& headerLength, size_t& bodyLength);

// Reads one whole response (Content-Length, chunked, 1xx interim answers
// skipped, 204/304 and HEAD without body, or a body ended by the server
// closing). Returns its length with the chunked framing removed, or 0 (then
// response is empty): time-out (seconds without data), a cut or malformed
// body, an error, StopRequested. seconds 0 means kDefaultResponseSeconds.
// deadline bounds the whole answer, however steadily it comes.
size_t HttpResponseWait(int socket, HalvecSession session, std::string& response, bool head, int seconds,
                        const Deadline& deadline = Deadline::Never());

// The answer of a push proxy: read as HttpResponseWait reads, but what came
// before the server closed or kPushProxyAnswerSeconds of silence is the
// answer, whole or not (the caller reads its status line). 1, or 0 when
// memory ran out.
[[nodiscard]] int ReadHttpResponse(int socket, HalvecSession session, std::string& response);

// The URL cut at the first "/" after "://".
std::string GetURLBase(std::string_view url);

// Connects an open TCP socket: a "#digits" suffix of the host is dropped; a
// dotted address is tried once, a name's addresses each once starting at a
// rotating index. 0 connected, 1 not.
[[nodiscard]] int ConnectToServer(int socket, const char* host, int port);
// Connects an open TCP socket to host's addresses, each once, a name's
// starting at a rotating index; no limit of its own (an unanswered address
// ends with the system's connect time-out). connected gets the address that
// answered. False for an empty host, a port out of range, an unknown name or
// no address answering.
[[nodiscard]] bool ConnectInTurn(int socket, const std::string& host, int port, std::string* connected = nullptr);
// Shuts down sending, waits up to seconds (or until StopRequested) for the
// peer to close, tracing how the wait ended under "WaitForSocketClose", and
// closes the socket (net::CloseGracefully).
void CloseSocketGracefully(UniqueFd socket, int seconds = 60);
