// The outbound routing table ([Outbound MMS Routing] of PAVO.INI: a route
// name, "=", comma-separated patterns), kept in memory and reloaded when the
// file changes. The routing callback, the delivery engine and the route
// workers ask it which route a recipient takes.
#pragma once

#include <string>
#include <string_view>

// Routes the recipient (its "/TYPE=" suffix and an e-mail address's display
// name left out) by the longest matching pattern; "@" patterns apply to
// e-mail recipients only. A phone recipient of a route's preferred sender
// takes that route, and only such routes' patterns count for it. Ties of
// length go to the earlier line, or to the required route when it is one of
// them; with listTies on, they are joined by ":". With useDefaults on, an
// unrouted phone recipient takes DefaultOutboundRoute, else "SMSPush" or
// "WAPPush" as the settings allow. route gets the route (empty when none);
// true when routed, and false when a required route was given and route is
// not it. PAVO.INI is looked at no more often than every 15 seconds.
bool CheckOutboundRouting(std::string_view sender, std::string_view recipient, std::string_view required,
                          bool listTies, bool useDefaults, std::string& route);

// Tests: forget the loaded table and the time of the last look.
void ResetOutboundRoutingForTests();
