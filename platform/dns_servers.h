// The DNS servers this host uses, for the mail client's MX look-ups: the
// nameserver lines of /etc/resolv.conf, or of the file that the environment
// variable TARSK_RESOLV_CONF names (tests).
#pragma once

#include <string>
#include <vector>

// Addresses in file order; empty when none are configured or the file is missing.
std::vector<std::string> GetDnsServers();
