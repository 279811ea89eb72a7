// [Inbound SMS Routing] of TARSK.INI: one key per gateway account, its value
// the recipient patterns routed to that account over SMPP. The gateway's
// inbound routing reads the whole section; the account edits of the web
// administration and the configuration program write and move its keys.
#pragma once

#include "shared/settings/setting_table.h"

// X(when, name, "Key", "default", Rule); see setting_table.h.
#define INBOUND_ROUTING_SETTINGS(X) X(Keyed, Patterns, "", "", Text<>)

namespace inbound_routing_key {
namespace row {
INBOUND_ROUTING_SETTINGS(SETTING_ROW)
}  // namespace row
inline constexpr const char* kSection = "Inbound SMS Routing";
// [Inbound SMS Routing] of TARSK.INI.
SettingPlace Place();
}  // namespace inbound_routing_key
