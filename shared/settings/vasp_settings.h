// [VASP] of a route's VASP.INI (<VASP config dir>VASPOUT/<route>/, and a
// service provider account's VASPIN/<account>/), which both services read:
// each key with its default and rule, each reader given the file's path. The
// route workers' further keys join this table.
#pragma once

#include <string>

#include "shared/settings/setting_table.h"

// X(when, name, "Key", "default", Rule); see setting_table.h.
#define VASP_SETTINGS(X)                                 \
  X(Use, Protocol, "Protocol", "", Text<>)               \
  X(Use, SenderAddress, "SenderAddress", "", Text<499>) \
  X(Use, MMSRouting, "MMSRouting", "", Text<99>)        \
  X(Use, MM4AckRoute, "MM4AckRoute", "", Text<99>)

// [MMSSMS] of an outbound route of protocol "SMS": the text that names the
// page and its code.
#define VASP_MMSSMS_SETTINGS(X)                                                                          \
  X(Use, SMSText, "SMSText",                                                                             \
    "Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number @@Code@@.", \
    Text<1023>)                                                                                          \
  X(Use, ServerURL, "ServerURL", "", Text<>)                                                             \
  X(Use, UseMMSSender, "UseMMSSender", "", YesNo)

namespace vasp {
VASP_SETTINGS(SETTING_DECLARE_IN)
namespace mmssms {
VASP_MMSSMS_SETTINGS(SETTING_DECLARE_IN)
}  // namespace mmssms

namespace row {
VASP_SETTINGS(SETTING_ROW)
VASP_MMSSMS_SETTINGS(SETTING_ROW)
}  // namespace row
}  // namespace vasp
