// The settings record of a UCP/EMI or CIMD2 link (UcpSet, shared with the
// protocol clients), read from the link's section, and the change check
// that tells which changes apply in place and which need a reconnection.
#pragma once

#include <string>

#include "outside/brevik/ucp_set.h"

// Fills the record from the section; returns ReceivePort. The link number is not used.
uint32_t LoadUcpSet(int linkNumber, const std::string& section, UcpSet& set);
uint32_t LoadCimdSet(int linkNumber, const std::string& section, UcpSet& set);
// 1 when the link must reconnect (its Modem<n> entry changed, or a session
// setting did); the senders, keep-alive, route and receipt settings are
// updated in place.
int CheckReloadUcpSet(int linkNumber, const std::string& section, UcpSet& set);
int CheckReloadCimdSet(int linkNumber, const std::string& section, UcpSet& set);
