// Route eligibility and backup links: the answers every link thread asks for
// before it takes a queued message, and before a backup link connects.
// Reads the start-up route tables without a lock (they never change while
// threads run) and the link sections of TARSK.INI at each call.
#include "gateway/routing/route_eligibility.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "gateway/core/gateway_settings.h"
#include "gateway/core/gateway_tables.h"
#include "outside/dorvane/dorvane.h"
#include "shared/queue/alerts.h"
#include "shared/queue/extra_parms.h"
#include "shared/frame/process_frame.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/link_settings.h"
#include "shared/text/text_util.h"

namespace {

// [SDKLink]: a key per registered number. X(when, name, "Key", "default", Rule).
#define SDK_LINK_SETTINGS(X) X(Keyed, Target, "", "", Text<>)

// Functor that reads one key of the [SDKLink] section through SMSIniGetString at each call and
// passes def along unchanged.
struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return SMSIniGetString("SDKLink", key, def); }
};
namespace sdk_link {
// Defines sdk_link::Target. SdkLinkTarget calls it with the queued recipient as the key, so each
// registered number is its own key.
SDK_LINK_SETTINGS(SETTING_DEFINE)
}  // namespace sdk_link

// The two walks cut link names at different lengths. IsConfiguredLink and the noRoute walk compare
// names of at most 250 characters; IsBackupNeeded and ReadBackupTarget compare names of at most
// 500.
constexpr size_t kLinkKeyChars = 250;     // [TARSK] Modem<n> as the eligibility walk reads it
constexpr size_t kBackupKeyChars = 500;   // Modem<n> and RouteName in the backup walk

// Truncates to maxChars bytes. Shorter values come back unchanged.
std::string Cut(std::string value, size_t maxChars) {
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

std::string SectionOf(std::string_view link) { return ConnectionSectionName(std::string(link)); }

// [TARSK] Modem1, Modem2, ... up to the first empty value, each cut at maxChars.
std::vector<std::string> ConfiguredLinks(size_t maxChars) {
  std::vector<std::string> links;
  // The walk stops at the first empty ModemN. If Modem3 is empty, Modem4 and later links are never
  // seen by any caller of this function.
  for (unsigned n = 1;; ++n) {
    std::string value = Cut(tarsk::Modem(n), maxChars);
    if (value.empty()) break;
    links.push_back(std::move(value));
  }
  return links;
}

// A table entry "<text>,<link>" split at its first comma.
struct Entry {
  std::string_view text;
  std::string_view link;
};
// Splits at the first comma only, so "a,b,c" gives text "a" and link "b,c". An entry without a
// comma gives an empty link. Both views point into the given entry, which must outlive the result.
Entry SplitEntry(std::string_view entry) {
  size_t comma = entry.find(',');
  if (comma == std::string_view::npos) return {entry, {}};
  return {entry.substr(0, comma), entry.substr(comma + 1)};
}

// Entries that start with "!" are blocks and entries that start with "=" are service types. Only
// the remaining non-empty entries name preferred routes.
bool IsPreferredRouteEntry(std::string_view text) { return !text.empty() && text[0] != '!' && text[0] != '='; }

// The search both preferred-route rounds share (among the links that send for
// the sender, then among all): the winner among the preferred route entries
// that match the recipient and pass the filter. Longest
// pattern wins; on equal length the asking link, else the first in table
// order. Returns false when no entry qualifies.
struct RouteQuery {
  std::string_view account, recipient, serviceType, link;
  bool binary;
  bool ownServiceType;
};

// The block check runs first, so even the asking link loses a candidacy when it blocks the
// recipient. The asking link skips the account, binary and service-type checks, because
// IsRouteEligible has already applied the first two to it. The third holds whenever ownServiceType
// is set.
bool CandidateAllowed(const RouteQuery& q, std::string_view candidate) {
  if (CheckBlockedRoute(candidate, q.recipient, q.serviceType)) return false;
  if (TextEqualsNoCase(candidate, q.link)) return true;
  if (!IsAllowedUser(q.account, candidate) || !IsBinaryOrTextAllowed(candidate, q.binary)) return false;
  if (q.ownServiceType && !HasServiceTypeRoute(candidate, q.serviceType)) return false;
  return true;
}

// The comment above RouteQuery gives the rules. The result reports only whether the winner is the
// asking link, not which link won.
bool FindRouteWinner(const RouteQuery& q, const std::function<bool(std::string_view)>& filter, bool& thisLinkWins) {
  bool found = false;
  size_t bestLength = 0;
  bool bestIsThis = false;
  for (const std::string& raw : g_PreferredRouteTable) {
    Entry e = SplitEntry(raw);
    if (!IsPreferredRouteEntry(e.text)) continue;
    if (!MatchWildcard(e.text, q.recipient)) continue;
    if (filter && !filter(e.link)) continue;
    if (!CandidateAllowed(q, e.link)) continue;
    bool isThis = TextEqualsNoCase(e.link, q.link);
    // The winner is compared by pattern length, wildcards included. With recipient 4471, "447*,B"
    // (length 4) beats "44*,A" (length 3). With two length-3 entries, the asking link replaces an
    // earlier winner that is another link. Otherwise the first entry stays the winner.
    if (!found || e.text.size() > bestLength || (e.text.size() == bestLength && isThis && !bestIsThis)) {
      found = true;
      bestLength = e.text.size();
      bestIsThis = isThis;
    }
  }
  // Set even when nothing qualified, so the caller reads false in that case.
  thisLinkWins = bestIsThis;
  return found;
}

std::string ServiceTypeRouteCheckTrace(std::string_view serviceType, std::string_view link) {
  return std::string(serviceType) + " does not match service type for route " + std::string(link);
}

}  // namespace

bool MatchRouteEntry(std::string_view entry, std::string_view recipient, std::string_view serviceType) {
  constexpr std::string_view kServiceType = "=service_type=";
  if (TextStartsWithNoCase(entry, kServiceType))
    return MatchWildcard(entry.substr(kServiceType.size()), serviceType) != 0;
  if (!entry.empty() && entry[0] == '=') return false;
  return MatchWildcard(entry, recipient) != 0;
}

// Only entries of this link count, and plain route entries are ignored. A matching "!" entry
// blocks at once, and a matching "=" entry clears at once, so table order decides. "!447*,A"
// placed before "=service_type=X,A" blocks 4471 even for type X, and the reverse order lets it
// through. A block pattern may itself be "=service_type=…", which blocks that service type.
bool CheckBlockedRoute(std::string_view link, std::string_view recipient, std::string_view serviceType) {
  bool hasServiceEntries = false;
  for (const std::string& raw : g_PreferredRouteTable) {
    Entry e = SplitEntry(raw);
    if (e.text.empty() || !TextEqualsNoCase(e.link, link)) continue;
    if (e.text[0] == '!') {
      std::string_view pattern = e.text.substr(1);
      if (MatchRouteEntry(pattern, recipient, serviceType)) {
        if (g_Trace.debug2.load()) {
          std::string who(recipient);
          if (!serviceType.empty()) who += "/" + std::string(serviceType);
          WriteDebugLogF("CheckBlockedRoute", "%s is blocked for route %.*s: %.*s", who.c_str(),
                         static_cast<int>(link.size()), link.data(), static_cast<int>(pattern.size()),
                         pattern.data());
        }
        return true;
      }
    } else if (e.text[0] == '=') {
      hasServiceEntries = true;
      // Passes an empty recipient because a "=" entry can match only through its service type.
      if (MatchRouteEntry(e.text, {}, serviceType)) return false;
    }
  }
  // The link has service-type entries and none matched this type, so the link refuses the message.
  if (hasServiceEntries) {
    WriteDebugLog("CheckBlockedRoute", ServiceTypeRouteCheckTrace(serviceType, link).c_str());
    return true;
  }
  return false;
}

// When AllowedUserOnly is off, every account passes. Otherwise AllowedUser1, AllowedUser2 and so
// on are read up to the first empty one, and an account that none of them matches is refused. An
// entry "localsystem" admits both "localsystem" and "localsystem-2way".
bool IsAllowedUser(std::string_view account, std::string_view link) {
  std::string section = SectionOf(link);
  if (!link_section::AllowedUserOnly(section)) return true;
  for (unsigned n = 1;; ++n) {
    std::string allowed = link_section::AllowedUser(section, n);
    if (allowed.empty()) return false;
    if (TextEqualsNoCase(allowed, account)) return true;
    if (TextEqualsNoCase(allowed, "localsystem") && TextStartsWithNoCase(account, "localsystem-")) return true;
  }
}

// Any other value, including an empty one, admits both binary and text.
bool IsBinaryOrTextAllowed(std::string_view link, bool binary) {
  std::string only = link_section::BinaryOrTextOnly(SectionOf(link));
  if (TextEqualsNoCase(only, "Binary")) return binary;
  if (TextEqualsNoCase(only, "Text")) return !binary;
  return true;
}

// The sender and the link are compared whole and without regard to case. No wildcards apply here.
bool IsPreferredSender(std::string_view sender, std::string_view link) {
  for (const std::string& raw : g_PreferredSenderTable) {
    Entry e = SplitEntry(raw);
    if (TextEqualsNoCase(e.text, sender) && TextEqualsNoCase(e.link, link)) return true;
  }
  return false;
}

bool HasServiceTypeRoute(std::string_view link, std::string_view serviceType) {
  for (const std::string& raw : g_PreferredRouteTable) {
    Entry e = SplitEntry(raw);
    if (!e.text.empty() && e.text[0] == '=' && TextEqualsNoCase(e.link, link) &&
        MatchRouteEntry(e.text, {}, serviceType))
      return true;
  }
  return false;
}

bool HasOtherServiceTypeRoute(std::string_view link, std::string_view serviceType) {
  for (const std::string& raw : g_PreferredRouteTable) {
    Entry e = SplitEntry(raw);
    if (!e.text.empty() && e.text[0] == '=' && !TextEqualsNoCase(e.link, link) &&
        MatchRouteEntry(e.text, {}, serviceType))
      return true;
  }
  return false;
}

std::string SdkLinkTarget(std::string_view recipient) { return sdk_link::Target(recipient); }

// The steps are ordered. First come SDK numbers. Next come this link's binary/text and account
// limits, then service-type ownership. Then come the sender's preferred links, then the preferred
// routes among all links. Last is the link's RoutePrefOnly fallback. An earlier step that decides
// returns at once.
bool IsRouteEligible(std::string_view account, std::string_view sender, std::string_view recipient, bool binary,
                     std::string_view serviceType, std::string_view link, int* noRoute) {
  if (noRoute != nullptr) *noRoute = 0;
  bool sdkLink = TextStartsWithNoCase(link, LinkPrefixText(LinkPrefix::SdkLink));
  if (tarsk::SDKLinkEnabled()) {
    // While SDKLink is on, a registered recipient goes only to SDK links, and any SDK link takes
    // it without the later checks. SDK links take nothing else.
    if (!SdkLinkTarget(recipient).empty()) return sdkLink;
    if (sdkLink) return false;
  }
  if (!IsBinaryOrTextAllowed(link, binary) || !IsAllowedUser(account, link)) return false;

  bool own = HasServiceTypeRoute(link, serviceType);
  // If a different link has a service-type entry for this type and this link does not, the type
  // belongs elsewhere.
  if (!own && HasOtherServiceTypeRoute(link, serviceType)) return false;  // another link claimed this type

  RouteQuery q{account, recipient, serviceType, link, binary, own};
  bool thisLinkWins = false;
  if (!sender.empty()) {
    if (IsPreferredSender(sender, link)) {
      auto sendsFor = [&](std::string_view candidate) { return IsPreferredSender(sender, candidate); };
      // The link sends for this sender, so only routes of links that also send for it compete. If
      // none matches, the link takes the message.
      if (FindRouteWinner(q, sendsFor, thisLinkWins)) return thisLinkWins;
      return true;
    }
    for (const std::string& raw : g_PreferredSenderTable) {
      Entry e = SplitEntry(raw);
      if (!TextEqualsNoCase(e.text, sender) || TextEqualsNoCase(e.link, link)) continue;
      // Another link sends for this sender. This link yields unless it owns the service type and
      // that other link does not.
      if (!own || HasServiceTypeRoute(e.link, serviceType)) return false;  // the sender belongs to another link
    }
  }

  // This round is reached with no sender, or with a sender that no link claims. All preferred
  // routes then compete.
  if (FindRouteWinner(q, {}, thisLinkWins)) return thisLinkWins;

  // A link that is not RoutePrefOnly takes any recipient that no route claims, unless it blocks
  // that recipient.
  if (!link_section::RoutePrefOnly(SectionOf(link))) return !CheckBlockedRoute(link, recipient, serviceType);

  // noRoute stays 1 only if every configured link is RoutePrefOnly or blocks the recipient. When
  // this link owns the service type, it also stays 1 if no remaining link has a service-type entry
  // for it. The asking link is itself RoutePrefOnly here, so it is skipped.
  if (noRoute != nullptr) {
    *noRoute = 1;
    for (const std::string& other : ConfiguredLinks(kLinkKeyChars)) {
      if (link_section::RoutePrefOnly(SectionOf(other))) continue;
      if (CheckBlockedRoute(other, recipient, serviceType)) continue;
      if (!own || TextEqualsNoCase(other, link) || HasServiceTypeRoute(other, serviceType)) {
        *noRoute = 0;
        break;
      }
    }
  }
  return false;
}

// Compares against names cut at 250 characters, so a longer name never matches.
bool IsConfiguredLink(std::string_view name) {
  for (const std::string& link : ConfiguredLinks(kLinkKeyChars))
    if (TextEqualsNoCase(link, name)) return true;
  return false;
}

bool IsLinkHealthy(std::string_view link) { return GetLinkErrorState(link).empty(); }

// A link whose name is the value decides at once by its own health. Otherwise the value is a route
// name. Take route R with non-backup links A (down) and B (up): the result is false. With both
// down it is true, and with no link on route R it is false.
bool IsBackupNeeded(std::string_view value) {
  bool foundUnhealthy = false;
  for (const std::string& link : ConfiguredLinks(kBackupKeyChars)) {
    if (TextEqualsNoCase(link, value)) return !IsLinkHealthy(link);
    const std::string section = SectionOf(link);
    if (!link_section::BackupForRoute(section).empty()) continue;  // backups never count as the primary
    if (TextEqualsNoCase(Cut(link_section::RouteName(section), kBackupKeyChars), value)) {
      if (IsLinkHealthy(link)) return false;
      foundUnhealthy = true;
    }
  }
  return foundUnhealthy;
}

// The prefix "Modem - " (8 characters, any case) is stripped. A value that names a configured link
// gives that link and its RouteName. Any other non-empty value is taken as a route name.
BackupTarget ReadBackupTarget(std::string_view link) {
  BackupTarget target;
  target.value = link_section::BackupForRoute(SectionOf(link));
  if (TextStartsWithNoCase(target.value, "Modem - ")) target.value.erase(0, 8);
  if (target.value.empty()) return target;
  if (IsConfiguredLink(target.value)) {
    target.primaryLink = target.value;
    target.primaryRoute = Cut(link_section::RouteName(SectionOf(target.value)), kBackupKeyChars);
  } else {
    target.primaryRoute = target.value;
  }
  return target;
}

namespace {
// Counts polls that found the backup not needed yet. Only the tests read it.
std::atomic<unsigned> g_backupNotNeededChecks{0};
}  // namespace

unsigned BackupNotNeededChecksForTests() { return g_backupNotNeededChecks.load(); }

// Each poll calls IsBackupNeeded, which rereads TARSK.INI and the links' error files. The stop
// condition is checked again after the loop, so a stop that arrives as the backup becomes needed
// still returns false.
bool WaitForBackupActivation(std::string_view link, const BackupTarget& target, unsigned pollMs,
                             const std::function<bool()>& stop) {
  std::string name(link);
  WriteDebugLogF("ThreadProcessModem", "Route %s is a backup for %s", name.c_str(), target.value.c_str());
  auto stopped = [&] { return StopRequested.load() != 0 || (stop && stop()); };
  while (!stopped() && !IsBackupNeeded(target.value)) {
    g_backupNotNeededChecks.fetch_add(1);
    SleepUnlessStopped(pollMs);
  }
  if (stopped()) return false;
  WriteDebugLogF("ThreadProcessModem", "Activating backup route %s for %s", name.c_str(), target.value.c_str());
  return true;
}
