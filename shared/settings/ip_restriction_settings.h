// [IPRestrictions] of TARSK.INI: the masks of the web interface's allowed and
// blocked clients, Allowed1, Allowed2, ... and Blocked1, Blocked2, ... Read by
// the gateway's start (up to the first empty key); shown and written by the
// configuration program's Web page.
#pragma once

#include "shared/settings/setting_table.h"

// X(when, name, "Key", "default", Rule); see setting_table.h.
#define IP_RESTRICTION_SETTINGS(X)                \
  X(Numbered, Allowed, "Allowed", "", Text<149>) \
  X(Numbered, Blocked, "Blocked", "", Text<149>)

namespace ip_restrictions {
IP_RESTRICTION_SETTINGS(SETTING_DECLARE)

namespace row {
IP_RESTRICTION_SETTINGS(SETTING_ROW)
}  // namespace row
// [IPRestrictions] of TARSK.INI.
SettingPlace Place();
}  // namespace ip_restrictions
