// Readers of the [PAVO] table.
#include "shared/settings/pavo_settings.h"

#include "outside/dorvane/dorvane.h"

namespace {
// SETTING_READ and SETTING_DEFINE read through whatever is named SettingSource in scope; this one
// reads section [PAVO] of PAVO.INI.
struct SettingSource {
  std::string operator()(const char* key, const char* def) const { return PavoIniGetString("PAVO", key, def); }
};
}  // namespace

// Each row's SETTING_READ expansion fills its member of s.
void ReadPavoSettings(PavoSettings& s) { PAVO_SETTINGS(SETTING_READ) }
void ReadPavoCentreSettings(PavoCentreSettings& s) { PAVO_CENTRE_SETTINGS(SETTING_READ) }

// [HostNameSenderOverride] of PAVO.INI: a sender as the key, the host its links name.
#define HOST_OVERRIDE_SETTINGS(X) X(Keyed, HostFor, "", "", Text<249>)
namespace host_override {
// A separate SettingSource inside host_override makes HostFor read [HostNameSenderOverride]
// instead of [PAVO].
struct SettingSource {
  std::string operator()(const char* key, const char* def) const {
    return PavoIniGetString("HostNameSenderOverride", key, def);
  }
};
HOST_OVERRIDE_SETTINGS(SETTING_DEFINE)
}  // namespace host_override

namespace setting_rule {

// Example " a, b;;c": the blank at index 0 is kept and later blanks are dropped, the empty entry
// between ";;" is skipped, and the result is " a", "b", "c".
std::vector<std::string> SplitAddressList(std::string_view text) {
  std::vector<std::string> entries;
  std::string entry;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' && i > 0) continue;
    if (c == ',' || c == ';') {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

// "1.2" matches minor 2 and gives 0x92; "1.4", "1.00" or empty text match nothing and give 0x90.
uint8_t MMSVersion::Decode(std::string_view text) {
  for (uint8_t minor = 0; minor <= 3; ++minor)
    if (text == "1." + std::to_string(minor)) return static_cast<uint8_t>(0x90 + minor);
  return 0x90;
}

}  // namespace setting_rule

namespace pavo {
PAVO_SETTINGS(SETTING_DEFINE)
PAVO_CENTRE_SETTINGS(SETTING_DEFINE)

std::string WebPortForGateway() {
  std::string port = WebPort();
  // An empty WebPort, whether unset or blank, gives "8080".
  return port.empty() ? "8080" : port;
}

std::string IPAddressForGateway() {
  std::string address = IPAddress();
  return address.empty() ? "127.0.0.1" : address;
}

// The sender is passed to HostFor as the key exactly as given; nothing here strips a suffix.
std::string HostNameSenderOverride(std::string_view sender) { return host_override::HostFor(sender); }
}  // namespace pavo
