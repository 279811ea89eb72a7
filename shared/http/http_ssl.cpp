// SSL state and session I/O for the HTTP routines (see http_ssl.h). Used by
// the HTTP server connection I/O and the HTTP client.
#include "shared/http/http_ssl.h"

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

}  // namespace

const HalvecApi* HttpSslApi() { return State().api; }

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
