// The compilers of the older over-the-air settings documents: browser,
// connection and bookmark settings (CHARACTERISTIC-LIST), synchronisation
// settings (SyncSettings), wireless village settings (WVSettings) and
// push-to-talk settings (characteristic). Used by the settings requests of
// the HTTP interface and push message construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The compiler call of wbxml_compiler.h.
size_t OTACompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool utf8Output,
                  std::string_view baseURL, int* inputCodePage);
size_t OTASyncMLCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                        bool utf8Output, std::string_view baseURL, int* inputCodePage);
size_t OTAWVCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8, bool utf8Output,
                    std::string_view baseURL, int* inputCodePage);
size_t NokiaPoCCompile(std::string_view xml, std::span<uint8_t> out, size_t& length, bool inputIsUTF8,
                       bool utf8Output, std::string_view baseURL, int* inputCodePage);
