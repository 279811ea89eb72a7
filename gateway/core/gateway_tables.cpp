// Loading of the address-restriction, preferred-route and preferred-sender
// tables, and the receive-flag refresh, done by main at start.
#include "gateway/core/gateway_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_directory.h"
#include "shared/settings/ip_restriction_settings.h"
#include "shared/settings/link_settings.h"
#include "shared/text/text_util.h"

IPRestrictionLists g_IPRestrictionLists;
std::vector<std::string> g_PreferredRouteTable;
std::vector<std::string> g_PreferredSenderTable;

namespace {

// Upper bound on the Route keys read from one connection section.
constexpr unsigned kMaxRoutes = 10000;

// Values of a key family from 1 up to the first empty one.
std::vector<std::string> ReadNumberedKeys(std::string (*read)(unsigned)) {
  std::vector<std::string> out;
  // Reading stops at the first empty value, so a gap at key n hides every later key; an empty key
  // 1 gives an empty list.
  for (unsigned n = 1;; ++n) {
    std::string v = read(n);
    if (v.empty()) break;
    out.push_back(v);
  }
  return out;
}

// Connection sections of TARSK.INI in file order, with their display names.
std::vector<std::pair<std::string, std::string>> ConnectionSections() {
  std::vector<std::pair<std::string, std::string>> out;
  // Section names are unescaped only for the connection test; the raw name is what the key readers
  // and LinkDisplayName receive.
  for (const std::string& name : IniGetSectionNames(SMSIniGetFilename().c_str())) {
    if (IsConnectionSectionName(UnescapeSectionName(name))) out.emplace_back(name, LinkDisplayName(name));
  }
  return out;
}

}  // namespace

IPRestrictionLists LoadIPRestrictionLists() {
  IPRestrictionLists lists;
  lists.allowed = ReadNumberedKeys(&ip_restrictions::Allowed);
  lists.blocked = ReadNumberedKeys(&ip_restrictions::Blocked);
  return lists;
}

std::vector<std::string> LoadPreferredRouteTable() {
  std::vector<std::string> table;
  for (const auto& [section, link] : ConnectionSections()) {
    for (unsigned n = 1; n <= kMaxRoutes; ++n) {
      std::string pattern = link_section::Route(section, n);
      if (pattern.empty()) break;
      // Entries read "<pattern>,<link>", and a pattern holding '=' gets a leading "=": pattern
      // "44=x" on link "A" becomes "=44=x,A", while "44*" becomes "44*,A". Table order is section
      // order, then route number.
      std::string entry = (pattern.find('=') != std::string::npos ? "=" : "") + pattern + "," + link;
      WriteDebugLogF("main", "preferred routing = %s", entry.c_str());
      table.push_back(std::move(entry));
    }
  }
  return table;
}

std::vector<std::string> LoadPreferredSenderTable() {
  std::vector<std::string> table;
  for (const auto& [section, link] : ConnectionSections()) {
    std::string senders = link_section::PhoneNumber(section);
    // SenderAddress is read only when PhoneNumber is empty.
    if (senders.empty()) senders = link_section::SenderAddress(section);
    size_t pos = 0;
    // Splits on commas and skips spaces right after each one. For example, "111, 222,,333" yields
    // 111, 222 and 333, because the empty piece is dropped. Spaces before a comma are kept.
    while (pos < senders.size()) {
      size_t comma = senders.find(',', pos);
      if (comma == std::string::npos) comma = senders.size();
      std::string sender = senders.substr(pos, comma - pos);
      pos = comma + 1;
      while (pos < senders.size() && senders[pos] == ' ') ++pos;
      if (sender.empty()) continue;  // ",," names no sender
      std::string entry = sender + "," + link;
      WriteDebugLogF("main", "preferred sender = %s", entry.c_str());
      table.push_back(std::move(entry));
    }
  }
  return table;
}

void LoadGatewayTables() {
  // Each global is replaced whole by a freshly built table.
  g_IPRestrictionLists = LoadIPRestrictionLists();
  g_PreferredRouteTable = LoadPreferredRouteTable();
  g_PreferredSenderTable = LoadPreferredSenderTable();
}

void FreeGatewayTables() {
  g_IPRestrictionLists = {};
  g_PreferredRouteTable = {};
  g_PreferredSenderTable = {};
}

// Returns the number of user records read, or 0 when the user file cannot be opened.
int UpdateReceiveFlags() {
  SMSUserFileHandle file = nullptr;
  if (!SMSOpenUserFile(&file, SMS_USERFILE_READ)) return 0;
  int seen = 0;
  GatewayUserRecord record;
  for (int index = 0; SMSGetUserRecord(file, index, &record); ++index) {
    ++seen;
    std::string account(record.userName, strnlen(record.userName, sizeof record.userName));
    // A name that would leave the users folder is not a folder of it.
    if (account.empty() || account == "." || account == "..") continue;
    std::string dir = GetUsersDirectory(account);
    std::string flag = dir + "RECV.FLG";
    // RECV.FLG is made to exist exactly when SMPP or SMTP login is enabled for the account.
    bool wanted = record.smppLoginEnabled != 0 || record.smtpLoginEnabled != 0;
    bool present = ::access(flag.c_str(), F_OK) == 0;
    if (wanted && !present) {
      ::mkdir(dir.c_str(), 0775);
      int fd = ::open(flag.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
      if (fd >= 0) ::close(fd);
    } else if (!wanted && present) {
      ::unlink(flag.c_str());
    }
  }
  SMSCloseUserFile(file);
  return seen;
}
