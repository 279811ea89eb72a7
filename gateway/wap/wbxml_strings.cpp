// The string encoder of the WBXML compilers. The text is a copy the encoder
// may rewrite ("&#36;" and entities in values become their characters); every
// read is bounded by the copy's size, so a sequence or reference cut by the
// end of the text is never read past it.
#include "gateway/wap/wbxml_strings.h"

#include <array>
#include <optional>
#include <string>

#include "codec/hex.h"
#include "codec/ucs2.h"
#include "shared/encoding/code_pages.h"
#include "shared/text/text_util.h"

namespace wbxml {
namespace {

struct NamedEntity {
  std::string_view name;
  uint8_t code;
  std::string_view utf8;  // the character in an attribute value
};
constexpr std::array<NamedEntity, 6> kEntities = {{
    {"&amp;", 0x26, "&"}, {"&quot;", 0x22, "\""}, {"&lt;", 0x3C, "<"},
    {"&gt;", 0x3E, ">"}, {"&apos;", 0x27, "'"}, {"&nbsp;", 0xA0, "\xC2\xA0"},
}};

// Variable modifiers, tried as prefixes in this order; the value is added to
// EXT_I_0 / EXT_T_0.
enum Escaping : uint8_t { kEscaped = 0, kUnescaped = 1, kNoEscaping = 2 };
struct Modifier {
  std::string_view text;
  Escaping escaping;
};
constexpr std::array<Modifier, 7> kModifiers = {{
    {"noesc", kNoEscaping}, {"n", kNoEscaping}, {"escape", kEscaped}, {"esc", kEscaped},
    {"e", kEscaped}, {"unesc", kUnescaped}, {"u", kUnescaped},
}};

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameCharacter(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool StartsAtNoCase(std::string_view s, size_t at, std::string_view prefix) {
  return at <= s.size() && TextStartsWithNoCase(s.substr(at), prefix);
}

struct NumericReference {
  uint16_t value;
  size_t length;
};
// "&#x" and hexadecimal digits or "&#" and decimal digits, then an optional
// ";", at s[at]; the value is kept in 16 bits.
std::optional<NumericReference> ReadNumericReference(std::string_view s, size_t at) {
  if (!StartsAtNoCase(s, at, "&#")) return std::nullopt;
  size_t j = at + 2;
  uint32_t value = 0;
  if (j + 1 < s.size() && (s[j] == 'x' || s[j] == 'X') && IsHexDigit(s[j + 1])) {
    for (++j; j < s.size() && IsHexDigit(s[j]); ++j) value = ((value << 4) | HexDigitValue(s[j])) & 0xFFFF;
  } else if (j < s.size() && IsDecimalDigit(s[j])) {
    for (; j < s.size() && IsDecimalDigit(s[j]); ++j) value = (value * 10 + (s[j] - '0')) & 0xFFFF;
  } else {
    return std::nullopt;
  }
  if (j < s.size() && s[j] == ';') ++j;
  return NumericReference{static_cast<uint16_t>(value), j - at};
}

void PutUTF8(char32_t value, Output& out) {
  std::string form;
  AppendUTF8(value, form);
  out.Put(form);
}

size_t UTF8SequenceLength(uint8_t lead) {
  if (lead >= 0xFC) return 6;
  if (lead >= 0xF8) return 5;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool IsLeadByte(unsigned codePage, uint8_t octet) {
  switch (codePage) {
    case 932: return (octet >= 0x81 && octet <= 0x9F) || (octet >= 0xE0 && octet <= 0xFC);
    case 936: case 949: case 950: return octet >= 0x81 && octet <= 0xFE;
    default: return false;
  }
}

class StringEncoder {
 public:
  StringEncoder(std::string_view text, const StringTable& table, TextSource source, Output& out, bool attribute)
      : s_(text), table_(table), source_(source), out_(out), attribute_(attribute) {
    // No document code page: the system's, which is Windows-1252 here.
    if (source_.codePage == 0) source_.codePage = kCodePageWindows1252;
  }

  void Run() {
    size_t i = 0;
    while (i < s_.size()) {
      if (StartsAtNoCase(s_, i, "&#36;")) s_.replace(i, 5, "$");
      else if (StartsAtNoCase(s_, i, "&#x24;")) s_.replace(i, 6, "$");
      size_t literalEnd = i;  // an entity's character in a value, written as it stands
      if (s_[i] == '&') {
        if (const NamedEntity* e = EntityAt(i)) {
          if (!attribute_) {
            CloseInline();
            out_.Put(kEntity);
            out_.PutUintvar(e->code);
            i += e->name.size();
            continue;
          }
          s_.replace(i, e->name.size(), e->utf8);
          literalEnd = i + e->utf8.size();
        }
      }
      if (literalEnd == i && s_[i] == '$') {
        if (i + 1 < s_.size() && s_[i + 1] == '$') {
          s_.erase(i, 1);
        } else {
          i = Variable(i);
          continue;
        }
      }
      if (TableReference(i)) return;
      if (!open_) {
        out_.Put(kStrI);
        open_ = true;
      }
      if (literalEnd > i) {
        out_.Put(std::string_view(s_).substr(i, literalEnd - i));
        i = literalEnd;
      } else {
        i = Character(i);
      }
    }
    CloseInline();
  }

 private:
  const NamedEntity* EntityAt(size_t i) const {
    for (const NamedEntity& e : kEntities)
      if (StartsAtNoCase(s_, i, e.name)) return &e;
    return nullptr;
  }

  void CloseInline() {
    if (open_) out_.Put(uint8_t{0});
    open_ = false;
  }

  // A variable reference at the "$" at i; the position after it.
  size_t Variable(size_t i) {
    size_t j = i + 1;
    const bool parenthesis = j < s_.size() && s_[j] == '(';
    if (parenthesis) ++j;
    std::string name;
    while (j < s_.size()) {
      if (IsNameCharacter(s_[j])) {
        name += s_[j++];
      } else if (auto ref = ReadNumericReference(s_, j)) {
        if ((ref->value & 0xFF) != 0) name += static_cast<char>(ref->value & 0xFF);
        j += ref->length;
      } else {
        break;
      }
    }
    Escaping escaping = kNoEscaping;
    if (j < s_.size() && s_[j] == ':') {
      ++j;
      for (const Modifier& m : kModifiers) {
        if (StartsAtNoCase(s_, j, m.text)) {
          escaping = m.escaping;
          j += m.text.size();
          break;
        }
      }
    }
    if (parenthesis && j < s_.size() && s_[j] == ')') ++j;
    if (name.empty()) return j;
    CloseInline();
    if (auto offset = table_.Find(name, true)) {
      out_.Put(static_cast<uint8_t>(kExtT0 + escaping));
      out_.PutUintvar(*offset);
    } else {
      out_.Put(static_cast<uint8_t>(kExtI0 + escaping));
      out_.Put(name);
      out_.Put(uint8_t{0});
    }
    return j;
  }

  // The whole rest of the text as a string-table entry.
  bool TableReference(size_t i) {
    if (table_.empty()) return false;
    const std::string_view rest = std::string_view(s_).substr(i);
    if (attribute_ && TextEqualsNoCase(rest, "MAXPTIME")) return false;
    const auto offset = table_.Find(rest);
    if (!offset) return false;
    CloseInline();
    out_.Put(kStrT);
    out_.PutUintvar(*offset);
    return true;
  }

  // One character of an open inline string at i; the position after it.
  size_t Character(size_t i) {
    const auto octet = static_cast<uint8_t>(s_[i]);
    if (source_.utf8 && octet >= 0x80) {
      const size_t n = std::min(UTF8SequenceLength(octet), s_.size() - i);
      out_.Put(std::string_view(s_).substr(i, n));
      return i + n;
    }
    if (octet == '&') {
      if (auto ref = ReadNumericReference(s_, i)) {
        PutUTF8(ref->value == 0 ? U'-' : char32_t{ref->value}, out_);
        return i + ref->length;
      }
    }
    if (octet < 0x80) {
      out_.Put(octet);
      return i + 1;
    }
    // A run of 8-bit octets (with the trail octet after each lead byte of a
    // double-byte code page) is converted at once: no string-table entry can
    // begin inside it, since entries are matched as the whole rest.
    size_t end = i;
    while (end < s_.size() && static_cast<uint8_t>(s_[end]) >= 0x80)
      end += IsLeadByte(source_.codePage, static_cast<uint8_t>(s_[end])) && end + 1 < s_.size() ? 2 : 1;
    const std::string_view run = std::string_view(s_).substr(i, end - i);
    const std::string converted = ConvertToUTF8(run, source_.codePage);
    if (converted != run) {
      out_.Put(converted);
    } else {  // no such code page: each octet as its own character
      for (char c : run) PutUTF8(static_cast<uint8_t>(c), out_);
    }
    return end;
  }

  std::string s_;
  const StringTable& table_;
  TextSource source_;
  Output& out_;
  bool attribute_;
  bool open_ = false;
};

}  // namespace

void EncodeWBXMLText(std::string_view text, const StringTable& table, TextSource source, Output& out) {
  StringEncoder(text, table, source, out, false).Run();
}

void EncodeWBXMLAttributeValue(std::string_view text, const StringTable& table, TextSource source, Output& out) {
  StringEncoder(text, table, source, out, true).Run();
}

}  // namespace wbxml
