// The section of a connection in TARSK.INI ([SMPP - host:port], [Modem - COM1],
// ...): the keys every kind of link has, read outside the link threads by the
// queue files, routing and the gateway's start-up, each with its default and
// rule. Every reader takes the section's name and reads at each call.
#pragma once

#include <string>

#include "shared/settings/setting_table.h"

// X(when, name, "Key", "default", Rule); see setting_table.h.
#define LINK_SECTION_SETTINGS(X)                                 \
  X(Use, ThreadCount, "ThreadCount", "", Count)                  \
  X(Use, RouteName, "RouteName", "", Text<>)                     \
  X(Numbered, Route, "Route", "", Text<149>)                     \
  X(Use, PhoneNumber, "PhoneNumber", "", Text<149>)              \
  X(Use, SenderAddress, "SenderAddress", "", Text<149>)          \
  X(Use, RoutePrefOnly, "RoutePrefOnly", "", YesNo)              \
  X(Use, BackupForRoute, "BackupForRoute", "", Text<500>)        \
  X(Use, AllowedUserOnly, "AllowedUserOnly", "", YesNo)          \
  X(Numbered, AllowedUser, "AllowedUser", "", Text<>)            \
  X(Use, BinaryOrTextOnly, "BinaryOrTextOnly", "", Text<>)       \
  X(Use, RouteLocal, "RouteLocal", "", Text<99>)                 \
  X(Use, ReRouteReceived, "ReRouteReceived", "", Text<249>)     \
  X(Use, MMSURL, "MMSURL", "", Text<249>)                       \
  X(Use, MMSRouting, "MMSRouting", "", Text<249>)               \
  X(Use, WAPGatewayIP, "WAPGatewayIP", "", Text<249>)           \
  X(Use, APN, "APN", "", Text<249>)                             \
  X(Use, APNLogin, "APNLogin", "", Text<249>)                   \
  X(Use, APNPass, "APNPass", "", Text<249>)                     \
  X(Use, UseDial, "UseDial", "", YesNo)                         \
  X(Use, DialUpProfile, "DialUpProfile", "", Text<249>)         \
  X(Use, UseModem, "UseModem", "", Text<249>)                   \
  X(Use, ReceiveMMS, "ReceiveMMS", "", YesNo)                   \
  X(Use, SMSCSendLimit, "SMSCSendLimit", "", Text<>)

// A key of a connection's section, read through Dorvane's cache: the source
// every connection section's table reads with.
struct SectionSource {
  const std::string& section;
  std::string operator()(const char* key, const char* def) const;
};

namespace link_section {
LINK_SECTION_SETTINGS(SETTING_DECLARE_IN)
}  // namespace link_section

// The same keys as data, for the configuration program's dialogs.
namespace link_row {
LINK_SECTION_SETTINGS(SETTING_ROW)
}  // namespace link_row
