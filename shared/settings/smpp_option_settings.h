// [SMPPOptions] of TARSK.INI: one key per optional parameter an operator
// names, its value "tag,type[,length]". Read by the SMPP library, which packs
// and reads the options, and by the inbound sink, which keeps only the
// options named here.
#pragma once

#include "shared/settings/setting_table.h"

// X(when, name, "Key", "default", Rule); see setting_table.h.
#define SMPP_OPTION_SETTINGS(X) X(Keyed, Definition, "", "", Text<>)

namespace smpp_option {
SMPP_OPTION_SETTINGS(SETTING_DECLARE)
}  // namespace smpp_option
