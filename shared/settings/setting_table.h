// The machinery of the settings tables: the rules that turn a key's text into
// its value, and the macros that make a table's struct, defaults and readers.
// Used by every table (tarsk_settings.h, pavo_settings.h, link_settings.h, ...).
//
// A table is one X-macro list per INI section, one row per key:
//   X(when, name, "Key", "default", Rule)
// when is Start (a member of the section's struct, read by its Read...
// routine, which a program calls once at start), Use (a reader name() that
// reads the file at each call, through Dorvane's cache) or Numbered (a reader
// name(n) of the key family Key1, Key2, ...) or Keyed (a reader name(k) of
// the key the caller names, after the row's key text: a section whose keys
// are names, such as [SDKLink]'s recipients). The default is the text the
// profile reader is given, so a Start member's initial value is the rule
// applied to that text: the struct and the file reader cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outside/dorvane/dorvane.h"
#include "shared/text/text_util.h"

// ---- Number texts ------------------------------------------------------------------------
// A number as the settings read it: leading blanks, an optional sign and the
// decimal digits that follow; 0 for an empty or non-numeric text. Saturates
// instead of wrapping.
long long ParseSettingNumber(std::string_view text);
// The two-hexadecimal-digit rule: "5" -> 0x05, "F5" -> 0xF5, "5Z" -> 0x05;
// fallback when the first character is not a hexadecimal digit.
uint8_t ParseHexByteSetting(std::string_view text, uint8_t fallback);

// A port key: empty or non-numeric is 0 (not configured). A number outside
// 0..65535 is refused rather than wrapped onto some other port: valid is false
// and raw holds it.
struct PortSetting {
  uint16_t port = 0;
  bool valid = true;
  long long raw = 0;
  bool operator==(const PortSetting&) const = default;
};
PortSetting ParsePortSetting(std::string_view text);

namespace setting_rule {

// Every rule has a Type and Decode(text) -> Type. Fetch decides which text:
// by default the key's value, or the row's default when the key is missing.
struct Plain {
  template <class Source>
  static std::string Fetch(const Source& source, const char* key, const char* def) {
    return source(key, def);
  }
};

// IsYes: "Y...", "y...", "1...", "TRUE", "On".
struct YesNo : Plain {
  using Type = bool;
  static Type Decode(std::string_view text);
};
// The configuration program's IsYes, for keys only it reads: "On" is not yes.
struct ConfigYesNo : Plain {
  using Type = bool;
  static Type Decode(std::string_view text) { return config::IsYes(text) != 0; }
};
// A switch the two services default differently: the row's default is one
// service's (the gateway's); the other asks Or(its default), which counts
// only when the key is missing. Reads as a bool everywhere else.
struct WrittenSwitch {
  bool value = false;
  bool written = false;  // the key is in the file (perhaps empty)
  WrittenSwitch() = default;
  WrittenSwitch(bool v) : value(v), written(true) {}  // NOLINT: set like a plain switch
  operator bool() const { return value; }              // NOLINT: read like one
  bool Or(bool missing) const { return written ? value : missing; }
};
struct WrittenYesNo {
  using Type = WrittenSwitch;
  // A key the file lacks comes as kMissingMark and the row's default.
  static constexpr char kMissingMark = '\x01';
  static Type Decode(std::string_view text);
  template <class Source>
  static std::string Fetch(const Source& source, const char* key, const char* def) {
    std::string v = source(key, "");
    if (v.empty() && source(key, "-") == "-") return kMissingMark + std::string(def);
    return v;
  }
};
// ParseSettingNumber held to 0..2^32-1.
struct Number : Plain {
  using Type = uint32_t;
  static Type Decode(std::string_view text);
};
// Number, with 0 (empty included) read as kZero.
template <uint32_t kZero>
struct NumberOr : Plain {
  using Type = uint32_t;
  static Type Decode(std::string_view text) {
    const uint32_t n = Number::Decode(text);
    return n == 0 ? kZero : n;
  }
};
// ParseSettingNumber as it is, sign and all (counts that callers bound).
struct Count : Plain {
  using Type = long long;
  static Type Decode(std::string_view text) { return ParseSettingNumber(text); }
};
// Leading decimal digits only (a sign or blank reads 0), saturating; an empty
// value reads as the row's default.
struct DigitsOrDefault {
  using Type = uint32_t;
  static Type Decode(std::string_view text);
  template <class Source>
  static std::string Fetch(const Source& source, const char* key, const char* def) {
    std::string v = source(key, "");
    return v.empty() ? std::string(def) : v;
  }
};
// The same digits, or nothing when the value is empty.
struct OptionalDigits : Plain {
  using Type = std::optional<uint32_t>;
  static Type Decode(std::string_view text);
};
// Megabytes kept as bytes; 0 stays 0.
struct Megabytes : Plain {
  using Type = uint64_t;
  static Type Decode(std::string_view text);
};
// Kilobytes kept as bytes; 0 stays 0.
struct Kilobytes : Plain {
  using Type = uint64_t;
  static Type Decode(std::string_view text);
};
// Days: the number, kZero when it is 0 or negative.
template <long long kZero>
struct DaysOr : Plain {
  using Type = long long;
  static Type Decode(std::string_view text) {
    const long long n = ParseSettingNumber(text);
    return n <= 0 ? kZero : n;
  }
};
// Days where a written 0 ("0...") means none: 0; otherwise as DaysOr.
template <long long kZero>
struct DaysOrWrittenZero : Plain {
  using Type = long long;
  static Type Decode(std::string_view text) {
    const long long n = ParseSettingNumber(text);
    if (n == 0 && !text.empty() && text[0] == '0') return 0;
    return n <= 0 ? kZero : n;
  }
};
// The low 16 bits of the number, kZero when they are 0.
template <uint16_t kZero>
struct Low16Or : Plain {
  using Type = uint16_t;
  static Type Decode(std::string_view text) {
    const auto n = static_cast<uint16_t>(static_cast<unsigned long long>(ParseSettingNumber(text)) & 0xFFFF);
    return n == 0 ? kZero : n;
  }
};
// The text cut at kMax characters (no cut by default).
template <size_t kMax = std::string::npos>
struct Text : Plain {
  using Type = std::string;
  static Type Decode(std::string_view text) { return std::string(text.substr(0, kMax)); }
};
// Text, with the escapes "\r" and "\n" turned back into CR and LF.
template <size_t kMax>
struct CrLfText : Plain {
  using Type = std::string;
  static Type Decode(std::string_view text) { return UnescapeCRLF(text.substr(0, kMax)); }
};
// One byte from two hexadecimal digits, kNone when there is none.
template <uint8_t kNone>
struct HexByte : Plain {
  using Type = uint8_t;
  static Type Decode(std::string_view text) { return ParseHexByteSetting(text, kNone); }
};
// Names separated by commas or semicolons (empty names left out), from the
// text cut at kMax characters.
std::vector<std::string> SplitNameList(std::string_view text);
template <size_t kMax>
struct NameList : Plain {
  using Type = std::vector<std::string>;
  static Type Decode(std::string_view text) { return SplitNameList(text.substr(0, kMax)); }
};
// A TCP port (ParsePortSetting).
struct Port : Plain {
  using Type = PortSetting;
  static Type Decode(std::string_view text) { return ParsePortSetting(text); }
};

template <class Rule, class Source>
typename Rule::Type Read(const Source& source, const char* key, const char* def) {
  return Rule::Decode(Rule::Fetch(source, key, def));
}

}  // namespace setting_rule

// ---- Generation --------------------------------------------------------------------------
#define SETTING_TYPE(rule) ::setting_rule::rule::Type

// Inside a struct: one member per Start row, initialised by the rule from the default.
#define SETTING_MEMBER(when, name, key, def, rule) SETTING_MEMBER_##when(name, def, rule)
#define SETTING_MEMBER_Start(name, def, rule) SETTING_TYPE(rule) name = ::setting_rule::rule::Decode(def);
#define SETTING_MEMBER_Use(name, def, rule)
#define SETTING_MEMBER_Numbered(name, def, rule)
#define SETTING_MEMBER_Keyed(name, def, rule)

// In a header: one reader per Use or Numbered row. The section tables of
// connections (link_settings.h) take the section name first.
#define SETTING_DECLARE(when, name, key, def, rule) SETTING_DECLARE_##when(name, rule)
#define SETTING_DECLARE_Start(name, rule)
#define SETTING_DECLARE_Use(name, rule) SETTING_TYPE(rule) name();
#define SETTING_DECLARE_Numbered(name, rule) SETTING_TYPE(rule) name(unsigned n);
#define SETTING_DECLARE_Keyed(name, rule) SETTING_TYPE(rule) name(std::string_view k);

#define SETTING_DECLARE_IN(when, name, key, def, rule) SETTING_DECLARE_IN_##when(name, rule)
#define SETTING_DECLARE_IN_Start(name, rule)
#define SETTING_DECLARE_IN_Use(name, rule) SETTING_TYPE(rule) name(const std::string& section);
#define SETTING_DECLARE_IN_Numbered(name, rule) SETTING_TYPE(rule) name(const std::string& section, unsigned n);
#define SETTING_DECLARE_IN_Keyed(name, rule) SETTING_TYPE(rule) name(const std::string& section, std::string_view k);

// In the table's .cpp, where SettingSource names a callable (key, def) ->
// text for the section (constructed from the section for the _IN forms).
#define SETTING_DEFINE(when, name, key, def, rule) SETTING_DEFINE_##when(name, key, def, rule)
#define SETTING_DEFINE_Start(name, key, def, rule)
#define SETTING_DEFINE_Use(name, key, def, rule) \
  SETTING_TYPE(rule) name() { return ::setting_rule::Read<::setting_rule::rule>(SettingSource{}, key, def); }
#define SETTING_DEFINE_Numbered(name, key, def, rule)                                                      \
  SETTING_TYPE(rule) name(unsigned n) {                                                                    \
    return ::setting_rule::Read<::setting_rule::rule>(SettingSource{}, (key + std::to_string(n)).c_str(), \
                                                      def);                                                \
  }

#define SETTING_DEFINE_Keyed(name, key, def, rule)                                                           \
  SETTING_TYPE(rule) name(std::string_view k) {                                                                \
    return ::setting_rule::Read<::setting_rule::rule>(SettingSource{}, (std::string(key) += k).c_str(), def); \
  }

#define SETTING_DEFINE_IN(when, name, key, def, rule) SETTING_DEFINE_IN_##when(name, key, def, rule)
#define SETTING_DEFINE_IN_Start(name, key, def, rule)
#define SETTING_DEFINE_IN_Use(name, key, def, rule)                                         \
  SETTING_TYPE(rule) name(const std::string& section) {                                     \
    return ::setting_rule::Read<::setting_rule::rule>(SettingSource{section}, key, def); \
  }
#define SETTING_DEFINE_IN_Numbered(name, key, def, rule)                                                           \
  SETTING_TYPE(rule) name(const std::string& section, unsigned n) {                                              \
    return ::setting_rule::Read<::setting_rule::rule>(SettingSource{section}, (key + std::to_string(n)).c_str(), \
                                                      def);                                                        \
  }

#define SETTING_DEFINE_IN_Keyed(name, key, def, rule)                                                \
  SETTING_TYPE(rule) name(const std::string& section, std::string_view k) {                            \
    return ::setting_rule::Read<::setting_rule::rule>(SettingSource{section}, (std::string(key) += k).c_str(), \
                                                      def);                                                  \
  }

// In the table's .cpp: reads every Start row into the struct s.
#define SETTING_READ(when, name, key, def, rule) SETTING_READ_##when(name, key, def, rule)
#define SETTING_READ_Start(name, key, def, rule) \
  s.name = ::setting_rule::Read<::setting_rule::rule>(SettingSource{}, key, def);
#define SETTING_READ_Use(name, key, def, rule)
#define SETTING_READ_Numbered(name, key, def, rule)
#define SETTING_READ_Keyed(name, key, def, rule)

// ---- Rows as data ---------------------------------------------------------------------------
// The configuration program shows and writes keys as they stand in the file:
// a row's key text and default, its raw text and its writes through
// Dorvane, so that what it writes is the key the services read.
struct SettingRow {
  const char* key;
  const char* def;
  // The key of a Numbered row's member n ("Modem3"), or of a Keyed row's
  // name; the row's own key when both are empty.
  std::string KeyText(unsigned n = 0, std::string_view name = {}) const;
};
// Inside a namespace: one constant per row, named as the row.
#define SETTING_ROW(when, name, key, def, rule) inline constexpr SettingRow name{key, def};

// Where rows live: an INI file and a section of it.
struct SettingPlace {
  std::string file;
  std::string section;
};
// The key's text as stored (the row's default when the key is missing).
std::string RawSetting(const SettingPlace& place, const SettingRow& row, unsigned n = 0, std::string_view name = {});
// The change that writes value (none: deletes the key), for Dorvane's batch write of place.file.
IniChange SettingChange(const SettingPlace& place, const SettingRow& row, std::optional<std::string> value,
                        unsigned n = 0, std::string_view name = {});
// One key written (or deleted) at once; false when Dorvane refused or failed.
[[nodiscard]] bool WriteSetting(const SettingPlace& place, const SettingRow& row, std::optional<std::string> value,
                                unsigned n = 0, std::string_view name = {});
