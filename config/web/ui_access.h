// Who may use the configuration UI and how: the session's secrets (the token
// of the printed address, the cookie it buys, the anti-forgery value the
// page sends back with every change), and the rules every request passes:
// the Host names this UI, a cross-site fetch is refused, the cookie is
// present, and a change carries the anti-forgery header and, when the
// browser sends one, its own Origin. Used by the UI server; the shell hands
// the secrets to a relaunched program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class HttpServerRequest;

struct UiSecrets {
  std::string token;   // 64 hexadecimal digits, in the printed address
  std::string cookie;  // the session cookie's value
  std::string csrf;    // the anti-forgery header's value
};
// Fresh secrets from the system's random source.
UiSecrets NewUiSecrets();
// count random bytes as hexadecimal digits.
std::string RandomHex(size_t count);

constexpr const char* kUiCookieName = "TARSKUI";
constexpr const char* kUiCsrfHeader = "X-Tarsk-CSRF";

// Why a request is refused, in the order the rules are checked.
enum class UiRefusal {
  kNone,
  kHost,        // the Host is not 127.0.0.1:<port> or localhost:<port>
  kCrossSite,   // Sec-Fetch-Site: cross-site, or an Origin or Referer of another site
  kNoSession,   // the session cookie is missing or wrong
  kForgery,     // a change without the anti-forgery header, or with a foreign Origin
};
const char* UiRefusalText(UiRefusal refusal);

// change: the request changes state (an act of the user).
UiRefusal CheckUiRequest(const HttpServerRequest& request, uint16_t port, const UiSecrets& secrets, bool change);
// The request carries the session cookie.
bool HasUiSession(const HttpServerRequest& request, const UiSecrets& secrets);
// Equal texts, compared in a time that does not depend on where they differ.
bool SecretsEqual(std::string_view a, std::string_view b);
// The Set-Cookie line's value for the session.
std::string UiSessionCookie(const UiSecrets& secrets);
