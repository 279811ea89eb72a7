// The keys of an SMPP link's section that both Corvale (at each use) and the
// gateway (into its link record, for the change check) read: one table with
// each reader's column, so a key and its defaults are written once.
#pragma once

// AS(X, Key, Corvale's default, its section rule, kind and cut; the gateway's
// member, default, rule and what a change does). The cuts differ on purpose:
// the bind sends up to 499 characters of AddressRange, the record keeps 149.
// AS is SMPP_LINK_AS_CORVALE or SMPP_LINK_AS_GATEWAY below, which hand X the
// row in the shape of that reader's table.
#define SMPP_SHARED_LINK_SETTINGS(X, AS)                                            \
  AS(X, AddressRange, "", C, Text, 499, addressRange, "", Text<149>, Reconnect)     \
  AS(X, WDPAdaptation, "", A, Flag, 99, wdpAdaptation, "No", YesNo, Reconnect)      \
  AS(X, UseTLV, "", A, Flag, 99, useTLV, "No", YesNo, Update)                       \
  AS(X, CommandTimeout, "", A, Number, 99, commandTimeout, "", DigitsOr<120>, Update)

// Corvale's X(Key, rule, kind, default, cut).
#define SMPP_LINK_AS_CORVALE(X, key, def, rule, kind, max, name, gdef, grule, change) X(key, rule, kind, def, max)
// The gateway's X(name, "Key", "default", Rule, on change).
#define SMPP_LINK_AS_GATEWAY(X, key, def, rule, kind, max, name, gdef, grule, change) X(name, #key, gdef, grule, change)
