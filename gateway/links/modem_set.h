// The settings of a GSM modem link. ModemSet, the record of one link: one
// table of the keys of the link's section, from which the record's fields,
// their defaults and the reader LoadModemSet are made, plus the fields that
// depend on other keys or on the link name. Used by the modem link branch,
// the modem device layer and the modem reception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/settings/setting_table.h"

namespace setting_rule {
// PhoneNumber: the value up to its first comma, at most 249 characters.
struct FirstNumber : Plain {
  using Type = std::string;
  static Type Decode(std::string_view text);
};
// SMSC: reduced by CleanPhoneNumber, at most 49 characters.
struct CleanNumber : Plain {
  using Type = std::string;
  static Type Decode(std::string_view text);
};
}  // namespace setting_rule

// X(name, "Key", "default", Rule, on change). On change (for the reload
// check of the link): Reconnect, ReconnectNoCase (compared without regard to
// case), Update (taken over in place).
#define MODEM_SET_SETTINGS(X)                                                \
  X(phoneNumber, "PhoneNumber", "", FirstNumber, Update)                     \
  X(smsc, "SMSC", "", CleanNumber, ReconnectNoCase)                          \
  X(pin, "PIN", "", Text<19>, Update)                                        \
  X(receiveTo, "ReceiveTo", "", Text<19>, ReconnectNoCase)                   \
  X(validity, "Validity", "", Text<49>, Update)                              \
  X(disableDeliveryReceipt, "DisableDeliveryReceipt", "", YesNo, Update)     \
  X(modemTextMode, "ModemTextMode", "", YesNo, Reconnect)                    \
  X(allowPhase2Plus, "AllowPhase2Plus", "", YesNo, Reconnect)                \
  X(modemSendResponseSimple, "ModemSendResponseSimple", "Yes", YesNo, Update) \
  X(delayAfterError, "DelayAfterError", "", Number, Update)                  \
  X(excludeSMSC, "ExcludeSMSC", "", YesNo, Update)                           \
  X(routeName, "RouteName", "", Text<99>, Update)                            \
  X(smsAccess, "SMSAccess", "", Text<19>, ReconnectNoCase)                   \
  X(receiveMMS, "ReceiveMMS", "", YesNo, Reconnect)                          \
  X(modemSendExtraCR, "ModemSendExtraCR", "", YesNo, Reconnect)              \
  X(delayAfterSend, "DelayAfterSend", "", Number, Reconnect)

// Keys of a modem link's section read at each use (the reception, the IP
// modem dialogue, the fields of ModemSet that depend on other keys).
// X(when, name, "Key", "default", Rule) as in setting_table.h.
#define MODEM_SECTION_SETTINGS(X)                                       \
  X(Use, ModemSendWorkaround, "ModemSendWorkaround", "", Text<>)         \
  X(Use, ReceiveSMS, "ReceiveSMS", "", Text<>)                           \
  X(Use, ModemHardResetAfterError, "ModemHardResetAfterError", "Yes", YesNo) \
  X(Use, ReceivePoll, "ReceivePoll", "", Text<>)                         \
  X(Use, Username, "Username", "", Text<>)                               \
  X(Use, Password, "Password", "", Text<>)                               \
  X(Numbered, IPModemInitWaitFor, "IPModemInitWaitFor", "", Text<>)      \
  X(Numbered, IPModemInitSend, "IPModemInitSend", "", Text<>)            \
  X(Use, OldPollingLogic, "OldPollingLogic", "No", YesNo)                \
  X(Use, ProcessReadMessages, "ProcessReadMessages", "Yes", YesNo)       \
  X(Use, AlphaSenderAddressBug, "AlphaSenderAddressBug", "", YesNo)    \
  X(Use, ReceiveTo, "ReceiveTo", "", Text<19>)

// [TARSK] keys of the modem links, read at each use.
#define MODEM_TARSK_SETTINGS(X)                                                  \
  X(Use, ReceiveSMS, "ReceiveSMS", "No", YesNo)                                  \
  X(Use, ModemHardResetAfterError, "ModemHardResetAfterError", "Yes", YesNo)     \
  X(Use, MMSModeSwitchTimeout, "MMSModeSwitchTimeout", "15", Number)

namespace modem_section {
MODEM_SECTION_SETTINGS(SETTING_DECLARE_IN)
}  // namespace modem_section

namespace modem_tarsk {
MODEM_TARSK_SETTINGS(SETTING_DECLARE)
}  // namespace modem_tarsk

// Default-constructed, every field holds its default.
struct ModemSet {
#define MODEM_SET_MEMBER(name, key, def, rule, change) SETTING_MEMBER_Start(name, def, rule)
  MODEM_SET_SETTINGS(MODEM_SET_MEMBER)
#undef MODEM_SET_MEMBER

  // Fields that depend on other keys or on the link name.
  bool receiveToDirect = false;   // ReceiveTo "Direct" (any case); receiveTo is then ""
  bool modemSendWorkaround = false;  // empty: yes for a link named "...Multitech...CDMA..."
  bool receiveSMS = false;        // the section's ReceiveSMS, else [TARSK] ReceiveSMS
  bool modemHardResetAfterError = true;  // [TARSK] and then the section's, both "Yes" by default
  uint32_t mmsModeSwitchTimeout = 15;    // [TARSK] MMSModeSwitchTimeout, seconds
  uint32_t receivePollMs = 2000;  // ReceivePoll ("2", "3" when direct) x 1000; 0 gives 1000

  // Set at run time from the modem's "AT+CPMS=?" answer.
  bool storageSM = false;
  bool storageME = false;
  bool storageBR = false;
};

// Fills set from the link's connection section (ConnectionSectionName of
// linkName) and [TARSK]. linkNumber is not read.
void LoadModemSet(int linkNumber, const std::string& linkName, ModemSet& set);
