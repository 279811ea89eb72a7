// The compilers of the OMA content the gateway pushes to phones: DRM 1.0
// rights objects (o-ex:rights), DRM 2.0 ROAP triggers (roap:roapTrigger) and
// e-mail notifications (emn). Used by the push proxy, the XML settings
// request, push message construction and DRM packaging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The compiler call of wbxml_compiler.h.
size_t OMADRMCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                     bool utf8Output, std::string_view baseURL, int* inputCodePage);
size_t OMAROAPCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                      bool utf8Output, std::string_view baseURL, int* inputCodePage);
size_t OMAEMNCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                     bool utf8Output, std::string_view baseURL, int* inputCodePage);
