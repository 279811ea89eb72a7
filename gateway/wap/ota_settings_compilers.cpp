// The over-the-air settings compilers: one code page each and an empty
// string table. Browser settings turn TYPE, NAME and VALUE into their
// tokens; synchronisation and wireless village settings write tags only;
// push-to-talk settings write every attribute value as a string.
#include "gateway/wap/ota_settings_compilers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "gateway/wap/wbxml_scan.h"
#include "shared/text/text_util.h"

namespace {

using wbxml::Compilation;
using wbxml::NamedToken;
using wbxml::Output;
using wbxml::TableDialect;

// The three browser settings elements.
constexpr auto kOTATags =
    std::to_array<NamedToken>({{"CHARACTERISTIC-LIST", 0x05}, {"CHARACTERISTIC", 0x06}, {"PARM", 0x07}});
constexpr auto kOTARoots = std::to_array<std::string_view>({"CHARACTERISTIC-LIST"});

// The TYPE token used when the value is missing or unlisted. In that case the value text itself is
// not written.
constexpr uint8_t kOTAType = 0x06;
constexpr auto kOTATypes = std::to_array<NamedToken>({
    {"ADDRESS", 0x06}, {"URL", 0x07}, {"NAME", 0x08}, {"MMSURL", 0x7C}, {"ID", 0x7D}, {"BOOKMARK", 0x7F},
});

// The NAME token that precedes a string when the name is not in kOTANames.
constexpr uint8_t kOTAName = 0x10;
constexpr auto kOTANames = std::to_array<NamedToken>({
    {"BEARER", 0x12}, {"PROXY", 0x13}, {"PORT", 0x14}, {"NAME", 0x15}, {"PROXY_TYPE", 0x16}, {"URL", 0x17},
    {"PROXY_AUTHNAME", 0x18}, {"PROXY_AUTHSECRET", 0x19}, {"SMS_SMSC_ADDRESS", 0x1A}, {"USSD_SERVICE_CODE", 0x1B},
    {"GPRS_ACCESSPOINTNAME", 0x1C}, {"PPP_LOGINTYPE", 0x1D}, {"PROXY_LOGINTYPE", 0x1E}, {"CSD_DIALSTRING", 0x21},
    {"PPP_AUTHTYPE", 0x22}, {"PPP_AUTHNAME", 0x23}, {"PPP_AUTHSECRET", 0x24},
    // The circuit-switched login shares the PPP tokens.
    {"CSD_AUTHTYPE", 0x22}, {"CSD_AUTHNAME", 0x23}, {"CSD_AUTHSECRET", 0x24},
    {"CSD_CALLTYPE", 0x28}, {"CSD_CALLSPEED", 0x29}, {"ISP_NAME", 0x7E},
});

// The NAME tokens whose VALUE may be a token: BEARER, PORT, PROXY_TYPE, the
// login types, the authentication type and the call type and speed.
constexpr auto kNamesWithValueTokens = std::to_array<uint8_t>({0x12, 0x14, 0x16, 0x1D, 0x1E, 0x22, 0x28, 0x29});

// The VALUE token that precedes a string when the value cannot be written as a single token.
constexpr uint8_t kOTAValue = 0x11;
constexpr auto kOTAValues = std::to_array<NamedToken>({
    {"GSM/CSD", 0x45}, {"GSM/SMS", 0x46}, {"GSM/USSD", 0x47}, {"IS-136/CSD", 0x48}, {"GPRS", 0x49},
    {"9200", 0x60}, {"9201", 0x61}, {"9202", 0x62}, {"9203", 0x63}, {"AUTOMATIC", 0x64}, {"MANUAL", 0x65},
    {"AUTO", 0x6A}, {"9600", 0x6B}, {"14400", 0x6C}, {"19200", 0x6D}, {"28800", 0x6E}, {"38400", 0x6F},
    {"PAP", 0x70}, {"CHAP", 0x71}, {"ANALOGUE", 0x72}, {"ISDN", 0x73}, {"43200", 0x74}, {"57600", 0x75},
    {"MSISDN_NO", 0x76}, {"IPV4", 0x77}, {"MS_CHAP", 0x78},
});

// Synchronisation settings are compiled from tags alone by a plain TableDialect.
constexpr auto kSyncSettingsTags = std::to_array<NamedToken>({
    {"Addr", 0x05}, {"AddrType", 0x06}, {"Auth", 0x07}, {"AuthLevel", 0x08}, {"AuthScheme", 0x09},
    {"Bearer", 0x0A}, {"ConRef", 0x0B}, {"ConType", 0x0C}, {"Cred", 0x0D}, {"CTType", 0x0E},
    {"CTVer", 0x0F}, {"HostAddr", 0x10}, {"Name", 0x11}, {"Port", 0x12}, {"RefID", 0x13},
    {"RemoteDB", 0x14}, {"SyncSettings", 0x15}, {"URI", 0x16}, {"Username", 0x17}, {"Version", 0x18},
});
constexpr auto kSyncSettingsRoots = std::to_array<std::string_view>({"SyncSettings"});

// Wireless village settings are also compiled from tags alone.
constexpr auto kWVSettingsTags = std::to_array<NamedToken>({
    {"WVCommon", 0x05}, {"WVHTTP", 0x06}, {"WVOTAVersion", 0x07}, {"WVPassword", 0x08},
    {"WVPreferredProtocol", 0x09}, {"WVProxy", 0x0A}, {"WVProxyAddress", 0x0B}, {"WVProxyPassword", 0x0C},
    {"WVProxyPort", 0x0D}, {"WVProxyUser", 0x0E}, {"WVRefName", 0x0F}, {"WVSAPFourWaySupported", 0x10},
    {"WVSAPMobileNumber", 0x11}, {"WVSAPURI", 0x12}, {"WVSettings", 0x13}, {"WVSettingsName", 0x14},
    {"WVSMS", 0x15}, {"WVSMSCMobileNumber", 0x16}, {"WVSupportedVersion", 0x17}, {"WVUserID", 0x18},
});
constexpr auto kWVSettingsRoots = std::to_array<std::string_view>({"WVSettings"});

// The outermost characteristic ends the scan when it closes, an inner one
// does not: no root name.
constexpr auto kPoCTags = std::to_array<NamedToken>({{"characteristic", 0x0F}, {"parm", 0x0E}});
// Attribute tokens live in a different token space from tag tokens, so name reusing 0x0F does not
// clash with the characteristic tag.
constexpr auto kPoCAttributes = std::to_array<NamedToken>({{"name", 0x0F}, {"type", 0x10}, {"value", 0x11}});

// Handles CHARACTERISTIC-LIST documents, turning the TYPE, NAME and VALUE attributes into tokens
// where the tables allow.
class BrowserSettingsDialect : public TableDialect {
 public:
  BrowserSettingsDialect() : TableDialect(kOTATags, kOTARoots) {}

  // TYPE, NAME and VALUE are tried in that order at p. A match returns the position after the
  // attribute, and no match returns p.
  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override {
    if (auto m = wbxml::MatchAttribute(c.text(), p, "TYPE")) {
      recognised = true;
      const auto type = m->hasValue ? wbxml::FindToken(kOTATypes, m->value) : std::nullopt;
      // For example, TYPE="URL" gives 0x07, while TYPE="OTHER" or a bare TYPE gives 0x06 alone.
      area.Put(type.value_or(kOTAType));
      return m->next;
    }
    if (auto m = wbxml::MatchAttribute(c.text(), p, "NAME")) {
      recognised = true;
      if (!m->hasValue) return m->next;
      // NAME="PORT" gives 0x14 alone. An unlisted name gives 0x10 followed by the encoded string.
      if (const auto name = wbxml::FindToken(kOTANames, m->value)) {
        area.Put(*name);
      } else {
        area.Put(kOTAName);
        wbxml::EncodeWBXMLAttributeValue(m->value, c.table(), c.source(), area);
      }
      return m->next;
    }
    if (auto m = wbxml::MatchAttribute(c.text(), p, "VALUE")) {
      recognised = true;
      if (!m->hasValue) return m->next;
      // Only a VALUE right after its NAME in the same tag can be a token.
      const bool afterName =
          !area.empty() && std::ranges::find(kNamesWithValueTokens, area.bytes().back()) != kNamesWithValueTokens.end();
      const auto value = afterName ? wbxml::FindToken(kOTAValues, m->value) : std::nullopt;
      if (value) {
        area.Put(*value);
      } else {
        area.Put(kOTAValue);
        wbxml::EncodeWBXMLAttributeValue(m->value, c.table(), c.source(), area);
      }
      return m->next;
    }
    return p;
  }
};

// Push-to-talk settings have no root names, and every attribute value is written as a string.
class PushToTalkDialect : public TableDialect {
 public:
  PushToTalkDialect() : TableDialect(kPoCTags, std::span<const std::string_view>()) {}

  // Each of name, type and value gives its token followed by the encoded value. A valueless
  // attribute is consumed but writes nothing, not even its token.
  size_t Attribute(Compilation& c, size_t p, Output& area, bool& recognised) override {
    for (const NamedToken& a : kPoCAttributes) {
      auto m = wbxml::MatchAttribute(c.text(), p, a.name);
      if (!m) continue;
      recognised = true;
      if (m->hasValue) {
        area.Put(a.token);
        wbxml::EncodeWBXMLAttributeValue(m->value, c.table(), c.source(), area);
      }
      return m->next;
    }
    return p;
  }
};

}  // namespace

// The ignored bool and string_view match the shared compiler call. BrowserSettingsDialect supplies
// the tags and the attribute tokens.
size_t OTACompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                  std::string_view, int* inputCodePage) {
  BrowserSettingsDialect dialect;
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::OTA), dialect, xml, out, length, inputIsUTF8, inputCodePage);
}

size_t OTASyncMLCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                        std::string_view, int* inputCodePage) {
  // There is no Attribute override here, so attributes are left to the TableDialect base.
  TableDialect dialect(kSyncSettingsTags, kSyncSettingsRoots);
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::OTASyncML), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}

size_t OTAWVCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                    std::string_view, int* inputCodePage) {
  // Likewise a plain TableDialect, so only the tag table and root apply.
  TableDialect dialect(kWVSettingsTags, kWVSettingsRoots);
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::OTAWV), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}

// Compiles with the push-to-talk dialect and the NokiaPoC settings.
size_t NokiaPoCCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool,
                       std::string_view, int* inputCodePage) {
  PushToTalkDialect dialect;
  return wbxml::Compile(WBXMLCompilerFor(WBXMLDocument::NokiaPoC), dialect, xml, out, length, inputIsUTF8,
                        inputCodePage);
}
