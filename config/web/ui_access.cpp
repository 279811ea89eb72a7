// The UI's session secrets and request rules (see ui_access.h).
#include "config/web/ui_access.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "shared/http/cross_site.h"
#include "shared/http/http_server_request.h"
#include "shared/text/text_util.h"

// Returns 2*count lowercase hexadecimal digits; NewUiSecrets asks for 32 bytes, so each secret is
// 64 digits.
std::string RandomHex(size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  // getrandom may return fewer bytes than asked; the loop goes on from where it stopped and
  // retries after EINTR.
  while (got < count) {
    const ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero or any error other than EINTR ends the process instead of leaving bytes unfilled.
    if (n <= 0) {
      std::fputs("Tarsk: the system's random source failed\n", stderr);
      std::abort();  // a guessable session secret is worse than no program
    }
    got += static_cast<size_t>(n);
  }
  constexpr const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

UiSecrets NewUiSecrets() { return UiSecrets{RandomHex(32), RandomHex(32), RandomHex(32)}; }

// Differences are gathered as an OR of XORs over every byte with no early exit inside the loop;
// only unequal lengths return at once.
bool SecretsEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

const char* UiRefusalText(UiRefusal refusal) {
  switch (refusal) {
    case UiRefusal::kNone: return "";
    case UiRefusal::kHost: return "The request names another host than this program's address.";
    case UiRefusal::kCrossSite: return "Requests from other sites are refused.";
    case UiRefusal::kNoSession: return "No configuration session.";
    case UiRefusal::kForgery: return "The change did not come from this program's page.";
  }
  return "";
}

namespace {

bool OwnHost(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return TextEqualsNoCase(host, "127.0.0.1" + suffix) || TextEqualsNoCase(host, "localhost" + suffix);
}

// The value of a cookie in the Cookie header lines; empty when absent.
std::string CookieValue(const HttpServerRequest& request, std::string_view name) {
  for (const auto& [field, value] : request.Headers()) {
    if (!TextEqualsNoCase(field, "Cookie")) continue;
    std::string_view rest = value;
    // Items are split at ';' and leading spaces dropped; the name must match exactly, and the
    // first match in any Cookie line wins. From "a=1; TARSKUI=ff" the value is "ff".
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      std::string_view item = rest.substr(0, end);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      const size_t eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return {};
}

}  // namespace

bool HasUiSession(const HttpServerRequest& request, const UiSecrets& secrets) {
  const std::string cookie = CookieValue(request, kUiCookieName);
  // An absent or empty cookie is refused before any comparison.
  return !cookie.empty() && SecretsEqual(cookie, secrets.cookie);
}

std::string UiSessionCookie(const UiSecrets& secrets) {
  // HttpOnly keeps the cookie from page scripts, and SameSite=Strict keeps the browser from
  // sending it with requests started by other sites.
  return std::string(kUiCookieName) + "=" + secrets.cookie + "; Path=/; HttpOnly; SameSite=Strict";
}

// The rules run in the order of UiRefusal, so the first failing one names the refusal; a request
// that is no change passes right after the session check.
UiRefusal CheckUiRequest(const HttpServerRequest& request, uint16_t port, const UiSecrets& secrets, bool change) {
  if (!OwnHost(request.Header("Host"), port)) return UiRefusal::kHost;
  if (TextEqualsNoCase(request.Header("Sec-Fetch-Site"), "cross-site") || IsCrossSiteRequest(request, false))
    return UiRefusal::kCrossSite;
  if (!HasUiSession(request, secrets)) return UiRefusal::kNoSession;
  if (!change) return UiRefusal::kNone;
  if (!SecretsEqual(request.Header(kUiCsrfHeader), secrets.csrf)) return UiRefusal::kForgery;
  // The Origin a browser sends with a change is this UI's own, by either name.
  if (request.HasHeader("Origin") && !OwnHost(UrlAuthority(request.Header("Origin")), port)) return UiRefusal::kForgery;
  return UiRefusal::kNone;
}
