// The OMA client provisioning compiler (wap-provisioningdoc to WBXML, with
// two attribute code pages, a string table of repeated values and LITERAL
// names). Used by the push proxy, the XML settings request, the SyncML and
// OMA settings generators and push message construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The compiler call of wbxml_compiler.h. Reads [TARSK] UseOMAProvCont12,
// DisableOMACodePageSwitch and OTAUseWBXMLStringTable at each call, and
// OMAProvisioningContentDisableLiterals as read at start.
size_t OTAOMACompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                     bool utf8Output, std::string_view baseURL, int* inputCodePage);
