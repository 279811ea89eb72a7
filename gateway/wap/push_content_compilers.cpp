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
using wbxml::Output;

struct TagToken {
  std::string_view name;
  uint8_t token;
};

struct ValueToken {
  std::string_view value;
  uint8_t token;
};

// Action: token is placed at once and replaced by the value's token.
// Date: token, OPAQUE and the packed date. Plain: token and the value.
// Url: token, or the prefix's token with the prefix cut off, and the rest.
enum class Rule { Action, Date, Plain, Url };

// In the order of kUrlPrefixes.
constexpr std::array<std::string_view, 4> kUrlPrefixes = {"http://www.", "http://", "https://www.", "https://"};

struct AttributeRule {
  std::string_view name;
  Rule rule;
  uint8_t token;
  std::array<uint8_t, 4> prefixTokens{};
  std::span<const ValueToken> values{};
};

constexpr std::array<TagToken, 4> kSITags = {{{"si", 0x05}, {"indication", 0x06}, {"info", 0x07}, {"item", 0x08}}};
constexpr std::array<ValueToken, 5> kSIActions = {{
    {"signal-none", 0x05}, {"signal-low", 0x06}, {"signal-medium", 0x07}, {"signal-high", 0x08}, {"delete", 0x09},
}};
constexpr std::array<AttributeRule, 6> kSIAttributes = {{
    {"action", Rule::Action, 0x07, {}, kSIActions},
    {"created", Rule::Date, 0x0A},
    {"si-expires", Rule::Date, 0x10},
    {"si-id", Rule::Plain, 0x11},
    {"class", Rule::Plain, 0x12},
    {"href", Rule::Url, 0x0B, {0x0D, 0x0C, 0x0F, 0x0E}},
}};

constexpr std::array<TagToken, 1> kSLTags = {{{"sl", 0x05}}};
constexpr std::array<ValueToken, 3> kSLActions = {{{"execute-low", 0x05}, {"execute-high", 0x06}, {"cache", 0x07}}};
constexpr std::array<AttributeRule, 2> kSLAttributes = {{
    {"action", Rule::Action, 0x06, {}, kSLActions},
    {"href", Rule::Url, 0x08, {0x0A, 0x09, 0x0C, 0x0B}},
}};

constexpr std::array<TagToken, 3> kCOTags = {{{"co", 0x05}, {"invalidate-object", 0x06}, {"invalidate-service", 0x07}}};
constexpr std::array<AttributeRule, 1> kCOAttributes = {{
    {"uri", Rule::Url, 0x05, {0x07, 0x06, 0x09, 0x08}},
}};

void WriteAttribute(const AttributeRule& r, const wbxml::MatchedAttribute& m, Compilation& c, Output& area) {
  switch (r.rule) {
    case Rule::Action: {
      uint8_t token = r.token;
      if (m.hasValue)
        for (const ValueToken& v : r.values)
          if (TextEqualsNoCase(m.value, v.value)) token = v.token;
      area.Put(token);
      return;
    }
    case Rule::Date: {
      if (!m.hasValue) return;
      const std::vector<uint8_t> date = EncodeWBXMLDateTime(m.value);
      if (date.empty()) return;
      area.Put(r.token);
      area.Put(wbxml::kOpaque);
      area.PutUintvar(static_cast<uint32_t>(date.size()));
      area.Put(std::span<const uint8_t>(date));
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

class PushDialect : public wbxml::Dialect {
 public:
  PushDialect(std::span<const TagToken> tags, std::span<const AttributeRule> attributes)
      : tags_(tags), attributes_(attributes) {}

  wbxml::StartTag Start(Compilation&, std::string_view name) override {
    wbxml::StartTag tag;
    if (const TagToken* t = Find(name)) {
      tag.kind = wbxml::StartTag::Kind::Token;
      tag.token = t->token;
    }
    return tag;
  }
  bool KnownEnd(Compilation&, std::string_view name) override { return Find(name) != nullptr; }
  bool IsRoot(std::string_view name) const override { return TextEqualsNoCase(name, tags_.front().name); }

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
  const TagToken* Find(std::string_view name) const {
    for (const TagToken& t : tags_)
      if (TextEqualsNoCase(name, t.name)) return &t;
    return nullptr;
  }
  std::span<const TagToken> tags_;
  std::span<const AttributeRule> attributes_;
};

size_t CompilePush(WBXMLDocument document, std::span<const TagToken> tags, std::span<const AttributeRule> attributes,
                   std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                   int* inputCodePage) {
  PushDialect dialect(tags, attributes);
  return wbxml::Compile(WBXMLCompilerFor(document), dialect, xml, out, length, inputIsUTF8, inputCodePage);
}

}  // namespace

size_t PushSICompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  return CompilePush(WBXMLDocument::PushSI, kSITags, kSIAttributes, xml, out, length, inputIsUTF8, inputCodePage);
}

size_t PushSLCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  return CompilePush(WBXMLDocument::PushSL, kSLTags, kSLAttributes, xml, out, length, inputIsUTF8, inputCodePage);
}

size_t PushCOCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  return CompilePush(WBXMLDocument::PushCO, kCOTags, kCOAttributes, xml, out, length, inputIsUTF8, inputCodePage);
}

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
