// The settings of a GSM modem link. ModemSet, the record of one link: one
// table of the keys of the link's section, from which the record's fields,
// their defaults and the reader LoadModemSet are made, plus the fields that
// depend on other keys or on the link name. Used by the modem link branch,
// the modem device layer and the modem reception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/settings/link_kind_settings.h"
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
