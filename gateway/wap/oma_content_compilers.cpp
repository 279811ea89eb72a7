// The OMA content compilers: one code page each, an empty string table and
// WBXML 1.3. Rights carry their content key as OPAQUE octets decoded from
// base64; a ROAP trigger writes an element whose end tag follows at once as
// an empty one; an e-mail notification packs its timestamp and shortens
// its mailbox by a protocol prefix token.
#include "gateway/wap/oma_content_compilers.h"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "gateway/wap/push_content_compilers.h"
#include "gateway/wap/wbxml_scan.h"
#include "codec/base64.h"
#include "shared/text/text_util.h"

namespace {

using wbxml::Compilation;
using wbxml::NamedToken;
using wbxml::Output;
using wbxml::TableDialect;

// Rights objects.

constexpr auto kRightsTags = std::to_array<NamedToken>({
    {"o-ex:rights", 0x05}, {"o-ex:context", 0x06}, {"o-dd:version", 0x07}, {"o-dd:uid", 0x08},
    {"o-ex:agreement", 0x09}, {"o-ex:asset", 0x0A}, {"ds:KeyInfo", 0x0B}, {"ds:KeyValue", 0x0C},
    {"o-ex:permission", 0x0D}, {"o-dd:play", 0x0E}, {"o-dd:display", 0x0F}, {"o-dd:execute", 0x10},
    {"o-dd:print", 0x11}, {"o-ex:constraint", 0x12}, {"o-dd:count", 0x13}, {"o-dd:datetime", 0x14},
    {"o-dd:start", 0x15}, {"o-dd:end", 0x16}, {"o-dd:interval", 0x17},
});
// The element names TableDialect takes as roots of a rights document.
constexpr auto kRightsRoots = std::to_array<std::string_view>({"o-ex:rights"});

// One namespace declaration: the token for its name, and one URI that is written as a single value
// token instead of as a string.
struct NamespaceAttribute {
  std::string_view name;
  uint8_t token;
  std::string_view uri;
  uint8_t uriToken;
};
// A declaration whose value is not the listed URI still gets its name token, and its value is
// encoded as an ordinary attribute value through the compilation's string table and source.
constexpr auto kRightsAttributes = std::to_array<NamespaceAttribute>({
    {"xmlns:o-ex", 0x05, "http://odrl.net/1.1/ODRL-EX", 0x85},
    {"xmlns:o-dd", 0x06, "http://odrl.net/1.1/ODRL-DD", 0x86},
    {"xmlns:ds", 0x07, "http://www.w3.org/2000/09/xmldsig#/", 0x87},
});

// Tags come from kRightsTags. Attribute handles only the three xmlns declarations, and Text turns
// the content of ds:KeyValue into OPAQUE octets.
class RightsDialect : public TableDialect {
 public:
  RightsDialect() : TableDialect(kRightsTags, kRightsRoots) {}

  // Rows are tried in table order at position p of c.text(). The first match sets recognised,
  // writes the name token and then the value, and returns m->next, the position after the
  // attribute. With no match it returns p unchanged and leaves recognised as it was.
  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override {
    for (const NamespaceAttribute& a : kRightsAttributes) {
      const auto m = wbxml::MatchAttribute(c.text(), p, a.name);
      if (!m) continue;
      recognised = true;
      area.Put(a.token);
      // A declaration without a value writes only its name token.
      if (m->hasValue) {
        // The URI comparison ignores case. For example, xmlns:ds with the listed URI gives 0x07
        // 0x87, and xmlns:ds with any other URI gives 0x07 followed by the encoded string.
        if (TextEqualsNoCase(m->value, a.uri)) area.Put(a.uriToken);
        else wbxml::EncodeWBXMLAttributeValue(m->value, c.table(), c.source(), area);
      }
      return m->next;
    }
    return p;
  }

  // The content key travels as its octets; the decoder sizes its own result.
  void Text(Compilation& c, std::string_view run, Output& body) override {
    // The innermost open element is compared without regard to case, and text in any element other
    // than ds:KeyValue goes to the base Dialect handling.
    if (!TextEqualsNoCase(c.innermost(), "ds:KeyValue")) return Dialect::Text(c, run, body);
    // The whole run is decoded as base64. An empty result writes nothing, so the element is left
    // without content.
    const std::string key = DecodeBase64Buffer(run);
    if (!key.empty()) wbxml::PutOpaque(key, body);
  }
};

// ROAP triggers.

constexpr auto kTriggerTags = std::to_array<NamedToken>({
    {"roap:roapTrigger", 0x05}, {"roapTrigger", 0x05},
    {"registrationRequest", 0x06}, {"roAcquisition", 0x07}, {"joinDomain", 0x08}, {"leaveDomain", 0x09},
    {"signature", 0x0A}, {"encKey", 0x0B}, {"riID", 0x0C}, {"riAlias", 0x0D}, {"nonce", 0x0E},
    {"roapURL", 0x0F}, {"domainID", 0x10}, {"domainAlias", 0x11}, {"roap:domainID", 0x12}, {"roID", 0x13},
    {"roAlias", 0x14}, {"contentID", 0x15},
    {"roap:X509SPKIHash", 0x16}, {"X509SPKIHash", 0x16},
    {"keyIdentifier", 0x17}, {"hash", 0x18}, {"ds:SignedInfo", 0x19}, {"ds:SignatureValue", 0x1A},
    {"ds:KeyInfo", 0x1B},
    {"ds:CanonicalisationMethod", 0x1C}, {"ds:CanonicalizationMethod", 0x1C},
    {"ds:SignatureMethod", 0x1D}, {"ds:Reference", 0x1E}, {"ds:RetrievalMethod", 0x1F}, {"ds:Transforms", 0x20},
    {"ds:DigestMethod", 0x21}, {"ds:DigestValue", 0x22}, {"ds:Transform", 0x23},
    {"xenc:EncryptionMethod", 0x24}, {"xenc:CipherData", 0x25}, {"xenc:CipherValue", 0x26},
    {"extendedTrigger", 0x27}, {"trgLeaveDomain", 0x28}, {"deviceID", 0x29},
});
// Both spellings of the root count, and both share tag token 0x05.
constexpr auto kTriggerRoots = std::to_array<std::string_view>({"roap:roapTrigger", "roapTrigger"});

struct TriggerAttribute {
  std::string_view name;
  uint8_t token;
  bool exactCase;  // "id" and "algorithm" as written; other spellings take the next row
};
// Order matters for the exact-case rows. The name Id fails the starts_with check on the id row and
// then matches the Id row, so id gives 0x0F and Id gives 0x10; likewise algorithm gives 0x11 and
// Algorithm gives 0x12.
constexpr auto kTriggerAttributes = std::to_array<TriggerAttribute>({
    {"xsi:type", 0x05, false}, {"xmlns:roap", 0x06, false}, {"xmlns:xsi", 0x07, false},
    {"xmlns:xenc", 0x08, false}, {"xmlns:ds", 0x09, false}, {"xmlns:o-ex", 0x0A, false},
    {"xmlns:o-dd", 0x0B, false}, {"xmlns:oma-dd", 0x0C, false}, {"version", 0x0D, false},
    {"proxy", 0x0E, false}, {"id", 0x0F, true}, {"Id", 0x10, false}, {"algorithm", 0x11, true},
    {"Algorithm", 0x12, false}, {"URI", 0x13, false}, {"type", 0x14, false},
});

// This one table is searched for the value of every recognised attribute, whatever its name. Some
// strings share a token, such as both XMLSchema URIs with 0x8B.
constexpr auto kTriggerValues = std::to_array<NamedToken>({
    {"urn:oma:bac:dldrm:roap-1.0", 0x85},
    {"http://odrl.net/1.1/ODRL-EX", 0x86},
    {"http://odrl.net/1.1/ODRL-DD", 0x87},
    {"http://www.openmobilealliance.com/oma-dd", 0x88},
    {"http://www.w3.org/2000/09/xmldsig#", 0x89},
    {"http://www.w3.org/2001/04/xmlenc#", 0x8A},
    {"http://www.w3.org/2001/XMLSchema", 0x8B},
    {"http://www.w3.org/2001/XMLSchema-instance", 0x8B},
    {"roap:X509SPKIHash", 0x8C},
    {"http://www.w3.org/2000/09/xmldsig#sha1", 0x8D},
    {"http://www.w3.org/2001/10/xml-exc-c14n#", 0x8E},
    {"http://www.w3.org/2000/09/xmldsig#hmac-sha1", 0x8F},
    {"1.0", 0x90}, {"1.1", 0x90}, {"2.0", 0x91}, {"2.1", 0x92},
    {"identificationRequest", 0x93}, {"roUploadRequest", 0x94}, {"meteringReport", 0x95}, {"leaveDomain", 0x96},
});

// Tags come from kTriggerTags, attribute names and values come from their two tables, and empty
// element pairs are joined.
class TriggerDialect : public TableDialect {
 public:
  TriggerDialect() : TableDialect(kTriggerTags, kTriggerRoots) {}

  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override {
    for (const TriggerAttribute& a : kTriggerAttributes) {
      // Exact-case rows need the text at p to begin with the name exactly as written before
      // MatchAttribute is tried at all.
      if (a.exactCase && !c.text().substr(p).starts_with(a.name)) continue;
      const auto m = wbxml::MatchAttribute(c.text(), p, a.name);
      if (!m) continue;
      recognised = true;
      area.Put(a.token);
      if (m->hasValue) {
        // A value listed in kTriggerValues is written as its single token. Any other value is
        // encoded as a string through the table and source.
        if (const auto value = wbxml::FindToken(kTriggerValues, m->value)) area.Put(*value);
        else wbxml::EncodeWBXMLAttributeValue(m->value, c.table(), c.source(), area);
      }
      return m->next;
    }
    return p;
  }
  // Returning true asks the compiler to write an element whose end tag follows its start tag at
  // once as an empty element. No other dialect in this file overrides it.
  bool JoinsEmptyPair() const override { return true; }
};

// E-mail notifications.

constexpr auto kNotificationTags = std::to_array<NamedToken>({{"emn", 0x05}});
// The single emn element is both the only tag and the root.
constexpr auto kNotificationRoots = std::to_array<std::string_view>({"emn"});
// The token for the timestamp attribute, which is followed by OPAQUE date octets.
constexpr uint8_t kTimestamp = 0x05;
// The mailbox token used when no prefix in kMailboxPrefixes matches.
constexpr uint8_t kMailbox = 0x06;
// Tried in this order: the longer of two prefixes first.
constexpr auto kMailboxPrefixes = std::to_array<NamedToken>({
    {"http://www.", 0x0B}, {"http://", 0x0A}, {"https://www.", 0x0D}, {"https://", 0x0C},
    {"mailat:", 0x07}, {"pop://", 0x08}, {"imap://", 0x09},
});

// Only the emn tag and its two attributes, timestamp and mailbox, are known.
class NotificationDialect : public TableDialect {
 public:
  NotificationDialect() : TableDialect(kNotificationTags, kNotificationRoots) {}

  // timestamp is tried first, then mailbox. Anything else returns p unchanged.
  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override {
    if (const auto m = wbxml::MatchAttribute(c.text(), p, "timestamp")) {
      recognised = true;
      // A timestamp without a value, or one whose EncodeWBXMLDateTime result is empty, is still
      // consumed, but it writes nothing, not even its token.
      const std::vector<uint8_t> date = m->hasValue ? EncodeWBXMLDateTime(m->value) : std::vector<uint8_t>();
      if (!date.empty()) {
        area.Put(kTimestamp);
        wbxml::PutOpaque(date, area);
      }
      return m->next;
    }
    if (const auto m = wbxml::MatchAttribute(c.text(), p, "mailbox")) {
      recognised = true;
      // A mailbox without a value is consumed in the same way, with nothing written.
      if (!m->hasValue) return m->next;
      std::string_view rest = m->value;
      uint8_t token = kMailbox;
      for (const NamedToken& prefix : kMailboxPrefixes) {
        if (TextStartsWithNoCase(rest, prefix.name)) {
          token = prefix.token;
          rest.remove_prefix(prefix.name.size());
          break;
        }
      }
      area.Put(token);
      wbxml::EncodeWBXMLAttributeValue(rest, c.table(), c.source(), area);
      return m->next;
    }
    return p;
  }
};

}  // namespace

// The unnamed bool and string_view, named utf8Output and baseURL in the header, are ignored. The
// dialect is a local that lives only for this call, and wbxml::Compile gets the settings for the
// OMADRM document kind.
size_t OMADRMCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  RightsDialect dialect;
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::OMADRM), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}

// Same call shape as OMADRMCompile, with the ROAP trigger dialect and the OMAROAP settings.
size_t OMAROAPCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                      std::string_view, int* inputCodePage) {
  TriggerDialect dialect;
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::OMAROAP), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}

// Same call shape, with the e-mail notification dialect and the OMAEMN settings.
size_t OMAEMNCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  NotificationDialect dialect;
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::OMAEMN), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}
