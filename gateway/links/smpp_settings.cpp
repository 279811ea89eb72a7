// SmppSet from its table: the rows give the members and their defaults
// (setting_table.h), the reader and what a change of each does.
#include "gateway/links/smpp_settings.h"

#include "gateway/links/link_thread.h"
#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/settings/link_settings.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace setting_rule {

uint32_t SmppVersion::Decode(std::string_view text) { return TextEqualsNoCase(text, "v3.3") ? 0x33 : 0x34; }

PortPair Ports::Decode(std::string_view text) {
  PortPair p;
  p.local = DigitsOrDefault::Decode(text);
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) p.remote = DigitsOrDefault::Decode(text.substr(colon + 1));
  return p;
}

}  // namespace setting_rule

namespace {

struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return SMSIniGetString("TARSK", key, def); }
};

}  // namespace

namespace smpp_link {
SMPP_LINK_TARSK_SETTINGS(SETTING_DEFINE)
}  // namespace smpp_link

namespace {

// What a change of a member does to the record in use (s: in use, n: read again).
#define SMPP_CHANGE_Reconnect(s, n, name) \
  if (!(s.name == n.name)) reconnect = true;
#define SMPP_CHANGE_ReconnectNoCase(s, n, name) \
  if (!TextEqualsNoCase(s.name, n.name)) reconnect = true;
#define SMPP_CHANGE_Update(s, n, name) s.name = n.name;
#define SMPP_CHANGE_Window(s, n, name)    \
  if ((n.name == 0) != (s.name == 0)) {   \
    reconnect = true;                     \
  } else if (n.name != 0) {               \
    s.name = n.name;                      \
  }

void DeriveFromSettings(SmppSet& s) {
  s.firstSender = s.senderList.substr(0, s.senderList.find(',')).substr(0, 149);
  s.keepAliveMs = s.keepAliveSeconds * 1000;
}

}  // namespace

SmppSet::SmppSet() { DeriveFromSettings(*this); }

void LoadSmppSet(int, const std::string& section, SmppSet& s) {
  auto source = [&section](const char* key, const char* def) { return SMSIniGetString(section.c_str(), key, def); };
#define SMPP_SET_READ(name, key, def, rule, change) s.name = ::setting_rule::Read<::setting_rule::rule>(source, key, def);
  SMPP_LINK_SETTINGS(SMPP_SET_READ)
#undef SMPP_SET_READ
  DeriveFromSettings(s);
  s.receiveOnly = s.receive && !s.singleConnection && link_section::RoutePrefOnly(section) &&
                  link_section::Route(section, 1).empty();
}

int CheckReloadSmppSet(int linkNumber, const std::string& section, SmppSet& s) {
  constexpr const char* tag = "CheckReloadSmppSet";
  if (LinkEntryRenamed(linkNumber, section, tag)) return 1;
  SmppSet n;
  LoadSmppSet(-1, section, n);
  bool reconnect = false;
#define SMPP_SET_CHANGE(name, key, def, rule, change) SMPP_CHANGE_##change(s, n, name)
  SMPP_LINK_SETTINGS(SMPP_SET_CHANGE)
#undef SMPP_SET_CHANGE
  s.firstSender = n.firstSender;
  s.keepAliveMs = n.keepAliveMs;
  if (n.receiveOnly != s.receiveOnly) reconnect = true;
  if (n.receiveOnly && !s.receiveOnly) {
    WriteDebugLogF("ThreadProcessModem", "Receive only connection for %s", section.c_str());
  }
  if (reconnect) {
    WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}
