// Status figures read from the counter, error, queue and flag files.
#include "gateway/web/status_figures.h"

#include <fcntl.h>

#include <cstdio>

#include "shared/frame/status_area.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_claim.h"
#include "platform/safe_open.h"
#include "shared/queue/alerts.h"
#include "shared/queue/counter_file.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/template.h"
#include "shared/text/text_util.h"

namespace {

// The most characters SmscStatusText collects; an entry that would pass it is left out whole,
// along with every entry after it.
constexpr size_t kSmscStatusLimit = 1023;
// Bounds the distinct accounts SmppClientList keeps, and so the length of its linear search for
// each client; an account first seen after that many is left out of the list.
constexpr size_t kMaxClientEntries = 10000;

bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  // Only the last suffix.size() characters of the name are compared, case ignored; a name shorter
  // than the suffix never matches, so "REQ" does not match ".REQ".
  return name.size() >= suffix.size() && TextStartsWithNoCase(name.substr(name.size() - suffix.size()), suffix);
}

// Regular files of the directory whose names end with suffix.
uint32_t CountFilesEnding(int dirFd, std::string_view suffix) {
  uint32_t n = 0;
  DirectoryReader reader(dirFd);
  DirectoryItem item;
  // The loop ends when the reader is not valid or has no next item, so a directory that cannot be
  // read counts zero.
  while (reader.valid() && reader.Next(item)) {
    if (item.kind == EntryKind::File && EndsWithNoCase(item.name, suffix)) ++n;
  }
  return n;
}

// The sub-directories of the directory (never through a link), by name.
std::vector<std::string> SubDirectories(int dirFd) {
  std::vector<std::string> names;
  DirectoryReader reader(dirFd);
  DirectoryItem item;
  while (reader.valid() && reader.Next(item)) {
    if (item.kind == EntryKind::Directory) names.push_back(item.name);
  }
  return names;
}

void AppendCounts(std::string& out, const CounterSums& sums) {
  // The fixed text is 115 characters, so even three ten-digit values (145 in all) fit; the last
  // element gets no line end, which callers add.
  char line[200];
  snprintf(line, sizeof line,
           "<MessagesToday>%u</MessagesToday>\r\n<MessagesLast7Days>%u</MessagesLast7Days>\r\n"
           "<MessagesLast30Days>%u</MessagesLast30Days>",
           sums.today, sums.last7, sums.last30);
  out += line;
}

// An element named tag holding the link's name, OK or ERROR by whether its error text is empty,
// the error as StatusDetail, and the counts; name and error go through MarkupSafe so neither can
// break the document.
void AppendLinkElement(std::string& out, std::string_view tag, const LinkState& link, const CounterSums& sums) {
  out.append("<").append(tag).append(">\r\n<Name>").append(MarkupSafe(link.name)).append("</Name>\r\n");
  if (!link.error.empty()) {
    out.append("<Status>ERROR</Status>\r\n<StatusDetail>").append(MarkupSafe(link.error)).append("</StatusDetail>\r\n");
  } else {
    out.append("<Status>OK</Status>\r\n");
  }
  AppendCounts(out, sums);
  out.append("\r\n</").append(tag).append(">\r\n");
}

}  // namespace

CounterSums LinkCounts(std::string_view link, time_t now) {
  CounterSums sums;
  // ReadCounterSumsAt gets the file of each year it reads from the lambda, which here asks
  // GetLinkCounterFileName.
  ReadCounterSumsAt(now, [&](int year) { return GetLinkCounterFileName(link, year); }, sums.today, sums.last7,
                    sums.last30);
  return sums;
}

CounterSums RouteCounts(std::string_view route, time_t now) {
  CounterSums sums;
  // Route counters live in the private data directory as PAVROUTE--, the route's name part, "-",
  // the year and ".CTR".
  const std::string stem = GetPrivateDataDirectory() + "PAVOROUTE--" + CounterFileNamePart(route) + "-";
  ReadCounterSumsAt(now, [&](int year) { return stem + std::to_string(year) + ".CTR"; }, sums.today, sums.last7,
                    sums.last30);
  return sums;
}

CounterSums StatisticsSums(std::string_view kinds, time_t now) {
  CounterSums sums;
  // kinds is a '+'-separated list whose sums are added: "MMSIN-VASP+MMSIN-MODEM" reads MMSIN-VASP,
  // rest becomes "MMSIN-MODEM", that is read, and rest empties; an empty kinds gives zeros.
  for (std::string_view rest = kinds; !rest.empty();) {
    const size_t plus = rest.find('+');
    CounterSums one;
    ReadStatisticsCounterAt(now, rest.substr(0, plus), one.today, one.last7, one.last30);
    sums.today += one.today;
    sums.last7 += one.last7;
    sums.last30 += one.last30;
    // Without the npos test, substr(npos + 1) wraps to substr(0), rest never shrinks and the loop
    // never ends.
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
  }
  return sums;
}

uint32_t QueueCount() {
  CounterSums gauge;
  // Today's SMSQSIZE gauge, plus every .REQ file in the notification-queue sub-directories; only
  // the gauge when the queue root cannot be opened.
  ReadStatisticsCounterAt(time(nullptr), "SMSQSIZE", gauge.today, gauge.last7, gauge.last30);
  uint32_t n = gauge.today;
  UniqueFd root = OpenDirectory(GetQDirectory({}, 0, nullptr));
  if (!root) return n;
  for (const std::string& sub : SubDirectories(root.get())) {
    if (!TextStartsWithNoCase(sub, kNotificationQueuePrefix)) continue;
    // Opened relative to the root's descriptor; a sub-directory that cannot be opened adds
    // nothing.
    if (UniqueFd dir = OpenDirectoryAt(root.get(), sub)) n += CountFilesEnding(dir.get(), ".REQ");
  }
  return n;
}

uint32_t VASPQueueCount() {
  UniqueFd root = OpenDirectory(GetVASPQRootDirectory());
  if (!root) return 0;
  // The .MMS files directly in the root plus those one level down, no deeper; zero when the root
  // cannot be opened.
  uint32_t n = CountFilesEnding(root.get(), ".MMS");
  for (const std::string& sub : SubDirectories(root.get())) {
    if (UniqueFd dir = OpenDirectoryAt(root.get(), sub)) n += CountFilesEnding(dir.get(), ".MMS");
  }
  return n;
}

std::vector<SmppClient> LiveSmppClients() {
  std::vector<SmppClient> clients;
  const std::string folder = GetActiveSmppUsersDirectory();
  UniqueFd dir = OpenDirectory(folder);
  if (!dir) return clients;
  DirectoryReader reader(dir.get());
  DirectoryItem item;
  while (reader.valid() && reader.Next(item)) {
    if (item.kind != EntryKind::File || !EndsWithNoCase(item.name, ".FLG")) continue;
    // An ended session's flag is unheld and goes; a live one's stays.
    if (DeleteIfUnheld(folder + item.name) != DeleteResult::Held) continue;
    // Dropping four characters is safe: EndsWithNoCase proved the name ends with ".FLG".
    std::string_view rest = std::string_view(item.name).substr(0, item.name.size() - 4);
    std::string_view parts[3];
    bool whole = true;
    // Split at the first three dashes: "a-b-c-d.FLG" gives a, b, c and d; the last field keeps any
    // further dashes.
    for (std::string_view& part : parts) {
      const size_t dash = rest.find('-');
      if (dash == std::string_view::npos) {
        whole = false;
        break;
      }
      part = rest.substr(0, dash);
      rest.remove_prefix(dash + 1);
    }
    // Fewer than three dashes: the flag names no whole client and is skipped.
    if (!whole) continue;
    clients.push_back({std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(rest)});
  }
  return clients;
}

bool SmppServerUp() { return GetGatewayStatus(kStatusSmppStarted) != 0; }

std::vector<std::string> SmppClientList(const std::vector<SmppClient>& clients) {
  // One entry per account in first-seen order: clients of accounts x, y, x give "x - 2
  // connections" and "y - 1 connection".
  std::vector<std::pair<std::string, unsigned>> counted;
  for (const SmppClient& client : clients) {
    bool found = false;
    for (auto& [account, count] : counted) {
      if (account == client.account) {
        ++count;
        found = true;
        break;
      }
    }
    if (!found && counted.size() < kMaxClientEntries) counted.emplace_back(client.account, 1);
  }
  std::vector<std::string> entries;
  for (const auto& [account, count] : counted) {
    entries.push_back(account + " - " + (count == 1 ? std::string("1 connection") : std::to_string(count) + " connections"));
  }
  return entries;
}

std::vector<LinkState> LinkStates() {
  std::vector<LinkState> links;
  // One entry per configured link, in configured order, with its current error text; an empty text
  // is shown as OK.
  for (const tarsk::ConfiguredLink& link : tarsk::ConfiguredLinks()) links.push_back({link.name, GetLinkErrorState(link.name)});
  return links;
}

std::vector<std::string> RouteDirectories() {
  UniqueFd dir = OpenDirectory(GetProgramDataDirectory() + "VASPOUT/");
  // The sub-directory names of VASPOUT in the program data directory; none when it cannot be
  // opened.
  return dir ? SubDirectories(dir.get()) : std::vector<std::string>{};
}

std::string MarkupSafe(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A byte that starts no valid UTF-8 sequence, a control byte other than tab, CR and LF, or DEL
    // becomes one '?', and one byte is skipped: "A\x01B" gives "A?B".
    if (n == 0 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) {
      clean += '?';
      ++i;
      continue;
    }
    clean.append(text.substr(i, n));
    i += n;
  }
  return XMLEscaped(clean);
}

std::string SmscStatusText(const std::vector<LinkState>& links) {
  std::string text;
  for (const LinkState& link : links) {
    if (link.error.empty()) continue;
    const std::string entry = MarkupSafe(link.name) + " : " + MarkupSafe(link.error) + "<br/>\r\n";
    // Whole entries only: a cut one could end inside an escape or the separator.
    if (text.size() + entry.size() > kSmscStatusLimit) break;
    text += entry;
  }
  return text.empty() ? std::string("All Connections OK") : text;
}

std::string BuildXmlStatus(time_t now, const std::vector<LinkState>& links, const std::vector<LinkState>& routes,
                           bool smppServerUp) {
  std::string out = "<QivSMSStatus>\r\n";
  for (const LinkState& link : links) AppendLinkElement(out, "SMSCStatus", link, LinkCounts(link.name, now));
  for (const LinkState& route : routes) AppendLinkElement(out, "PAVORouteStatus", route, RouteCounts(route.name, now));

  CounterSums in, receipts;
  // The inbound and receipt queues are today's values of their gauges; the outbound SMS and MMS
  // counts come from QueueCount and VASPQueueCount.
  ReadStatisticsCounterAt(now, "SMSINQSIZE", in.today, in.last7, in.last30);
  ReadStatisticsCounterAt(now, "SMSRCPTQSIZE", receipts.today, receipts.last7, receipts.last30);
  // The queue lines need at most 84 fixed characters plus four ten-digit values; the buffer is
  // reused below for the client list's opening.
  char line[256];
  snprintf(line, sizeof line,
           "<SMSOUTQ>%u</SMSOUTQ>\r\n<SMSINQ>%u</SMSINQ>\r\n<SMSRCPTQ>%u</SMSRCPTQ>\r\n<MMSOUTQ>%u</MMSOUTQ>\r\n",
           QueueCount(), in.today, receipts.today, VASPQueueCount());
  out += line;

  struct Statistic {
    const char* tag;
    const char* kinds;
  };
  // A kinds value with '+' is summed by StatisticsSums, so MMSProcessedVASP counts VASP and modem
  // input together.
  constexpr Statistic kStatistics[] = {
      {"SMSSubmitted", "SMSSUBMIT"},          {"SMSSent", "SMSSENT"},          {"SMSReceived", "SMSRECEIVED"},
      {"SMSFailed", "SMSFAILED"},             {"SMSRetried", "SMSRETRY"},      {"MMSProcessedUser", "MMSIN-USER"},
      {"MMSProcessedVASP", "MMSIN-VASP+MMSIN-MODEM"}, {"MMSSentPAVO", "MMSOUT-PAVO"}, {"MMSSentVASP", "MMSOUT-VASP"},
      {"MMSRetrieved", "MMSRETRIEVED"},
  };
  for (const Statistic& s : kStatistics) {
    out.append("<").append(s.tag).append(">");
    AppendCounts(out, StatisticsSums(s.kinds, now));
    out.append("</").append(s.tag).append(">\r\n");
  }

  // The client list appears only while the server is up; its count is taken after unheld flags
  // were deleted and malformed names skipped.
  if (smppServerUp) {
    const std::vector<SmppClient> clients = LiveSmppClients();
    snprintf(line, sizeof line, "<SMPPClientList><ActiveConnectionCount>%u</ActiveConnectionCount>\r\n",
             static_cast<unsigned>(clients.size()));
    out += line;
    for (const SmppClient& c : clients) {
      out.append("<ActiveConnection><Name>").append(MarkupSafe(c.account)).append("</Name><ConnectionType>");
      out.append(MarkupSafe(c.kind)).append("</ConnectionType><IPAddress>").append(MarkupSafe(c.address));
      out.append("</IPAddress></ActiveConnection>\r\n");
    }
    out += "</SMPPClientList>\r\n";
  }
  out += "</QivSMSStatus>\r\n";
  return out;
}
