// The settings record of a UCP/EMI or CIMD2 link (UcpSet, shared with the
// protocol clients): one table of the keys of the link's section, from which
// the reader and the change check are made; the check tells which changes
// apply in place and which need a reconnection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "outside/brevik/ucp_set.h"
#include "shared/settings/setting_table.h"

namespace setting_rule {
// An unsigned number as strtoul reads it (a leading sign and blanks allowed,
// a negative number wraps), kept in 32 bits.
struct UnsignedLong : Plain {
  using Type = uint32_t;
  static Type Decode(std::string_view text);
};
}  // namespace setting_rule

// X(name, "Key", "default", Rule, on change); rules in setting_table.h and
// above, on change in link_set_change.h. firstSender is derived from
// SenderAddress.
#define UCP_LINK_SETTINGS(X)                                          \
  X(userName, "UserName", "", Text<149>, ReconnectNoCase)             \
  X(password, "Password", "", Text<149>, ReconnectNoCase)             \
  X(localPort, "LocalPort", "", UnsignedLong, Reconnect)              \
  X(receive, "Receive", "", YesNo, Reconnect)                         \
  X(senderList, "SenderAddress", "", Text<499>, Update)               \
  X(bindAddress, "BindIP", "", Text<49>, Reconnect)                   \
  X(senderOverride, "SenderAddressOverride", "Yes", YesNo, Update)    \
  X(keepAliveSeconds, "KeepAlive", "", UnsignedLong, Update)          \
  X(routeName, "RouteName", "", Text<99>, Update)                     \
  X(disableReceipts, "DisableDeliveryReceipt", "", YesNo, Update)     \
  X(receivePort, "ReceivePort", "", UnsignedLong, Reconnect)

// Fills the record from the section; returns ReceivePort. The link number is not used.
uint32_t LoadUcpSet(int linkNumber, const std::string& section, UcpSet& set);
uint32_t LoadCimdSet(int linkNumber, const std::string& section, UcpSet& set);
// 1 when the link must reconnect (its Modem<n> entry changed, or a session
// setting did); the senders, keep-alive, route and receipt settings are
// updated in place.
int CheckReloadUcpSet(int linkNumber, const std::string& section, UcpSet& set);
int CheckReloadCimdSet(int linkNumber, const std::string& section, UcpSet& set);
