// ModemSet from its tables: the rows give the members and their defaults
// (setting_table.h); the fields that depend on other keys are worked out here.
#include "gateway/links/modem_set.h"

#include <algorithm>

#include "outside/dorvane/dorvane.h"
#include "shared/frame/section_names.h"
#include "shared/queue/phone_number.h"
#include "shared/settings/link_settings.h"
#include "shared/text/text_util.h"

namespace setting_rule {

// Finds the first comma (npos when there is none, so std::min caps the cut at 249), e.g. "123,456"
// gives "123".
std::string FirstNumber::Decode(std::string_view text) {
  return std::string(text.substr(0, std::min<size_t>(text.find(','), 249)));
}

// The cleaned number is cut to its first 49 characters.
std::string CleanNumber::Decode(std::string_view text) { return CleanPhoneNumber(text).substr(0, 49); }

}  // namespace setting_rule

namespace {

// Reads a key of the [TARSK] section through SMSIniGetString, with def when the key is absent.
struct TarskSource {
  std::string operator()(const char* key, const char* def) const { return SMSIniGetString("TARSK", key, def); }
};

}  // namespace

namespace modem_section {
using SettingSource = SectionSource;
MODEM_SECTION_SETTINGS(SETTING_DEFINE_IN)
}  // namespace modem_section

namespace modem_tarsk {
using SettingSource = TarskSource;
MODEM_TARSK_SETTINGS(SETTING_DEFINE)
}  // namespace modem_tarsk

// Fills every table field through setting_rule::Read on the link's section first, then derives the
// fields below, which depend on those values.
void LoadModemSet(int, const std::string& linkName, ModemSet& s) {
  const std::string section = ConnectionSectionName(linkName);
  SectionSource source{section};
#define MODEM_SET_READ(name, key, def, rule, change) \
  s.name = ::setting_rule::Read<::setting_rule::rule>(source, key, def);
  MODEM_SET_SETTINGS(MODEM_SET_READ)
#undef MODEM_SET_READ

  s.receiveToDirect = TextEqualsNoCase(s.receiveTo, "Direct");
  // A "Direct" ReceiveTo is kept only as the flag, so receiveTo holds no folder name.
  if (s.receiveToDirect) s.receiveTo.clear();

  const std::string workaround = modem_section::ModemSendWorkaround(section);
  // An empty key means yes only when the link name contains both "Multitech" and "CDMA", in any
  // case; otherwise IsYes decides.
  s.modemSendWorkaround = workaround.empty() ? FindStringNoCase(linkName, "Multitech") != std::string_view::npos &&
                                                   FindStringNoCase(linkName, "CDMA") != std::string_view::npos
                                             : IsYes(workaround) != 0;

  const std::string receive = modem_section::ReceiveSMS(section);
  // A non-empty section value overrides [TARSK]; an empty one falls back to it.
  s.receiveSMS = receive.empty() ? modem_tarsk::ReceiveSMS() : IsYes(receive) != 0;

  // Both keys must be yes; either one set to no turns the reset off.
  s.modemHardResetAfterError =
      modem_tarsk::ModemHardResetAfterError() && modem_section::ModemHardResetAfterError(section);
  s.mmsModeSwitchTimeout = modem_tarsk::MMSModeSwitchTimeout();

  std::string poll = modem_section::ReceivePoll(section);
  // An unset poll defaults by receive mode: direct links poll every 3 seconds, others every 2.
  if (poll.empty()) poll = s.receiveToDirect ? "3" : "2";
  const uint32_t seconds = ::setting_rule::Number::Decode(poll);
  // Converts seconds to milliseconds with saturation, e.g. "5" gives 5000, "0" gives 1000, and
  // anything above 4294967 gives UINT32_MAX instead of wrapping.
  s.receivePollMs = seconds == 0 ? 1000 : (seconds > UINT32_MAX / 1000 ? UINT32_MAX : seconds * 1000);
}
