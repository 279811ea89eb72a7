// Reading the keys of the table in settings.h by their section rules. Each
// read goes to Dorvane's INI cache, which re-reads TARSK.INI when it changes.
#include "smpp/settings.h"

#include <cctype>
#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "shared/text/text_util.h"

namespace corvale {
namespace {

// Built from the same list as the Setting enum and in its order, so InfoOf indexes it by the enum
// value. The #key form turns each identifier into its INI key name.
constexpr SettingInfo kSettings[] = {
#define CORVALE_SETTING_INFO(key, rule, kind, def, max) \
  {#key, SettingRule::rule, SettingKind::kind, def, max},
    CORVALE_SETTINGS(CORVALE_SETTING_INFO)
#undef CORVALE_SETTING_INFO
};

// A null pointer and "" both count as no section.
bool HasSection(const char* section) { return section != nullptr && section[0] != '\0'; }

std::string Read(const char* section, const SettingInfo& info) {
  return SMSIniGetString(section, info.key, info.def);
}

// Decimal reading stops at the first non-digit, so "12s" gives 12 and "x5" gives 0. Hex text goes
// to HexToInt.
uint32_t LeadingNumber(const std::string& text, bool hex) {
  if (hex) return HexToInt(text.c_str());
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// The raw value by the rule, before cutting.
std::string RawValue(const SettingInfo& info, const char* section) {
  switch (info.rule) {
    case SettingRule::T:
      return Read(kTarskSection, info);
    case SettingRule::S:
      return Read(kSmppSection, info);
    case SettingRule::A:
      return Read(HasSection(section) ? section : kSmppSection, info);
    // A B key empty in the link's section falls back to [SMPP]. So a link with ValidityPeriod
    // blank uses [SMPP]'s value, and an empty section name goes straight to [SMPP].
    case SettingRule::B: {
      if (HasSection(section)) {
        std::string v = Read(section, info);
        if (!v.empty()) return v;
      }
      return Read(kSmppSection, info);
    }
    // With a section, a C key reads only that section, even when the value there is empty.
    case SettingRule::C:
      if (HasSection(section)) return Read(section, info);
      // AddressRange alone falls back to [SMPP] when no section is given.
      if (std::string_view(info.key) == "AddressRange") return Read(kSmppSection, info);
      return std::string();
  }
  return std::string();
}

}  // namespace

const SettingInfo& InfoOf(Setting s) { return kSettings[static_cast<size_t>(s)]; }

std::string SettingText(Setting s, const char* section) {
  const SettingInfo& info = InfoOf(s);
  std::string v = RawValue(info, section);
  // Cut by characters: with a max of 99, the first 99 are kept.
  if (v.size() > info.max) v.resize(info.max);
  return v;
}

bool SettingFlag(Setting s, const char* section) { return IsYes(std::string_view(SettingText(s, section))) != 0; }

bool SettingIsSet(Setting s, const char* section) { return !SettingText(s, section).empty(); }

uint32_t SettingNumber(Setting s, const char* section) {
  const SettingInfo& info = InfoOf(s);
  std::string v = SettingText(s, section);
  // Only B Numbers map empty to 255. SourceTON blank in both sections gives 255, while "0" gives
  // 0; an empty Number of any other rule gives 0.
  if (v.empty() && info.rule == SettingRule::B && info.kind == SettingKind::Number) return kNotConfigured;
  return LeadingNumber(v, info.kind == SettingKind::Hex);
}

int CommandTimeoutSeconds(const char* section) {
  uint32_t v = SettingNumber(Setting::CommandTimeout, section);
  // An empty value, "0" or a non-digit such as "abc" gives 120. A value of 100000 gives 86400.
  if (v == 0) return 120;
  // A timeout beyond a day is a typing error; keep waits bounded.
  return v > 86400 ? 86400 : static_cast<int>(v);
}

int NullRemapOctet(const char* section) {
  std::string v = SettingText(Setting::NullRemap, section);
  // Only the first two characters are read: "0D" and "0D9" give 13, while "00", "G1" and "D" give
  // -1.
  if (v.size() < 2) return -1;
  if (!std::isxdigit(static_cast<unsigned char>(v[0])) || !std::isxdigit(static_cast<unsigned char>(v[1]))) return -1;
  int octet = HexDigitValue(v[0]) * 16 + HexDigitValue(v[1]);
  return octet == 0 ? -1 : octet;
}

SmscCharset SmscCharsetOf(const char* section) {
  std::string v = SettingText(Setting::SMSCCharset, section);
  // Compared without regard to case; "" and any unknown name fall through to Gsm.
  if (CompareTextNoCase(v.c_str(), "IA5") == 0) return SmscCharset::IA5;
  if (CompareTextNoCase(v.c_str(), "iso-8859-1") == 0) return SmscCharset::Latin1;
  if (CompareTextNoCase(v.c_str(), "Telstra") == 0) return SmscCharset::Telstra;
  return SmscCharset::Gsm;
}

bool SMPP34ServerOnce() {
  static std::once_flag once;
  static bool value = false;
  // call_once makes the INI read happen at most once per process, even under concurrent first
  // calls. Later edits to SMPP34Server are not seen by this process.
  std::call_once(once, [] { value = SettingFlag(Setting::SMPP34Server); });
  return value;
}

}  // namespace corvale
