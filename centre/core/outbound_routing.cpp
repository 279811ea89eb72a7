// The outbound routing table (see outbound_routing.h).
#include "centre/core/outbound_routing.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "centre/core/email_address.h"
#include "centre/core/pattern_match.h"
#include "centre/core/preferred_senders.h"
#include "outside/dorvane/dorvane.h"
#include "platform/clock.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/phone_number.h"
#include "shared/settings/pavo_settings.h"
#include "shared/text/text_util.h"

namespace {

// A loaded table is reused without looking at the file for this long.
constexpr auto kLookInterval = std::chrono::seconds(15);
// The longest "route=patterns" line kept; the longest recipient or sender text looked at before
// its "/TYPE=" suffix is removed is kMostAddress.
constexpr size_t kMostLine = 8191;
constexpr size_t kMostAddress = 249;

struct RouteLine {
  std::string route;
  std::vector<std::string> patterns;
};
using RoutingTable = std::vector<RouteLine>;

// A scan holds its own reference, so a reload never frees a table in use.
struct TableState {
  // Guards every member below; held for the whole of CurrentTable, including the reload.
  std::mutex lock;
  std::shared_ptr<const RoutingTable> table;
  std::optional<SteadyTime> lastLook;
  // The file as last loaded: its write time, and the inode and size that
  // tell a rewrite within one tick of the file-system clock.
  timespec writeTime{};
  ino_t inode = 0;
  off_t size = 0;
};

// One state for the process, built on first use.
TableState& State() {
  static TableState state;
  return state;
}

// A line as the section reader gives it ("route=patterns", cut at 8191
// characters); the patterns end at the first empty one.
RouteLine ParseLine(const std::string& key, const std::string& value) {
  // Key and value are joined before the cut, so a long route name leaves less room for patterns.
  // For example, "R" with "a*,b*,,c*" gives the patterns "a*" and "b*". A trailing comma adds no
  // pattern.
  std::string line = key + "=" + value;
  if (line.size() > kMostLine) line.resize(kMostLine);
  RouteLine parsed;
  parsed.route = key.substr(0, std::min(key.size(), kMostLine));
  // A key at or beyond the cut leaves no patterns at all.
  const std::string_view patterns = std::string_view(line).substr(std::min(line.size(), key.size() + 1));
  size_t start = 0;
  while (start < patterns.size()) {
    const size_t comma = patterns.find(',', start);
    const std::string_view pattern = patterns.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                             : comma - start);
    if (pattern.empty()) break;
    parsed.patterns.emplace_back(pattern);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parsed;
}

std::shared_ptr<const RoutingTable> CurrentTable() {
  TableState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  const SteadyTime now = SteadyNow();
  // Without a table, every call looks at the file again. With one, the file is looked at no more
  // than once per interval.
  if (state.table && state.lastLook && now - *state.lastLook <= kLookInterval) return state.table;
  // Set before the stat, so a missing file is also not looked at again within the interval.
  state.lastLook = now;
  const std::string file = PavoIniGetFilename();
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return state.table;  // a missing file keeps the table
  // Write time, inode and size must all match to skip the reload; a change in any one of them
  // rebuilds the table.
  if (state.table && st.st_mtim.tv_sec == state.writeTime.tv_sec && st.st_mtim.tv_nsec == state.writeTime.tv_nsec &&
      st.st_ino == state.inode && st.st_size == state.size)
    return state.table;
  state.writeTime = st.st_mtim;
  state.inode = st.st_ino;
  state.size = st.st_size;
  // Built apart and swapped in, so scans holding the old table keep it until they drop it.
  auto table = std::make_shared<RoutingTable>();
  for (const auto& [key, value] : IniGetSection(file.c_str(), "Outbound MMS Routing"))
    table->push_back(ParseLine(key, value));
  state.table = std::move(table);
  std::fputs("Reloading Outbound MMS Routing Table\r\n", stderr);
  return state.table;
}

// Cut to 249 characters before the suffix is removed.
std::string_view Address(std::string_view text) { return WithoutTypeSuffix(text.substr(0, kMostAddress)); }

// Case-insensitive test for a name in a ":"-separated list: "A:B" lists "b". An empty list lists
// only the empty name.
bool ListsRoute(std::string_view list, std::string_view route) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t colon = list.find(':', start);
    const size_t end = colon == std::string_view::npos ? list.size() : colon;
    if (TextEqualsNoCase(list.substr(start, end - start), route)) return true;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return false;
}

// The route of an unrouted phone recipient, or empty.
std::string DefaultRoute() {
  // DefaultOutboundRoute wins; then SMS push, then WAP push, as the settings allow.
  std::string route = pavo::DefaultOutboundRoute();
  if (!route.empty()) return route;
  if (pavo::SMSPushToExternalUsers()) return "SMSPush";
  if (pavo::WAPPushToExternalUsers()) return "WAPPush";
  return {};
}

}  // namespace

bool CheckOutboundRouting(std::string_view sender, std::string_view recipient, std::string_view required,
                          bool listTies, bool useDefaults, std::string& route) {
  const std::shared_ptr<const RoutingTable> table = CurrentTable();
  const std::string from(Address(sender));
  std::string to(Address(recipient));
  // Any "@" makes the recipient an e-mail address, which is then reduced to its bare address.
  const bool email = to.find('@') != std::string::npos;
  if (email) to = ExtractEMailAddress(to);

  route.clear();
  bool routed = false;
  bool preferredOnly = false;
  if (!email) {
    // Only phone recipients use the preferred sender. Its route stands even when no line matches,
    // but a matching line of another route the sender prefers replaces it.
    if (std::optional<std::string> preferred = FindPreferredSender(from)) {
      route = std::move(*preferred);
      routed = true;
      preferredOnly = true;
    }
  }

  // Length of the longest pattern matched so far. Stored patterns are never empty, so the first
  // match always wins over 0.
  size_t best = 0;
  if (table) {
    for (const RouteLine& line : *table) {
      for (const std::string& pattern : line.patterns) {
        // E-mail recipients skip patterns without "@". Phone recipients try every pattern.
        if (email && pattern.find('@') == std::string::npos) continue;
        WriteDebugLogF("CheckOutboundRouting", "Comparing %s with pattern %s", to.c_str(), pattern.c_str());
        if (!CheckPatternMatch(pattern, to)) continue;
        if (preferredOnly && !FindPreferredSender(from, line.route)) continue;
        const size_t length = pattern.size();
        // Only a strictly longer pattern replaces the route, so an earlier line keeps a tie unless
        // the later line is the required route. A longer match also discards any list of tied
        // routes built so far.
        if (length > best ||
            (!required.empty() && TextEqualsNoCase(required, line.route) && length == best)) {
          best = length;
          route = line.route;
          routed = true;
        } else if (listTies && length == best && !ListsRoute(route, line.route)) {
          // A route already in the list would be handed the message twice.
          if (!route.empty()) route += ':';
          route += line.route;
        }
      }
    }
  }

  // Defaults apply only to an unrouted phone recipient.
  if (!routed && !email && useDefaults) {
    route = DefaultRoute();
    routed = !route.empty();
  }
  // A joined list such as "A:B" never equals the required route, and neither does an empty route,
  // so both give false.
  if (!required.empty() && !TextEqualsNoCase(route, required)) return false;
  return routed;
}

void ResetOutboundRoutingForTests() {
  TableState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.table.reset();
  state.lastLook.reset();
  state.writeTime = {};
  state.inode = 0;
  state.size = 0;
}
