// The OMA client provisioning compiler: the token tables of the provisioning
// content format with their code page and conditions, the 1.2 mode, the
// string-table pre-pass over repeated values, and LITERAL names.
#include "gateway/wap/provisioning_compiler.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "gateway/wap/wbxml_scan.h"
#include "shared/settings/tarsk_settings.h"
#include "shared/text/text_util.h"

namespace {

using wbxml::Compilation;
using wbxml::Output;

// Rows and the Usable check compare these page numbers with the compilation's current page.
// kCurrentPage is never passed to SwitchCodePage, because Tokens skips the switch for such rows.
constexpr int kPage0 = 0;
constexpr int kPage1 = 1;
constexpr int kCurrentPage = -1;  // the token is the same on both pages: no switch

// When a row may be used.
enum Condition : uint8_t {
  // These are bits, tested one by one in Usable, so a row may combine them, as APPREF does with
  // kVersion12 | kSwitching. kAlways sets none and so passes every test.
  kAlways = 0,
  kVersion12 = 1,   // the 1.2 tokens are on
  kSwitching = 2,   // code page switching is allowed
  kPage0Only = 4,   // page 0 is current
};

// One table entry. FindRow matches value case-insensitively against the attribute text. token is
// written in place of the plain start token, or after kValue for value rows. page is the code page
// the token belongs to, and condition holds Condition bits.
struct TokenRow {
  std::string_view value;
  uint8_t token;
  int page;
  uint8_t condition;
  uint8_t valueToken = 0;  // type="WLAN": a value token after the type token
};

// type="...": the type start token.
constexpr std::array<TokenRow, 18> kTypeTokens = {{
    {"PXLOGICAL", 0x51, kPage0, kAlways},
    {"PXPHYSICAL", 0x52, kPage0, kAlways},
    {"PORT", 0x53, kCurrentPage, kAlways},
    {"VALIDITY", 0x54, kPage0, kAlways},
    {"NAPDEF", 0x55, kPage0, kAlways},
    {"BOOTSTRAP", 0x56, kPage0, kAlways},
    {"VENDORCONFIG", 0x57, kPage0, kAlways},
    {"CLIENTIDENTITY", 0x58, kCurrentPage, kAlways},
    {"PXAUTHINFO", 0x59, kPage0, kAlways},
    {"NAPAUTHINFO", 0x5A, kPage0, kAlways},
    {"ACCESS", 0x5B, kPage0, kAlways},
    {"BEARERINFO", 0x5C, kPage0, kVersion12},
    {"DNS-ADDRINFO", 0x5D, kPage0, kVersion12},
    {"APPLICATION", 0x55, kPage1, kSwitching},
    {"APPADDR", 0x56, kPage1, kSwitching},
    {"APPAUTH", 0x57, kPage1, kSwitching},
    {"RESOURCE", 0x59, kPage1, kSwitching},
    {"WLAN", 0x50, kPage0, kVersion12, 0xBC},
}};
// The plain type start token. Tokens writes it, with the type inline, when no usable row matches,
// for instance type="BEARERINFO" while the 1.2 tokens are off.
constexpr uint8_t kType = 0x50;

// name="...": the name start token.
constexpr std::array<TokenRow, 98> kNameTokens = {{
    {"NAME", 0x07, kCurrentPage, kAlways},
    {"NAP-ADDRESS", 0x08, kPage0, kAlways},
    {"NAP-ADDRTYPE", 0x09, kPage0, kAlways},
    {"CALLTYPE", 0x0A, kPage0, kAlways},
    {"VALIDUNTIL", 0x0B, kPage0, kAlways},
    {"AUTHTYPE", 0x0C, kPage0, kAlways},
    {"AUTHNAME", 0x0D, kPage0, kAlways},
    {"AUTHSECRET", 0x0E, kPage0, kAlways},
    {"LINGER", 0x0F, kPage0, kAlways},
    {"BEARER", 0x10, kPage0, kAlways},
    {"NAPID", 0x11, kPage0, kAlways},
    {"COUNTRY", 0x12, kPage0, kAlways},
    {"NETWORK", 0x13, kPage0, kAlways},
    {"INTERNET", 0x14, kCurrentPage, kAlways},
    {"PROXY-ID", 0x15, kPage0, kAlways},
    {"PROXY-PROVIDER-ID", 0x16, kPage0, kAlways},
    {"DOMAIN", 0x17, kPage0, kAlways},
    {"PROVURL", 0x18, kPage0, kAlways},
    {"PXAUTH-TYPE", 0x19, kPage0, kAlways},
    {"PXAUTH-ID", 0x1A, kPage0, kAlways},
    {"PXAUTH-PW", 0x1B, kPage0, kAlways},
    {"STARTPAGE", 0x1C, kCurrentPage, kAlways},
    {"BASAUTH-ID", 0x1D, kPage0, kAlways},
    {"BASAUTH-PW", 0x1E, kPage0, kAlways},
    {"PUSHENABLED", 0x1F, kPage0, kAlways},
    {"PXADDR", 0x20, kPage0, kAlways},
    {"PXADDRTYPE", 0x21, kPage0, kAlways},
    {"TO-NAPID", 0x22, kCurrentPage, kAlways},
    {"PORTNBR", 0x23, kCurrentPage, kAlways},
    {"SERVICE", 0x24, kCurrentPage, kAlways},
    {"LINKSPEED", 0x25, kPage0, kAlways},
    {"DNLINKSPEED", 0x26, kPage0, kAlways},
    {"LOCAL-ADDR", 0x27, kPage0, kAlways},
    {"LOCAL-ADDRTYPE", 0x28, kPage0, kAlways},
    {"CONTEXT-ALLOW", 0x29, kPage0, kAlways},
    {"TRUST", 0x2A, kPage0, kAlways},
    {"MASTER", 0x2B, kPage0, kAlways},
    {"SID", 0x2C, kPage0, kAlways},
    {"SOC", 0x2D, kPage0, kAlways},
    {"WSP-VERSION", 0x2E, kPage0, kAlways},
    {"PHYSICAL-PROXY-ID", 0x2F, kPage0, kAlways},
    {"CLIENT-ID", 0x30, kPage0, kAlways},
    {"DELIVERY-ERR-SDU", 0x31, kPage0, kAlways},
    {"DELIVERY-ORDER", 0x32, kPage0, kAlways},
    {"TRAFFIC-CLASS", 0x33, kPage0, kAlways},
    {"MAX-SDU-SIZE", 0x34, kPage0, kAlways},
    {"MAX-BITRATE-UPLINK", 0x35, kPage0, kAlways},
    {"MAX-BITRATE-DNLINK", 0x36, kPage0, kAlways},
    {"RESIDUAL-ERR", 0x37, kPage0, kAlways},
    {"SDU-ERROR-RATIO", 0x38, kPage0, kAlways},
    {"TRAFFIC-HANDL-PRO", 0x39, kPage0, kAlways},
    {"TRANSFER-DELAY", 0x3A, kPage0, kAlways},
    {"GUARANTEED-BITRATE-UPLINK", 0x3B, kPage0, kAlways},
    {"GUARANTEED-BITRATE-DNLINK", 0x3C, kPage0, kAlways},
    {"PXADDR-FQDN", 0x3D, kPage0, kAlways},
    {"PROXY-PW", 0x3E, kPage0, kAlways},
    {"PPGAUTH-TYPE", 0x3F, kPage0, kAlways},
    {"PULLENABLED", 0x47, kPage0, kAlways},
    {"DNS-ADDR", 0x48, kPage0, kAlways},
    {"MAX-NUM-RETRY", 0x49, kPage0, kAlways},
    {"FIRST-RETRY-TIMEOUT", 0x4A, kPage0, kAlways},
    {"REREG-THRESHOLD", 0x4B, kPage0, kAlways},
    {"T-BIT", 0x4C, kPage0, kAlways},
    {"AUTH-ENTITY", 0x4E, kPage0, kAlways},
    {"SPI", 0x4F, kPage0, kAlways},
    {"DIRECTION", 0x60, kPage0, kVersion12},
    {"DNS-ADDRTYPE", 0x61, kPage0, kVersion12},
    {"DNS-PRIORITY", 0x62, kPage0, kVersion12},
    {"SOURCE-STATISTICS-DESCRIPTOR", 0x63, kPage0, kVersion12},
    {"SIGNALLING-INDICATION", 0x64, kPage0, kVersion12},
    {"DEFGW", 0x65, kPage0, kVersion12},
    {"NETWORKMASK", 0x66, kPage0, kVersion12},
    {"USECB", 0x67, kPage0, kVersion12},
    {"CBNBR", 0x68, kPage0, kVersion12},
    {"PPPCOMP", 0x69, kPage0, kVersion12},
    {"USEPTXTLOG", 0x6A, kPage0, kVersion12},
    {"GPRSPDP", 0x6B, kPage0, kVersion12},
    {"MODEMINIT", 0x6C, kPage0, kVersion12},
    {"IPADDRFROMSERVER", 0x6D, kPage0, kVersion12},
    {"IPDNSADDRFROMSERVER", 0x6E, kPage0, kVersion12},
    {"IPV6ADDRFROMSERVER", 0x6F, kPage0, kVersion12},
    {"IFNETWORKS", 0x70, kPage0, kVersion12},
    {"AACCEPT", 0x2E, kPage1, kSwitching},
    {"AAUTHDATA", 0x2F, kPage1, kSwitching},
    {"AAUTHLEVEL", 0x30, kPage1, kSwitching},
    {"AAUTHNAME", 0x31, kPage1, kSwitching},
    {"AAUTHSECRET", 0x32, kPage1, kSwitching},
    {"AAUTHTYPE", 0x33, kPage1, kSwitching},
    {"ADDR", 0x34, kPage1, kSwitching},
    {"ADDRTYPE", 0x35, kPage1, kSwitching},
    {"APPID", 0x36, kPage1, kSwitching},
    {"APROTOCOL", 0x37, kPage1, kSwitching},
    {"PROVIDER-ID", 0x38, kPage1, kSwitching},
    {"TO-PROXY", 0x39, kPage1, kSwitching},
    {"URI", 0x3A, kPage1, kSwitching},
    {"RULE", 0x3B, kPage1, kSwitching},
    {"APPREF", 0x3C, kPage1, kVersion12 | kSwitching},
    {"TO-APPREF", 0x3D, kPage1, kVersion12 | kSwitching},
}};
// The plain name start token, followed by the name as an inline value when the name has no usable
// row.
constexpr uint8_t kName = 0x05;

// value="...": the value token after kValue.
constexpr std::array<TokenRow, 65> kValueTokens = {{
    {"IPV4", 0x85, kPage0, kPage0Only},
    {"IPV6", 0x86, kCurrentPage, kAlways},
    {"E164", 0x87, kCurrentPage, kAlways},
    {"ALPHA", 0x88, kCurrentPage, kAlways},
    {"APN", 0x89, kPage0, kAlways},
    {"SCODE", 0x8A, kPage0, kAlways},
    {"TETRA-ITSI", 0x8B, kPage0, kAlways},
    {"MAN", 0x8C, kPage0, kAlways},
    {"APPSRV", 0x8D, kPage1, kSwitching},
    {"OBEX", 0x8E, kPage1, kSwitching},
    {"PPP", 0x8F, kPage0, kVersion12},
    {"ANALOG-MODEM", 0x90, kPage0, kAlways},
    {"V.120", 0x91, kPage0, kAlways},
    {"V.110", 0x92, kPage0, kAlways},
    {"X.31", 0x93, kPage0, kAlways},
    {"BIT-TRANSPARENT", 0x94, kPage0, kAlways},
    {"DIRECT-ASYNCHRONOUS-DATA-SERVICE", 0x95, kPage0, kAlways},
    {"PAP", 0x9A, kPage0, kAlways},
    {"CHAP", 0x9B, kPage0, kAlways},
    {"HTTP-BASIC", 0x9C, kPage0, kAlways},
    {"HTTP-DIGEST", 0x9D, kPage0, kAlways},
    {"WTLS-SS", 0x9E, kPage0, kAlways},
    {"MD5", 0x9F, kPage0, kAlways},
    {"GSM-USSD", 0xA2, kPage0, kAlways},
    {"GSM-SMS", 0xA3, kPage0, kAlways},
    {"ANSI-136-GUTS", 0xA4, kPage0, kAlways},
    {"IS-95-CDMA-SMS", 0xA5, kPage0, kAlways},
    {"IS95-CDMA-CSD", 0xA6, kPage0, kAlways},
    {"IS95-CDMA-PACKET", 0xA7, kPage0, kAlways},
    {"ANSI-136-CSD", 0xA8, kPage0, kAlways},
    {"ANSI-136-GPRS", 0xA9, kPage0, kAlways},
    {"GSM-CSD", 0xAA, kPage0, kAlways},
    {"GSM-GPRS", 0xAB, kPage0, kAlways},
    {"AMPS-CDPD", 0xAC, kPage0, kAlways},
    {"PDC-CSD", 0xAD, kPage0, kAlways},
    {"PDC-PACKET", 0xAE, kPage0, kAlways},
    {"IDEN-SMS", 0xAF, kPage0, kAlways},
    {"IDEN-CSD", 0xB0, kPage0, kAlways},
    {"IDEN-PACKET", 0xB1, kPage0, kAlways},
    {"FLEX/REFLEX", 0xB2, kPage0, kAlways},
    {"PHS-SMS", 0xB3, kPage0, kAlways},
    {"PHS-CSD", 0xB4, kPage0, kAlways},
    {"TETRA-SDS", 0xB5, kPage0, kAlways},
    {"TETRA-PACKET", 0xB6, kPage0, kAlways},
    {"ANSI-136-GHOST", 0xB7, kPage0, kAlways},
    {"MOBITEX-MPAK", 0xB8, kPage0, kAlways},
    {"CDMA2000-1X-SIMPLE-IP", 0xB9, kPage0, kAlways},
    {"CDMA2000-1X-MOBILE-IP", 0xBA, kPage0, kAlways},
    {"3G-GSM", 0xBB, kPage0, kVersion12},
    {"WLAN", 0xBC, kPage0, kVersion12},
    {"AUTOBAUDING", 0xC5, kPage0, kAlways},
    {"CL-WSP", 0xCA, kPage0, kAlways},
    {"CO-WSP", 0xCB, kPage0, kAlways},
    {"CL-SEC-WSP", 0xCC, kPage0, kAlways},
    {"CO-SEC-WSP", 0xCD, kPage0, kAlways},
    {"CL-SEC-WTA", 0xCE, kPage0, kAlways},
    {"CO-SEC-WTA", 0xCF, kPage0, kAlways},
    {"OTA-HTTP-TO", 0xD0, kPage0, kAlways},
    {"OTA-HTTP-TLS-TO", 0xD1, kPage0, kAlways},
    {"OTA-HTTP-PO", 0xD2, kPage0, kAlways},
    {"OTA-HTTP-TLS-PO", 0xD3, kPage0, kAlways},
    {"AAA", 0xE0, kPage0, kAlways},
    {"HA", 0xE1, kPage0, kAlways},
    {"DOWNLINK", 0xE8, kPage0, kVersion12},
    {"UPLINK", 0xE9, kPage0, kVersion12},
}};
// kValue starts every value attribute: it comes before the row's token when a row applies, and
// before the inline value otherwise.
constexpr uint8_t kValue = 0x06;

// Written before any version value other than the exact text "1.0", and the value follows it
// inline; "1.0" alone is written as kVersion10.
constexpr uint8_t kVersion = 0x45;
constexpr uint8_t kVersion10 = 0x46;  // version="1.0"

// Longer names are cut to this length but still read past whole, so parsing resumes after the full
// name.
constexpr size_t kMaxAttributeName = 250;
// Caps the pre-pass memory of values met once. Each value counts its length plus one, so values of
// 100 characters fill it after 81 of them (81 × 101 = 8181).
constexpr size_t kMaxSeenOnceOctets = 8192;

// A linear, case-insensitive search where the first matching row wins; it gives nullptr when no
// row has the value.
const TokenRow* FindRow(std::span<const TokenRow> rows, std::string_view value) {
  for (const TokenRow& r : rows)
    if (TextEqualsNoCase(r.value, value)) return &r;
  return nullptr;
}

// The attribute name at p, read whole up to "=", a quote, "/", ">" or white
// space, at most kMaxAttributeName characters kept; a stray "=" (no name) and
// its value are skipped. The position after it.
size_t ReadAttributeName(std::string_view text, size_t p, std::string& name) {
  // An empty name on return tells Attribute to pass the attribute over without marking it
  // recognised.
  name.clear();
  // A stray '=' has its value read and discarded, so the scan moves past it instead of stopping on
  // the '='.
  if (p < text.size() && text[p] == '=') {
    std::string ignored;
    return wbxml::ReadAttributeValue(text, p, ignored);
  }
  size_t q = p;
  // The cast makes bytes of 0x80 and above compare above 0x20, so they stay name characters;
  // control characters and the space end the name.
  while (q < text.size() && text[q] != '=' && text[q] != '"' && text[q] != '\'' && text[q] != '/' &&
         text[q] != '>' && static_cast<uint8_t>(text[q]) > 0x20)
    ++q;
  // Example: a 300-character name keeps its first 250 characters, yet q is 300 past p, so the
  // caller continues after the whole name.
  name.assign(text.substr(p, std::min(q - p, kMaxAttributeName)));
  return q;
}

// The pre-pass's search: the nearest "type=", "name=" or "value=" at or
// after p, and which it is.
struct ProvContAttribute {
  size_t position;
  size_t which;  // index into kPrePassAttributes
};
// The index order 0, 1, 2 is the which that Candidate switches on: type, name, value.
constexpr std::array<std::string_view, 3> kPrePassAttributes = {"type=", "name=", "value="};

// Keeps the next hit of each pattern and searches a pattern again only once the caller has moved
// past its cached hit. Over the pre-pass, each pattern's search therefore walks forward through
// the text rather than starting again at every call.
class ProvContSearch {
 public:
  explicit ProvContSearch(std::string_view text) : text_(text) {}
  // Returns the lowest cached hit at or after p, or nothing when none of the three patterns occurs
  // again.
  std::optional<ProvContAttribute> FindFirstProvContAttribute(size_t p) {
    std::optional<ProvContAttribute> first;
    for (size_t i = 0; i < kPrePassAttributes.size(); ++i) {
      // A cached npos is never searched again, since a later start cannot find what an earlier one
      // did not. searched_ is needed because next_ starts at 0, which would otherwise pass for a
      // hit at position 0.
      if (!searched_[i] || (next_[i] != std::string_view::npos && next_[i] < p)) {
        next_[i] = text_.find(kPrePassAttributes[i], p);
        searched_[i] = true;
      }
      if (next_[i] != std::string_view::npos && (!first || next_[i] < first->position)) first = {next_[i], i};
    }
    return first;
  }

 private:
  std::string_view text_;
  std::array<size_t, 3> next_{};
  std::array<bool, 3> searched_{};
};

class ProvisioningDialect : public wbxml::Dialect {
 public:
  // version12 can still be turned on later by a version attribute during the scan; switching and
  // literals stay as given.
  ProvisioningDialect(bool version12, bool switching, bool literals)
      : version12_(version12), switching_(switching), literals_(literals) {}

  // Values that occur twice or more go into the string table, so that the
  // attribute encoder writes them as references.
  void BuildStringTable(Compilation& c) {
    const std::string_view text = c.text();
    ProvContSearch search(text);
    // Holds values met once so far, searched linearly; meeting a value a second time moves it into
    // the table.
    std::vector<std::string> seenOnce;
    size_t seenOctets = 0;
    size_t p = 0;
    // The pre-pass looks only for the literal pattern text, not at elements, so a pattern inside
    // text content or inside a longer attribute name such as "xname=" is counted too.
    while (auto found = search.FindFirstProvContAttribute(p)) {
      size_t q = found->position + kPrePassAttributes[found->which].size();
      while (q < text.size() && static_cast<uint8_t>(text[q]) <= 0x20) ++q;
      // p moves past the pattern before any continue, so a hit without a quoted value is not found
      // again and the loop always advances.
      p = q;
      // Only double-quoted values take part; single-quoted or unquoted values are passed over.
      if (q >= text.size() || text[q] != '"') continue;
      const size_t close = text.find('"', q + 1);
      // An unclosed quote ends the pre-pass, and the values shared so far stay in the table.
      if (close == std::string_view::npos) break;
      p = close + 1;
      const std::string_view value = text.substr(q + 1, close - q - 1);
      if (!Candidate(value, found->which)) continue;
      // The value is already shared, so a third or later occurrence changes nothing.
      if (c.table().Find(value)) continue;
      bool seen = false;
      for (const std::string& s : seenOnce) seen = seen || s == value;
      // Example: with value="MyProfile" on three parms, the first goes into seenOnce, the second
      // is added to the table and the third stops at the Find above. When Add fails, the value
      // stays in seenOnce and each later occurrence tries Add again.
      if (seen) {
        (void)c.table().Add(value);  // a value that does not fit is simply not shared
      } else if (seenOctets + value.size() + 1 <= kMaxSeenOnceOctets) {
        seenOnce.emplace_back(value);
        seenOctets += value.size() + 1;
      }
    }
  }

  wbxml::StartTag Start(Compilation& c, std::string_view name) override {
    wbxml::StartTag tag;
    // Only the root comes with a wanted page of 0; characteristic and parm leave the tag's default
    // page.
    if (IsRoot(name)) {
      tag.kind = wbxml::StartTag::Kind::Token;
      tag.token = 0x05;
      tag.wantedPage = kPage0;
    } else if (TextEqualsNoCase(name, "characteristic")) {
      tag.kind = wbxml::StartTag::Kind::Token;
      tag.token = 0x06;
    } else if (TextEqualsNoCase(name, "parm")) {
      tag.kind = wbxml::StartTag::Kind::Token;
      tag.token = 0x07;
    } else if (literals_ && !name.empty() && name.size() <= wbxml::kMaxOpenElementName) {
      if (auto offset = c.table().FindOrAdd(name)) {
        tag.kind = wbxml::StartTag::Kind::Literal;
        tag.literalOffset = *offset;
      }
    }
    return tag;
  }

  bool KnownEnd(Compilation& c, std::string_view name) override {
    if (IsRoot(name) || TextEqualsNoCase(name, "characteristic") || TextEqualsNoCase(name, "parm")) return true;
    // A LITERAL element put its name in the table when it was opened.
    return literals_ && !name.empty() && name.size() <= wbxml::kMaxOpenElementName && c.table().Find(name);
  }

  bool IsRoot(std::string_view name) const override {
    // Both root spellings are accepted, compared case-insensitively.
    return TextEqualsNoCase(name, "wap-provisioningdoc") || TextEqualsNoCase(name, "wap-provisioning");
  }

  // Reads one attribute at p, writes its tokens into area and returns the position after it.
  // recognised is set only on the paths that write something.
  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override {
    const std::string_view text = c.text();
    std::string name;
    size_t q = ReadAttributeName(text, p, name);
    // For a stray '=' or an empty name, its text is passed over and recognised stays as it was.
    if (name.empty()) return q;
    while (q < text.size() && text[q] == ' ') ++q;
    std::string value;
    if (q < text.size() && text[q] == '=') q = wbxml::ReadAttributeValue(text, q, value);
    if (TextEqualsNoCase(name, "version")) {
      // A version attribute must come before the 1.2 tokens it enables, since Usable reads
      // version12_ as each attribute is met.
      Version(c, value, area);
    } else if (TextEqualsNoCase(name, "type")) {
      Tokens(c, kTypeTokens, kType, false, value, area);
    } else if (TextEqualsNoCase(name, "name")) {
      Tokens(c, kNameTokens, kName, false, value, area);
    } else if (TextEqualsNoCase(name, "value")) {
      Tokens(c, kValueTokens, kValue, true, value, area);
    } else {
      // Without literals, an unknown attribute is dropped and not marked recognised.
      if (!literals_) return q;
      const auto offset = c.table().FindOrAdd(name);
      if (!offset) return q;  // no room for the name: dropped like an unknown attribute
      // LITERAL and the name's table offset are written on page 0, followed by the value encoded
      // like any other inline value.
      wbxml::SwitchCodePage(c.page(), area, kPage0);
      area.Put(wbxml::kLiteral);
      area.PutUintvar(*offset);
      wbxml::EncodeWBXMLAttributeValue(value, c.table(), c.source(), area);
    }
    recognised = true;
    return q;
  }

 private:
  // Whether a pre-pass value may be shared: plain text of three characters
  // or more that no token of its attribute stands for.
  static bool Candidate(std::string_view value, size_t which) {
    if (value.size() < 3) return false;
    for (char ch : value)
      if (ch == '$' || ch == '&' || static_cast<uint8_t>(ch) >= 0x80) return false;
    // which comes from kPrePassAttributes. A value that its own attribute would write as a token
    // gains nothing from the table: name="PROXY-ID" is left out, while name="MyProxy" is a
    // candidate.
    switch (which) {
      case 0: {
        const TokenRow* r = FindRow(kTypeTokens, value);
        return r == nullptr || r->valueToken != 0;  // "WLAN" is no type token of its own
      }
      case 1: return FindRow(kNameTokens, value) == nullptr;
      default: return FindRow(kValueTokens, value) == nullptr;
    }
  }

  void Version(Compilation& c, std::string_view value, Output& area) {
    wbxml::SwitchCodePage(c.page(), area, kPage0);
    // Any version whose first three characters run from "1.2" to "1.9", such as "1.2" or "1.5.1",
    // turns the 1.2 tokens on for the rest of the document. Nothing turns them off again.
    if (value.size() >= 3 && value[0] == '1' && value[1] == '.' && value[2] >= '2' && value[2] <= '9')
      version12_ = true;
    // Only the exact text "1.0" has its own token; texts such as "1.00" or "1" go inline after
    // kVersion.
    if (value == "1.0") {
      area.Put(kVersion10);
      return;
    }
    area.Put(kVersion);
    wbxml::EncodeWBXMLAttributeValue(value, c.table(), c.source(), area);
  }

  // page is the current page when the attribute is met, before any switch. Example: value="IPV4"
  // while page 1 is current fails kPage0Only, so it falls back to kValue with "IPV4" inline on
  // page 0.
  bool Usable(const TokenRow& r, int page) const {
    if ((r.condition & kVersion12) && !version12_) return false;
    if ((r.condition & kSwitching) && !switching_) return false;
    if ((r.condition & kPage0Only) && page != kPage0) return false;
    return true;
  }

  // A start token chosen by the value (isValue: kValue, then the value's
  // token), else the plain start token on page 0 and the value inline.
  void Tokens(Compilation& c, std::span<const TokenRow> rows, uint8_t plain, bool isValue, std::string_view value,
              Output& area) {
    // Examples: with switching on, type="APPLICATION" switches to page 1 and writes the row token
    // alone. name="NAME" writes its token on whichever page is current. value="APN" switches to
    // page 0, then writes kValue and the row token.
    const TokenRow* r = FindRow(rows, value);
    if (r != nullptr && Usable(*r, c.page())) {
      if (r->page != kCurrentPage) wbxml::SwitchCodePage(c.page(), area, r->page);
      // For type and name rows, the row token replaces the plain start token; only value rows keep
      // kValue in front.
      if (isValue) area.Put(plain);
      area.Put(r->token);
      if (r->valueToken != 0) area.Put(r->valueToken);
      return;
    }
    // This is the fallback when no row is usable. The plain tokens are written on page 0, so the
    // page is switched there first.
    wbxml::SwitchCodePage(c.page(), area, kPage0);
    area.Put(plain);
    wbxml::EncodeWBXMLAttributeValue(value, c.table(), c.source(), area);
  }

  // These are set from the settings at construction; version12_ can also be set by a version
  // attribute met during the scan.
  bool version12_;
  bool switching_;
  bool literals_;
};

}  // namespace

// Returns 0 when Prepare fails and the result of Finish otherwise. The two unnamed parameters are
// accepted but not used.
size_t OTAOMACompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                     std::string_view, int* inputCodePage) {
  // A new dialect is made for each call, so one document's version attribute does not carry its
  // 1.2 mode into the next.
  ProvisioningDialect dialect(tarsk::UseOMAProvCont12(), !tarsk::DisableOMACodePageSwitch(),
                              !TarskStartSettings().omaProvisioningContentDisableLiterals);
  wbxml::Compilation c(WBXMLCompilerFor(WBXMLDocument::OTAOMA), xml, out, length, inputIsUTF8, inputCodePage);
  if (!c.Prepare()) return 0;
  // The pre-pass runs after Prepare and before Scan, so the shared values are already in the table
  // when attribute values are encoded against it.
  if (tarsk::OTAUseWBXMLStringTable()) dialect.BuildStringTable(c);
  c.Scan(dialect);
  return c.Finish();
}
