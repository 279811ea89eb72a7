// The settings of the SMPP links. SmppSet, the record of one link: one table
// of the keys of the link's section, from which the record's fields, their
// defaults, the reader LoadSmppSet and the change check CheckReloadSmppSet
// are made; and the table of the links' [TARSK] keys, read at each use. Used
// by the SMPP branch, its receiver connection thread and its rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/settings/link_kind_settings.h"
#include "shared/settings/setting_table.h"

namespace setting_rule {
// SMPPVersion: "v3.3" (any case) gives 0x33, anything else 0x34.
struct SmppVersion : Plain {
  using Type = uint32_t;
  static Type Decode(std::string_view text);
};
// Leading decimal digits (DigitsOrDefault), kZero when they make 0.
template <uint32_t kZero>
struct DigitsOr : Plain {
  using Type = uint32_t;
  static Type Decode(std::string_view text) {
    const uint32_t n = DigitsOrDefault::Decode(text);
    return n == 0 ? kZero : n;
  }
};
// "local[:remote]", each part its leading digits; 0 for none.
struct PortPair {
  uint32_t local = 0;   // bound before connecting (0: none)
  uint32_t remote = 0;  // the SMSC's port (0: the link name's)
  bool operator==(const PortPair&) const = default;
};
struct Ports : Plain {
  using Type = PortPair;
  static Type Decode(std::string_view text);
};
}  // namespace setting_rule

// Default-constructed, every field holds its default.
struct SmppSet {
  SmppSet();

#define SMPP_SET_MEMBER(name, key, def, rule, change) SETTING_MEMBER_Start(name, def, rule)
  SMPP_LINK_SETTINGS(SMPP_SET_MEMBER)
#undef SMPP_SET_MEMBER

  // Derived from the fields above.
  std::string firstSender;   // senderList up to its first "," (149)
  uint32_t keepAliveMs = 0;  // keepAliveSeconds x 1000; 0: no keep-alive
  // Receive, not ReceiveSingleConnection, and the link's routing keys say it
  // takes only its preferred routes but names none (RoutePrefOnly, no Route1).
  bool receiveOnly = false;
};

namespace smpp_link {
SMPP_LINK_TARSK_SETTINGS(SETTING_DECLARE)
}  // namespace smpp_link

// linkNumber is not read; section is the link's section name.
void LoadSmppSet(int linkNumber, const std::string& section, SmppSet& set);
// 1 when the link must reconnect (its Modem<n> entry changed, or a setting
// that shapes the session did); updates the others in place. -1 skips the
// Modem<n> test.
int CheckReloadSmppSet(int linkNumber, const std::string& section, SmppSet& set);
