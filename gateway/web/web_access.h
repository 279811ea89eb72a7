// Who may use the web interface: the redirect of plain requests to the SSL
// port, the client address restrictions and the login of a gateway account
// (or the local system account the centre's loop-back clients use). Run by
// the web frame for every request before its handler.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

struct WebRequestContext;

// Consecutive refused logins that named a user, in the whole process; any
// request that passes resets it. Each client address counts its own too, reset
// by a request from it that passes. A refusal's answer is held back the
// larger count of seconds (at most 100), without holding a thread.
extern std::atomic<unsigned> WebAuthFailureCount;
constexpr unsigned kWebAuthMaxDelaySeconds = 100;
unsigned WebAuthFailuresFrom(const std::string& address);
// A request from address passed its login: both counts start again.
void NoteWebLoginPassed(const std::string& address);
void ResetWebAuthFailuresForTests();

// The internal account of the centre's loop-back clients, accepted only from
// this host's own addresses, only while WebAuth is on and only with the
// installation's own secret (shared/accounts/loopback_secret.h).
inline constexpr std::string_view kLocalSystemAccount = "localsystem";

// 1 allowed, 0 refused: "127.0.0.1" always passes; a matching Blocked mask
// refuses; with Allowed masks one of them must match.
int CheckIPRestrictions(std::string_view address);

// A plain request while SSL is available: /ADMIN goes to the SSL port's
// /ADMIN, and with SSLRedirect every other request to its root (the 403 page
// without a Host header). True when answered.
bool RedirectToSsl(WebRequestContext& context);

// The 403 page of a refused client address. True when answered.
bool RefuseClientAddress(WebRequestContext& context);

// The login: Basic credentials, else the User and Password parameters. Fills
// the account, password, forced senders and web menu option of the context;
// a refusal answers 401 after the failure delay. While too many refusals wait
// (from the address, or in all) credentials are not looked at: 503 at once.
// True when it passes.
bool AuthenticateWebRequest(WebRequestContext& context);

// The failure delay; tests put a recorder in its place (nullptr: the answer
// is held back, and a stop sends it at once).
using WebAuthPause = void (*)(unsigned seconds);
void SetWebAuthPauseForTests(WebAuthPause pause);
