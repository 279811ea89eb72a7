// Content-type extensions, IP notification addresses and the push proxy URL
// (see wsp_lookups.h).
#include "shared/encoding/wsp_lookups.h"

#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "codec/media_types.h"
#include "shared/settings/setting_table.h"
#include "shared/text/text_util.h"

namespace {

constexpr size_t kIPNotifySize = 250;  // up to 249 characters

// [IPNotify] of PAVO.INI: a key per recipient notified over IP, its address.
#define IPNOTIFY_SETTINGS(X) X(Keyed, Address, "", "", Text<kIPNotifySize - 1>)

namespace ipnotify {
struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return PavoIniGetString("IPNotify", key, def); }
};
IPNOTIFY_SETTINGS(SETTING_DEFINE)
}  // namespace ipnotify

}  // namespace

namespace wapppg {
namespace {
struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return PavoIniGetString("WAPPPG", key, def); }
};
}  // namespace
WAPPPG_SETTINGS(SETTING_DEFINE)
}  // namespace wapppg

bool GetIPNotifyAddress(std::string_view recipient, std::string* address) {
  const size_t suffix = FindStringNoCase(recipient, "/TYPE=");
  std::string value = ipnotify::Address(recipient.substr(0, suffix));
  if (value.empty()) return false;
  if (address != nullptr) *address = std::move(value);
  return true;
}

bool IsIPNotifyConfigured() { return !IniGetSection(PavoIniGetFilename().c_str(), "IPNotify").empty(); }

const std::string& GetWAPPPGURL() {
  static std::once_flag once;
  static std::string url;
  std::call_once(once, [] { url = wapppg::URL(); });
  return url;
}
