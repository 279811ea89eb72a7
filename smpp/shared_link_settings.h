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

// Keys of an SMPP link's section that Corvale reads at each use and the
// configuration program's advanced SMPP dialog writes; the gateway keeps none
// of them in its record. AS(X, Key, Corvale's default, its section rule, kind
// and cut; the rule of the dialog's row). AS is SMPP_ADVANCED_AS_CORVALE or
// SMPP_ADVANCED_AS_ROW below.
#define SMPP_ADVANCED_LINK_SETTINGS(X, AS)           \
  AS(X, GSMPack, "", A, Flag, 99, YesNo)             \
  AS(X, LongSMSAlt, "", A, Flag, 99, YesNo)          \
  AS(X, SourceTON, "", B, Number, 99, Text<99>)      \
  AS(X, SourceNPI, "", B, Number, 99, Text<99>)      \
  AS(X, DestTON, "", B, Number, 99, Text<99>)        \
  AS(X, DestNPI, "", B, Number, 99, Text<99>)        \
  AS(X, BindTON, "", B, Number, 99, Text<99>)        \
  AS(X, BindNPI, "", B, Number, 99, Text<99>)        \
  AS(X, SMSCCharset, "", C, Text, 99, Text<99>)      \
  AS(X, EMSServiceType, "", C, Text, 249, Text<249>)

// Corvale's X(Key, rule, kind, default, cut).
#define SMPP_ADVANCED_AS_CORVALE(X, key, def, rule, kind, max, drule) X(key, rule, kind, def, max)
// A row X(when, name, "Key", "default", Rule) of shared/settings/setting_table.h.
#define SMPP_ADVANCED_AS_ROW(X, key, def, rule, kind, max, drule) X(Use, key, #key, def, drule)
