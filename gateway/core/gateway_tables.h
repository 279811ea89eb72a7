// Tables the gateway's main routine loads once before any thread starts and
// the threads read without a lock: the web interface's address restrictions
// and the preferred route and sender tables of route eligibility. Also the
// receive flags (RECV.FLG) main refreshes at start.
#pragma once

#include <string>
#include <vector>

// [IPRestrictions] Allowed<n> and Blocked<n> of TARSK.INI, each read until the
// first empty value, at most 149 characters a mask.
struct IPRestrictionLists {
  std::vector<std::string> allowed;
  std::vector<std::string> blocked;
};

extern IPRestrictionLists g_IPRestrictionLists;
// Entries "<pattern>,<link>", or "=<pattern>,<link>" when the pattern holds
// an equals sign (the leading "=" marks that for route eligibility).
extern std::vector<std::string> g_PreferredRouteTable;
// Entries "<sender>,<link>".
extern std::vector<std::string> g_PreferredSenderTable;

IPRestrictionLists LoadIPRestrictionLists();
// Both read every connection section of TARSK.INI in file order and trace
// each entry under "main".
std::vector<std::string> LoadPreferredRouteTable();
std::vector<std::string> LoadPreferredSenderTable();
// Loads the three tables into the globals above.
void LoadGatewayTables();
void FreeGatewayTables();

// For every account of the account file: <users directory><account>/RECV.FLG
// exists exactly when the account has SMPP or SMTP login enabled. Nothing
// changes when the account file cannot be opened. Returns the accounts seen.
int UpdateReceiveFlags();
