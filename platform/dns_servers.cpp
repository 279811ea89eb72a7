// Reads the nameserver lines of the resolver configuration. See dns_servers.h.
#include "platform/dns_servers.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

std::vector<std::string> GetDnsServers() {
  // A non-empty TARSK_RESOLV_CONF names the file; an unset or empty one falls back to
  // /etc/resolv.conf.
  const char* env = std::getenv("TARSK_RESOLV_CONF");
  std::ifstream in(env && *env ? env : "/etc/resolv.conf");
  std::vector<std::string> servers;
  std::string line;
  while (std::getline(in, line)) {
    // A '#' or ';' anywhere cuts the rest of the line before its words are read.
    size_t hash = line.find_first_of("#;");
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key, address;
    // Only a first word "nameserver" with a second word counts; further words are ignored.
    if (words >> key >> address && key == "nameserver") servers.push_back(address);
  }
  return servers;
}
