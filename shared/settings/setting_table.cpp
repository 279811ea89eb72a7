// The rules of the settings tables: how a key's text becomes its value.
#include "shared/settings/setting_table.h"

#include <climits>

// Skips spaces and tabs, takes one sign, then reads digits up to the first non-digit, so "  -42x"
// gives -42. A negative overflow ends at -LLONG_MAX, not LLONG_MIN.
long long ParseSettingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    // Checks before multiplying, so v*10+d never passes LLONG_MAX. With v=922337203685477580, the
    // digit 8 saturates, while 7 gives exactly LLONG_MAX.
    if (v > (LLONG_MAX - d) / 10) {
      v = LLONG_MAX;
      break;
    }
    v = v * 10 + d;
  }
  return negative ? -v : v;
}

uint8_t ParseHexByteSetting(std::string_view text, uint8_t fallback) {
  // Reads at most two hexadecimal digits, so the result is at most 0xFF and the cast cannot lose
  // bits.
  if (text.empty() || !IsHexDigit(text[0])) return fallback;
  unsigned v = static_cast<unsigned>(HexDigitValue(text[0]));
  if (text.size() > 1 && IsHexDigit(text[1])) v = v * 16 + static_cast<unsigned>(HexDigitValue(text[1]));
  return static_cast<uint8_t>(v);
}

PortSetting ParsePortSetting(std::string_view text) {
  PortSetting p;
  p.raw = ParseSettingNumber(text);
  // raw keeps the refused number, so "70000" gives valid false, port 0 and raw 70000.
  if (p.raw < 0 || p.raw > 65535) {
    p.valid = false;
    return p;
  }
  p.port = static_cast<uint16_t>(p.raw);
  return p;
}

namespace setting_rule {

bool YesNo::Decode(std::string_view text) { return IsYes(text) != 0; }

WrittenSwitch WrittenYesNo::Decode(std::string_view text) {
  // Removes the mark before IsYes, so a missing key decodes as the row's default. written is true
  // only for non-empty text without the mark.
  WrittenSwitch s(IsYes(text.starts_with(kMissingMark) ? text.substr(1) : text) != 0);
  // A row's default (a struct's first value) counts as missing too.
  s.written = !text.empty() && !text.starts_with(kMissingMark);
  return s;
}

uint32_t Number::Decode(std::string_view text) {
  const long long v = ParseSettingNumber(text);
  // Clamps rather than wraps: "-5" gives 0 and "5000000000" gives UINT32_MAX.
  if (v < 0) return 0;
  if (v > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

uint32_t DigitsOrDefault::Decode(std::string_view text) {
  uint64_t n = 0;
  for (char c : text) {
    // A leading blank or sign stops the loop at once, giving 0. The check after each digit keeps n
    // below 2^36, well within 64 bits.
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(n);
}

std::optional<uint32_t> OptionalDigits::Decode(std::string_view text) {
  // Only an empty text is nullopt; "x" gives 0.
  if (text.empty()) return std::nullopt;
  return DigitsOrDefault::Decode(text);
}

uint64_t Megabytes::Decode(std::string_view text) {
  long long mb = ParseSettingNumber(text);
  if (mb < 0) mb = 0;
  // Anything past 2^43 megabytes is no limit at all in practice.
  if (mb > (1ll << 43)) mb = 1ll << 43;
  return static_cast<uint64_t>(mb) * 1048576ull;
}

uint64_t Kilobytes::Decode(std::string_view text) {
  // Numbers are 32-bit: the bytes of 4,294,967,295 kilobytes fit 64 bits.
  return static_cast<uint64_t>(Number::Decode(text)) * 1024ull;
}

std::vector<std::string> SplitNameList(std::string_view text) {
  std::vector<std::string> names;
  std::string name;
  for (char c : text) {
    // Runs of separators add no empty names. Blanks stay, so "a, b" gives "a" and " b".
    if (c == ',' || c == ';') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(name);
  return names;
}

}  // namespace setting_rule

std::string SettingRow::KeyText(unsigned n, std::string_view name) const {
  std::string text = key;
  // n of 0 adds no number. Key "Modem" with n=3 gives "Modem3", and name follows the number.
  if (n != 0) text += std::to_string(n);
  text += name;
  return text;
}

std::string RawSetting(const SettingPlace& place, const SettingRow& row, unsigned n, std::string_view name) {
  return IniGetString(place.file.c_str(), place.section.c_str(), row.KeyText(n, name).c_str(), row.def);
}

IniChange SettingChange(const SettingPlace& place, const SettingRow& row, std::optional<std::string> value, unsigned n,
                        std::string_view name) {
  return IniChange{place.section, row.KeyText(n, name), std::move(value)};
}

bool WriteSetting(const SettingPlace& place, const SettingRow& row, std::optional<std::string> value, unsigned n,
                  std::string_view name) {
  const std::string key = row.KeyText(n, name);
  // An empty value is sent as nullptr, the case the header describes as deleting the key.
  return IniWriteProfileString(place.file.c_str(), place.section.c_str(), key.c_str(),
                               value ? value->c_str() : nullptr) != 0;
}
