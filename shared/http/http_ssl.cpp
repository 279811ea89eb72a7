// SSL state and session I/O for the HTTP routines (see http_ssl.h). Used by
// the HTTP server connection I/O and the HTTP client.
#include "shared/http/http_ssl.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

namespace {

using SetHostFn = void (*)(const char*);
using SetLimitFn = void (*)(int);

struct SslState {
  const HalvecApi* api = nullptr;
  SetHostFn setHost = nullptr;  // optional Halvec exports, absent in older builds
  SetLimitFn setHandshakeLimit = nullptr;
};

const SslState& State() {
  static SslState state;
  static std::once_flag once;
  std::call_once(once, [] {
    const HalvecApi* api = LoadHalvecLibrary();
    if (!api || !api->sslInitLib()) return;
    state.api = api;
    // The module is already loaded: this only finds its handle again.
    if (void* module = LoadLibraryByName("Halvec")) {
      state.setHost = reinterpret_cast<SetHostFn>(LibrarySymbol(module, "sslSetSessionHost"));
      state.setHandshakeLimit = reinterpret_cast<SetLimitFn>(LibrarySymbol(module, "sslSetHandshakeLimit"));
    }
  });
  return state;
}

int ClampLength(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

const HalvecApi* HttpSslApi() { return State().api; }

long SessionSend(int socket, HalvecSession session, const void* data, size_t length) {
  const HalvecApi* api = session ? HttpSslApi() : nullptr;
  if (api) {
    const int n = api->sslSend(session, data, ClampLength(length));
    return n > 0 ? n : (length == 0 ? 0 : -1);
  }
  ssize_t n;
  do n = ::send(socket, data, length, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

long SessionRecv(int socket, HalvecSession session, void* buffer, size_t length) {
  const HalvecApi* api = session ? HttpSslApi() : nullptr;
  if (api) {
    const int n = api->sslRecv(session, buffer, ClampLength(length));
    return n < 0 ? -1 : n;
  }
  ssize_t n;
  do n = ::recv(socket, buffer, length, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

int SessionPending(HalvecSession session) {
  const HalvecApi* api = session ? HttpSslApi() : nullptr;
  if (!api) return 0;
  const int n = api->sslDataPending(session);
  return n > 0 ? n : 0;
}

void FreeSession(HalvecSession& session) {
  if (session && HttpSslApi()) HttpSslApi()->sslFreeSession(session);
  session = nullptr;
}

void LimitNextHandshake(const Deadline& deadline) {
  const SslState& s = State();
  if (!s.setHandshakeLimit || deadline.IsNever()) return;
  const long long left = deadline.Left().count();
  s.setHandshakeLimit(left <= 0 ? 1 : left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

HalvecSession StartClientSession(int socket, const std::string& host, std::string& diagnostic) {
  diagnostic.clear();
  const SslState& s = State();
  if (!s.api) {
    diagnostic = "SSL/TLS is not available";
    return nullptr;
  }
  if (s.setHost) s.setHost(host.c_str());
  std::vector<char> text(kHalvecDiagnosticSize, '\0');
  HalvecSession session = s.api->sslInitSession(socket, text.data());
  text.back() = '\0';
  diagnostic = text.data();
  return session;
}

SessionReceiveLimit::SessionReceiveLimit(int socket, HalvecSession session, long long limitMs) : socket_(socket) {
  if (!session || !HttpSslApi() || limitMs <= 0) return;
  socklen_t size = sizeof saved_;
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &saved_, &size) != 0) return;
  const timeval limit{static_cast<time_t>(limitMs / 1000), static_cast<suseconds_t>(limitMs % 1000 * 1000)};
  active_ = ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

SessionReceiveLimit::~SessionReceiveLimit() {
  if (active_) ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &saved_, sizeof saved_);
}
