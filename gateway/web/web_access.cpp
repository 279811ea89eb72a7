// Address restrictions, SSL redirects and logins of web requests (see
// web_access.h).
#include "gateway/web/web_access.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_tables.h"
#include "gateway/web/web_pages.h"
#include "gateway/web/web_request.h"
#include "outside/dorvane/dorvane.h"
#include "shared/accounts/loopback_secret.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/trace_log.h"
#include "shared/http/held_answers.h"
#include "shared/http/http_headers.h"
#include "shared/http/http_form.h"
#include "shared/http/ip_mask.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

// Raised in CountFailure before the address lock is taken; only NoteWebLoginPassed and the test
// reset bring it back to zero.
std::atomic<unsigned> WebAuthFailureCount{0};

namespace {

constexpr const char* kTag = "ThreadProcessConnection";
constexpr const char* kDefaultRealm = "Qiv SMS/MMS Gateway";
// The most characters read from each of the User and Password form parameters.
constexpr size_t kCredentialChars = 249;

// When null, a refusal's delay is carried by the answer's hold; when set, the pause runs first and
// the answer goes out unheld.
std::atomic<WebAuthPause> g_pause{nullptr};

// Addresses with refusals counted; past this many the map starts again, so a
// sweep of addresses cannot grow it.
constexpr size_t kMostCountedAddresses = 4096;
std::mutex g_failuresLock;
std::unordered_map<std::string, unsigned> g_failuresFrom;

// Adds one to the process total and to the address's own count, then returns the larger, capped.
// For example, a total that becomes 5 and an own count of 2 give 5 seconds, and a total of 150
// gives 100.
unsigned CountFailure(const std::string& address) {
  const unsigned total = WebAuthFailureCount.fetch_add(1) + 1;
  std::lock_guard<std::mutex> hold(g_failuresLock);
  // An address already in the full map keeps counting without a clear. A new one empties the map,
  // so every address starts again from 1.
  if (g_failuresFrom.size() >= kMostCountedAddresses && !g_failuresFrom.contains(address)) g_failuresFrom.clear();
  const unsigned own = ++g_failuresFrom[address];
  const unsigned failures = own > total ? own : total;
  return failures < kWebAuthMaxDelaySeconds ? failures : kWebAuthMaxDelaySeconds;
}

// A fixed-width field of the account record as text.
template <size_t N>
std::string Field(const char (&field)[N]) {
  // strnlen stops at the first NUL or after N characters, so a field filled to its width still
  // yields N characters and nothing past it.
  return std::string(field, strnlen(field, N));
}

void SendRedirect(WebRequestContext& context, const std::string& host, std::string_view path) {
  std::string location = "https://" + host;
  if (g_GatewaySettings.webPortSSL != 443) location += ":" + std::to_string(g_GatewaySettings.webPortSSL);
  location.append(path);
  context.Answer(HttpStatus::kRedirect)
      .Header("Content-length", "0")
      .Header("Location", location)
      .Header("Connection", "close");
}

// The 403 page.
void SendForbidden(WebRequestContext& context, const std::string& detail) {
  web_pages::AnswerRefusal(context, HttpStatus::kForbidden, web_pages::kTypeLower, "Connection not allowed", detail);
}

constexpr std::string_view kUnauthorizedPage =
    "<HTML>\n<HEAD>\n<TITLE>Authorization failed</TITLE>\n</HEAD>\n<BODY>\n<PRE>\n"
    "Invalid username and password, or your web browser does not support authentication.\n"
    "</PRE>\n</BODY>\n</HTML>\n";

// Returns the answer so the caller can set its hold.
HttpAnswer& SendUnauthorized(WebRequestContext& context) {
  std::string realm = pavo::HostName();
  if (realm.empty()) realm = kDefaultRealm;
  HttpAnswer& answer =
      context.Answer(HttpStatus::kAuthorizationRequired).Header("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
  answer.body = page::BuiltIn(kUnauthorizedPage).Render({});
  return answer;
}

}  // namespace

void SetWebAuthPauseForTests(WebAuthPause pause) { g_pause.store(pause); }

// 0 for an address never refused, or one forgotten when the map was emptied.
unsigned WebAuthFailuresFrom(const std::string& address) {
  std::lock_guard<std::mutex> hold(g_failuresLock);
  const auto found = g_failuresFrom.find(address);
  return found == g_failuresFrom.end() ? 0 : found->second;
}

void NoteWebLoginPassed(const std::string& address) {
  WebAuthFailureCount.store(0);
  std::lock_guard<std::mutex> hold(g_failuresLock);
  g_failuresFrom.erase(address);
}

void ResetWebAuthFailuresForTests() {
  WebAuthFailureCount.store(0);
  std::lock_guard<std::mutex> hold(g_failuresLock);
  g_failuresFrom.clear();
}

// Blocked masks are tried before Allowed ones, so an address matching both lists is refused. An
// empty Allowed list admits every address that is not blocked.
int CheckIPRestrictions(std::string_view address) {
  if (TextEqualsNoCase(address, "127.0.0.1")) return 1;
  for (const std::string& mask : g_IPRestrictionLists.blocked) {
    if (MatchIPMask(mask, address)) return 0;
  }
  if (g_IPRestrictionLists.allowed.empty()) return 1;
  for (const std::string& mask : g_IPRestrictionLists.allowed) {
    if (MatchIPMask(mask, address)) return 1;
  }
  return 0;
}

bool RedirectToSsl(WebRequestContext& context) {
  const GatewaySettings& s = g_GatewaySettings;
  // Nothing to redirect when the request already came over TLS, when neither SSL nor a certificate
  // is available, or when no SSL port is set.
  if (context.tls || !(s.sslUsable || s.certificatePresent) || s.webPortSSL == 0) return false;
  std::string host = GetHostHeader(context.request->Head());
  // The port is dropped from the Host header: "gw:80" becomes "gw".
  host = host.substr(0, host.find(':'));
  // /ADMIN is redirected even without SSLRedirect. With no Host header it falls through to the
  // SSLRedirect check.
  if (TextStartsWithNoCase(context.path, "/ADMIN") && !host.empty()) {
    // The administration pages start again at their root on the SSL port.
    SendRedirect(context, host, "/ADMIN");
    return true;
  }
  if (!s.sslRedirect) return false;
  if (!host.empty()) {
    SendRedirect(context, host, "/");
  } else {
    SendForbidden(context, "SSL must be used to access this server");
  }
  return true;
}

bool RefuseClientAddress(WebRequestContext& context) {
  if (CheckIPRestrictions(context.clientAddress)) return false;
  WriteDebugLogF(kTag, "Connection not allowed from %s...\n", context.clientAddress.c_str());
  SendForbidden(context, "ERROR:  Connection not allowed from " + context.clientAddress + ".");
  return true;
}

bool AuthenticateWebRequest(WebRequestContext& context) {
  const HttpServerRequest& request = *context.request;
  std::string user = request.User(), password = request.Password();
  // The form is consulted only when Basic credentials give neither a name nor a password.
  if (user.empty() && password.empty()) {
    user = request.Form().Value("User", kCredentialChars);
    password = request.Form().Value("Password", kCredentialChars);
  }
  // With WebAuth off, any credentials given are ignored and the request passes with no account.
  if (!tarsk::WebAuth()) {
    context.account.clear();
    context.password.clear();
    return true;
  }
  // Only a request that names a user is stopped here. One without a user goes on to a 401 that is
  // neither counted nor delayed.
  if (!user.empty() && held_answers::Full(context.clientAddress)) {
    // Guessing faster than refusals are answered: no credential is tried.
    context.Answer(HttpStatus::kServiceUnavailable)
        .Header("Retry-After", std::to_string(kWebAuthMaxDelaySeconds))
        .PlainLines("Content-type", {"Too many failed logins; try again later"});
    return false;
  }
  // All three must hold. Otherwise the name is looked up like any other account.
  if (TextEqualsNoCase(user, kLocalSystemAccount) && IsLoopbackSecret(password) &&
      IsLocalAddress(context.clientAddress)) {
    context.account = std::string(kLocalSystemAccount);
    context.password = password;
    return true;
  }

  // Never equal to what was given, unless the record says so below.
  std::string expectedUser = "not" + user, expectedPassword = "not" + password;
  SMSUserFileHandle file = nullptr;
  if (!user.empty() && SMSOpenUserFile(&file, SMS_USERFILE_READ)) {
    GatewayUserRecord record{};
    // The user file is closed before the record is examined, so it stays open only for the lookup.
    const bool found = SMSFindUserRecord(file, user.c_str(), &record) != 0;
    SMSCloseUserFile(file);
    if (found) {
      // The menu option is taken even when the login is disabled or the address is refused.
      context.webMenuOption = record.webMenuOptions;
      if (!record.webLoginDisabled) {
        const std::string forced = Field(record.forcedSender);
        if (!forced.empty()) context.forcedSenders = forced;
        const std::string allowed = Field(record.allowedAddresses);
        // An empty address list admits any client address.
        if (allowed.empty() || IPInMaskList(context.clientAddress, allowed)) {
          expectedUser = Field(record.userName);
          expectedPassword = Field(record.password);
        }
      }
    }
  }
  // Both the name and the password are compared without regard to case.
  if (TextEqualsNoCase(user, expectedUser) && TextEqualsNoCase(password, expectedPassword)) {
    // The name as stored, as the queue, quota and logs know it.
    context.account = expectedUser;
    context.password = password;
    return true;
  }

  // A found record may have set forced senders before the comparison failed. They are cleared so a
  // refused request carries none.
  context.forcedSenders.clear();
  // A request that names no user is answered 401 without being counted or delayed, as a browser's
  // first request before it asks for credentials is.
  if (user.empty()) {
    SendUnauthorized(context);
    return false;
  }
  const unsigned seconds = CountFailure(context.clientAddress);
  // The test pause runs before the answer, which then goes out without a hold. Otherwise the
  // answer is held for the counted seconds.
  if (WebAuthPause pause = g_pause.load()) {
    pause(seconds);
    SendUnauthorized(context);
  } else {
    SendUnauthorized(context).hold = std::chrono::seconds(seconds);
  }
  return false;
}
