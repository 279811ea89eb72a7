// The routing of a multimedia message's recipients (see routing_callback.h).
#include "centre/core/routing_callback.h"

#include <atomic>

#include "centre/core/addresses.h"
#include "centre/core/callback_request.h"
#include "centre/core/centre_settings.h"
#include "centre/core/outbound_routing.h"
#include "shared/encoding/wsp_lookups.h"
#include "shared/frame/trace_log.h"
#include "shared/http/keepalive_pool.h"
#include "shared/queue/phone_number.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/pavo_settings.h"
#include "shared/settings/vasp_settings.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "MMSRoutingCallback";
constexpr size_t kRouteChars = 1023;
constexpr size_t kRecipientChars = 500;
// IsSystemUser looks at no more than this many numbered system users.
constexpr unsigned kSystemUsers = 100;

// Each request loads this value, and the test hook may store to it from another thread.
std::atomic<int> g_timeoutSeconds{20};

constexpr std::string_view kTypeSuffix = "/TYPE=";

bool HasTypeSuffix(std::string_view address) { return FindStringNoCase(address, kTypeSuffix) != std::string_view::npos; }

// Besides the literal "system-user", users 1, 2, … are compared. The first empty name ends the
// search, so later numbers after a gap are never seen.
bool IsSystemUser(std::string_view recipient) {
  if (TextEqualsNoCase(recipient, "system-user")) return true;
  for (unsigned n = 1; n <= kSystemUsers; ++n) {
    const std::string user = pavo::SystemUser(n);
    if (user.empty()) return false;
    if (TextEqualsNoCase(recipient, user)) return true;
  }
  return false;
}

// "VASP:acme" gives "acme". Any other sender gives an empty account.
std::string_view AccountOf(std::string_view sender) {
  return TextStartsWithNoCase(sender, "VASP:") ? sender.substr(5) : std::string_view{};
}

// A route the file system and the recipient's suffix can hold: an optional
// "SMS::", then route names joined by ":", each a plain folder name.
bool IsUsableRoute(std::string_view route) {
  // After an optional "SMS::", each ":"-separated part must be a safe path part, so "SMS::a:b"
  // checks "a" and then "b".
  if (TextStartsWithNoCase(route, "SMS::")) route.remove_prefix(5);
  while (true) {
    const size_t colon = route.find(':');
    if (!IsSafePathPart(route.substr(0, colon))) return false;
    if (colon == std::string_view::npos) return true;
    route.remove_prefix(colon + 1);
  }
}

// An unsafe name gives an empty path, which callers treat as no provider file.
std::string VASPIni(std::string_view folder, std::string_view name) {
  if (!IsSafePathPart(name)) return {};
  return GetVASPConfigDirectory() + std::string(folder) + std::string(name) + "/VASP.INI";
}

// The routing service's answer: the text after "Route=" (any case), blanks
// skipped, up to a control character, a blank, "<" or ">".
std::string RouteFromAnswer(std::string_view answer) {
  const size_t at = FindStringNoCase(answer, "Route=");
  if (at == std::string_view::npos) return {};
  // 6 is the length of "Route=".
  size_t i = at + 6;
  while (i < answer.size() && answer[i] == ' ') ++i;
  std::string route;
  // The route is cut at 1023 characters.
  for (; i < answer.size() && route.size() < kRouteChars; ++i) {
    const auto c = static_cast<unsigned char>(answer[i]);
    if (c <= ' ' || c == '<' || c == '>') break;
    route += static_cast<char>(c);
  }
  return route;
}

std::string AskRoutingService(const std::string& base, std::string_view sender, std::string_view number,
                              std::string_view vaspSender, uint32_t size) {
  std::string url = StartCallbackURL(base) + "Type=MMSRouteCheck";
  const std::string_view account = AccountOf(sender);
  // For a provider sender, From is the provider's sender address and VASPIN the account. Otherwise
  // From is the sender and the provider's address goes as VaspSender.
  if (TextStartsWithNoCase(sender, "VASP:")) {
    AppendCallbackParameter(url, "&From=", WithoutTypeSuffix(vaspSender));
    AppendCallbackParameter(url, "&VASPIN=", account);
    AppendCallbackParameter(url, "&To=", number);
  } else {
    AppendCallbackParameter(url, "&From=", WithoutTypeSuffix(sender));
    AppendCallbackParameter(url, "&To=", number);
    AppendCallbackParameter(url, "&VaspSender=", WithoutTypeSuffix(vaspSender));
  }
  // A size of 0 means unknown, so no Size parameter is sent.
  if (size != 0) url += "&Size=" + std::to_string(size);
  LimitCallbackURL(url);
  KeepAlivePool* pool = CentreStartSettings().pavo.routingKeepAlive ? &MmsRoutingKeepAlivePool() : nullptr;
  std::string answer;
  // A failed request gives an empty route, and Route then falls back to the provider route and the
  // outbound table.
  if (!SendCallbackRequest(url, pool, "GetMmsRoutingKeepAlive", g_timeoutSeconds.load(), answer)) return {};
  std::string route = RouteFromAnswer(answer);
  // The route becomes part of file paths and of the recipient's suffix, so a route with an unsafe
  // part is dropped as if none came.
  if (!route.empty() && !IsUsableRoute(route)) {
    WriteDebugLog(kTag, "Route not usable");
    route.clear();
  }
  return route;
}

// The route's kind by its VASP.INI Protocol: the words that name a way of
// delivery replace it, "SMS" hands it to the text-message route worker.
std::string ApplyProtocol(std::string route) {
  // These kinds need no VASP.INI lookup.
  if (route.empty() || TextEqualsNoCase(route, "Direct") || TextEqualsNoCase(route, "WAPPush")) return route;
  // Only the name before the first ":" picks VASPOUT/<name>/VASP.INI. For example, "acme:x" with
  // Protocol "SMS" becomes "SMS::acme".
  const std::string_view first = std::string_view(route).substr(0, route.find(':'));
  const std::string ini = VASPIni("VASPOUT/", first);
  if (ini.empty()) return route;
  const std::string protocol = GetCachedProfileString("VASP", vasp::row::Protocol.key, vasp::row::Protocol.def, ini);
  // A matching Protocol is returned in this spelling, which SuffixOf then compares.
  for (const char* word : {"Direct", "WAPPush", "BlockMessage", "SMSPush"})
    if (TextEqualsNoCase(protocol, word)) return word;
  if (TextEqualsNoCase(protocol, "SMS")) return "SMS::" + std::string(first);
  return route;
}

// Any other route is a provider name, so "acme" gives "/TYPE=VASP:acme" and "SMS::acme" gives
// "/TYPE=SMS::acme".
std::string SuffixOf(std::string_view route) {
  if (TextEqualsNoCase(route, "BlockMessage")) return "/TYPE=DENY";
  if (TextEqualsNoCase(route, "Direct")) return "/TYPE=PLMN";
  if (TextEqualsNoCase(route, "WAPPush")) return "/TYPE=WAPP";
  if (TextEqualsNoCase(route, "SMSPush")) return "/TYPE=SMSP";
  if (TextStartsWithNoCase(route, "SMS::")) return "/TYPE=" + std::string(route);
  return "/TYPE=VASP:" + std::string(route);
}

// Steps after the trace of the recipient; false when the recipient is a
// system user (no closing trace).
bool Route(std::string_view sender, std::string& recipient, std::string_view vaspSender,
           std::string_view routingSender, uint32_t size) {
  if (recipient.find('@') != std::string::npos) {
    WriteDebugLog(kTag, "E-mail address");
    return true;
  }
  const size_t suffix = FindStringNoCase(recipient, kTypeSuffix);
  // An existing "/TYPE=PLMN" is routed again, while any other suffix is kept.
  if (suffix != std::string::npos && !TextEqualsNoCase(std::string_view(recipient).substr(suffix), "/TYPE=PLMN")) {
    WriteDebugLog(kTag, "recipient includes explicit routing");
    return true;
  }
  const std::string number(WithoutTypeSuffix(recipient));
  // With no number there is nothing to route and the recipient stays as given.
  if (number.empty()) return true;
  // Local users and numbers with an IP notify address go straight to PLMN without asking the
  // routing service.
  if (IsLocalMMSUser(number) || GetIPNotifyAddress(number)) {
    recipient = number + "/TYPE=PLMN";
    return true;
  }
  // The recipient is left unchanged, and the caller writes no closing trace.
  if (IsSystemUser(number)) return false;

  std::string route;
  const std::string& url = CentreStartSettings().mmsRoutingURL;
  if (!url.empty()) route = AskRoutingService(url, sender, number, vaspSender, size);
  // The fallbacks run in order: a provider account with its own MMSRouting forces PLMN, otherwise
  // the outbound table is asked on behalf of routingSender, else vaspSender, else sender.
  if (route.empty()) {
    if (const std::string_view account = AccountOf(sender); !account.empty()) {
      const std::string ini = VASPIni("VASPIN/", account);
      if (!ini.empty() && !vasp::MMSRouting(ini).empty()) {
        recipient = number + "/TYPE=PLMN";
        return true;
      }
    }
    const std::string_view asker = !routingSender.empty() ? routingSender
                                   : !vaspSender.empty() ? vaspSender
                                                         : sender;
    (void)CheckOutboundRouting(asker, number, {}, true, true, route);
  }
  route = ApplyProtocol(std::move(route));
  // With no route the recipient is left as it was, with or without a suffix.
  if (!route.empty()) recipient = number + SuffixOf(route);
  return true;
}

}  // namespace

void MMSRoutingCallback(std::string_view sender, std::string& recipient, std::string_view vaspSender,
                        std::string_view routingSender, uint32_t size) {
  // The trace shows the recipient before routing and, unless it is a system user, after.
  WriteDebugLog(kTag, recipient.c_str());
  if (Route(sender, recipient, vaspSender, routingSender, size)) WriteDebugLog(kTag, recipient.c_str());
}

void NormalizeRecipientList(std::string_view sender, std::vector<std::string>& list, std::string_view vaspSender,
                            std::string_view routingSender, uint32_t size) {
  for (std::string& entry : list) {
    std::string_view rest = entry;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Display-only entries are skipped, and the marker check ignores leading blanks.
    if (TextStartsWithNoCase(rest, "D-TO:") || TextStartsWithNoCase(rest, "D-CC:")) continue;
    const size_t markerStart = entry.size() - rest.size();
    // Only the colon is needed here, not a following blank.
    if (TextStartsWithNoCase(rest, "TO:") || TextStartsWithNoCase(rest, "CC:")) {
      rest.remove_prefix(3);
    } else if (TextStartsWithNoCase(rest, "BCC:")) {
      rest.remove_prefix(4);
    }
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // At most 500 characters are taken, and a rewritten entry loses anything past them.
    const std::string_view address = rest.substr(0, kRecipientChars);
    if (address.empty()) continue;  // no recipient to route
    std::string copy(address);
    // E-mail addresses are copied unchanged and so fall through to the equality test below.
    if (copy.find('@') == std::string::npos) {
      copy = ApplyRecipientPrefixConvert(NormalizePhoneNumber(sender, copy));
      MMSRoutingCallback(sender, copy, vaspSender, routingSender, size);
      // This guarantees every phone entry ends with a suffix.
      if (!HasTypeSuffix(copy)) copy += "/TYPE=PLMN";
    }
    // An entry that is equal ignoring case stays exactly as written, including leading blanks.
    if (TextEqualsNoCase(copy, address)) continue;
    const size_t addressStart = entry.size() - rest.size();
    // The entry becomes the marker with its blanks plus the new address, and blanks before the
    // marker are dropped. If routing yields "123/TYPE=PLMN", "  TO: 123" becomes "TO:
    // 123/TYPE=PLMN".
    entry = entry.substr(markerStart, addressStart - markerStart) + copy;
  }
}

// The new value applies to each request made after this call.
void SetRoutingCallbackTimeoutForTests(int seconds) { g_timeoutSeconds.store(seconds); }
