// Which link may carry a queued message (account and binary/text limits,
// service-type routes, preferred senders and routes, blocked routes), and the
// backup links that connect only while their primary link or route is down.
// Asked by every outbound link thread for each queue file it considers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// ---- Eligibility -----------------------------------------------------------------
// The decision reads the link sections of TARSK.INI at each call and the
// preferred route and sender tables main loads at start (g_PreferredRouteTable,
// g_PreferredSenderTable). Link names are display names ("SMPP - x", or a
// modem's name without "Modem - "), compared without regard to case.
//
// True when `link` may carry the message. noRoute, when given, is set to 0
// on entry and to 1 only when no configured link at all could take the
// message (the caller then fails it at once).
bool IsRouteEligible(std::string_view account, std::string_view sender, std::string_view recipient, bool binary,
                     std::string_view serviceType, std::string_view link, int* noRoute = nullptr);

// True when the link's "!" entries block the recipient, or when the link has
// service-type entries and none takes this service type. The first decisive
// entry in table order wins.
bool CheckBlockedRoute(std::string_view link, std::string_view recipient, std::string_view serviceType);
// AllowedUserOnly / AllowedUser<n> of the link ("localsystem" admits every
// "localsystem-..." account).
bool IsAllowedUser(std::string_view account, std::string_view link);
// BinaryOrTextOnly of the link: "Binary" refuses text, "Text" refuses binary.
bool IsBinaryOrTextAllowed(std::string_view link, bool binary);
// The preferred sender table holds "<sender>,<link>".
bool IsPreferredSender(std::string_view sender, std::string_view link);
// A service-type entry of this link (HasServiceTypeRoute) or of another link
// (HasOtherServiceTypeRoute) takes the service type.
bool HasServiceTypeRoute(std::string_view link, std::string_view serviceType);
bool HasOtherServiceTypeRoute(std::string_view link, std::string_view serviceType);
// One route entry's text (without its ",<link>"): "=service_type=<pattern>"
// matches the service type, any other "=..." nothing, else a recipient pattern.
bool MatchRouteEntry(std::string_view entry, std::string_view recipient, std::string_view serviceType);

// ---- Links and backups --------------------------------------------------------------
// One of [TARSK] Modem1, Modem2, ... (up to the first empty one).
bool IsConfiguredLink(std::string_view name);

// The [SDKLink] entry of a recipient as queued, read at each call: "host[:port]"
// of the SDK client that registered the number, "" when none.
std::string SdkLinkTarget(std::string_view recipient);
// The link's error file is missing or empty (an unreadable one counts empty).
bool IsLinkHealthy(std::string_view link);
// value: a BackupForRoute value. True when the primary link it names is
// unhealthy, or when every non-backup link of the route it names is; false
// when it names nothing that is configured.
bool IsBackupNeeded(std::string_view value);

// What a backup link stands in for. value is empty for a link that is no backup.
struct BackupTarget {
  std::string value;         // BackupForRoute without a leading "Modem - "
  std::string primaryLink;   // set when value names a configured link
  std::string primaryRoute;  // that link's RouteName, else value itself
};
// Reads the link's BackupForRoute (at most 500 characters) now.
BackupTarget ReadBackupTarget(std::string_view link);

// The backup link's wait before it connects: traces "Route %s is a backup
// for %s", then sleeps pollMs at a time until IsBackupNeeded(target.value)
// and traces "Activating backup route %s for %s". False, without that
// trace, once StopRequested is set (or `stop`, when given, returns true).
bool WaitForBackupActivation(std::string_view link, const BackupTarget& target, unsigned pollMs = 2000,
                             const std::function<bool()>& stop = {});
// Tests: how often, in this process, a waiting backup link found itself not
// needed yet (a test waits for such checks, not for time).
unsigned BackupNotNeededChecksForTests();
