// The HTTP/1.1 client (see http_client.h). Used by the accounting callbacks,
// the HTTP SMSC links, 2-way command URLs and the multimedia fetches.
#include "shared/http/http_client.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "platform/unique_fd.h"
#include "shared/encoding/base64.h"
#include "shared/http/http_chunked.h"
#include "shared/http/http_connection.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_ssl.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTag = "RetrieveURL";
constexpr size_t kReadPiece = 64 * 1024;
constexpr size_t kMaxResponseHeader = 64 * 1024;
constexpr size_t kMaxTrace = 4096;

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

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
  u.ssl = StartsWithNoCase(url, "https://");
  if (!u.ssl && !StartsWithNoCase(url, "http://")) return false;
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
std::vector<net::Address> Lookup(const std::string& host, int port) {
  const auto numeric = net::Address::Numeric(host, static_cast<uint16_t>(port));
  if (numeric && numeric->Family() == AF_INET) return {*numeric};
  WriteDebugLogF(kTag, "Looking up %s", host.c_str());
  return net::Resolve(host, static_cast<uint16_t>(port));
}

// A connection being used for one request: released on every exit unless
// handed to the caller's keep-alive slot.
struct Connection {
  UniqueFd socket;
  HalvecSession session = nullptr;
  ~Connection() { FreeSession(session); }
};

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

size_t HttpResponseWait(int socket, HalvecSession session, std::string& response, bool head, int seconds) {
  response.clear();
  size_t header = 0;
  bool chunked = false, hasLength = false, ok = false;
  uint64_t expected = 0;
  int status = 0;
  ChunkWalker walker;
  std::vector<char> piece(kReadPiece);
  auto lastActivity = Clock::now();
  // The centre passes 0 for its usual limit.
  const long long limitMs = (seconds <= 0 ? kDefaultResponseSeconds : seconds) * 1000LL;
  const SessionReceiveLimit receiveLimit(socket, session, limitMs);

  while (!StopRequested.load()) {
    if (header == 0) {
      header = GetResponseHeaderLength(response);
      if (header == 0 && response.size() > kMaxResponseHeader) {
        WriteDebugLog("HttpResponseWait", "Response header too large");
        break;
      }
      if (header != 0) {
        const std::string_view block(response.data(), header);
        status = GetHTTPStatusCode(block);
        chunked = FindStringNoCase(GetHeaderValue(block, "Transfer-encoding:", 256), "chunked") != std::string::npos;
        const std::string length = GetHeaderValue(block, "Content-Length:", 64);
        hasLength = !chunked && !length.empty();
        expected = hasLength ? GetContentLength(block) : 0;
        if (hasLength && (length[0] < '0' || length[0] > '9')) {
          WriteDebugLog("HttpResponseWait", "Invalid Content-Length");
          break;
        }
        if (expected > kMaxResponseBytes) {
          WriteDebugLog("HttpResponseWait", "Response too large");
          break;
        }
        walker = ChunkWalker(header);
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

    if (SessionPending(session) == 0) {
      const net::Status waited =
          net::WaitReadable(socket, Deadline::At(lastActivity + std::chrono::milliseconds(limitMs)), &StopRequested);
      if (waited == net::Status::kFailed) WriteDebugLog("HttpResponseWait", "error from select");
      if (waited != net::Status::kOk) break;
    }
    const long n = SessionRecv(socket, session, piece.data(), piece.size());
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
    if (!GrowHttpBuffer(response, static_cast<size_t>(n), "HttpResponseWait")) break;
    response.append(piece.data(), static_cast<size_t>(n));
    if (response.size() > kMaxResponseBytes + kMaxResponseHeader) {
      WriteDebugLog("HttpResponseWait", "Response too large");
      break;
    }
    lastActivity = Clock::now();
  }

  if (ok) return response.size();
  WriteDebugLogF("HttpResponseWait", "Expected %zu bytes, got %zu bytes", header + static_cast<size_t>(expected),
                 response.size());
  TraceText("HttpResponseWait", response);
  response.clear();
  return 0;
}

int RetrieveURL(std::string_view urlIn, const char* proxy, std::string& response, std::string& contentType,
                size_t& headerLength, size_t& bodyLength, int redirectDepth, bool acceptErrorStatus,
                int* keepAliveSocket, HalvecSession* keepAliveSession, int seconds) {
  response.clear();
  contentType.clear();
  headerLength = bodyLength = 0;
  const bool slotGiven = keepAliveSocket != nullptr;

  std::string proxyHost;
  int proxyPort = 80;
  if (proxy && *proxy) {
    SplitHostPort(std::string_view(proxy).substr(0, 57), proxyHost, proxyPort);
    if (proxyPort <= 0 || proxyPort > 65535) proxyPort = 80;
  }

  std::string url(urlIn);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= ' ') url.pop_back();
  WriteDebugLogF(kTag, "Retrieving %s", url.c_str());

  Url u;
  if (!ParseUrl(url, u)) return 0;
  if (u.ssl && !HttpSslApi()) {
    WriteDebugLogF(kTag, "SSL/TLS is not available for %s", url.c_str());
    return 0;
  }
  std::string target;
  if (!SafeRequestTarget(u.path, target)) {
    WriteDebugLogF(kTag, "Invalid characters in %s", url.c_str());
    return 0;
  }
  const bool useProxy = !proxyHost.empty() && !u.host.starts_with("127.0.0.");
  const int defaultPort = u.ssl ? 443 : 80;

  Connection c;
  bool reused = false;
  if (slotGiven && *keepAliveSocket >= 0) {
    HalvecSession slotSession = keepAliveSession ? *keepAliveSession : nullptr;
    // A plain connection cannot carry an https request, nor the reverse.
    if (IsSocketAlive(*keepAliveSocket) && (slotSession != nullptr) == u.ssl) {
      c.socket.reset(*keepAliveSocket);
      c.session = slotSession;
      reused = true;
      WriteDebugLog(kTag, "Using keep-alive socket");
    } else {
      FreeSession(slotSession);
      ::close(*keepAliveSocket);
      WriteDebugLog(kTag, "Keep-alive socket failed, opening new connection");
    }
    // The connection is ours now; the slot gets it back only at step "Saving".
    *keepAliveSocket = -1;
    if (keepAliveSession) *keepAliveSession = nullptr;
  }

  for (;;) {
    if (!c.socket) {
      const std::string& connectHost = useProxy ? proxyHost : u.host;
      const std::vector<net::Address> addresses = Lookup(connectHost, useProxy ? proxyPort : u.port);
      if (addresses.empty()) {
        WriteDebugLogF(kTag, "Lookup failed for %s", connectHost.c_str());
        return 0;
      }
      net::ConnectOptions options;
      options.stop = &StopRequested;
      net::Opened opened =
          net::Connect(addresses, Deadline::After(std::chrono::seconds(std::max(1, seconds))), options);
      if (!opened) {
        WriteDebugLogF(kTag, "Connect failed for %s", connectHost.c_str());
        return 0;
      }
      c.socket = std::move(opened.fd);
      if (u.ssl) {
        if (useProxy) {
          const std::string connect = "CONNECT " + u.host + ":" + std::to_string(u.port) + " HTTP/1.1\r\n\r\n";
          WriteDebugLog(kTag, connect.c_str());
          std::string answer;
          // A CONNECT answer has no body: it ends with its header block.
          if (!SendData(c.socket.get(), nullptr, connect.data(), connect.size()) ||
              HttpResponseWait(c.socket.get(), nullptr, answer, true, kProxyConnectSeconds) == 0 ||
              GetHTTPStatusCode(answer) >= 300 || GetHTTPStatusCode(answer) < 200) {
            TraceText(kTag, answer);
            return 0;
          }
        }
        std::string diagnostic;
        c.session = StartClientSession(c.socket.get(), u.host, diagnostic);
        if (!c.session) {
          WriteDebugLog(kTag, diagnostic.c_str());
          return 0;
        }
        WriteDebugLog(kTag, "Using SSL");
        if (!diagnostic.empty()) WriteDebugLog(kTag, diagnostic.c_str());
      }
    }

    WriteDebugLogF(kTag, "Retrieving %s", u.path.c_str());
    const std::string portSuffix = u.port != defaultPort ? ":" + std::to_string(u.port) : "";
    std::string request = "GET ";
    if (useProxy && !u.ssl) request += "http://" + u.host + portSuffix;
    request += "/" + target + " HTTP/1.1\r\nUser-Agent: " + std::string(kHttpUserAgent) + "\r\nAccept: */*\r\n";
    if (!slotGiven) request += "Connection: close\r\n";
    if (u.hasCredentials) request += "Authorization: Basic " + EncodeBase64(u.user + ":" + u.password) + "\r\n";
    request += "Host: " + u.host + portSuffix + "\r\n\r\n";
    WriteDebugLog(kTag, request.c_str());

    if (SendData(c.socket.get(), c.session, request.data(), request.size()) &&
        HttpResponseWait(c.socket.get(), c.session, response, false, seconds) > 0)
      break;
    FreeSession(c.session);
    c.socket.reset();
    if (!reused) {
      WriteDebugLog(kTag, "timeout waiting for response");
      return 0;
    }
    WriteDebugLog(kTag, "Keep-alive failed, opening new connection");
    reused = false;
  }

  TraceText(kTag, response);
  const size_t header = GetResponseHeaderLength(response);
  // A TLS connection is kept only where its session can be kept with it.
  if (slotGiven && (keepAliveSession || !c.session) && StartsWithNoCase(response, "HTTP/1.1") &&
      !StartsWithNoCase(GetHeaderValue(std::string_view(response).substr(0, header), "Connection:", 64), "close")) {
    *keepAliveSocket = c.socket.release();
    if (keepAliveSession) *keepAliveSession = std::exchange(c.session, nullptr);
    WriteDebugLog(kTag, "Saving keep-alive socket");
  }

  size_t pos = 0;
  while (pos < response.size() && static_cast<unsigned char>(response[pos]) > ' ') ++pos;
  while (pos < response.size() && response[pos] == ' ') ++pos;
  const char first = pos < response.size() ? response[pos] : '\0';
  const std::string location = GetHeaderValue(std::string_view(response).substr(0, header), "Location:", 4096);

  if (first == '2') {
    WriteDebugLog(kTag, "got success response");
  } else if (first == '3' && !location.empty()) {
    WriteDebugLog(kTag, "got redirection response");
    std::string next;
    for (char ch : location) {
      if (static_cast<unsigned char>(ch) <= ' ') break;
      next += ch;
    }
    next = ResolveLocation(next, url, u.ssl);
    Url nu;
    const bool parsed = ParseUrl(next, nu);
    if (u.hasCredentials && parsed && !nu.hasCredentials) {
      // Credentials go on only to the same host, and never from https down to http.
      if (!EqualNoCase(nu.host, u.host) || (u.ssl && !nu.ssl)) {
        WriteDebugLogF(kTag, "Old Host %s", u.host.c_str());
        WriteDebugLogF(kTag, "New Host %s", nu.host.c_str());
      } else {
        WriteDebugLog(kTag, "Re-using Authorization header on redirect request");
        const size_t scheme = next.find("://") + 3;
        next.insert(scheme, u.user + ":" + u.password + "@");
      }
    }
    if (++redirectDepth >= kMaxRedirectDepth) {
      WriteDebugLog(kTag, "Too many redirects");
      response.clear();
      return 0;
    }
    response.clear();
    return RetrieveURL(next, proxy, response, contentType, headerLength, bodyLength, redirectDepth,
                       acceptErrorStatus, nullptr, nullptr, seconds);
  } else if (first >= '0' && first <= '9' && acceptErrorStatus) {
    WriteDebugLog(kTag, "got http error response");
  } else {
    WriteDebugLog(kTag, "got unknown response");
    response.clear();
    return 0;
  }

  headerLength = GetRequestHeaderLength(response);
  bodyLength = response.size() - headerLength;
  contentType = GetHeaderValue(std::string_view(response).substr(0, headerLength), "Content-Type:", 100);
  WriteDebugLogF(kTag, "Content-Type: %s", contentType.c_str());
  return 1;
}

int ConnectToServer(int socket, const char* hostIn, int port) {
  std::string host(hostIn ? hostIn : "");
  host = host.substr(0, 249);
  const size_t hash = host.find('#');
  if (hash != std::string::npos && hash + 1 < host.size() &&
      std::all_of(host.begin() + static_cast<long>(hash) + 1, host.end(), [](char c) { return c >= '0' && c <= '9'; }))
    host.erase(hash);
  if (port <= 0 || port > 65535) return 1;  // never a wrapped-round port
  const std::vector<net::Address> addresses = net::Resolve(host, static_cast<uint16_t>(port));
  if (addresses.empty()) return 1;
  // A dotted address is the only one; a name's addresses take turns being first.
  timespec boot{};
  clock_gettime(CLOCK_MONOTONIC, &boot);
  const size_t start = static_cast<size_t>(boot.tv_sec * 1000 + boot.tv_nsec / 1000000) % addresses.size();
  for (size_t i = 0; i < addresses.size(); ++i) {
    // No deadline of our own: an unanswered address ends with the system's connect time-out.
    if (net::ConnectSocket(socket, addresses[(start + i) % addresses.size()], Deadline::Never(), &StopRequested) ==
        net::Status::kOk)
      return 0;
  }
  return 1;
}

void WaitForSocketClose(int socket, int seconds) {
  if (seconds <= 0) return;
  const net::IoResult drained =
      net::Drain(socket, {Deadline::After(std::chrono::seconds(seconds)), {}, &StopRequested});
  if (drained.ok()) {
    WriteDebugLog("WaitForSocketClose", "WinSock reported recv complete");
  } else if (drained.status == net::Status::kFailed) {
    WriteDebugLogF("WaitForSocketClose", "WinSock reported recv condition %u", static_cast<unsigned>(drained.error));
  }
}

int CloseSocketGracefully(int socket, int seconds) {
  ::shutdown(socket, SHUT_WR);
  WaitForSocketClose(socket, seconds);
  return ::close(socket);
}
