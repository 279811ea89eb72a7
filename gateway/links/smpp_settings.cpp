// SmppSet from its table: each kind of field is read, defaulted, compared
// and taken over by the macros below, one line of the table per key.
#include "gateway/links/smpp_settings.h"

#include <algorithm>
#include <cstdio>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}

void SplitPorts(const std::string& value, uint32_t& local, uint32_t& remote) {
  local = ParseLeadingDecimal(value);
  size_t colon = value.find(':');
  remote = colon == std::string::npos ? 0 : ParseLeadingDecimal(value.substr(colon + 1));
}

uint32_t VersionOf(const std::string& text) { return TextEqualsNoCase(text, "v3.3") ? 0x33 : 0x34; }
uint32_t KeepAliveOf(const std::string& text) { return text.empty() ? 58 : ParseLeadingDecimal(text); }
uint32_t TimeoutOf(const std::string& text) {
  uint32_t seconds = ParseLeadingDecimal(text);
  return seconds == 0 ? 120 : seconds;
}

// A field from its text (the value read, or the table's default); the text
// is evaluated once.
#define SMPP_ASSIGN_Text(s, field, text, max) s.field = Cut(text, max);
#define SMPP_ASSIGN_TextNoCase(s, field, text, max) s.field = Cut(text, max);
#define SMPP_ASSIGN_Flag(s, field, text, max) s.field = IsYes(text) != 0;
#define SMPP_ASSIGN_Present(s, field, text, max) s.field = !std::string(text).empty();
#define SMPP_ASSIGN_Number(s, field, text, max) s.field = ParseLeadingDecimal(text);
#define SMPP_ASSIGN_Version(s, field, text, max) s.field = VersionOf(text);
#define SMPP_ASSIGN_KeepAlive(s, field, text, max) s.field = KeepAliveOf(text);
#define SMPP_ASSIGN_Timeout(s, field, text, max) s.field = TimeoutOf(text);
#define SMPP_ASSIGN_Ports(s, field, text, max) SplitPorts(text, s.field##Local, s.field##Remote);

// Whether a field holds the same setting in both records.
#define SMPP_SAME_Text(a, b, field) (a.field == b.field)
#define SMPP_SAME_TextNoCase(a, b, field) TextEqualsNoCase(a.field, b.field)
#define SMPP_SAME_Flag(a, b, field) (a.field == b.field)
#define SMPP_SAME_Present(a, b, field) (a.field == b.field)
#define SMPP_SAME_Number(a, b, field) (a.field == b.field)
#define SMPP_SAME_Version(a, b, field) (a.field == b.field)
#define SMPP_SAME_KeepAlive(a, b, field) (a.field == b.field)
#define SMPP_SAME_Timeout(a, b, field) (a.field == b.field)
#define SMPP_SAME_Ports(a, b, field) (a.field##Local == b.field##Local && a.field##Remote == b.field##Remote)

// Taking a field over from the record read again.
#define SMPP_COPY_Text(to, from, field) to.field = from.field;
#define SMPP_COPY_TextNoCase(to, from, field) to.field = from.field;
#define SMPP_COPY_Flag(to, from, field) to.field = from.field;
#define SMPP_COPY_Present(to, from, field) to.field = from.field;
#define SMPP_COPY_Number(to, from, field) to.field = from.field;
#define SMPP_COPY_Version(to, from, field) to.field = from.field;
#define SMPP_COPY_KeepAlive(to, from, field) to.field = from.field;
#define SMPP_COPY_Timeout(to, from, field) to.field = from.field;
#define SMPP_COPY_Ports(to, from, field) \
  to.field##Local = from.field##Local;   \
  to.field##Remote = from.field##Remote;

// What a change of the field does to the record in use.
#define SMPP_CHANGE_Reconnect(s, n, field, kind) \
  if (!SMPP_SAME_##kind(s, n, field)) reconnect = true;
#define SMPP_CHANGE_Update(s, n, field, kind) SMPP_COPY_##kind(s, n, field)
#define SMPP_CHANGE_Window(s, n, field, kind) \
  if ((n.field == 0) != (s.field == 0)) {     \
    reconnect = true;                         \
  } else if (n.field != 0) {                  \
    s.field = n.field;                        \
  }
#define SMPP_CHANGE_Derived(s, n, field, kind)

void Derive(SmppSet& s) {
  s.firstSender = Cut(s.senderList.substr(0, s.senderList.find(',')), 149);
  s.keepAliveMs = s.keepAliveSeconds * 1000;
  s.receiveOnly = s.receive && !s.singleConnection && s.routePrefOnly && !s.hasRoute1;
}

}  // namespace

SmppSet::SmppSet() {
#define SMPP_SET_DEFAULT(field, kind, key, def, max, change) SMPP_ASSIGN_##kind((*this), field, std::string(def), max)
  SMPP_LINK_SETTINGS(SMPP_SET_DEFAULT)
#undef SMPP_SET_DEFAULT
  Derive(*this);
}

void LoadSmppSet(int, const std::string& section, SmppSet& s) {
  s = SmppSet();
#define SMPP_SET_READ(field, kind, key, def, max, change) \
  SMPP_ASSIGN_##kind(s, field, SMSIniGetString(section.c_str(), #key, def), max)
  SMPP_LINK_SETTINGS(SMPP_SET_READ)
#undef SMPP_SET_READ
  Derive(s);
}

int CheckReloadSmppSet(int linkNumber, const std::string& section, SmppSet& s) {
  constexpr const char* tag = "CheckReloadSmppSet";
  if (linkNumber > 0) {
    char key[32];
    snprintf(key, sizeof key, "Modem%d", linkNumber);
    std::string now = SMSIniGetString("TARSK", key, "");
    if (!TextEqualsNoCase(now, section)) {
      WriteDebugLogF(tag, "Connection settings have changed for %s, init required for %s.", section.c_str(),
                     now.c_str());
      return 1;
    }
  }
  SmppSet n;
  LoadSmppSet(-1, section, n);
  bool reconnect = false;
#define SMPP_SET_CHANGE(field, kind, key, def, max, change) SMPP_CHANGE_##change(s, n, field, kind)
  SMPP_LINK_SETTINGS(SMPP_SET_CHANGE)
#undef SMPP_SET_CHANGE
  s.firstSender = n.firstSender;
  s.keepAliveMs = n.keepAliveMs;
  if (n.receiveOnly != s.receiveOnly) reconnect = true;
  if (n.receiveOnly && !s.receiveOnly) WriteDebugLogF("ThreadProcessModem", "Receive only connection for %s", section.c_str());
  if (reconnect) {
    WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
    return 1;
  }
  return 0;
}
