// SmppSet from its table: the rows give the members and their defaults
// (setting_table.h), the reader and what a change of each does.
#include "gateway/links/smpp_settings.h"

#include "gateway/links/link_set_change.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace setting_rule {

uint32_t SmppVersion::Decode(std::string_view text) { return TextEqualsNoCase(text, "v3.3") ? 0x33 : 0x34; }

// Both halves are read as leading digits: "2775:5000" gives local 2775 and remote 5000, while
// "2775" leaves remote at 0.
PortPair Ports::Decode(std::string_view text) {
  PortPair p;
  p.local = DigitsOrDefault::Decode(text);
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) p.remote = DigitsOrDefault::Decode(text.substr(colon + 1));
  return p;
}

}  // namespace setting_rule

namespace {

// Each call reads [TARSK] through SMSIniGetString, so a value reflects the file at that moment.
struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return SMSIniGetString("TARSK", key, def); }
};

}  // namespace

namespace smpp_link {
SMPP_LINK_TARSK_SETTINGS(SETTING_DEFINE)
}  // namespace smpp_link

namespace {

// Must follow every fill of the table fields: "a,b,c" gives firstSender "a", and a list with no
// comma is taken whole; either is cut to 149 characters. keepAliveSeconds 30 gives 30000.
void DeriveFromSettings(SmppSet& s) {
  s.firstSender = s.senderList.substr(0, s.senderList.find(',')).substr(0, 149);
  s.keepAliveMs = s.keepAliveSeconds * 1000;
}

}  // namespace

SmppSet::SmppSet() { DeriveFromSettings(*this); }

void LoadSmppSet(int, const std::string& section, SmppSet& s) {
  // Reads the link's own section, not [TARSK].
  auto source = [&section](const char* key, const char* def) { return SMSIniGetString(section.c_str(), key, def); };
#define SMPP_SET_READ(name, key, def, rule, change) s.name = ::setting_rule::Read<::setting_rule::rule>(source, key, def);
  SMPP_LINK_SETTINGS(SMPP_SET_READ)
#undef SMPP_SET_READ
  DeriveFromSettings(s);
  // Computed last, because it depends on the section's route keys and not on a table row.
  s.receiveOnly = s.receive && !s.singleConnection && link_section::RoutePrefOnly(section) &&
                  link_section::Route(section, 1).empty();
}

int CheckReloadSmppSet(int linkNumber, const std::string& section, SmppSet& set) {
  return CheckReloadLinkSet(
      linkNumber, section, "CheckReloadSmppSet", set, [&section](SmppSet& n) { LoadSmppSet(-1, section, n); },
      [&section](SmppSet& s, const SmppSet& n) {
        bool reconnect = false;
        SMPP_LINK_SETTINGS(LINK_SET_CHANGE)
        s.firstSender = n.firstSender;
        s.keepAliveMs = n.keepAliveMs;
        // A change in either direction asks for a reconnect; only the switch on is logged.
        if (n.receiveOnly != s.receiveOnly) reconnect = true;
        if (n.receiveOnly && !s.receiveOnly) {
          WriteDebugLogF("ThreadProcessModem", "Receive only connection for %s", section.c_str());
        }
        return reconnect;
      });
}
