// The figures the status pages report: link and route states and counts,
// queue sizes, the statistics sums and the connected SMPP clients, and the
// XML status built from them. Read from the files other threads and the
// multimedia centre write; nothing is cached between requests. Used by the
// status and XML status pages.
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

// The gauge SMSQSIZE plus the "*.REQ" files of the outbound queue's
// sub-directories whose names begin "MMSQ__" (the link threads leave those
// out of the gauge).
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
// The routes the status page lists: the sub-directories of <program data>VASPOUT/.
std::vector<std::string> RouteDirectories();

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
