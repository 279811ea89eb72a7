// The settings record of a UCP/EMI or CIMD2 link (UcpSet, shared with the
// protocol clients): one table of the keys of the link's section, from which
// the reader and the change check are made; the check tells which changes
// apply in place and which need a reconnection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "outside/brevik/ucp_set.h"
#include "shared/settings/link_kind_settings.h"
#include "shared/settings/setting_table.h"

namespace setting_rule {
// An unsigned number as strtoul reads it (a leading sign and blanks allowed,
// a negative number wraps), kept in 32 bits.
struct UnsignedLong : Plain {
  using Type = uint32_t;
  static Type Decode(std::string_view text);
};
}  // namespace setting_rule

// Fills the record from the section; returns ReceivePort. The link number is not used.
uint32_t LoadUcpSet(int linkNumber, const std::string& section, UcpSet& set);
uint32_t LoadCimdSet(int linkNumber, const std::string& section, UcpSet& set);
// 1 when the link must reconnect (its Modem<n> entry changed, or a session
// setting did); the senders, keep-alive, route and receipt settings are
// updated in place.
int CheckReloadUcpSet(int linkNumber, const std::string& section, UcpSet& set);
int CheckReloadCimdSet(int linkNumber, const std::string& section, UcpSet& set);
