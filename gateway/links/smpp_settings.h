// The settings record of one SMPP link, SmppSet: one table of the keys of
// the link's section, from which the record's fields, their defaults, the
// reader LoadSmppSet and the change check CheckReloadSmppSet are made.
// Used by the SMPP branch and its receiver connection thread.
#pragma once

#include <cstdint>
#include <string>

// X(field, kind, key, default, characters kept, on change)
//   kinds: Text (cut to the characters kept), TextNoCase (the same, compared
//     without regard to case), Flag (IsYes), Number (leading decimal digits),
//     Ports ("local[:remote]" into <field>Local and <field>Remote), Version
//     ("v3.3" gives 0x33, anything else 0x34), KeepAlive (seconds; empty 58),
//     Timeout (seconds; 0 or empty 120), Present (the key has a value);
//   on change: Reconnect (the link binds again), Update (taken over in
//     place), Window (in place between sizes above 0, else Reconnect),
//     Derived (only read to derive receiveOnly, which reconnects).
#define SMPP_LINK_SETTINGS(X)                                                  \
  X(interfaceVersion, Version, SMPPVersion, "", 0, Reconnect)                  \
  X(systemId, Text, UserName, "", 149, Reconnect)                              \
  X(password, Text, Password, "", 149, Reconnect)                              \
  X(addressRange, Text, AddressRange, "", 149, Reconnect)                      \
  X(systemType, TextNoCase, SystemType, "", 149, Reconnect)                    \
  X(senderList, Text, SenderAddress, "", 499, Update)                          \
  X(bindAddress, Text, BindIP, "", 49, Reconnect)                              \
  X(routeName, Text, RouteName, "", 99, Update)                                \
  X(validity, Text, Validity, "", 49, Update)                                  \
  X(disableReceipts, Flag, DisableDeliveryReceipt, "", 0, Update)              \
  X(senderPort, Ports, SenderPort, "", 0, Reconnect)                           \
  X(receiverPort, Ports, ReceiverPort, "", 0, Reconnect)                       \
  X(receive, Flag, Receive, "", 0, Reconnect)                                  \
  X(senderOverride, Flag, SenderAddressOverride, "Yes", 0, Update)             \
  X(singleConnection, Flag, ReceiveSingleConnection, "", 0, Reconnect)         \
  X(wdpAdaptation, Flag, WDPAdaptation, "No", 0, Reconnect)                    \
  X(useTLV, Flag, UseTLV, "No", 0, Update)                                     \
  X(keepAliveSeconds, KeepAlive, KeepAlive, "", 0, Update)                     \
  X(useSSL, Flag, UseSSL, "No", 0, Reconnect)                                  \
  X(windowSize, Number, WindowSize, "", 0, Window)                             \
  X(commandTimeout, Timeout, CommandTimeout, "", 0, Update)                    \
  X(routePrefOnly, Flag, RoutePrefOnly, "", 0, Derived)                        \
  X(hasRoute1, Present, Route1, "", 0, Derived)

#define SMPP_SET_FIELD_Text(field) std::string field;
#define SMPP_SET_FIELD_TextNoCase(field) std::string field;
#define SMPP_SET_FIELD_Flag(field) bool field = false;
#define SMPP_SET_FIELD_Present(field) bool field = false;
#define SMPP_SET_FIELD_Number(field) uint32_t field = 0;
#define SMPP_SET_FIELD_Version(field) uint32_t field = 0;
#define SMPP_SET_FIELD_KeepAlive(field) uint32_t field = 0;
#define SMPP_SET_FIELD_Timeout(field) uint32_t field = 0;
#define SMPP_SET_FIELD_Ports(field) \
  uint32_t field##Local = 0;        \
  uint32_t field##Remote = 0;

// Default-constructed, every field holds the value of its default text.
struct SmppSet {
  SmppSet();

#define SMPP_SET_FIELD(field, kind, key, def, max, change) SMPP_SET_FIELD_##kind(field)
  SMPP_LINK_SETTINGS(SMPP_SET_FIELD)
#undef SMPP_SET_FIELD

  // Derived from the fields above.
  std::string firstSender;      // senderList up to its first "," (149)
  uint32_t keepAliveMs = 0;     // keepAliveSeconds x 1000; 0: no keep-alive
  bool receiveOnly = false;     // Receive, not single, RoutePrefOnly and no Route1
};

// linkNumber is not read; section is the link's section name.
void LoadSmppSet(int linkNumber, const std::string& section, SmppSet& set);
// 1 when the link must reconnect (its Modem<n> entry changed, or a setting
// that shapes the session did); updates the others in place. -1 skips the
// Modem<n> test.
int CheckReloadSmppSet(int linkNumber, const std::string& section, SmppSet& set);
