// The figures the status pages report: link and route states and counts,
// queue sizes, the statistics sums and the connected SMPP clients, and the
// XML status built from them. Read from the files other threads and the
// multimedia centre write; nothing is cached between requests. Used by the
// gateway's status and XML status pages and the configuration program's
// status page, each with its own form of the lines.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct CounterSums {
  uint32_t today = 0;
  uint32_t last7 = 0;
  uint32_t last30 = 0;
};

// A link's counter file <private data><link>-<year>.CTR, and a route's
// <private data>PAVOROUTE--<route>-<year>.CTR: today, the last 7 and 30
// days reaching into the previous year's file.
CounterSums LinkCounts(std::string_view link, time_t now);
CounterSums RouteCounts(std::string_view route, time_t now);
// A statistics kind ("SMSSENT"); kinds joined by "+" are added up
// ("MMSIN-VASP+MMSIN-MODEM").
CounterSums StatisticsSums(std::string_view kinds, time_t now);

// The outbound queue's size from its root (one level: deeper directories,
// the delay and overflow buckets, are not counted). withGauge: the gauge
// SMSQSIZE plus the "*.REQ" files of the sub-directories whose names begin
// "MMSQ__" (the link threads leave those out of the gauge); without it, the
// "*.REQ" files of the root and of every sub-directory.
uint32_t OutboundQueueCount(const std::string& root, bool withGauge);
// The gateway's count: the gauge form under GetQDirectory's root.
uint32_t QueueCount();
// The "*.MMS" files under the VASP queue root, buckets included.
uint32_t VASPQueueCount();

// A live SMPP server session, from its flag file
// "<address>-<port>-<kind>-<account>.FLG".
struct SmppClient {
  std::string address;
  std::string port;
  std::string kind;
  std::string account;
};
// The flag files of sessions that ended are deleted (a live session holds
// its file with flock); what remains, in the order found. Regular files only.
std::vector<SmppClient> LiveSmppClients();
// True while the gateway's SMPP server listens (byte 3 of its status area).
bool SmppServerUp();
// "<account> - 1 connection" / "<account> - %u connections", one entry per
// account in the order first found, at most 10,000.
std::vector<std::string> SmppClientList(const std::vector<SmppClient>& clients);

// The configured links (Modem<n>) and the links among them in error.
struct LinkState {
  std::string name;
  std::string error;  // empty: fine
};
std::vector<LinkState> LinkStates();
// The routes a status page lists: the sub-directories of vaspOut (the web
// page's <program data>VASPOUT/, the configuration program's under
// GetVASPConfigDirectory), with or without the names beginning ".".
enum class DotNames { kListed, kSkipped };
std::vector<std::string> RouteDirectories(const std::string& vaspOut, DotNames dotNames);
std::vector<std::string> RouteDirectories();

// The centre's service as both status pages decide it: the two service
// answers come from the caller (the gateway links them, the configuration
// program binds them by name), the ports from the centre's status area
// (HTTP before SMTP; an area that does not open is no error).
enum class CentreState { kNotInstalled, kNotActive, kHttpPortInUse, kSmtpPortInUse, kActive };
CentreState DecideCentreState(bool installed, bool active);

// How a connection line is written: the web page's markup (texts escaped,
// "<br/>" CR LF, whole entries only) or the configuration program's text
// (" : " and CR LF, cut as AppendBounded cuts into a buffer of limit bytes).
enum class LineForm { kMarkup, kText };
// Appends "<prefix><name> : <error>" and the line end; false when a markup
// entry did not fit within limit characters (nothing appended).
bool AppendConnectionLine(std::string& out, std::string_view prefix, const LinkState& link, LineForm form,
                          size_t limit);

// Text for XML content and HTML pages: escaped, with control characters
// (tab, CR and LF kept) and bytes that are no UTF-8 written as "?", so that
// an SMSC's or a remote server's text never becomes markup nor breaks the document.
std::string MarkupSafe(std::string_view text);

// "@@SMSCSTATUS@@": each link in error as "<link> : <error><br/>" CR LF,
// at most 1,023 characters; "All Connections OK" when none.
std::string SmscStatusText(const std::vector<LinkState>& links);

// The XML status body ("<QivSMSStatus>" ... "</QivSMSStatus>\r\n").
// routes: the centre's outbound routes (empty without the user store).
std::string BuildXmlStatus(time_t now, const std::vector<LinkState>& links, const std::vector<LinkState>& routes,
                           bool smppServerUp);
