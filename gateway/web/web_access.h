// Who may use the web interface: the redirect of plain requests to the SSL
// port, the client address restrictions and the login of a gateway account
// (or the local system account the centre's loop-back clients use). Run by
// the web frame for every request before its handler.
#pragma once

#include <atomic>
#include <string_view>

struct WebRequestContext;

// Consecutive refused logins that named a user, in the whole process; any
// request that passes resets it. Each refusal waits that many seconds (at
// most 100) before its answer.
extern std::atomic<unsigned> WebAuthFailureCount;
constexpr unsigned kWebAuthMaxDelaySeconds = 100;

// The internal account of the centre's loop-back clients, accepted only from
// this host's own addresses and only while WebAuth is on.
inline constexpr std::string_view kLocalSystemAccount = "localsystem";
inline constexpr std::string_view kLocalSystemPassword = "pavo";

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
// a refusal waits the failure delay and answers 401. True when it passes.
bool AuthenticateWebRequest(WebRequestContext& context);

// The failure delay; tests put a recorder in its place (nullptr: the real
// pause, which a stop cuts short).
using WebAuthPause = void (*)(unsigned seconds);
void SetWebAuthPauseForTests(WebAuthPause pause);
