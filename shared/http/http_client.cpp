// The HTTP/1.1 client (see http_client.h). Used by the accounting callbacks,
// the HTTP SMSC links, 2-way command URLs and the multimedia fetches.
#include "shared/http/http_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "platform/unique_fd.h"
#include "codec/base64.h"
#include "shared/http/http_chunked.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_ssl.h"
#include "shared/http/keepalive_pool.h"
#include "shared/http/tls_stream.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "RetrieveURL";
constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kMaxResponseHeader = 64 * 1024;
constexpr size_t kMaxTrace = 4096;

// Traces a response or request without flooding the log with a large body.
void TraceText(const char* tag, std::string_view text) {
  std::string shown(text.substr(0, kMaxTrace));
  if (text.size() > kMaxTrace) shown += "...";
  WriteDebugLog(tag, shown.c_str());
}

struct Url {
  bool ssl = false;
  std::string host, user, password, path;
  int port = 80;
  bool hasCredentials = false;
};

bool ParseUrl(const std::string& url, Url& u) {
  const size_t scheme = url.find("://");
  u.ssl = TextStartsWithNoCase(url, "https://");
  if (!u.ssl && !TextStartsWithNoCase(url, "http://")) return false;
  const std::string rest = url.substr(scheme + 3);
  size_t hostEnd = rest.find('/');
  if (hostEnd == std::string::npos) hostEnd = rest.find('\\');
  std::string hostPart = rest.substr(0, hostEnd);
  u.path = hostEnd == std::string::npos ? "" : rest.substr(hostEnd + 1);
  const size_t at = hostPart.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = hostPart.substr(0, at);
    hostPart.erase(0, at + 1);
    const size_t colon = userInfo.find(':');
    u.user = userInfo.substr(0, colon);
    if (colon != std::string::npos) u.password = userInfo.substr(colon + 1);
    u.hasCredentials = !u.user.empty() || !u.password.empty();
  }
  u.port = u.ssl ? 443 : 80;
  const size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    const std::string digits = hostPart.substr(colon + 1);
    hostPart.erase(colon);
    int port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || port > 65535) return false;
      port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) return false;
    u.port = port;
  }
  u.host = hostPart;
  return !u.host.empty();
}

// The IPv4 addresses of a dotted address or a name; empty when none.
std::vector<net::Address> Lookup(const std::string& host, int port, bool traced = true) {
  if (port < 0 || port > 65535) return {};  // never a wrapped-round port
  const auto numeric = net::Address::Numeric(host, static_cast<uint16_t>(port));
  if (numeric && numeric->Family() == AF_INET) return {*numeric};
  if (traced) WriteDebugLogF(kTag, "Looking up %s", host.c_str());
  return net::Resolve(host, static_cast<uint16_t>(port));
}

// Escapes what cannot stand in a request line; false for control characters
// (a CR or LF in a URL would let it forge header lines).
bool SafeRequestTarget(const std::string& path, std::string& out) {
  out.clear();
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
    if (c == ' ') out += "%20";
    else out += c;
  }
  return true;
}

// Location made absolute against the URL that answered.
std::string ResolveLocation(const std::string& location, const std::string& base, bool baseSsl) {
  if (location.find("://") != std::string::npos) return location;
  const std::string origin = GetURLBase(base);
  if (location.starts_with("//")) return (baseSsl ? "https:" : "http:") + location;
  if (location.starts_with("/")) return origin + location;
  // Relative to the directory of the current path.
  const size_t query = base.find('?');
  std::string dir = base.substr(0, query);
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash + 1 <= origin.size()) return origin + "/" + location;
  return dir.substr(0, slash + 1) + location;
}

}  // namespace

std::string GetURLBase(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t slash = url.find('/', scheme + 3);
  return std::string(url.substr(0, slash));
}

namespace {

// How a response is read: a HEAD's, the silence allowed, whether a chunked
// body may end with trailers, and whether what came is the answer however
// the read ended (ReadHttpResponse).
struct ReadRules {
  bool head = false;
  int seconds = 0;
  bool chunkTrailers = true;
  bool whatCame = false;
  bool* outOfMemory = nullptr;  // set when the answer could not grow
};

// HttpResponseWait within the whole exchange's deadline as well; *received
// tells whether any byte came (a kept connection the server had already
// closed gives none).
size_t ReadResponse(int socket, HalvecSession session, std::string& response, const ReadRules& rules,
                    const Deadline& deadline, bool* received) {
  const bool head = rules.head;
  const int seconds = rules.seconds;
  if (received) *received = false;
  response.clear();
  size_t header = 0;
  bool chunked = false, hasLength = false, ok = false;
  uint64_t expected = 0;
  int status = 0;
  ChunkWalker walker;
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kReadPiece);
  const std::span<char> piece(buffer.get(), kReadPiece);
  auto lastActivity = SteadyNow();
  bool waited = false;
  // The centre passes 0 for its usual limit.
  const long long limitMs = (seconds <= 0 ? kDefaultResponseSeconds : seconds) * 1000LL;
  const std::unique_ptr<net::Stream> stream = ConnectionStream(socket, session);

  while (!StopRequested.load()) {
    if (header == 0) {
      header = GetResponseHeaderLength(response);
      if (header == 0 && response.size() > kMaxResponseHeader) {
        WriteDebugLog("HttpResponseWait", "Response header too large");
        break;
      }
      if (header != 0) {
        const std::string_view block = HeaderBlockOf(std::string_view(response.data(), header));
        status = GetHTTPStatusCode(std::string_view(response.data(), header));
        chunked =
            FindStringNoCase(GetHeaderValueInBlock(block, "Transfer-encoding:", 256), "chunked") != std::string::npos;
        const std::string length = GetHeaderValueInBlock(block, "Content-Length:", 64);
        hasLength = !chunked && !length.empty();
        expected = hasLength ? ParseContentLength(length) : 0;
        if (hasLength && (length[0] < '0' || length[0] > '9')) {
          WriteDebugLog("HttpResponseWait", "Invalid Content-Length");
          break;
        }
        if (expected > kMaxResponseBytes) {
          WriteDebugLog("HttpResponseWait", "Response too large");
          break;
        }
        walker = ChunkWalker(header, rules.chunkTrailers);
      }
    }
    if (header != 0) {
      if (status >= 100 && status <= 199) {
        WriteDebugLog("HttpResponseWait", "100 Continue");
        response.erase(0, header);
        header = 0;
        chunked = hasLength = false;
        expected = 0;
        continue;
      }
      if (head) {
        WriteDebugLog("HttpResponseWait", "HEAD Ok");
        response.resize(header);
        ok = true;
        break;
      }
      if (status == 204 || status == 304) {
        WriteDebugLog("HttpResponseWait", "204 or 304 Response Ok");
        response.resize(header);
        ok = true;
        break;
      }
      if (chunked) {
        const ChunkWalker::State s = walker.Walk(response);
        if (s == ChunkWalker::State::kComplete) {
          WriteDebugLog("HttpResponseWait", "Chunked response Ok");
          response.resize(walker.End());
          ok = StripChunkedBody(response, header);
          break;
        }
        if (s == ChunkWalker::State::kMalformed) {
          WriteDebugLog("HttpChunkComplete", walker.Error().c_str());
          break;  // a malformed body is a failure, never a short success
        }
      } else if (hasLength && response.size() >= header + expected) {
        WriteDebugLog("HttpResponseWait", "Ok");
        response.resize(header + static_cast<size_t>(expected));
        ok = true;
        break;
      }
    }

    const Deadline silence = Deadline::At(lastActivity + std::chrono::milliseconds(limitMs));
    if (!waited) {
      // The request has just gone: its answer is not there yet, so the first
      // read waits first rather than trying once in vain.
      waited = true;
      const net::Status ready = stream->WaitReadable(silence.Sooner(deadline), &StopRequested);
      if (ready == net::Status::kTimedOut || ready == net::Status::kStopped) break;
    }
    const net::IoResult read = stream->ReadSome(piece, {silence.Sooner(deadline), std::chrono::milliseconds(0), &StopRequested});
    if (read.status == net::Status::kTimedOut || read.status == net::Status::kStopped) break;
    const long n = read.ok() ? static_cast<long>(read.done) : read.status == net::Status::kClosed ? 0 : -1;
    if (n == 0) {
      WriteDebugLog("HttpResponseWait", "ioctlsocket indicates end of request");
      // Only a body without length or framing may end with the connection.
      ok = header != 0 && !chunked && !hasLength;
      break;
    }
    if (n < 0) {
      WriteDebugLog("HttpResponseWait", "error from recv");
      break;
    }
    if (received) *received = true;
    if (!GrowHttpBuffer(response, static_cast<size_t>(n), "HttpResponseWait")) {
      if (rules.outOfMemory) *rules.outOfMemory = true;
      response.clear();
      return 0;
    }
    response.append(piece.data(), static_cast<size_t>(n));
    if (response.size() > kMaxResponseBytes + kMaxResponseHeader) {
      WriteDebugLog("HttpResponseWait", "Response too large");
      break;
    }
    lastActivity = SteadyNow();
  }

  if (ok || (rules.whatCame && !response.empty())) return response.size();
  WriteDebugLogF("HttpResponseWait", "Expected %zu bytes, got %zu bytes", header + static_cast<size_t>(expected),
                 response.size());
  TraceText("HttpResponseWait", response);
  response.clear();
  return 0;
}

}  // namespace

size_t HttpResponseWait(int socket, HalvecSession session, std::string& response, bool head, int seconds,
                        const Deadline& deadline) {
  return ReadResponse(socket, session, response, ReadRules{head, seconds}, deadline, nullptr);
}

int ReadHttpResponse(int socket, HalvecSession session, std::string& response) {
  ReadRules rules;
  rules.seconds = kPushProxyAnswerSeconds;
  rules.whatCame = true;
  bool outOfMemory = false;
  rules.outOfMemory = &outOfMemory;
  (void)ReadResponse(socket, session, response, rules, Deadline::Never(), nullptr);  // what came is the answer
  return outOfMemory ? 0 : 1;
}

namespace {

// Asks the HTTP proxy on a connected socket for a tunnel to host:port and
// reads its answer within kProxyConnectSeconds and the deadline. True only
// for a 2xx answer; answer holds what the proxy said (empty when nothing
// whole came).
bool OpenProxyTunnel(int socket, const std::string& host, int port, const Deadline& deadline, const char* tag,
                     std::string& answer) {
  answer.clear();
  const std::string connect = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1\r\n\r\n";
  WriteDebugLog(tag, connect.c_str());
  // A CONNECT answer has no body: it ends with its header block. An answer
  // without a readable status is no permission to tunnel.
  if (!SendData(socket, nullptr, connect.data(), connect.size(), deadline)) return false;
  if (ReadResponse(socket, nullptr, answer, ReadRules{true, kProxyConnectSeconds}, deadline, nullptr) == 0) return false;
  const int status = GetHTTPStatusCode(answer);
  return status >= 200 && status <= 299;
}

}  // namespace

void HttpConnection::Close() {
  FreeSession(session);
  socket.reset();
}

namespace {

constexpr size_t kMostOwnPorts = 8;
std::atomic<uint16_t> g_ownPorts[kMostOwnPorts] = {};

// The connected socket reaches a port of ours on this host: a loopback peer,
// or a peer that is the socket's own local address (an address of this host).
bool IsOwnListener(int socket, const net::Address& peer) {
  const std::optional<net::Address> local = net::LocalAddress(socket);
  if (!local) return false;
  bool ours = false;
  for (const std::atomic<uint16_t>& port : g_ownPorts) ours = ours || (port.load() != 0 && port.load() == peer.Port());
  if (!ours) return false;
  const std::string text = peer.Text();
  return text.starts_with("127.") || text == "::1" || text.starts_with("::ffff:127.") || text == local->Text();
}

}  // namespace

void NoteOwnListeningPort(uint16_t port) {
  if (port == 0) return;
  for (std::atomic<uint16_t>& slot : g_ownPorts) {
    uint16_t empty = 0;
    if (slot.load() == port || slot.compare_exchange_strong(empty, port)) return;
  }
}

HttpFailure OpenHttpConnection(const HttpConnectTarget& target, HttpConnection& c, std::string& diagnostic) {
  c.Close();
  c.failedStep = net::Step::kNone;
  diagnostic.clear();
  const bool viaProxy = !target.proxyHost.empty();
  const std::string& connectHost = viaProxy ? target.proxyHost : target.host;
  // A local address is bound before the name is looked up, so a bind that
  // fails is told whatever the lookup would have found.
  net::Opened opened;
  const bool bindLocal = !target.localAddress.empty() || target.localPort != 0;
  if (bindLocal) {
    opened = net::OpenSocket(AF_INET, target.localAddress, target.localPort);
    if (!opened) {
      c.failedStep = opened.failedStep;
      return HttpFailure::kConnect;
    }
  }
  const std::vector<net::Address> addresses =
      Lookup(connectHost, viaProxy ? target.proxyPort : target.port, target.traced);
  if (addresses.empty()) {
    if (target.traced) WriteDebugLogF(target.tag, "Lookup failed for %s", connectHost.c_str());
    c.failedStep = net::Step::kLookup;
    return HttpFailure::kConnect;
  }
  net::ConnectOptions options;
  options.stop = &StopRequested;
  if (!bindLocal) {
    opened = net::Connect(addresses, target.connectBy, options);
  } else if (net::ConnectSocket(opened.fd.get(), addresses, target.connectBy, options) != net::Status::kOk) {
    opened.fd.reset();
  }
  if (!opened) {
    if (target.traced) WriteDebugLogF(target.tag, "Connect failed for %s", connectHost.c_str());
    c.failedStep = net::Step::kConnect;
    return HttpFailure::kConnect;
  }
  // A client's URL has no bound local address: opened.peer is what it reached.
  if (target.notToOwnPorts && !viaProxy && !bindLocal && IsOwnListener(opened.fd.get(), opened.peer)) {
    WriteDebugLogF(target.tag, "Refused: %s is this gateway's own port", connectHost.c_str());
    c.failedStep = net::Step::kConnect;
    return HttpFailure::kConnect;
  }
  c.socket = std::move(opened.fd);
  if (!target.tls) return HttpFailure::kNone;
  if (viaProxy && !OpenProxyTunnel(c.socket.get(), target.host, target.port, target.deadline, target.tag, diagnostic)) {
    TraceText(target.tag, diagnostic);
    c.Close();
    return HttpFailure::kProxy;
  }
  LimitNextHandshake(target.deadline);
  c.session = StartClientSession(c.socket.get(), target.checkTlsHost ? target.host : std::string(), diagnostic);
  if (!c.session) {
    WriteDebugLog(target.tag, diagnostic.c_str());
    c.Close();
    return HttpFailure::kTls;
  }
  WriteDebugLog(target.tag, "Using SSL");
  if (!diagnostic.empty()) WriteDebugLog(target.tag, diagnostic.c_str());
  return HttpFailure::kNone;
}

namespace {

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar); }

bool FindHeader(const HttpRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [name](const auto& h) { return TextEqualsNoCase(h.first, name); });
}

bool ValidVersion(std::string_view version) {
  return version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0' && version[5] <= '9' &&
         version[6] == '.' && version[7] >= '0' && version[7] <= '9';
}

// A head given whole frames its body itself: exactly one Content-Length
// stating the body's size, and no other framing.
bool GivenHeadFramesBody(const HttpRequest& request) {
  int lengths = 0;
  for (const auto& [name, value] : request.headers) {
    if (TextEqualsNoCase(name, "Transfer-Encoding")) return false;
    if (!TextEqualsNoCase(name, "Content-Length")) continue;
    if (++lengths > 1 || value != std::to_string(request.body.size())) return false;
  }
  return lengths == 1 || (request.body.empty() && request.method != "POST" && request.method != "PUT");
}

// The URL's host, with its port when not the scheme's own.
void AppendHostAndPort(std::string& out, const Url& u) {
  out += u.host;
  if (u.port == (u.ssl ? 443 : 80)) return;
  out += ':';
  out += std::to_string(u.port);
}

// The request line with requestTarget and the header block; own: the URL the
// client's own lines come from, null for the caller's lines alone (a head as
// given). False (traced) when the caller's method, version, target or header
// lines cannot go out as given.
bool RenderRequestHead(const HttpRequest& request, std::string_view requestTarget, const Url* own, bool slotGiven,
                       std::string& head) {
  const char* tag = request.traceTag;
  if (!IsToken(request.method) || !ValidVersion(request.version)) {
    WriteDebugLogF(tag, "Invalid method %s", (request.method + " " + request.version).c_str());
    return false;
  }
  if (std::any_of(requestTarget.begin(), requestTarget.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    WriteDebugLogF(tag, "Invalid characters in %s", std::string(requestTarget).c_str());
    return false;
  }
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      WriteDebugLogF(tag, "Invalid header %s", name.c_str());
      return false;
    }
    if (!own) continue;
    for (const char* clients : {"Host", "Content-Length", "Transfer-Encoding", "Connection"}) {
      if (TextEqualsNoCase(name, clients)) {
        WriteDebugLogF(tag, "Header %s is set by the client", name.c_str());
        return false;
      }
    }
  }
  if (!own && !GivenHeadFramesBody(request)) {
    WriteDebugLog(tag, "Content-Length does not match the body");
    return false;
  }
  // Written in place into room taken once: every callback builds a head.
  size_t callers = 0;
  for (const auto& [name, value] : request.headers) callers += name.size() + value.size() + 4;
  head.clear();
  head.reserve(request.method.size() + requestTarget.size() + request.version.size() + callers + 256);
  const auto line = [&head](std::string_view name, std::string_view value) {
    head.append(name).append(": ").append(value).append("\r\n");
  };
  head.append(request.method).append(" ").append(requestTarget).append(" ").append(request.version).append("\r\n");
  if (!own) {
    for (const auto& [name, value] : request.headers) line(name, value);
    head += "\r\n";
    return true;
  }
  const Url& u = *own;
  if (!FindHeader(request, "User-Agent")) line("User-Agent", kHttpUserAgent);
  if (!FindHeader(request, "Accept")) line("Accept", "*/*");
  if (!slotGiven) line("Connection", "close");
  if (u.hasCredentials && !FindHeader(request, "Authorization"))
    line("Authorization", "Basic " + EncodeBase64(u.user + ":" + u.password));
  for (const auto& [name, value] : request.headers) line(name, value);
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
    line("Content-Length", std::to_string(request.body.size()));
  head += "Host: ";
  AppendHostAndPort(head, u);
  head += "\r\n\r\n";
  return true;
}

// The head SendHttpRequest writes for u, its target escaped (see SafeRequestTarget).
bool ClientRequestHead(const HttpRequest& request, const Url& u, const std::string& target, bool useProxy,
                      bool slotGiven, std::string& head) {
  std::string requestTarget;
  if (useProxy && !u.ssl) {
    requestTarget = "http://";
    AppendHostAndPort(requestTarget, u);
  }
  requestTarget += '/';
  requestTarget += target;
  return RenderRequestHead(request, requestTarget, request.headAsGiven ? nullptr : &u, slotGiven, head);
}

// The request as the exchange sends it, once checked.
struct Prepared {
  std::string url;  // with its scheme
  Url u;
  std::string head;
  HttpConnectTarget target;
};

HttpFailure Prepare(const HttpRequest& request, Prepared& p) {
  const char* tag = request.traceTag;
  p.url = request.url;
  if (p.url.find("://") == std::string::npos) p.url = "http://" + p.url;
  while (!p.url.empty() && static_cast<unsigned char>(p.url.back()) <= ' ') p.url.pop_back();
  WriteDebugLog(tag, ("Retrieving " + UrlForTrace(p.url)).c_str());
  if (!ParseUrl(p.url, p.u)) return HttpFailure::kRequest;
  if (p.u.ssl && !HttpSslApi()) {
    WriteDebugLogF(tag, "SSL/TLS is not available for %s", UrlForTrace(p.url).c_str());
    return HttpFailure::kRequest;
  }
  std::string target;
  if (!SafeRequestTarget(p.u.path, target)) {
    WriteDebugLogF(tag, "Invalid characters in %s", UrlForTrace(p.url).c_str());
    return HttpFailure::kRequest;
  }
  HttpConnectTarget& t = p.target;
  if (!request.proxy.empty() && (request.proxyLoopback || !p.u.host.starts_with("127.0.0."))) {
    SplitHostPort(std::string_view(request.proxy).substr(0, 57), t.proxyHost, t.proxyPort);
    if (t.proxyPort <= 0 || t.proxyPort > 65535) t.proxyPort = 80;
  }
  const bool kept = request.keepAliveSocket != nullptr || request.keepAlivePool != nullptr;
  if (!ClientRequestHead(request, p.u, target, !t.proxyHost.empty(), kept, p.head))
    return HttpFailure::kRequest;
  t.host = p.u.host;
  t.port = p.u.port;
  t.tls = p.u.ssl;
  t.checkTlsHost = request.checkTlsHost;
  t.deadline = request.deadline;
  const int connectSeconds = request.connectSeconds > 0 ? request.connectSeconds : request.silenceSeconds;
  t.connectBy = request.deadline.Sooner(Deadline::After(std::chrono::seconds(std::max(1, connectSeconds))));
  t.tag = tag;
  t.localAddress = request.localAddress;
  t.notToOwnPorts = request.notToOwnPorts;
  return HttpFailure::kNone;
}

// Takes the kept connection (the one the caller's pool handed out, else the
// one in the caller's slot) when it can carry the request; true when it did.
// The slot is empty afterwards either way: it gets a connection back only
// from ReturnToSlot.
bool TakeKept(const HttpRequest& request, bool ssl, HttpConnection& pooled, HttpConnection& c) {
  // The pool has just found its connection open: no second test.
  const bool tested = static_cast<bool>(pooled.socket);
  if (tested) {
    c.socket = std::move(pooled.socket);
    c.session = std::exchange(pooled.session, nullptr);
  } else if (request.keepAliveSocket != nullptr && *request.keepAliveSocket) {
    c.session = request.keepAliveSession ? std::exchange(*request.keepAliveSession, nullptr) : nullptr;
    c.socket = std::move(*request.keepAliveSocket);
  } else {
    return false;
  }
  // A plain connection cannot carry an https request, nor the reverse.
  if ((c.session != nullptr) == ssl && (tested || IsSocketAlive(c.socket.get()))) {
    WriteDebugLog(request.traceTag, "Using keep-alive socket");
    return true;
  }
  c.Close();
  WriteDebugLog(request.traceTag, "Keep-alive socket failed, opening new connection");
  return false;
}

// Whether the server keeps the connection after this answer: HTTP/1.1
// unless it says "close", HTTP/1.0 only when it says "keep-alive".
bool ServerKeepsConnection(const HttpStatusLine& line, std::string_view headerBlock) {
  std::string connection = GetHeaderValueInBlock(headerBlock, "Connection:", 64);
  TrimTrailingBlanks(connection);
  if (TextEqualsNoCase(line.version, "HTTP/1.0")) return TextEqualsNoCase(connection, "keep-alive");
  return TextEqualsNoCase(line.version, "HTTP/1.1") && !TextStartsWithNoCase(connection, "close");
}

// line: the answer's status line, false when it has none; headerBlock: its
// header block as HeaderBlockOf finds it.
void ReturnToSlot(const HttpRequest& request, HttpConnection& c, bool hasLine, const HttpStatusLine& line,
                  std::string_view headerBlock) {
  KeepAlivePool* const pool = request.keepAlivePool;
  if (request.keepAliveSocket == nullptr && pool == nullptr) return;
  // A TLS connection is kept only where its session can be kept with it.
  if (c.session && !request.keepAliveSession && pool == nullptr) return;
  if (!hasLine || !ServerKeepsConnection(line, headerBlock)) return;
  WriteDebugLog(request.traceTag, "Saving keep-alive socket");
  if (pool != nullptr) {
    pool->Put(std::move(c.socket), std::exchange(c.session, nullptr));
    return;
  }
  *request.keepAliveSocket = std::move(c.socket);
  if (request.keepAliveSession) *request.keepAliveSession = std::exchange(c.session, nullptr);
}

// Sends the request and reads the whole answer on an open connection.
// *received tells whether any byte of an answer came.
bool SendAndRead(const HttpRequest& request, const Prepared& p, HttpConnection& c, std::string& response,
                 bool* received) {
  const char* tag = request.traceTag;
  WriteDebugLog(tag, ("Retrieving " + MaskedForTrace(p.u.path)).c_str());
  WriteDebugLog(tag, MaskedForTrace(p.head).c_str());
  if (!request.body.empty()) TraceText(tag, MaskedForTrace(request.body));
  // The head alone goes out as it is; a body goes in the same send.
  std::string withBody;
  if (!request.body.empty()) withBody = p.head + request.body;
  const std::string_view wire = request.body.empty() ? std::string_view(p.head) : std::string_view(withBody);
  return SendData(c.socket.get(), c.session, wire.data(), wire.size(), request.deadline) &&
         ReadResponse(c.socket.get(), c.session, response,
                      ReadRules{request.method == "HEAD", request.silenceSeconds, request.chunkTrailers},
                      request.deadline, received) > 0;
}

// One request on one connection: the kept one when the pool or the slot
// holds a usable one, else a new one. A kept connection the server had
// closed meanwhile gets the request once more on a new connection, when
// nothing can have been done twice.
HttpFailure SendOnConnection(const HttpRequest& request, const Prepared& p, HttpConnection& pooled, HttpConnection& c,
                             std::string& response, std::string& diagnostic) {
  const bool repeatable = request.method == "GET" || request.method == "HEAD";
  bool reused = TakeKept(request, p.u.ssl, pooled, c);
  for (;;) {
    if (!reused) {
      const HttpFailure opened = OpenHttpConnection(p.target, c, diagnostic);
      if (opened != HttpFailure::kNone) return opened;
    }
    bool received = false;
    if (SendAndRead(request, p, c, response, &received)) return HttpFailure::kNone;
    c.Close();
    if (!reused || (received && !repeatable) || request.deadline.Expired()) {
      WriteDebugLog(request.traceTag, "timeout waiting for response");
      return HttpFailure::kAnswer;
    }
    WriteDebugLog(request.traceTag, "Keep-alive failed, opening new connection");
    reused = false;
  }
}

// The request that follows a redirect to location.
void RedirectedRequest(const HttpRequest& request, const Prepared& p, int status, const std::string& location,
                       HttpRequest& follow) {
  const char* tag = request.traceTag;
  std::string next;
  for (char ch : location) {
    if (static_cast<unsigned char>(ch) <= ' ') break;
    next += ch;
  }
  next = ResolveLocation(next, p.url, p.u.ssl);
  Url nu;
  const bool parsed = ParseUrl(next, nu);
  // Credentials go on only to the same host, and never from https down to http.
  const bool sameOrigin = parsed && TextEqualsNoCase(nu.host, p.u.host) && (!p.u.ssl || nu.ssl);
  if (p.u.hasCredentials && parsed && !nu.hasCredentials) {
    if (!sameOrigin) {
      WriteDebugLogF(tag, "Old Host %s", p.u.host.c_str());
      WriteDebugLogF(tag, "New Host %s", nu.host.c_str());
    } else {
      WriteDebugLog(tag, "Re-using Authorization header on redirect request");
      const size_t scheme = next.find("://") + 3;
      next.insert(scheme, p.u.user + ":" + p.u.password + "@");
    }
  }
  follow = request;
  follow.url = next;
  follow.keepAliveSocket = nullptr;
  follow.keepAliveSession = nullptr;
  follow.keepAlivePool = nullptr;
  if (!sameOrigin) {
    std::erase_if(follow.headers, [](const auto& h) { return TextEqualsNoCase(h.first, "Authorization"); });
  }
  // Only 307 and 308 ask for the same request again; after the others a
  // request with a body fetches the answer with GET.
  if (status != 307 && status != 308 && request.method != "GET" && request.method != "HEAD") {
    follow.method = "GET";
    follow.body.clear();
    if (follow.headAsGiven) {
      std::erase_if(follow.headers, [](const auto& h) { return TextEqualsNoCase(h.first, "Content-Length"); });
    }
  }
}

HttpFailure Exchange(const HttpRequest& request, HttpResponse& out, int redirectDepth) {
  out = HttpResponse();
  std::string& response = out.raw;
  const char* tag = request.traceTag;
  // Taken before the request is traced, as callers that take it themselves do.
  HttpConnection pooled;
  if (request.keepAlivePool != nullptr)
    (void)request.keepAlivePool->Get(pooled.socket, pooled.session, request.keepAlivePoolTag);
  Prepared p;
  if (const HttpFailure prepared = Prepare(request, p); prepared != HttpFailure::kNone) {
    if (pooled.socket) request.keepAlivePool->Put(std::move(pooled.socket), std::exchange(pooled.session, nullptr));
    return prepared;
  }

  HttpConnection c;
  if (const HttpFailure sent = SendOnConnection(request, p, pooled, c, response, out.diagnostic);
      sent != HttpFailure::kNone)
    return sent;
  TraceText(tag, response);
  // The status line and the header block are found once for the kept
  // connection's test and the lookups below.
  const std::string_view headerBlock =
      HeaderBlockOf(std::string_view(response).substr(0, GetResponseHeaderLength(response)));
  HttpStatusLine line;
  const bool hasLine = ParseHttpStatusLine(response, line);
  ReturnToSlot(request, c, hasLine, line, headerBlock);

  const bool hasStatus = hasLine && line.code > 0;
  const bool redirect = hasStatus && line.code >= 300 && line.code <= 399;
  const std::string location = redirect ? GetHeaderValueInBlock(headerBlock, "Location:", 4096) : std::string();

  if (hasStatus && line.code >= 200 && line.code <= 299) {
    WriteDebugLog(tag, "got success response");
  } else if (redirect && !location.empty() && request.followRedirects) {
    WriteDebugLog(tag, "got redirection response");
    if (++redirectDepth >= kMaxRedirectDepth) {
      WriteDebugLog(tag, "Too many redirects");
      response.clear();
      return HttpFailure::kStatus;
    }
    HttpRequest follow;
    RedirectedRequest(request, p, line.code, location, follow);
    response.clear();
    return Exchange(follow, out, redirectDepth);
  } else if (hasStatus && request.acceptErrorStatus) {
    WriteDebugLog(tag, "got http error response");
  } else {
    WriteDebugLog(tag, "got unknown response");
    response.clear();
    return HttpFailure::kStatus;
  }

  out.headerLength = GetRequestHeaderLength(response);
  out.status = line.code;
  // headerLength is the block's end (or all of the answer): no search for it again.
  out.contentType = GetHeaderValueInBlock(std::string_view(response).substr(0, out.headerLength), "Content-Type:", 100);
  WriteDebugLog(tag, ("Content-Type: " + out.contentType).c_str());
  return HttpFailure::kNone;
}

}  // namespace

bool BuildRequestHead(const HttpRequest& request, std::string_view requestTarget, std::string& head) {
  return RenderRequestHead(request, requestTarget, nullptr, false, head);
}

bool SendHttpRequest(const HttpRequest& request, HttpResponse& response) {
  const HttpFailure failure = Exchange(request, response, 0);
  if (failure == HttpFailure::kNone) return true;
  std::string diagnostic = std::move(response.diagnostic);
  response = HttpResponse();
  response.failure = failure;
  response.diagnostic = std::move(diagnostic);
  return false;
}

int RetrieveURL(std::string_view url, const char* proxy, std::string& response, std::string& contentType,
                size_t& headerLength, size_t& bodyLength, int redirectDepth, bool acceptErrorStatus,
                UniqueFd* keepAliveSocket, HalvecSession* keepAliveSession, int seconds, bool clientURL) {
  HttpRequest request = UrlRequest(url, seconds);
  request.notToOwnPorts = clientURL;
  if (proxy) request.proxy = proxy;
  request.keepAliveSocket = keepAliveSocket;
  request.keepAliveSession = keepAliveSession;
  request.acceptErrorStatus = acceptErrorStatus;
  return RetrieveURL(request, redirectDepth, response, contentType, headerLength, bodyLength);
}

HttpRequest UrlRequest(std::string_view url, int seconds) {
  HttpRequest request;
  // However steadily a server drips its answer, the fetch ends.
  request.deadline =
      Deadline::After(std::chrono::seconds((seconds > 0 ? seconds : kDefaultResponseSeconds) + 1));
  request.url = std::string(url);
  request.silenceSeconds = seconds;
  return request;
}

int RetrieveURL(const HttpRequest& request, int redirectDepth, std::string& response, std::string& contentType,
                size_t& headerLength, size_t& bodyLength) {
  // An exchange traces about ten lines: they leave together, and before each wait.
  TraceLineBatch traceBatch;
  HttpResponse answer;
  const bool ok = Exchange(request, answer, redirectDepth) == HttpFailure::kNone;
  if (!ok) answer = HttpResponse();
  response = std::move(answer.raw);
  contentType = std::move(answer.contentType);
  headerLength = answer.headerLength;
  bodyLength = response.size() - headerLength;
  return ok ? 1 : 0;
}

int ConnectToServer(int socket, const char* hostIn, int port) {
  std::string host(hostIn ? hostIn : "");
  host = host.substr(0, 249);
  const size_t hash = host.find('#');
  if (hash != std::string::npos && hash + 1 < host.size() &&
      std::all_of(host.begin() + static_cast<long>(hash) + 1, host.end(), [](char c) { return c >= '0' && c <= '9'; }))
    host.erase(hash);
  return ConnectInTurn(socket, host, port) ? 0 : 1;
}

bool ConnectInTurn(int socket, const std::string& host, int port, std::string* connected) {
  if (host.empty() || port <= 0 || port > 65535) return false;  // never a wrapped-round port
  // A dotted address is the only one; a name's addresses take turns being first.
  const std::vector<net::Address> addresses = net::ResolveInTurn(host, static_cast<uint16_t>(port));
  if (addresses.empty()) return false;
  net::ConnectOptions options;
  options.stop = &StopRequested;
  if (connected) {
    options.onAttempt = [connected](const net::Address& a, net::Status s) {
      if (s == net::Status::kOk) *connected = a.Text();
    };
  }
  return net::ConnectSocket(socket, addresses, Deadline::Never(), options) == net::Status::kOk;
}

void CloseSocketGracefully(UniqueFd socket, int seconds) {
  const net::IoLimits drain{Deadline::After(std::chrono::seconds(std::max(seconds, 0))), {}, &StopRequested};
  const net::IoResult drained = net::CloseGracefully(std::move(socket), drain);
  if (seconds <= 0) return;
  if (drained.ok()) {
    WriteDebugLog("WaitForSocketClose", "WinSock reported recv complete");
  } else if (drained.status == net::Status::kFailed) {
    WriteDebugLogF("WaitForSocketClose", "WinSock reported recv condition %u", static_cast<unsigned>(drained.error));
  }
}
