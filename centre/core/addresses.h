// The centre's address rules over the shared phone-number routines: numbers
// normalised and prefixes converted by the [PAVO] start settings, local
// multimedia users, and the one-entry cache of a route's VASP.INI reads.
// Used by the delivery engine, the web front end, the mail gateway and the
// route workers.
#pragma once

#include <string>
#include <string_view>

#include "shared/queue/phone_number.h"

// The centre's rules, from its start settings.
NumberRules CentreNumberRules();
// NormalizePhoneNumber with the centre's rules.
std::string NormalizePhoneNumber(std::string_view sender, std::string_view number);
// ApplyRecipientPrefixConvert with [PAVO] MSISDNRecipientPrefixConvert.
std::string ApplyRecipientPrefixConvert(std::string_view number);

// A profile string of any file, the last request and its answer kept
// (section, key, default and file compared without regard to case): a
// route's Protocol asked for every recipient reads the file once. A changed
// file is seen when another request came between, or after a restart.
std::string GetCachedProfileString(std::string_view section, std::string_view key, std::string_view def,
                                   std::string_view file);

// True when the recipient (without "/TYPE=") is a multimedia user of this
// centre: never with ForceRoutingCallback or DisableMMSDirectDelivery on, or
// when the store held no users at the last count.
bool IsLocalMMSUser(std::string_view recipient);
