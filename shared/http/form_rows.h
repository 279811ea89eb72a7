// Parameter rows: a page or kind reads its request's parameters through a
// table of rows, one per parameter, as the settings are read through theirs:
//   X(member, "Name", maxChars, Rule)
// maxChars cuts the value (kWholeValue: no cut); Rule turns it into the
// member's type. FORM_ROWS(Struct, TABLE) makes a struct with one member per
// row and Struct::Read(form), which reads them all from the request's form
// (http_form.h). A parameter is named once, in its row.
//
// Rules reading the request line, then the body ("anywhere"): Text, Given,
// Present, YesNo, NonEmpty, HexByte, Decimal, Port, Every, Prefixed. Rules reading the
// body alone, whose values end at a blank too (the administration forms):
// FormText, FormList, FormYesNo, FormDecimal, Action; and FormExact, the
// body's value with nothing trimmed (a typed text, blanks at its end kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/hex.h"
#include "shared/http/http_form.h"
#include "shared/text/text_util.h"

// The value, and whether the name was there at all (an empty value too).
struct GivenValue {
  std::string value;
  bool present = false;
  bool given() const { return !value.empty(); }  // there with a value
};

namespace form_rule {

// The value; "" when absent.
template <size_t kMax>
struct Text {
  using Type = std::string;
  static Type Read(const HttpForm& form, std::string_view name) { return form.Value(name, kMax); }
};
template <size_t kMax>
struct Given {
  using Type = GivenValue;
  static Type Read(const HttpForm& form, std::string_view name) {
    std::optional<std::string> value = form.Given(name, kMax);
    return value ? GivenValue{std::move(*value), true} : GivenValue{};
  }
};
// IsYes of the value.
template <size_t kMax>
struct YesNo {
  using Type = bool;
  static Type Read(const HttpForm& form, std::string_view name) { return IsYes(form.Value(name, kMax)) != 0; }
};
// The name is there at all (an empty value too).
template <size_t kMax>
struct Present {
  using Type = bool;
  static Type Read(const HttpForm& form, std::string_view name) { return form.Has(name); }
};
// The name is given with a value.
template <size_t kMax>
struct NonEmpty {
  using Type = bool;
  static Type Read(const HttpForm& form, std::string_view name) { return !form.Value(name, kMax).empty(); }
};
// One octet as one or two hexadecimal digits (0 for none); nothing when the
// value is more or other than that, so that it is refused, never wrapped.
template <size_t kMax>
struct HexByte {
  using Type = std::optional<uint8_t>;
  static Type Read(const HttpForm& form, std::string_view name) {
    const std::string value = form.Value(name, kMax);
    if (value.size() > 2 || !IsHexText(value)) return std::nullopt;
    return static_cast<uint8_t>(HexToInt(value.c_str()));
  }
};
// Leading decimal digits with a sign (strtoll); 0 for none.
template <size_t kMax>
struct Decimal {
  using Type = int64_t;
  static Type Read(const HttpForm& form, std::string_view name) {
    return std::strtoll(form.Value(name, kMax).c_str(), nullptr, 10);
  }
};
// A decimal port, 0 to 65535 (0 for none); nothing for any other value, so
// that it is refused, never wrapped into 16 bits.
template <size_t kMax>
struct Port {
  using Type = std::optional<uint16_t>;
  static Type Read(const HttpForm& form, std::string_view name) {
    const std::string value = form.Value(name, kMax);
    if (value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long port = std::strtoul(value.c_str(), nullptr, 10);
    if (port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
  }
};
// Every value of the name, in order, empty ones too.
template <size_t kMax>
struct Every {
  using Type = std::vector<std::string>;
  static Type Read(const HttpForm& form, std::string_view name) { return form.Values(name, kMax); }
};
// Each parameter whose name begins with the row's name: its whole name and its value.
template <size_t kMax>
struct Prefixed {
  using Type = std::vector<std::pair<std::string, std::string>>;
  static Type Read(const HttpForm& form, std::string_view prefix) {
    Type out;
    for (std::string& name : form.NamesWithPrefix(prefix, kMax)) {
      std::string value = form.Value(name, kMax);
      out.emplace_back(std::move(name), std::move(value));
    }
    return out;
  }
};

// ---- The body alone ----------------------------------------------------------------------
template <size_t kMax>
struct FormText {
  using Type = std::string;
  static Type Read(const HttpForm& form, std::string_view name) { return form.BodyValue(name, kMax); }
};
// The values in order, up to the first empty one.
template <size_t kMax>
struct FormList {
  using Type = std::vector<std::string>;
  static Type Read(const HttpForm& form, std::string_view name) { return form.BodyValues(name, kMax); }
};
template <size_t kMax>
struct FormYesNo {
  using Type = bool;
  static Type Read(const HttpForm& form, std::string_view name) { return IsYes(form.BodyValue(name, kMax)) != 0; }
};
template <size_t kMax>
struct FormDecimal {
  using Type = int64_t;
  static Type Read(const HttpForm& form, std::string_view name) {
    return std::strtoll(form.BodyValue(name, kMax).c_str(), nullptr, 10);
  }
};
template <size_t kMax>
struct FormExact {
  using Type = std::string;
  static Type Read(const HttpForm& form, std::string_view name) { return form.ExactBodyValue(name, kMax); }
};
// A button: its field, or its image button's "<name>.x", has a value.
template <size_t kMax>
struct Action {
  using Type = bool;
  static Type Read(const HttpForm& form, std::string_view name) {
    return !form.BodyValue(name, kMax).empty() || !form.BodyValue(std::string(name) + ".x", kMax).empty();
  }
};

}  // namespace form_rule

#define FORM_ROW_MEMBER(member, name, max, rule) typename ::form_rule::rule<max>::Type member{};
#define FORM_ROW_READ(member, name, max, rule) rows.member = ::form_rule::rule<max>::Read(form, name);

// A struct of the table's members and its reader.
#define FORM_ROWS(Struct, TABLE)                         \
  struct Struct {                                        \
    TABLE(FORM_ROW_MEMBER)                               \
    static Struct Read(const HttpForm& form) {           \
      Struct rows;                                       \
      TABLE(FORM_ROW_READ)                               \
      return rows;                                       \
    }                                                    \
  }
