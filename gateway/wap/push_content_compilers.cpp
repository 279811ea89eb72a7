// The SI, SL and CO compilers: code page 0 of each content type, attribute
// values always as inline strings (the value tokens for the common URL
// endings are never written), URL prefixes as start tokens.
#include "gateway/wap/push_content_compilers.h"

#include <array>
#include <span>

#include "gateway/wap/wbxml_scan.h"
#include "shared/text/text_util.h"

namespace {

using wbxml::Compilation;
using wbxml::NamedToken;
using wbxml::Output;

// Action: token is placed at once and replaced by the value's token.
// Date: token, OPAQUE and the packed date. Plain: token and the value.
// Url: token, or the prefix's token with the prefix cut off, and the rest.
enum class Rule { Action, Date, Plain, Url };

// In the order of kUrlPrefixes.
constexpr std::array<std::string_view, 4> kUrlPrefixes = {"http://www.", "http://", "https://www.", "https://"};

// One attribute of a push dialect. MatchAttribute matches name, and rule picks how WriteAttribute
// writes it. prefixTokens line up with kUrlPrefixes and are read only by Url; values are read only
// by Action.
struct AttributeRule {
  std::string_view name;
  Rule rule;
  uint8_t token;
  std::array<uint8_t, 4> prefixTokens{};
  std::span<const NamedToken> values{};
};

constexpr std::array<NamedToken, 4> kSITags = {{{"si", 0x05}, {"indication", 0x06}, {"info", 0x07}, {"item", 0x08}}};
constexpr std::array<std::string_view, 1> kSIRoots = {"si"};
constexpr std::array<NamedToken, 5> kSIActions = {{
    {"signal-none", 0x05}, {"signal-low", 0x06}, {"signal-medium", 0x07}, {"signal-high", 0x08}, {"delete", 0x09},
}};
// Attribute tries these rules in listed order, and the first matching name wins.
constexpr std::array<AttributeRule, 6> kSIAttributes = {{
    {"action", Rule::Action, 0x07, {}, kSIActions},
    {"created", Rule::Date, 0x0A},
    {"si-expires", Rule::Date, 0x10},
    {"si-id", Rule::Plain, 0x11},
    {"class", Rule::Plain, 0x12},
    {"href", Rule::Url, 0x0B, {0x0D, 0x0C, 0x0F, 0x0E}},
}};

constexpr std::array<NamedToken, 1> kSLTags = {{{"sl", 0x05}}};
constexpr std::array<std::string_view, 1> kSLRoots = {"sl"};
constexpr std::array<NamedToken, 3> kSLActions = {{{"execute-low", 0x05}, {"execute-high", 0x06}, {"cache", 0x07}}};
constexpr std::array<AttributeRule, 2> kSLAttributes = {{
    {"action", Rule::Action, 0x06, {}, kSLActions},
    {"href", Rule::Url, 0x08, {0x0A, 0x09, 0x0C, 0x0B}},
}};

constexpr std::array<NamedToken, 3> kCOTags = {{{"co", 0x05}, {"invalidate-object", 0x06}, {"invalidate-service", 0x07}}};
constexpr std::array<std::string_view, 1> kCORoots = {"co"};
constexpr std::array<AttributeRule, 1> kCOAttributes = {{
    {"uri", Rule::Url, 0x05, {0x07, 0x06, 0x09, 0x08}},
}};

void WriteAttribute(const AttributeRule& r, const wbxml::MatchedAttribute& m, Compilation& c, Output& area) {
  switch (r.rule) {
    case Rule::Action: {
      uint8_t token = r.token;
      // A missing value, or a value not in the table, keeps the rule's own token: SI
      // action="delete" writes 0x09, while action="flash" writes 0x07.
      if (m.hasValue) token = wbxml::FindToken(r.values, m.value).value_or(token);
      area.Put(token);
      return;
    }
    case Rule::Date: {
      // Date, Plain and Url write nothing without a value, although Attribute has already marked
      // them recognised.
      if (!m.hasValue) return;
      const std::vector<uint8_t> date = EncodeWBXMLDateTime(m.value);
      // A value without digits also writes nothing.
      if (date.empty()) return;
      area.Put(r.token);
      wbxml::PutOpaque(date, area);
      return;
    }
    case Rule::Plain:
      if (!m.hasValue) return;
      area.Put(r.token);
      wbxml::EncodeWBXMLAttributeValue(m.value, c.table(), c.source(), area);
      return;
    case Rule::Url: {
      if (!m.hasValue) return;
      std::string_view rest = m.value;
      uint8_t token = r.token;
      for (size_t i = 0; i < kUrlPrefixes.size(); ++i) {
        if (TextStartsWithNoCase(rest, kUrlPrefixes[i])) {
          // The match ignores case. With no prefix, the rule's own token stays and the whole value
          // goes inline.
          token = r.prefixTokens[i];
          rest.remove_prefix(kUrlPrefixes[i].size());
          break;
        }
      }
      area.Put(token);
      wbxml::EncodeWBXMLAttributeValue(rest, c.table(), c.source(), area);
      return;
    }
  }
}

class PushDialect : public wbxml::TableDialect {
 public:
  PushDialect(std::span<const NamedToken> tags, std::span<const std::string_view> roots,
              std::span<const AttributeRule> attributes)
      : TableDialect(tags, roots), attributes_(attributes) {}

  // Returns p unchanged, with recognised untouched, when no rule's name matches at p.
  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override {
    for (const AttributeRule& r : attributes_) {
      const auto m = wbxml::MatchAttribute(c.text(), p, r.name);
      if (!m) continue;
      recognised = true;
      WriteAttribute(r, *m, c, area);
      return m->next;
    }
    return p;
  }

 private:
  std::span<const AttributeRule> attributes_;
};

}  // namespace

// Each call builds its own dialect from the SI tables; the unnamed parameters are not used.
size_t PushSICompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  PushDialect dialect(kSITags, kSIRoots, kSIAttributes);
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::PushSI), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}

size_t PushSLCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  PushDialect dialect(kSLTags, kSLRoots, kSLAttributes);
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::PushSL), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}

size_t PushCOCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  PushDialect dialect(kCOTags, kCORoots, kCOAttributes);
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::PushCO), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}

// Non-digits are dropped wherever they stand, so "1-23" and "123" both give 12 30. A text of zeros
// such as "0000" keeps its first octet, 00.
std::vector<uint8_t> EncodeWBXMLDateTime(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  std::vector<uint8_t> octets;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = digits[i] - '0';
    const int low = i + 1 < digits.size() ? digits[i + 1] - '0' : 0;
    octets.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  while (octets.size() > 1 && octets.back() == 0) octets.pop_back();
  return octets;
}
