// UcpSet from its table (ucp_settings.h): the reader and the change check.
#include "gateway/links/ucp_settings.h"

#include <cstdlib>

#include "gateway/links/link_set_change.h"
#include "outside/dorvane/dorvane.h"

namespace setting_rule {

// The view is copied because strtoul needs a null-terminated string; text without digits reads as
// 0. For example, "-1" wraps to the largest unsigned long, which the cast cuts to 4294967295.
uint32_t UnsignedLong::Decode(std::string_view text) {
  const std::string digits(text);
  return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
}

}  // namespace setting_rule

namespace {

// Each row of the table is read with its default; firstSender is the text before the first comma,
// so "A,B" gives "A", and a list with no comma is taken whole.
uint32_t Load(const std::string& section, UcpSet& s) {
  auto source = [&section](const char* key, const char* def) { return SMSIniGetString(section.c_str(), key, def); };
#define UCP_SET_READ(name, key, def, rule, change) \
  ::link_set::Assign(s.name, ::setting_rule::Read<::setting_rule::rule>(source, key, def));
  UCP_LINK_SETTINGS(UCP_SET_READ)
#undef UCP_SET_READ
  const std::string_view senders = ::link_set::TextOf(s.senderList);
  ::link_set::Assign(s.firstSender, senders.substr(0, senders.find(',')));
  return s.receivePort;
}

int CheckReload(const char* tag, int linkNumber, const std::string& section, UcpSet& set) {
  return CheckReloadLinkSet(
      linkNumber, section, tag, set, [&section](UcpSet& n) { Load(section, n); },
      [](UcpSet& s, const UcpSet& n) {
        // Starts false; any row whose change rule calls for a new session sets it. firstSender is
        // then taken in place, since it never forces a reconnection.
        bool reconnect = false;
        UCP_LINK_SETTINGS(LINK_SET_CHANGE)
        ::link_set::Take(s.firstSender, n.firstSender);
        return reconnect;
      });
}

}  // namespace

// Both kinds share one reader and ignore the link number.
uint32_t LoadUcpSet(int, const std::string& section, UcpSet& set) { return Load(section, set); }
uint32_t LoadCimdSet(int, const std::string& section, UcpSet& set) { return Load(section, set); }

int CheckReloadUcpSet(int linkNumber, const std::string& section, UcpSet& set) {
  return CheckReload("CheckReloadUcpSet", linkNumber, section, set);
}
int CheckReloadCimdSet(int linkNumber, const std::string& section, UcpSet& set) {
  return CheckReload("CheckReloadCimdSet", linkNumber, section, set);
}
