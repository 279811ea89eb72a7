// What the XML-to-WBXML compilers have in common: their call and the table of
// the twelve compilers with the root each searches, the WBXML version and the
// public identifier it writes. Used by the push and settings requests, the
// push proxy, push message construction and DRM packaging; each compiler adds
// its token tables in its own file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Every compiler: the XML text (read up to its end or its first NUL, never
// written), the output area, the output length (0 at the start, the total at
// the end), whether the text is UTF-8 (a declaration naming UTF-8 says so
// too), whether strings are written as UTF-8 (always: the header declares
// UTF-8), a base URL (unused), and where to report the input code page (-1
// for UTF-8, else the document's code page; may be null).
// Result: the length written, 0 when the root element's opening text is not
// in the XML text, when no element could be written, or when the result would
// not fit the output area (nothing is written then).
using WBXMLCompiler = size_t (*)(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                                 bool utf8Output, std::string_view baseURL, int* inputCodePage);

enum class WBXMLDocument : uint8_t {
  OTA, OTASyncML, OTAWV, NokiaPoC, PushSI, PushSL, PushCO, OTAOMA, OMADRM, OMAROAP, OMAEMN, SyncML,
};

struct WBXMLCompilerInfo {
  WBXMLDocument document;
  std::string_view name;           // the tag of its trace lines
  std::string_view root;           // searched case-sensitively
  std::string_view alternateRoot;  // searched when root is absent
  uint8_t version;                 // 0x01, 0x02, 0x03: WBXML 1.1, 1.2, 1.3
  uint8_t publicId;                // 0x00: the string table's first entry names it
  std::string_view tablePublicId;  // that entry
  bool codePages;                  // switches between code pages
};

inline constexpr std::array<WBXMLCompilerInfo, 12> kWBXMLCompilers = {{
    {WBXMLDocument::OTA, "OTACompile", "<CHARACTERISTIC-LIST", "", 0x01, 0x01, "", false},
    {WBXMLDocument::OTASyncML, "OTASyncMLCompile", "<SyncSettings", "", 0x01, 0x01, "", false},
    {WBXMLDocument::OTAWV, "OTAWVCompile", "<WVSettings", "", 0x01, 0x01, "", false},
    {WBXMLDocument::NokiaPoC, "NokiaPoCCompile", "<characteristic", "", 0x01, 0x01, "", false},
    {WBXMLDocument::PushSI, "PushSICompile", "<si", "", 0x02, 0x05, "", false},
    {WBXMLDocument::PushSL, "PushSLCompile", "<sl", "", 0x02, 0x06, "", false},
    {WBXMLDocument::PushCO, "PushCOCompile", "<co", "", 0x02, 0x07, "", false},
    {WBXMLDocument::OTAOMA, "OTAOMACompile", "<wap-provisioningdoc", "<wap-provisioning", 0x03, 0x0B, "", true},
    {WBXMLDocument::OMADRM, "OMADRMCompile", "<o-ex:rights", "", 0x03, 0x0E, "", false},
    {WBXMLDocument::OMAROAP, "OMAROAPCompile", "<roap:roapTrigger", "", 0x03, 0x13, "", false},
    {WBXMLDocument::OMAEMN, "OMAEMNCompile", "<emn", "", 0x03, 0x0D, "", false},
    {WBXMLDocument::SyncML, "SyncMLCompile", "<SyncML", "", 0x02, 0x00, "-//SYNCML//DTD SyncML 1.1//EN", true},
}};

constexpr const WBXMLCompilerInfo& WBXMLCompilerFor(WBXMLDocument document) {
  return kWBXMLCompilers[static_cast<size_t>(document)];
}
